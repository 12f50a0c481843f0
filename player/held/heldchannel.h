#pragma once

#include "player/held/heldread.h"

#include <cstdint>
#include <functional>
#include <memory>

// The live path's held read: a connection of its own, read on a thread of
// its own. Until a player takes it over it keeps the stream from the
// programme tables before the last keyframe on (a bounded amount; a stream
// whose keyframes are further apart than that holds nothing). Once taken it
// is the player's connection: what it held first, at once, then the stream
// as it comes.
class HeldChannel : public HeldRead {
public:
    static constexpr size_t kMaxHeld = 24u << 20;    // bytes since a keyframe, at most
    static constexpr size_t kMaxQueued = 32u << 20;  // taken, not yet read: the connection waits

    explicit HeldChannel(const QString& address);
    ~HeldChannel() override;
    HeldChannel(const HeldChannel&) = delete;
    HeldChannel& operator=(const HeldChannel&) = delete;

    QString address() const override;
    bool ready() const override;
    bool alive() const override;

    // Bytes every held read in this process brought in while held: what
    // holding channels costs beyond the streams played.
    static quint64 BytesWhileHeld();
    static void CountBytesWhileHeld(quint64 bytes);

    // From now on nothing is dropped: read() hands out what was held, then the stream.
    void take();
    // Up to `size` bytes, waiting for them while `interrupted` says no: the
    // count, AVERROR_EOF once the stream ended, or the connection's error.
    int read(uint8_t* buffer, int size, const std::function<bool()>& interrupted);

    // Whether a payload-starting TS packet of a video PID of this stream type
    // begins a keyframe: the random access flag, or the codec's own start of a
    // keyframe in the packet's first bytes of picture data.
    static bool StartsKeyframe(const uint8_t* packet, int streamType);

private:
    struct State;
    static void Run(const std::shared_ptr<State>& s);
    const std::shared_ptr<State> s_;
};
