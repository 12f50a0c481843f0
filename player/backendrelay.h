#pragma once

#include "player/playbackbackend.h"

#include <QMetaObject>
#include <QObject>

#include <functional>
#include <mutex>

// Carries what the backends' threads report to the engine's thread, as
// queued calls, and drops it once the engine is gone. Shared by the engine,
// the controller and every backend, which may outlive both.
class BackendRelay {
public:
    using Handler = std::function<void(quint64 ticket, const BackendEvent& event)>;
    using FrameHandler = std::function<void(quint64 ticket)>;

    BackendRelay(QObject* target, Handler onEvent, FrameHandler onFrame)
        : target_(target), onEvent_(std::move(onEvent)), onFrame_(std::move(onFrame)) {}

    // `then`, if given, runs on the engine's thread right after the event is handled.
    void post(quint64 ticket, BackendEvent event, std::function<void()> then = {}) {
        std::lock_guard lock(mutex_);
        if (!target_) return;
        QMetaObject::invokeMethod(
            target_,
            [h = onEvent_, ticket, e = std::move(event), then = std::move(then)] {
                h(ticket, e);
                if (then) then();
            },
            Qt::QueuedConnection);
    }
    void postFrame(quint64 ticket) {
        std::lock_guard lock(mutex_);
        if (target_)
            QMetaObject::invokeMethod(
                target_, [h = onFrame_, ticket] { h(ticket); }, Qt::QueuedConnection);
    }
    // After this nothing more reaches the target.
    void detach() {
        std::lock_guard lock(mutex_);
        target_ = nullptr;
    }

private:
    std::mutex mutex_;
    QObject* target_;
    const Handler onEvent_;
    const FrameHandler onFrame_;
};
