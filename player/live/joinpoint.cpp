#include "player/live/joinpoint.h"

std::vector<AvPacketPtr> JoinPoint::picture(AvPacketPtr packet, double pts, bool keyframe) {
    std::vector<AvPacketPtr> out;
    if (!active()) {
        out.push_back(std::move(packet));
        return out;
    }
    if (std::isnan(point_)) {
        if (std::isnan(pts)) return out;  // no time: nowhere to count from yet
        point_ = pts + offset_;
    }
    if (!std::isnan(pts) && pts >= point_) {
        out = release();
        out.push_back(std::move(packet));
        return out;
    }
    if (keyframe) pending_.clear();
    // Before any keyframe nothing decodes: nothing to keep.
    if (keyframe || !pending_.empty()) pending_.push_back(std::move(packet));
    if (pending_.size() > kMaxPending) return release();
    return out;
}

bool JoinPoint::keepsSound(double pts) const {
    if (offset_ <= 0 || (passed_ && std::isnan(point_))) return true;
    // Still once the pictures are past it: a container may send a stretch's
    // sound after all of its pictures.
    return !std::isnan(point_) && !std::isnan(pts) && pts >= point_;
}

std::vector<AvPacketPtr> JoinPoint::release() {
    passed_ = true;
    std::vector<AvPacketPtr> out = std::move(pending_);
    pending_.clear();
    return out;
}

bool JoinPoint::replaceLast(AvPacketPtr& whole) {
    if (pending_.empty()) return false;
    pending_.back() = std::move(whole);
    return true;
}
