#pragma once

#include "player/live/avptr.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>

// A decoded picture on its way to the screen.
struct VideoFrame {
    AvFramePtr frame;
    double pts = 0;
    bool first = false;   // the picture a viewer joins at: shown at once
    bool proven = false;  // ... without waiting to be sure it was whole
    double decodedAt = 0;
    unsigned packet = 0;  // the index of the packet it came from
};

// The hand-over from the decoder to the presenter, with a lock of its own:
// a few pictures in showing order. The presenter also sleeps on it, so
// whatever it must act on (a pause, the end of the stream, the first
// picture up) wakes it here.
class FrameQueue {
public:
    static constexpr size_t kMaxFrames = 4;

    using Frames = std::deque<VideoFrame>;

    // The decoder's side: waits for room, unless `evenWhenFull` (the
    // picture a viewer joins at); false once aborted.
    bool put(VideoFrame frame, bool evenWhenFull);
    // Drops those not before `pts`: they are to be decoded again.
    void dropFrom(double pts);
    // The packet the decoder is through with, for pictures waiting to be sure they were whole.
    void setDecodedUpTo(unsigned index);
    unsigned decodedUpTo() const { return decodedUpTo_; }

    // The presenter's side: runs f(frames) under the lock; what it takes
    // out makes room for the decoder.
    template <typename F>
    auto with(F f) {
        std::lock_guard lock(mutex_);
        struct Notify {
            std::condition_variable& wake;
            ~Notify() { wake.notify_all(); }
        } notify{wake_};
        return f(frames_);
    }
    // Sleeps until `deadline` (steady seconds) or until anything is put or woken.
    void waitUntil(double deadline);
    void wake();

    void abort();

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    Frames frames_;
    std::atomic<unsigned> decodedUpTo_{0};
    unsigned woken_ = 0;
    bool aborted_ = false;
};
