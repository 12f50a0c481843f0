/*
 * Reads one datagram at a time into a 64 KiB buffer and hands out the TS span that PayloadOf finds
 * in it, over as many reads as that takes; a datagram without such a span is dropped. PayloadOf
 * passes bare TS whole, and strips the RTP version 2 framing from packets of type 33 or of 96 and
 * up.
 */
#include "player/live/sources/rtpconnection.h"

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
}

#include <algorithm>
#include <cstring>

namespace {

constexpr uint8_t kTsSync = 0x47;
constexpr size_t kRtpHeader = 12;
constexpr int kPayloadMpegTs = 33;    // the static payload type of MPEG-TS
constexpr int kDynamicPayloads = 96;  // and up: a sender's own numbering

}  // namespace

RtpConnection::RtpConnection(AVIOContext* io) : io_(io), datagram_(64 * 1024) {}

RtpConnection::~RtpConnection() { avio_closep(&io_); }

RtpConnection::Payload RtpConnection::PayloadOf(const uint8_t* d, size_t size) {
    if (size == 0) return {};
    if (d[0] == kTsSync) return {0, size};
    if (size < kRtpHeader || d[0] >> 6 != 2) return {};
    const int type = d[1] & 0x7F;
    if (type != kPayloadMpegTs && type < kDynamicPayloads) return {};
    // The fixed header plus four bytes per contributing source: a count of 2 puts the payload at
    // 12 + 8 = 20.
    size_t at = kRtpHeader + 4 * size_t(d[0] & 0x0F);  // the contributing sources
    if (d[0] & 0x10) {                                 // a header extension
        if (at + 4 > size) return {};
        at += 4 + 4 * ((size_t(d[at + 2]) << 8) | d[at + 3]);
    }
    size_t end = size;
    if (d[0] & 0x20) {  // padding, its count in the last byte
        const size_t padding = d[size - 1];
        if (padding > end) return {};
        end -= padding;
    }
    // Catches an extension or padding that leaves no bytes, and a payload that does not begin with
    // a sync byte.
    if (at >= end || d[at] != kTsSync) return {};
    return {at, end - at};
}

int RtpConnection::read(uint8_t* buffer, int size) {
    while (offset_ == end_) {
        const int n = avio_read_partial(io_, datagram_.data(), int(datagram_.size()));
        if (n < 0) return n;
        if (n == 0) {
            if (avio_feof(io_)) return AVERROR_EOF;
            continue;
        }
        const Payload p = PayloadOf(datagram_.data(), size_t(n));
        offset_ = p.offset;
        end_ = p.offset + p.size;
    }
    const size_t n = std::min(size_t(size), end_ - offset_);
    std::memcpy(buffer, datagram_.data() + offset_, n);
    offset_ += n;
    return int(n);
}
