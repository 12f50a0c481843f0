/*
 * Bounds one reader-to-decoder hand-over by stream time and bytes under one mutex, with one
 * condition variable waking both sides. The reader waits for room and then puts, or drops the
 * oldest instead of waiting; the decoder takes.
 */
#include "player/live/packetqueue.h"

double PacketQueue::secondsLocked() const {
    // With fewer than two packets or a missing stamp the span counts as zero, and bytes alone then
    // bound the queue.
    if (packets_.size() < 2) return 0;
    const AVPacket* a = packets_.front().packet.get();
    const AVPacket* b = packets_.back().packet.get();
    const int64_t ta = a->dts != AV_NOPTS_VALUE ? a->dts : a->pts;
    const int64_t tb = b->dts != AV_NOPTS_VALUE ? b->dts : b->pts;
    if (ta == AV_NOPTS_VALUE || tb == AV_NOPTS_VALUE || !packets_.back().setup) return 0;
    // Both stamps are read in the newest packet's time base: 180000 ticks apart at 1/90000 is 2
    // seconds.
    return double(tb - ta) * av_q2d(packets_.back().setup->timeBase);
}

bool PacketQueue::fullLocked() const { return secondsLocked() >= maxSeconds_ || bytes_ >= maxBytes_; }

bool PacketQueue::waitForRoom() {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [this] { return aborted_ || !fullLocked(); });
    return !aborted_;
}

unsigned PacketQueue::put(QueuedPacket packet) {
    std::lock_guard lock(mutex_);
    // Indexes count every packet put, dropped ones included, starting from 1.
    packet.index = ++read_;
    bytes_ += size_t(packet.packet->size);
    packets_.push_back(std::move(packet));
    wake_.notify_all();
    return read_;
}

void PacketQueue::putDroppingOldest(QueuedPacket packet) {
    std::lock_guard lock(mutex_);
    packet.index = ++read_;
    bytes_ += size_t(packet.packet->size);
    packets_.push_back(std::move(packet));
    // The newest packet always stays, even one that is over the bounds on its own.
    while (packets_.size() > 1 && fullLocked()) {
        bytes_ -= size_t(packets_.front().packet->size);
        packets_.pop_front();
    }
    wake_.notify_all();
}

void PacketQueue::finish() {
    std::lock_guard lock(mutex_);
    finished_ = true;
    wake_.notify_all();
}

bool PacketQueue::take(QueuedPacket& out) {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [this] { return aborted_ || finished_ || !packets_.empty(); });
    // After finish, queued packets still come out until none remain; after abort, none do.
    if (aborted_ || packets_.empty()) return false;
    out = std::move(packets_.front());
    packets_.pop_front();
    bytes_ -= size_t(out.packet->size);
    wake_.notify_all();  // room for the reader
    return true;
}

void PacketQueue::abort() {
    std::lock_guard lock(mutex_);
    aborted_ = true;
    wake_.notify_all();
}

bool PacketQueue::aborted() const {
    std::lock_guard lock(mutex_);
    return aborted_;
}
