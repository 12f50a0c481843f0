#pragma once

#include "player/live/avptr.h"

#include <cmath>
#include <vector>

// A join some way into what a source hands over at once (a live playlist's
// newest segment, joined where live is minus a segment rather than at its
// start): nothing before the point is seen or heard. Pictures from the last
// keyframe before it are let through to be decoded (the ones before the
// point are decoded but not shown: `showFrom`), nothing before that
// keyframe; sound from the point on.
class JoinPoint {
public:
    // Pictures queued at most before the point: past this it gives up and lets all through.
    static constexpr size_t kMaxPending = 400;

    // `offset`: seconds after the first picture's time; 0 or less: no join point.
    explicit JoinPoint(double offset = 0) : offset_(offset > 0 ? offset : 0) {}

    bool active() const { return offset_ > 0 && !passed_; }
    // The point's time: NaN until the first picture says where it is.
    double point() const { return point_; }

    // A picture stamped `pts` (seconds; NaN if not): what to queue now, in order.
    std::vector<AvPacketPtr> picture(AvPacketPtr packet, double pts, bool keyframe);
    // Whether sound stamped `pts` is kept: only from the point on.
    bool keepsSound(double pts) const;
    // A picture cut short, whole again: takes the place of the last one held
    // back (true), or, with none held back, is left to the caller.
    bool replaceLast(AvPacketPtr& whole);
    // Gives up the point: what is held back, to queue as it stands.
    std::vector<AvPacketPtr> release();

private:
    double offset_ = 0;
    double point_ = NAN;
    bool passed_ = false;
    std::vector<AvPacketPtr> pending_;  // from the last keyframe before the point
};
