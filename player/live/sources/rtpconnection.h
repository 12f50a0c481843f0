#pragma once

#include "player/live/sources/bytesource.h"

#include <cstddef>
#include <cstdint>
#include <vector>

struct AVIOContext;

// MPEG-TS sent to a port of ours in RTP packets (RFC 2250, as IPTV
// multicasts send it): each datagram's RTP header is taken off and its TS
// packets passed on. A datagram that is not RTP but TS is passed on whole,
// so a sender of either kind plays on the same address.
class RtpConnection : public ByteSource {
public:
    explicit RtpConnection(AVIOContext* io);  // takes the connection, one datagram a read
    ~RtpConnection() override;
    RtpConnection(const RtpConnection&) = delete;
    RtpConnection& operator=(const RtpConnection&) = delete;

    int read(uint8_t* buffer, int size) override;

    // The TS packets in one datagram: [offset, offset + size) of it; size 0
    // for a datagram that carries none.
    struct Payload {
        size_t offset = 0, size = 0;
    };
    static Payload PayloadOf(const uint8_t* datagram, size_t size);

private:
    AVIOContext* io_;
    std::vector<uint8_t> datagram_;
    size_t offset_ = 0, end_ = 0;  // of its payload not yet read
};
