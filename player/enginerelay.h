#pragma once

#include <QMetaObject>
#include <QObject>
#include <QString>

#include <functional>
#include <mutex>

// What a libVLC callback reports about the stream it belongs to.
struct StreamEvent {
    // Our own decoder path cannot play the address: libVLC is to open it.
    static constexpr int kNotOurs = -1;

    int type = 0;     // libvlc_event_e
    float value = 0;  // the buffering level, for libvlc_MediaPlayerBuffering
    QString text;     // the entry's address, for libvlc_MediaSubItemAdded
};

// Carries what libVLC's threads report to the engine's thread, as queued
// calls, and drops it once the engine is gone. Shared by the engine, the
// controller and every stream's callbacks, which may outlive both.
class EngineRelay {
public:
    using Handler = std::function<void(quint64 ticket, const StreamEvent& event)>;
    using FrameHandler = std::function<void(quint64 ticket)>;

    EngineRelay(QObject* target, Handler onEvent, FrameHandler onFrame)
        : target_(target), onEvent_(std::move(onEvent)), onFrame_(std::move(onFrame)) {}

    // `then`, if given, runs on the engine's thread right after the event is handled.
    void post(quint64 ticket, StreamEvent event, std::function<void()> then = {}) {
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

    // libVLC's last error message, to tell why a stream failed.
    void setLastError(const QString& text) {
        std::lock_guard lock(mutex_);
        lastError_ = text;
    }
    QString takeLastError() {
        std::lock_guard lock(mutex_);
        return std::exchange(lastError_, QString());
    }

private:
    std::mutex mutex_;
    QObject* target_;
    const Handler onEvent_;
    const FrameHandler onFrame_;
    QString lastError_;
};
