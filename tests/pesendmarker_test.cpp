// The marker that tells the MPEG-TS demuxer where each picture ends: on
// packets made here, byte for byte, and on a real stream from ffmpeg read
// through libavformat, which must give the same pictures and sound with and
// without it, each picture as soon as its last packet is in.
#include "player/live/pesendmarker.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavformat/avformat.h>
}

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr size_t kTs = PesEndMarker::kPacketSize;
constexpr int kVideoPid = 0x100;
constexpr int kOtherPid = 0x101;

using Bytes = std::vector<uint8_t>;

// One TS packet: `payload` bytes of payload, the rest adaptation field with
// an optional PCR and stuffing.
Bytes Packet(int pid, bool start, int cc, size_t payload, bool pcr = false) {
    Bytes p(kTs, 0xAA);
    p[0] = 0x47;
    p[1] = uint8_t((start ? 0x40 : 0) | (pid >> 8));
    p[2] = uint8_t(pid & 0xFF);
    const size_t field = kTs - 4 - payload;  // adaptation field bytes, its length byte included
    p[3] = uint8_t((field ? 0x30 : 0x10) | (cc & 0x0F));
    if (field) {
        p[4] = uint8_t(field - 1);
        if (field > 1) {
            p[5] = pcr ? 0x10 : 0x00;
            const size_t used = pcr ? 7 : 1;
            for (size_t i = 5 + used; i < 4 + field; ++i) p[i] = 0xFF;
        }
    }
    if (start) {
        const uint8_t pes[] = {0x00, 0x00, 0x01, 0xE0, 0x00, 0x00, 0x80, 0x00, 0x00};
        std::memcpy(&p[4 + field], pes, sizeof pes);
    }
    return p;
}

