#include "player/live/pesendmarker.h"

#include <utility>

namespace {

constexpr uint8_t kSync = 0x47;

// Whether the packet's adaptation field ends in stuffing: the sign of the
// last packet of a PES. A field that only carries a clock (PCR) is no sign.
bool EndsInStuffing(const uint8_t* p) {
    const int afc = (p[3] >> 4) & 3;
    if (afc != 3) return false;  // stuffing comes with payload after it
    const int length = p[4];
    if (length == 0) return true;  // a field of one byte: one byte of stuffing
    if (length > 182) return false;
    const int flags = p[5];
    // Two bytes to fill: the field is its length and a flags byte with nothing set.
    if (length == 1) return flags == 0;
    int used = 1;
    if (flags & 0x10) used += 6;                                   // PCR
    if (flags & 0x08) used += 6;                                   // OPCR
    if (flags & 0x04) used += 1;                                   // splice countdown
    if ((flags & 0x02) && used < length) used += 1 + p[5 + used];  // private data
    if ((flags & 0x01) && used < length) used += 1 + p[5 + used];  // extension
    return used < length && p[5 + used] == 0xFF;
}

}  // namespace

void PesEndMarker::push(const uint8_t* data, size_t size, std::vector<uint8_t>& out) {
    carry_.insert(carry_.end(), data, data + size);
    size_t at = 0;
    while (carry_.size() - at >= kPacketSize) {
        if (carry_[at] != kSync) {
            // Out of step: pass bytes on up to the next sync byte; the demuxer finds its feet itself.
            size_t next = at + 1;
            while (next < carry_.size() && carry_[next] != kSync) ++next;
            out.insert(out.end(), carry_.begin() + long(at), carry_.begin() + long(next));
            at = next;
            continue;
        }
        packet(carry_.data() + at, out);
        at += kPacketSize;
    }
    carry_.erase(carry_.begin(), carry_.begin() + long(at));
}

void PesEndMarker::packet(const uint8_t* p, std::vector<uint8_t>& out) {
    program_.packet(p);
    const size_t start = out.size();
    out.insert(out.end(), p, p + kPacketSize);
    const int pid = (p[1] & 0x1F) << 8 | p[2];
    if (videoPid() < 0 || pid != videoPid()) return;
    if (pid != pid_) {
        // Pictures on another PID (a new programme table): learn it afresh.
        pid_ = pid;
        inPes_ = stuffedLast_ = marked_ = false;
        cleanSoFar_ = true;
        ccShift_ = 0;
    }

    const uint8_t cc = uint8_t((p[3] + ccShift_) & 0x0F);
    out[start + 3] = uint8_t((p[3] & 0xF0) | cc);
    const bool payload = p[3] & 0x10;
    if (!payload) return;
    const bool unitStart = p[1] & 0x40;
    if (unitStart) {
        // The PES before ended here: a whole one, if no stuffing came before its last packet.
        if ((marked_ || (inPes_ && stuffedLast_)) && cleanSoFar_ && toLearn_ > 0) --toLearn_;
        inPes_ = true;
        cleanSoFar_ = true;
        // The stream id from the PES header, which starts the payload.
        const size_t header = (p[3] & 0x20) ? 5u + p[4] : 4u;
        if (header + 3 < kPacketSize && p[header] == 0 && p[header + 1] == 0 && p[header + 2] == 1)
            streamId_ = p[header + 3];
    } else if (stuffedLast_) {
        // Stuffing, then more of the same PES: stuffing stands inside PES packets in this stream.
        cleanSoFar_ = false;
        if (!untrusted_) {
            untrusted_ = true;
            if (marked_) misjudged_ = true;
        }
        inPes_ = true;
    }
    stuffedLast_ = EndsInStuffing(p);
    marked_ = false;
    if (!inPes_ || !stuffedLast_ || !marking()) return;

    // A packet that starts an empty PES: adaptation field all stuffing, then a
    // PES header with no time stamps and no data.
    const uint8_t empty[9] = {0x00, 0x00, 0x01, streamId_, 0x00, 0x00, 0x80, 0x00, 0x00};
    uint8_t added[kPacketSize];
    added[0] = kSync;
    added[1] = uint8_t(0x40 | (pid >> 8));
    added[2] = uint8_t(pid & 0xFF);
    added[3] = uint8_t(0x30 | ((cc + 1) & 0x0F));
    const size_t fieldLength = kPacketSize - 4 - 1 - sizeof empty;
    added[4] = uint8_t(fieldLength);
    added[5] = 0x00;  // no flags
    for (size_t i = 6; i < 5 + fieldLength; ++i) added[i] = 0xFF;
    for (size_t i = 0; i < sizeof empty; ++i) added[5 + fieldLength + i] = empty[i];
    out.insert(out.end(), added, added + kPacketSize);
    ccShift_ = uint8_t((ccShift_ + 1) & 0x0F);
    inPes_ = false;
    marked_ = true;
}
