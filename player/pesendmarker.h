#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Sits between the connection and the MPEG-TS demuxer. A picture's PES packet
// carries no length in live TS, so a demuxer hands the picture on only when
// the next one begins, a frame time later. The last TS packet of a PES is
// filled up with stuffing, though, as the next PES must start a packet of its
// own: after such a packet of the video PID this adds one that starts an
// empty PES, and the demuxer hands the picture on at once. The continuity
// counters of that PID are moved on to match, so no loss is reported where
// there was none (and a real loss still is).
//
// Bytes that do not fall into 188-byte packets pass unchanged.
class PesEndMarker {
public:
    static constexpr size_t kPacketSize = 188;

    // The PID of the pictures; until it is set (or with -1) bytes only pass.
    void setVideoPid(int pid) { pid_ = pid; }
    // Appends to `out` what the demuxer is to read for these bytes.
    void push(const uint8_t* data, size_t size, std::vector<uint8_t>& out);

private:
    void packet(const uint8_t* p, std::vector<uint8_t>& out);

    int pid_ = -1;
    std::vector<uint8_t> carry_;  // the start of a packet whose rest has not come
    bool inPes_ = false;          // a PES of the PID has begun and not been marked ended
    uint8_t ccShift_ = 0;         // packets added so far, modulo 16
    uint8_t streamId_ = 0xE0;     // of the PES now open
};