Bytes Join(const std::vector<Bytes>& packets) {
    Bytes all;
    for (const Bytes& p : packets) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// Marks from the first PES on (learn 0) unless told to learn first.
Bytes Mark(const Bytes& in, int pid = kVideoPid, size_t step = 0, int learn = 0) {
    PesEndMarker marker(learn);
    marker.setVideoPid(pid);
    Bytes out;
    if (step == 0) step = in.size();
    for (size_t at = 0; at < in.size(); at += step) marker.push(in.data() + at, std::min(step, in.size() - at), out);
    return out;
}

int Cc(const Bytes& all, size_t packet) { return all[packet * kTs + 3] & 0x0F; }
bool Starts(const Bytes& all, size_t packet) { return all[packet * kTs + 1] & 0x40; }

struct Case {
    const char* name;
    std::vector<Bytes> in;
    int pid;
    std::vector<size_t> addedAfter;  // input packets followed by an added one
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class PesEndMarkerCases : public ::testing::TestWithParam<Case> {};

TEST_P(PesEndMarkerCases, AddsAnEmptyPesStartOnlyAfterAStuffedLastPacket) {
    const Case& c = GetParam();
    const Bytes in = Join(c.in);
    const Bytes out = Mark(in, c.pid);
    ASSERT_EQ(out.size(), in.size() + c.addedAfter.size() * kTs);

    size_t o = 0, added = 0;
    int lastCc = -1;
    for (size_t i = 0; i < c.in.size(); ++i, ++o) {
        // The packet itself, with only its continuity counter moved on by the packets added before it.
        Bytes expected = c.in[i];
        const int pid = (expected[1] & 0x1F) << 8 | expected[2];
        if (pid == c.pid) expected[3] = uint8_t((expected[3] & 0xF0) | ((expected[3] + added) & 0x0F));
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), out.begin() + long(o * kTs))) << "packet " << i;
        if (pid == c.pid) {
            if (lastCc >= 0) {
                EXPECT_EQ(Cc(out, o), (lastCc + 1) & 0x0F) << "packet " << i;
            }
            lastCc = Cc(out, o);
        }
        if (std::find(c.addedAfter.begin(), c.addedAfter.end(), i) == c.addedAfter.end()) continue;
        ++o;
        ++added;
        EXPECT_TRUE(Starts(out, o));
        EXPECT_EQ((out[o * kTs + 1] & 0x1F) << 8 | out[o * kTs + 2], c.pid);
        EXPECT_EQ(Cc(out, o), (lastCc + 1) & 0x0F);
        lastCc = Cc(out, o);
        // An empty PES: header with no time stamps and nothing after it.
        const uint8_t tail[] = {0x00, 0x00, 0x01, 0xE0, 0x00, 0x00, 0x80, 0x00, 0x00};
        EXPECT_EQ(std::memcmp(&out[o * kTs + kTs - sizeof tail], tail, sizeof tail), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Packets, PesEndMarkerCases,
    ::testing::Values(
        Case{"PictureOverThreePacketsEndingInStuffing",
             {Packet(kVideoPid, true, 3, 184), Packet(kVideoPid, false, 4, 184), Packet(kVideoPid, false, 5, 100),
              Packet(kVideoPid, true, 6, 184)},
             kVideoPid,
             {2}},
        Case{"AClockInTheMiddleIsNoEnd",
             {Packet(kVideoPid, true, 0, 184), Packet(kVideoPid, false, 1, 176, true), Packet(kVideoPid, false, 2, 184),
              Packet(kVideoPid, false, 3, 60, true)},
             kVideoPid,
             {3}},
        Case{"OneByteOfStuffingCounts",
             {Packet(kVideoPid, true, 14, 184), Packet(kVideoPid, false, 15, 183)},
             kVideoPid,
             {1}},
        Case{"TwoBytesOfStuffingCount",
             {Packet(kVideoPid, true, 0, 184), Packet(kVideoPid, false, 1, 182)},
             kVideoPid,
             {1}},
        Case{"AFullLastPacketWaitsForTheNextPes",
             {Packet(kVideoPid, true, 0, 184), Packet(kVideoPid, false, 1, 184), Packet(kVideoPid, true, 2, 184)},
             kVideoPid,
             {}},
        Case{"ACountersWrapAfterManyEnds",
             {Packet(kVideoPid, true, 15, 90), Packet(kVideoPid, true, 0, 90), Packet(kVideoPid, true, 1, 90)},
             kVideoPid,
             {0, 1, 2}},
        Case{"OtherPidsPassUntouched",
             {Packet(kOtherPid, true, 7, 100), Packet(kVideoPid, true, 0, 184), Packet(kOtherPid, false, 8, 50),
              Packet(kVideoPid, false, 1, 20)},
             kVideoPid,
             {3}},
        Case{"NothingChangesBeforeThePidIsKnown",
             {Packet(kVideoPid, true, 0, 100), Packet(kVideoPid, true, 1, 100)},
             -1,
             {}}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(PesEndMarker, BytesInAnyPiecesGiveTheSameResult) {
    const Bytes in =
        Join({Packet(kVideoPid, true, 0, 184), Packet(kOtherPid, true, 0, 30), Packet(kVideoPid, false, 1, 17),
              Packet(kVideoPid, true, 2, 184), Packet(kVideoPid, false, 3, 100)});
    const Bytes whole = Mark(in);
    for (size_t step : {size_t(1), size_t(7), size_t(187), size_t(189), size_t(500)})
        EXPECT_EQ(Mark(in, kVideoPid, step), whole) << "pieces of " << step;
}

TEST(PesEndMarker, BytesOutOfStepPassAndThePacketsAfterThemAreStillMarked) {
    const Bytes junk = {0x12, 0x34, 0x56};
    Bytes in = junk;
    const Bytes packets = Join({Packet(kVideoPid, true, 0, 184), Packet(kVideoPid, false, 1, 40)});
    in.insert(in.end(), packets.begin(), packets.end());
    const Bytes out = Mark(in);
    ASSERT_EQ(out.size(), in.size() + kTs);
    EXPECT_TRUE(std::equal(junk.begin(), junk.end(), out.begin()));
    EXPECT_TRUE(out[junk.size() + 2 * kTs + 1] & 0x40);  // the added start, after the stuffed packet
}

// Where the added packets start an empty PES: input packets (counted from 0) they follow.
std::vector<size_t> MarkedAfter(const std::vector<Bytes>& in, int learn, bool* misjudged = nullptr) {
    PesEndMarker marker(learn);
    marker.setVideoPid(kVideoPid);
    std::vector<size_t> after;
    Bytes out;
    for (size_t i = 0; i < in.size(); ++i) {
        const size_t before = out.size();
        marker.push(in[i].data(), in[i].size(), out);
        if (out.size() - before > kTs) after.push_back(i);
        if (misjudged && marker.takeMisjudged()) *misjudged = true;
    }
    return after;
}

// A PES of `packets` packets whose last one ends in stuffing, and, with
// stuffedAt, one in the middle too.
std::vector<Bytes> Pes(int& cc, int packets, int stuffedAt = -1) {
    std::vector<Bytes> out;
    for (int i = 0; i < packets; ++i) {
        const bool last = i == packets - 1;
        out.push_back(Packet(kVideoPid, i == 0, cc++ & 0x0F, last || i == stuffedAt ? 120 : 184));
    }
    return out;
}

TEST(PesEndMarker, MarksAreProvenAfterWholePesPacketsEndedInStuffingAlone) {
    int cc = 0;
    PesEndMarker marker;
    marker.setVideoPid(kVideoPid);
    Bytes out;
    for (int i = 0; i < 5; ++i) {
        // Three whole PES packets are known once the fourth starts.
        EXPECT_EQ(marker.proven(), i >= 4) << "PES " << i;
        for (const Bytes& p : Pes(cc, 3)) marker.push(p.data(), p.size(), out);
        EXPECT_TRUE(marker.marking());
    }
    // Every PES is marked, proven or not.
    EXPECT_EQ(out.size(), 5 * 4 * kTs);
}

TEST(PesEndMarker, StuffingInsideAPesIsNeverTakenForItsEnd) {
    int cc = 0;
    std::vector<Bytes> in;
    for (int i = 0; i < 8; ++i) {
        const std::vector<Bytes> pes = Pes(cc, 4, 1);
        in.insert(in.end(), pes.begin(), pes.end());
    }
    // The first cut is found out by the next packet and is the last.
    bool misjudged = false;
    EXPECT_EQ(MarkedAfter(in, 3, &misjudged), (std::vector<size_t>{1}));
    EXPECT_TRUE(misjudged);
}

// ---- a real stream through libavformat -------------------------------------------------

struct Demuxed {
    int stream = 0;
    int pid = 0;
    int64_t pts = 0, dts = 0;
    Bytes data;
    size_t readUpTo = 0;  // bytes the demuxer had read when it handed the packet on
    bool operator==(const Demuxed& o) const {
        return stream == o.stream && pts == o.pts && dts == o.dts && data == o.data;
    }
};

void PrintTo(const Demuxed& d, std::ostream* os) {
    *os << "{pid " << d.pid << " pts " << d.pts << " dts " << d.dts << " bytes " << d.data.size() << " read "
        << d.readUpTo << "}";
}

// Feeds the demuxer one TS packet per read, so what it had read when a
// packet came out is known to the packet.
struct Feed {
    const Bytes* bytes;
    size_t at = 0;
    static int Read(void* opaque, uint8_t* buffer, int size) {
        auto* f = static_cast<Feed*>(opaque);
        if (f->at >= f->bytes->size()) return AVERROR_EOF;
        const size_t n = std::min({size_t(size), kTs, f->bytes->size() - f->at});
        std::memcpy(buffer, f->bytes->data() + f->at, n);
        f->at += n;
        return int(n);
    }
};

std::vector<Demuxed> Demux(const Bytes& bytes, int* videoPid = nullptr) {
    Feed feed{&bytes};
    auto* buffer = static_cast<uint8_t*>(av_malloc(kTs));
    AVIOContext* io = avio_alloc_context(buffer, int(kTs), 0, &feed, &Feed::Read, nullptr, nullptr);
    AVFormatContext* format = avformat_alloc_context();
    format->pb = io;
    format->flags |= AVFMT_FLAG_CUSTOM_IO | AVFMT_FLAG_NOPARSE | AVFMT_FLAG_NOFILLIN;
    std::vector<Demuxed> out;
    if (avformat_open_input(&format, nullptr, av_find_input_format("mpegts"), nullptr) == 0) {
        for (unsigned i = 0; i < format->nb_streams; ++i)
            if (videoPid && format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
                *videoPid = format->streams[i]->id;
        AVPacket* packet = av_packet_alloc();
        while (av_read_frame(format, packet) >= 0) {
            out.push_back({packet->stream_index, format->streams[packet->stream_index]->id, packet->pts, packet->dts,
                           Bytes(packet->data, packet->data + packet->size), feed.at});
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
        avformat_close_input(&format);
    }
    av_freep(&io->buffer);
    avio_context_free(&io);
    return out;
}

std::vector<Demuxed> OfPid(const std::vector<Demuxed>& all, int pid) {
    std::vector<Demuxed> some;
    for (const Demuxed& d : all)
        if (d.pid == pid) some.push_back(d);
    return some;
}

class RealStream : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = std::filesystem::temp_directory_path() / ("pesendmarker_test." + std::to_string(getpid()));
        std::filesystem::create_directories(dir_);
        const std::string path = (dir_ / "stream.ts").string();
        // Pictures with B-frames and a keyframe a second, sound beside them, as a broadcast sends them.
        const std::string command =
            "ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i testsrc2=s=320x240:r=25 "
            "-f lavfi -i sine=frequency=440:sample_rate=48000 -t 3 -c:v libx264 -preset veryfast -g 25 -bf 3 "
            "-c:a aac -f mpegts " +
            path;
        ASSERT_EQ(std::system(command.c_str()), 0);
        std::ifstream file(path, std::ios::binary);
        stream_ = Bytes(std::istreambuf_iterator<char>(file), {});
    }
    static void TearDownTestSuite() { std::filesystem::remove_all(dir_); }

    static inline std::filesystem::path dir_;
    static inline Bytes stream_;
};

TEST_F(RealStream, TheDemuxerGivesTheSamePacketsWithAndWithoutTheMarks) {
    int pid = -1;
    const std::vector<Demuxed> plain = Demux(stream_, &pid);
    ASSERT_GT(pid, 0);
    ASSERT_GT(plain.size(), 60u);
    const Bytes marked = Mark(stream_, pid, 4096);
    EXPECT_GT(marked.size(), stream_.size());
    // Pictures may now come out ahead of sound that came before their end; each stream is as it was.
    const std::vector<Demuxed> got = Demux(marked);
    EXPECT_EQ(OfPid(got, pid), OfPid(plain, pid));
    EXPECT_FALSE(OfPid(plain, pid).empty());
    EXPECT_EQ(got.size(), plain.size());
    for (const Demuxed& d : plain)
        if (d.pid != pid) {
            EXPECT_EQ(OfPid(got, d.pid), OfPid(plain, d.pid));
            break;
        }
}

TEST_F(RealStream, EachPictureComesOutAsSoonAsItsLastPacketIsIn) {
    int pid = -1;
    const std::vector<Demuxed> plain = Demux(stream_, &pid);
    const Bytes markedBytes = Mark(stream_, pid);
    const std::vector<Demuxed> marked = Demux(markedBytes);

    // Where the added packets are, to count only the stream's own bytes read.
    std::vector<size_t> added;
    for (size_t at = 0; at + kTs <= markedBytes.size(); at += kTs) {
        const uint8_t* p = &markedBytes[at];
        if (((p[1] & 0x1F) << 8 | p[2]) == pid && (p[1] & 0x40) && p[4] == kTs - 14 && p[kTs - 3] == 0x80)
            added.push_back(at);
    }
    auto ownBytesRead = [&](size_t readUpTo) {
        const size_t before = size_t(std::lower_bound(added.begin(), added.end(), readUpTo) - added.begin());
        return readUpTo - before * kTs;
    };

    std::vector<int> pids;
    for (const Demuxed& d : plain)
        if (std::find(pids.begin(), pids.end(), d.pid) == pids.end()) pids.push_back(d.pid);
    size_t pictures = 0, sooner = 0, sounds = 0;
    for (int each : pids) {
        const std::vector<Demuxed> with = OfPid(marked, each), without = OfPid(plain, each);
        ASSERT_EQ(with, without);
        if (each == pid) {
            // The last picture has nothing after it either way.
            for (size_t i = 0; i + 1 < with.size(); ++i, ++pictures) {
                EXPECT_LE(ownBytesRead(with[i].readUpTo), without[i].readUpTo) << "picture " << i;
                if (ownBytesRead(with[i].readUpTo) + kTs <= without[i].readUpTo) ++sooner;
            }
        } else {
            // Sound, whose PES packets say their length, comes out when it did.
            for (size_t i = 0; i < with.size(); ++i, ++sounds)
                EXPECT_EQ(ownBytesRead(with[i].readUpTo), without[i].readUpTo) << "sound " << i;
        }
    }
    ASSERT_GT(pictures, 0u);
    ASSERT_GT(sounds, 0u);
    // Only a picture whose last packet is full to the brim carries no sign of its end.
    EXPECT_GE(sooner * 10, pictures * 9) << sooner << " of " << pictures << " pictures came out sooner";
}

}  // namespace
