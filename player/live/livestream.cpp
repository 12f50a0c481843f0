/*
 * Each method takes its object's own mutex, so the reader, decoders and presenter may call them
 * from their own threads; get() copies the whole state under the lock, so its fields all come from
 * one moment.
 */
#include "player/live/livestream.h"

void Arrivals::addVideo(double at, double pts) {
    std::lock_guard lock(mutex_);
    leads_.video.add(at, pts);
}

void Arrivals::addSound(double at, double pts) {
    std::lock_guard lock(mutex_);
    leads_.sound.add(at, pts);
}

void Arrivals::clearVideo() {
    std::lock_guard lock(mutex_);
    leads_.video.clear();
}

void Arrivals::clearSound() {
    std::lock_guard lock(mutex_);
    leads_.sound.clear();
}

Arrivals::Leads Arrivals::get() const {
    std::lock_guard lock(mutex_);
    return leads_;
}

void Outcome::readerDone(const QString& why) {
    std::lock_guard lock(mutex_);
    state_.readerDone = true;
    // Only the first reason is kept; an empty `why` leaves failure empty, which says the stream
    // ended.
    if (state_.failure.isEmpty()) state_.failure = why;
}

void Outcome::decoderIdle() {
    std::lock_guard lock(mutex_);
    state_.decoderIdle = true;
}

void Outcome::failed(const QString& why, bool refuse) {
    std::lock_guard lock(mutex_);
    if (state_.failure.isEmpty()) state_.failure = why;
    // Once refused, it stays refused.
    state_.refused = state_.refused || refuse;
}

void Outcome::handOver() {
    std::lock_guard lock(mutex_);
    state_.handOver = true;
}

Outcome::State Outcome::get() const {
    std::lock_guard lock(mutex_);
    return state_;
}
