#include "player/live/mediaclock.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace {

constexpr double kFollowStep = 0.25;  // a sound position this far off is not the sound's
constexpr double kFollowShare = 0.1;  // else this share of the difference is taken per report

}  // namespace

double SteadySeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

MediaClock::MediaClock(TimeSource now) : now_(std::move(now)) {}

bool MediaClock::running() const {
    std::lock_guard lock(mutex_);
    return running_;
}

int MediaClock::serial() const {
    std::lock_guard lock(mutex_);
    return serial_;
}

void MediaClock::start(double pts) {
    const double at = now_();
    std::lock_guard lock(mutex_);
    running_ = true;
    paused_ = false;
    originAt_ = at;
    originPts_ = pts;
    speed_ = 1;
    ++serial_;
}

void MediaClock::stop() {
    std::lock_guard lock(mutex_);
    running_ = false;
    ++serial_;
}

double MediaClock::timeLocked(double at) const {
    if (paused_) return originPts_;
    return originPts_ + (at - originAt_) * speed_;
}

double MediaClock::time() const { return time(now_()); }

double MediaClock::time(double at) const {
    std::lock_guard lock(mutex_);
    return timeLocked(at);
}

double MediaClock::due(double pts) const {
    std::lock_guard lock(mutex_);
    if (paused_) return INFINITY;
    return originAt_ + (pts - originPts_) / speed_;
}

double MediaClock::speed() const {
    std::lock_guard lock(mutex_);
    return speed_;
}

void MediaClock::rebase(double at) {
    originPts_ = timeLocked(at);
    originAt_ = at;
}

void MediaClock::setSpeed(double speed) {
    const double at = now_();
    std::lock_guard lock(mutex_);
    if (!paused_) rebase(at);
    speed_ = speed;
}

void MediaClock::skip(double seconds) {
    const double at = now_();
    std::lock_guard lock(mutex_);
    if (!paused_) rebase(at);
    originPts_ += seconds;
    ++serial_;
}

void MediaClock::setPaused(bool on) {
    const double at = now_();
    std::lock_guard lock(mutex_);
    if (on == paused_) return;
    if (on) {
        rebase(at);
        paused_ = true;
    } else {
        paused_ = false;
        originAt_ = at;
    }
    ++serial_;
}

bool MediaClock::paused() const {
    std::lock_guard lock(mutex_);
    return paused_;
}

void MediaClock::follow(double pts) {
    const double at = now_();
    std::lock_guard lock(mutex_);
    if (!running_ || paused_) return;
    const double off = pts - timeLocked(at);
    // The sound is lined up with the clock when it starts; a report far off
    // is a device's delay misread (after an underrun, say), not the sound.
    if (std::abs(off) > kFollowStep) return;
    rebase(at);
    originPts_ += off * kFollowShare;
}

void ArrivalLead::add(double at, double pts) {
    const double lead = pts - at;
    newest_ = samples_.empty() ? pts : std::max(newest_, pts);
    // Kept rising from the front: an older sample with a higher lead can never be the lowest again.
    while (!samples_.empty() && samples_.back().second >= lead) samples_.pop_back();
    samples_.emplace_back(at, lead);
    while (samples_.size() > 1 && samples_.front().first < at - kWindow) samples_.pop_front();
}

double ArrivalLead::lead() const { return samples_.empty() ? 0 : samples_.front().second; }

double SpeedControl::Speed(double level, double target) {
    double error = level - target;
    if (std::abs(error) <= kDeadBand) return 1;
    error -= std::copysign(kDeadBand, error);
    return std::clamp(1 + error * kGain, kSlowest, kFastest);
}
