#pragma once

#include "player/live/inheritingmutex.h"

#include <deque>
#include <functional>
#include <mutex>

// The stream's clock for our own player: which stream time is due at a
// moment of the time source it is given (the steady clock when playing; any
// function in tests). Pictures are shown when it reaches them; the sound
// card, once it plays, tells it where the sound is (follow), so the picture
// follows the sound. It runs at a speed near 1 that the player sets to keep
// a steady margin behind the data as it arrives, so a stream whose clock
// drifts against the card is neither starved nor left to pile up.
//
// Every start, and every step that leaves its timeline (a pause, a drop to
// the target), gives it a new serial: whoever lines up with the clock checks
// the serial to know its alignment still holds.
// Seconds on the steady clock: the time source when playing.
double SteadySeconds();

class MediaClock {
public:
    using TimeSource = std::function<double()>;  // seconds, never going back

    explicit MediaClock(TimeSource now);

    double now() const { return now_(); }
    bool running() const;
    int serial() const;
    // Starts (again) with stream time `pts` due now, at speed 1.
    void start(double pts);
    void stop();  // until the next start
    // Stream time due at `at` (a time of the source); the clock's time now without.
    double time() const;
    double time(double at) const;
    // When stream time `pts` is due.
    double due(double pts) const;
    double speed() const;
    void setSpeed(double speed);
    // Moves the clock on by `seconds` of stream time at once (a new serial).
    void skip(double seconds);
    // Held while paused: no stream time passes.
    void setPaused(bool on);
    bool paused() const;
    // The sound card says stream time `pts` is heard now: small differences
    // are taken in gently, a large one is no news of the sound.
    void follow(double pts);

private:
    double timeLocked(double at) const;
    void rebase(double at);  // origin moved to `at`, keeping the time

    const TimeSource now_;
    mutable InheritingMutex mutex_;
    bool running_ = false;
    bool paused_ = false;
    int serial_ = 0;
    double originAt_ = 0, originPts_ = 0, speed_ = 1;
};

// How far the stream's data runs ahead of the time source as it arrives: a
// packet stamped `pts` that came at `at` leads by pts - at. The lowest lead
// over the last few seconds is the one the clock must stay behind; jitter
// makes the rest higher.
class ArrivalLead {
public:
    static constexpr double kWindow = 2.0;  // seconds of arrivals remembered

    void add(double at, double pts);
    void clear() { samples_.clear(); }
    bool known() const { return !samples_.empty(); }
    // The lowest lead of the window: the newest stream time surely in at `at` is at + lead.
    double lead() const;
    double newestPts() const { return newest_; }
    // When the last packet came.
    double lastAt() const { return samples_.empty() ? 0 : samples_.back().first; }

private:
    std::deque<std::pair<double, double>> samples_;  // (arrival, lead), leads rising from the front
    double newest_ = 0;
};

// The clock's speed from how far it runs behind the newest data (the
// level) against the margin wanted (the target): a little slower below it,
// a little faster above it, never by more than a listener notices.
struct SpeedControl {
    static constexpr double kGain = 0.1;  // per second of error
    static constexpr double kSlowest = 0.992;
    static constexpr double kFastest = 1.008;
    static constexpr double kDeadBand = 0.01;  // seconds of error that change nothing
    // Further above the target than this, the clock steps forward once instead.
    static constexpr double kDropAbove = 0.5;

    static double Speed(double level, double target);
};
