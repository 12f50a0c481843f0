#pragma once

#include "player/live/avptr.h"

#include <cmath>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

// How one elementary stream is to be decoded. The reader makes a new one
// whenever what it finds changes (another programme table, another codec);
// its serial tells a decoder to set itself up anew.
struct StreamSetup {
    unsigned serial = 0;
    AVCodecID codec = AV_CODEC_ID_NONE;
    AVRational timeBase{1, 90000};
    std::shared_ptr<const AVCodecParameters> parameters;  // extradata and the like, where known
    bool wholePictures = false;  // the container gives a picture a packet (ASF), not pieces (MPEG-TS)
};

// A packet on its way from the reader to a decoder.
struct QueuedPacket {
    AvPacketPtr packet;
    std::shared_ptr<const StreamSetup> setup;
    bool redo = false;      // replaces the packet before it, which was cut short: decode again
    bool proven = false;    // its end was marked by a proven marker: it may show at once
    unsigned index = 0;     // packets read into this queue before it, and it
    double showFrom = NAN;  // pictures stamped earlier are decoded, not shown (a join past a keyframe)
};

// The hand-over from the reader to one decoder, with a lock of its own:
// bounded by the stream time and the bytes it holds, so that a decoder that
// falls behind holds the reader rather than memory. finish() says nothing
// more comes; abort() wakes every waiter for good.
class PacketQueue {
public:
    PacketQueue(double maxSeconds, size_t maxBytes) : maxSeconds_(maxSeconds), maxBytes_(maxBytes) {}
    PacketQueue(const PacketQueue&) = delete;
    PacketQueue& operator=(const PacketQueue&) = delete;

    // The reader's side. Waits until there is room; false once aborted.
    bool waitForRoom();
    // Never waits: the room was waited for before the packet was read. Returns its index.
    unsigned put(QueuedPacket packet);
    // Where there is no waiting for room: the oldest go to keep within the bounds.
    void putDroppingOldest(QueuedPacket packet);
    void finish();

    // The decoder's side. Waits for a packet: false once aborted, or finished and empty.
    bool take(QueuedPacket& out);

    void abort();
    bool aborted() const;

private:
    double secondsLocked() const;
    bool fullLocked() const;

    const double maxSeconds_;
    const size_t maxBytes_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<QueuedPacket> packets_;
    size_t bytes_ = 0;
    unsigned read_ = 0;
    bool finished_ = false;
    bool aborted_ = false;
};
