#pragma once

#include <QtGlobal>

#include <functional>
#include <memory>

// The time the channel's policies run on: the reconnect back-off, the
// give-up timer, the stall watchdog, the status poll. The program runs them
// on Qt's monotonic clock and timers; a test moves a clock of its own by hand,
// so that a minute of outage takes no minute.
class PlaybackClock {
public:
    // Fires on the thread it was made on; deleting it stops it.
    class Timer {
    public:
        virtual ~Timer() = default;
        // Starts it again from now: it fires once after ms, or every ms when repeating.
        virtual void start(int ms) = 0;
        virtual void stop() = 0;
        virtual bool isActive() const = 0;
    };

    virtual ~PlaybackClock() = default;

    // Milliseconds on a clock that never goes back; where it starts is no matter.
    virtual qint64 nowMs() const = 0;
    virtual std::unique_ptr<Timer> timer(std::function<void()> onTimeout, bool repeating = false) = 0;

    // Qt's monotonic clock and timers.
    static std::shared_ptr<PlaybackClock> System();
};
