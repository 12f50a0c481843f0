/*
 * Supplies the program's PlaybackClock: time comes from a QElapsedTimer started when the clock is
 * made, and each timer wraps a QTimer, single-shot unless repeating, that calls the given function
 * on every timeout.
 */
#include "player/playbackclock.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

namespace {

class SystemTimer : public PlaybackClock::Timer {
public:
    SystemTimer(std::function<void()> onTimeout, bool repeating) {
        timer_.setSingleShot(!repeating);
        // The callback is moved into the connection, so it lives exactly as long as timer_.
        QObject::connect(&timer_, &QTimer::timeout, [f = std::move(onTimeout)] { f(); });
    }
    void start(int ms) override { timer_.start(ms); }
    void stop() override { timer_.stop(); }
    bool isActive() const override { return timer_.isActive(); }

private:
    QTimer timer_;
};

class SystemClock : public PlaybackClock {
public:
    SystemClock() { since_.start(); }
    qint64 nowMs() const override { return since_.elapsed(); }
    std::unique_ptr<Timer> timer(std::function<void()> onTimeout, bool repeating) override {
        return std::make_unique<SystemTimer>(std::move(onTimeout), repeating);
    }

private:
    QElapsedTimer since_;
};

}  // namespace

// Each call makes a new clock counting from zero, so readings from two clocks do not compare.
std::shared_ptr<PlaybackClock> PlaybackClock::System() { return std::make_shared<SystemClock>(); }
