/*
 * Frames are kept sorted by pts under one mutex and condition variable shared by decoder and
 * presenter. Each put, wake and setDecodedUpTo bumps woken_, so a waitUntil already asleep
 * returns. abort() releases every waiter for good.
 */
#include "player/live/framequeue.h"

#include <algorithm>

bool FrameQueue::put(VideoFrame frame, bool evenWhenFull) {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [&] { return aborted_ || evenWhenFull || frames_.size() < kMaxFrames; });
    if (aborted_) return false;
    // upper_bound places a frame after any of equal pts, so equal times keep their arrival order.
    auto at = std::upper_bound(frames_.begin(), frames_.end(), frame.pts,
                               [](double p, const VideoFrame& q) { return p < q.pts; });
    frames_.insert(at, std::move(frame));
    ++woken_;
    wake_.notify_all();
    return true;
}

void FrameQueue::dropFrom(double pts) {
    std::lock_guard lock(mutex_);
    // !(f.pts < pts) also drops frames whose pts is NaN.
    std::erase_if(frames_, [&](const VideoFrame& f) { return !(f.pts < pts); });
    wake_.notify_all();
}

void FrameQueue::setDecodedUpTo(unsigned index) {
    std::lock_guard lock(mutex_);
    decodedUpTo_ = index;
    ++woken_;
    wake_.notify_all();
}

void FrameQueue::waitUntil(double deadline) {
    // The deadline is read as seconds since steady_clock's epoch.
    const auto at = std::chrono::steady_clock::time_point(
        std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(deadline)));
    std::unique_lock lock(mutex_);
    const unsigned seen = woken_;
    wake_.wait_until(lock, at, [&] { return aborted_ || woken_ != seen; });
}

void FrameQueue::wake() {
    std::lock_guard lock(mutex_);
    ++woken_;
    wake_.notify_all();
}

void FrameQueue::abort() {
    std::lock_guard lock(mutex_);
    aborted_ = true;
    wake_.notify_all();
}
