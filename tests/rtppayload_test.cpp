// Which bytes of a datagram sent to an rtp:// address are the stream's TS
// packets: the RTP header, however long its optional parts make it, is
// taken off; a bare TS datagram passes whole; anything else carries none.
#include "player/live/sources/rtpconnection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Datagram {
    std::string name;
    std::vector<uint8_t> bytes;
    size_t offset, size;  // of the TS packets expected; size 0: none
};

void PrintTo(const Datagram& d, std::ostream* os) { *os << d.name; }

std::vector<uint8_t> TsPackets(int count) {
    std::vector<uint8_t> out;
    for (int i = 0; i < count; ++i) {
        out.push_back(0x47);
        out.insert(out.end(), 187, uint8_t(i));
    }
    return out;
}

// An RTP header: version 2, the flags and counts given, then `extra` bytes of
// its optional parts, then the payload, then `padding` bytes of padding.
std::vector<uint8_t> Rtp(uint8_t first, uint8_t type, const std::vector<uint8_t>& extra,
                         const std::vector<uint8_t>& payload, uint8_t padding = 0) {
    std::vector<uint8_t> out = {first, type, 0x12, 0x34, 0, 0, 0x0E, 0x10, 0xDE, 0xAD, 0xBE, 0xEF};
    out.insert(out.end(), extra.begin(), extra.end());
    out.insert(out.end(), payload.begin(), payload.end());
    for (int i = 0; i < padding; ++i) out.push_back(i + 1 == padding ? padding : 0);
    return out;
}

class RtpPayload : public testing::TestWithParam<Datagram> {};

TEST_P(RtpPayload, IsTheTsPacketsItCarries) {
    const Datagram& d = GetParam();
    const RtpConnection::Payload p = RtpConnection::PayloadOf(d.bytes.data(), d.bytes.size());
    EXPECT_EQ(p.size, d.size);
    if (d.size) {
        EXPECT_EQ(p.offset, d.offset);
    }
}

const std::vector<uint8_t> kSeven = TsPackets(7);
const std::vector<uint8_t> kTwoSources(8, 0xAB);
const std::vector<uint8_t> kExtension = {0xBE, 0xDE, 0x00, 0x02, 1, 2, 3, 4, 5, 6, 7, 8};  // 2 words

INSTANTIATE_TEST_SUITE_P(
    Datagrams, RtpPayload,
    testing::Values(Datagram{"BareTs", kSeven, 0, 7 * 188},
                    Datagram{"RtpMpegTs", Rtp(0x80, 33, {}, kSeven), 12, 7 * 188},
                    Datagram{"MarkerBitAndDynamicType", Rtp(0x80, 0x80 | 96, {}, kSeven), 12, 7 * 188},
                    Datagram{"ContributingSources", Rtp(0x82, 33, kTwoSources, kSeven), 20, 7 * 188},
                    Datagram{"HeaderExtension", Rtp(0x90, 33, kExtension, kSeven), 24, 7 * 188},
                    Datagram{"Padding", Rtp(0xA0, 33, {}, kSeven, 4), 12, 7 * 188},
                    Datagram{"NotVersion2", Rtp(0x40, 33, {}, kSeven), 0, 0},
                    Datagram{"SoundPayloadType", Rtp(0x80, 14, {}, kSeven), 0, 0},
                    Datagram{"PayloadNotTs", Rtp(0x80, 33, {}, std::vector<uint8_t>(188, 0x00)), 0, 0},
                    Datagram{"ExtensionLongerThanTheDatagram", Rtp(0x90, 33, {0xBE, 0xDE, 0xFF, 0xFF}, kSeven), 0, 0},
                    Datagram{"PaddingLongerThanTheDatagram", Rtp(0xA0, 33, {}, {0x47, 0xFF}), 0, 0},
                    Datagram{"ShorterThanAHeader", {0x80, 33, 0, 1}, 0, 0}, Datagram{"Empty", {}, 0, 0}),
    [](const testing::TestParamInfo<Datagram>& info) { return info.param.name; });

}  // namespace
