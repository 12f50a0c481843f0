#pragma once

#include "player/live/tsprogram.h"

#include <cstddef>
#include <cstdint>
#include <utility>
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
// Stuffing may also stand in the middle of a PES: a mark there cuts a
// picture in two. The packet after such a mark continues the PES instead of
// starting one, which gives it away at once: marks end for good and the
// mistake is reported (takeMisjudged), so that the reader joins the two
// pieces again before the picture is shown. Once a few whole PES packets of
// the stream have shown stuffing at their ends alone the marks count as
// proven, and a picture may be shown the moment it is marked ended.
//
// The PID of the pictures comes from the stream's own programme tables, read
// here from the first byte on (program()), unless it is fixed.
//
// Bytes that do not fall into 188-byte packets pass unchanged.
class PesEndMarker {
public:
    static constexpr size_t kPacketSize = 188;
    static constexpr int kPesToLearn = 3;

    // pesToLearn: whole PES packets to see before the marks count as proven.
    explicit PesEndMarker(int pesToLearn = kPesToLearn) : toLearn_(pesToLearn) {}

    // Fixes the PID of the pictures instead of reading it from the tables.
    void setVideoPid(int pid) { fixedPid_ = pid; }
    // Appends to `out` what the demuxer is to read for these bytes.
    void push(const uint8_t* data, size_t size, std::vector<uint8_t>& out);

    const TsProgram& program() const { return program_; }
    bool marking() const { return !untrusted_; }
    bool proven() const { return !untrusted_ && toLearn_ <= 0; }
    // True once after a mark cut a PES in two.
    bool takeMisjudged() { return std::exchange(misjudged_, false); }

private:
    void packet(const uint8_t* p, std::vector<uint8_t>& out);
    int videoPid() const { return fixedPid_ >= 0 ? fixedPid_ : program_.choice().videoPid; }

    TsProgram program_;
    int fixedPid_ = -1;
    int pid_ = -1;            // the PID the state below is about
    int toLearn_;             // whole PES packets still to see before marking
    bool untrusted_ = false;  // stuffing seen inside a PES: never mark this stream
    bool misjudged_ = false;
    std::vector<uint8_t> carry_;  // the start of a packet whose rest has not come
    bool inPes_ = false;          // a PES of the PID has begun and not been marked ended
    bool stuffedLast_ = false;    // the PID's last packet ended in stuffing
    bool marked_ = false;         // and a mark followed it
    bool cleanSoFar_ = true;      // the PES now open has shown no stuffing before its end
    uint8_t ccShift_ = 0;         // packets added so far, modulo 16
    uint8_t streamId_ = 0xE0;     // of the PES now open
};
