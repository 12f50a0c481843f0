// The live path's hand-overs between threads and its keyframe rule, on
// their own: packets and pictures made here, real threads waiting on them.
#include "player/live/framequeue.h"
#include "player/live/joinpoint.h"
#include "player/live/keyframes.h"
#include "player/live/packetqueue.h"
#include "player/live/sound/soundframes.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

namespace {

// A packet of `bytes` bytes stamped `seconds` into a 90 kHz stream.
QueuedPacket Packet(double seconds, int bytes = 100) {
    // One setup object is made on the first call and shared, so every packet built here carries
    // the same setup pointer.
    static const auto setup = std::make_shared<const StreamSetup>();
    QueuedPacket q;
    q.packet.reset(av_packet_alloc());
    // EXPECT rather than ASSERT, since gtest's fatal assertions can only be used in functions
    // returning void; av_new_packet gives 0 when it has allocated `bytes` of payload.
    EXPECT_EQ(av_new_packet(q.packet.get(), bytes), 0);
    // Seconds become 90 kHz ticks, truncated toward zero: 0.04 s is 3600 ticks and 1.0 s is 90000.
    q.packet->pts = q.packet->dts = int64_t(seconds * 90000);
    q.setup = setup;
    return q;
}

// A picture with an empty AVFrame; the queue tests here read only its pts.
VideoFrame Frame(double pts) {
    VideoFrame f;
    f.frame.reset(av_frame_alloc());
    f.pts = pts;
    return f;
}

TEST(PacketQueue, HoldsTheReaderAtItsBoundUntilADecoderTakes) {
    for (const bool bySeconds : {true, false}) {
        SCOPED_TRACE(bySeconds ? "bound by stream time" : "bound by bytes");
        // Each pass sets one bound tight and the other out of reach. By seconds, 11 packets of 10
        // bytes span 0.0 to 1.0 s but total only 110 bytes. By bytes, 10 packets of 100 bytes make
        // 1000 bytes but span only 0.9 s.
        PacketQueue queue(bySeconds ? 1.0 : 1e9, bySeconds ? (1u << 30) : 1000);
        // Full: 1 s from the first to the last, or 1000 bytes.
        for (int i = 0; i < (bySeconds ? 11 : 10); ++i) queue.put(Packet(i * 0.1, bySeconds ? 10 : 100));
        // waitForRoom blocks on its own thread while the queue is at its bound.
        auto reader = std::async(std::launch::async, [&] { return queue.waitForRoom(); });
        QueuedPacket taken;
        // Taking the oldest packet brings the queue back under the bound, which must release the
        // reader whether it began waiting before or after this take.
        ASSERT_TRUE(queue.take(taken));
        // Indices count puts from 1, so the first packet put is index 1.
        EXPECT_EQ(taken.index, 1u);
        // True means room was found; an abort makes waitForRoom give false instead.
        EXPECT_TRUE(reader.get());
    }
}

TEST(PacketQueue, FinishedGivesWhatIsQueuedThenEnds) {
    PacketQueue queue(10, 1u << 20);
    queue.put(Packet(0));
    queue.put(Packet(0.04));
    // The decoder takes until take gives false, which finish causes only once the queue is empty.
    auto decoder = std::async(std::launch::async, [&] {
        std::vector<unsigned> got;
        QueuedPacket p;
        while (queue.take(p)) got.push_back(p.index);
        return got;
    });
    // finish may land before or after the decoder starts waiting; either way both queued packets
    // come out first.
    queue.finish();
    EXPECT_EQ(decoder.get(), (std::vector<unsigned>{1, 2}));
}

TEST(PacketQueue, AbortWakesEveryWaiterForGood) {
    // Two packets 0.1 s apart already exceed the 0.05 s bound, so a reader waiting for room
    // blocks.
    PacketQueue full(0.05, 1u << 20);
    full.put(Packet(0));
    full.put(Packet(0.1));
    // Nothing is ever put here, so take blocks until the abort.
    PacketQueue empty(10, 1u << 20);
    auto reader = std::async(std::launch::async, [&] { return full.waitForRoom(); });
    auto decoder = std::async(std::launch::async, [&] {
        QueuedPacket p;
        return empty.take(p);
    });
    // Each queue is aborted once, and that alone must release its waiter with false.
    full.abort();
    empty.abort();
    EXPECT_FALSE(reader.get());
    EXPECT_FALSE(decoder.get());
    QueuedPacket p;
    EXPECT_FALSE(full.take(p)) << "packets queued before the abort are not handed out after it";
}

TEST(PacketQueue, DroppingOldestKeepsTheNewestWithinTheBound) {
    // Stamps step by 0.1 s against a 0.5 s bound; putDroppingOldest removes old packets instead of
    // blocking, so this single thread never stalls.
    PacketQueue queue(0.5, 1u << 20);
    for (int i = 0; i < 20; ++i) queue.putDroppingOldest(Packet(i * 0.1));
    // Without finish the draining loop below would block on the emptied queue forever.
    queue.finish();
    std::vector<unsigned> got;
    QueuedPacket p;
    while (queue.take(p)) got.push_back(p.index);
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(got.back(), 20u);
    // The kept span ends at 1.9 s (index 20), giving 1.4 to 1.9 s (six packets) or 1.5 to 1.9 s
    // (five). Which one depends on how the bound is compared under rounding.
    EXPECT_LE(got.size(), 6u);
    EXPECT_GE(got.size(), 5u);
}

// A join 1.5 s into what came at once: pictures 25 a second from 10.0 s, a
// keyframe each second; what goes on to the decoder, by time, and when.
TEST(JoinPoint, LetsThroughFromTheLastKeyframeBeforeThePointAndSoundFromThePoint) {
    // The point is the first picture's time plus 1.5 s, here 10.0 + 1.5 = 11.5.
    JoinPoint join(1.5);
    std::vector<std::vector<double>> handed;  // what each picture let through
    for (int i = 0; i < 60; ++i) {
        // Keyframes fall at i = 0, 25 and 50 (10.0, 11.0, 12.0 s). The first stamp at or past 11.5
        // is i = 38 (11.52 s); i = 37 is 11.48 s.
        const double pts = 10.0 + i * 0.04;
        std::vector<double> out;
        // picture gives back the packets this call releases, which may be none or many.
        for (const AvPacketPtr& p : join.picture(Packet(pts).packet, pts, i % 25 == 0))
            out.push_back(double(p->pts) / 90000);
        handed.push_back(out);
    }
    EXPECT_DOUBLE_EQ(join.point(), 11.5);
    // Nothing before the point; at it, the keyframe of 11.0 s and all after it at once.
    for (int i = 0; i < 38; ++i) EXPECT_TRUE(handed[size_t(i)].empty()) << i;
    // Pictures i = 25 to 38 (11.0 to 11.52 s) make 14, all released together when 11.52 s arrives;
    // those before the 11.0 s keyframe never come out.
    ASSERT_EQ(handed[38].size(), 14u);
    EXPECT_NEAR(handed[38].front(), 11.0, 1e-9);
    EXPECT_NEAR(handed[38].back(), 11.52, 1e-9);
    // After the release, each picture is passed on as it comes.
    for (int i = 39; i < 60; ++i) EXPECT_EQ(handed[size_t(i)].size(), 1u) << i;
    EXPECT_FALSE(join.active());
    // The sound from the point on, also where it comes after the pictures (as
    // MP4 fragments send it: all of a stretch's pictures, then its sound).
    EXPECT_FALSE(join.keepsSound(11.0));
    EXPECT_TRUE(join.keepsSound(11.5));
}

TEST(JoinPoint, SoundBeforeThePointOrBeforeAnyPictureIsDropped) {
    JoinPoint join(1.0);
    EXPECT_FALSE(join.keepsSound(5.0));  // where the point is, no picture has said yet
    (void)join.picture(Packet(5.0).packet, 5.0, true);
    EXPECT_FALSE(join.keepsSound(5.9));
    EXPECT_TRUE(join.keepsSound(6.0));
    // A sound time of NaN is never kept.
    EXPECT_FALSE(join.keepsSound(NAN));
}

TEST(JoinPoint, NoPointOrTooLongAWaitLetsEverythingThrough) {
    // A zero wait makes the join inactive from the start, so even a non-keyframe picture passes at
    // once.
    JoinPoint none(0);
    EXPECT_FALSE(none.active());
    EXPECT_EQ(none.picture(Packet(1.0).packet, 1.0, false).size(), 1u);
    EXPECT_TRUE(none.keepsSound(0.5));
    // Pictures stamped nowhere near the point (a broken stream): held back
    // only so far, then all of them go on.
    JoinPoint far(1000);
    size_t through = 0;
    // That is kMaxPending + 1 pictures, one more than may be held, so the whole backlog is
    // released. The total shows each picture went out exactly once.
    for (size_t i = 0; i <= JoinPoint::kMaxPending; ++i)
        through += far.picture(Packet(double(i) * 0.04).packet, double(i) * 0.04, i == 0).size();
    EXPECT_EQ(through, JoinPoint::kMaxPending + 1);
    EXPECT_FALSE(far.active());
}

TEST(JoinPoint, APictureCutShortIsReplacedWhereItIsHeldBack) {
    JoinPoint join(1.0);
    (void)join.picture(Packet(0.0, 100).packet, 0.0, true);
    AvPacketPtr whole = Packet(0.0, 300).packet;
    // replaceLast swaps the last held packet for the 300-byte whole and gives true, because a
    // packet was held.
    ASSERT_TRUE(join.replaceLast(whole));
    // Reaching 1.0 s releases the held keyframe, now the 300-byte one, together with this picture.
    const std::vector<AvPacketPtr> out = join.picture(Packet(1.0).packet, 1.0, false);
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out.front()->size, 300);
    AvPacketPtr late = Packet(1.04, 50).packet;
    EXPECT_FALSE(join.replaceLast(late));  // nothing held back: the caller's to send
}

TEST(FrameQueue, KeepsShowingOrderAndDropsWhatIsDecodedAgain) {
    FrameQueue queue;
    // Pictures go in out of order; false marks each as an ordinary decoded one, not the joining
    // picture.
    for (double pts : {0.08, 0.0, 0.04}) ASSERT_TRUE(queue.put(Frame(pts), false));
    auto order = [&] {
        // with hands the function the queue's frames in place and returns what the function
        // returns.
        return queue.with([](FrameQueue::Frames& frames) {
            std::vector<double> pts;
            for (const VideoFrame& f : frames) pts.push_back(f.pts);
            return pts;
        });
    };
    EXPECT_EQ(order(), (std::vector<double>{0.0, 0.04, 0.08}));
    // Frames at 0.04 s and later are dropped, as when decoding restarts there.
    queue.dropFrom(0.04);
    EXPECT_EQ(order(), (std::vector<double>{0.0}));
}

TEST(FrameQueue, AFullQueueHoldsTheDecoderButNeverTheJoiningPicture) {
    FrameQueue queue;
    for (size_t i = 0; i < FrameQueue::kMaxFrames; ++i) ASSERT_TRUE(queue.put(Frame(double(i)), false));
    EXPECT_TRUE(queue.put(Frame(-1), true)) << "the picture a viewer joins at goes in at once";
    // This put blocks, since the queue is over kMaxFrames.
    auto decoder = std::async(std::launch::async, [&] { return queue.put(Frame(100), false); });
    // After the joining picture the queue holds kMaxFrames + 1. Popping two leaves kMaxFrames − 1,
    // below the count the first puts filled it to, so the waiting put can go in.
    queue.with([](FrameQueue::Frames& frames) {
        frames.pop_front();
        frames.pop_front();
    });
    EXPECT_TRUE(decoder.get());
    auto held = std::async(std::launch::async, [&] {
        // Puts succeed until the queue is full, then one blocks; only the abort ends it with
        // false.
        while (queue.put(Frame(200), false)) {}
        return false;
    });
    queue.abort();
    EXPECT_FALSE(held.get());
}

struct KeyframeCase {
    std::string name;
    AVCodecID codec;
    std::vector<uint8_t> bytes;
    bool whole;  // what the decoder judges, a whole picture
    bool start;  // what a held read judges, the first bytes of one
};

class KeyframeRule : public testing::TestWithParam<KeyframeCase> {};

TEST_P(KeyframeRule, JudgesWherePicturesCanBeJoined) {
    const KeyframeCase& c = GetParam();
    // True asks for the whole-picture judgement and false for the start-of-bytes one. Parameter
    // sets cut off before a slice can still start a keyframe, though they are not yet a whole one.
    EXPECT_EQ(Keyframes::StartsPictures(c.bytes.data(), int(c.bytes.size()), c.codec, true), c.whole);
    EXPECT_EQ(Keyframes::StartsPictures(c.bytes.data(), int(c.bytes.size()), c.codec, false), c.start);
}

// Slice headers: first_mb_in_slice 0 ("1"), then slice_type 7 (I: "0001000") or 5 (P: "00110").
const KeyframeCase kKeyframeCases[] = {
    {"H264Idr", AV_CODEC_ID_H264, {0, 0, 0, 1, 0x09, 0xF0, 0, 0, 1, 0x65, 0x88, 0x84}, true, true},
    {"H264IntraSliceWithoutIdr", AV_CODEC_ID_H264, {0, 0, 1, 0x21, 0x88, 0x80}, true, true},
    {"H264PredictedSlice", AV_CODEC_ID_H264, {0, 0, 1, 0x21, 0x98, 0x80}, false, false},
    {"H264ParameterSetsCutOffBeforeTheSlice", AV_CODEC_ID_H264, {0, 0, 1, 0x67, 0x42, 0, 0x1E}, false, true},
    {"H264ParameterSetsBeforeAPredictedSlice",
     AV_CODEC_ID_H264,
     {0, 0, 1, 0x67, 0x42, 0, 0x1E, 0, 0, 1, 0x21, 0x98, 0x80},
     false,
     false},
    {"HevcRandomAccess", AV_CODEC_ID_HEVC, {0, 0, 1, 19 << 1, 0x01, 0xAF}, true, true},
    {"HevcTrailingPicture", AV_CODEC_ID_HEVC, {0, 0, 1, 1 << 1, 0x01, 0xAF}, false, false},
    {"HevcParameterSetsCutOff", AV_CODEC_ID_HEVC, {0, 0, 1, 32 << 1, 0x01, 0x0C}, false, true},
    {"Mpeg2IntraPicture", AV_CODEC_ID_MPEG2VIDEO, {0, 0, 1, 0xB3, 0x16, 0, 0, 1, 0x00, 0x00, 0x08, 0xFF}, true, true},
    {"Mpeg2PredictedPicture", AV_CODEC_ID_MPEG2VIDEO, {0, 0, 1, 0x00, 0x00, 0x10, 0xFF}, false, false},
    {"Mpeg2SequenceHeaderCutOff", AV_CODEC_ID_MPEG2VIDEO, {0, 0, 1, 0xB3, 0x16, 0x00, 0xF0}, false, true},
    {"Mpeg4IntraVop", AV_CODEC_ID_MPEG4, {0, 0, 1, 0xB6, 0x10}, true, true},
    {"Mpeg4PredictedVop", AV_CODEC_ID_MPEG4, {0, 0, 1, 0xB6, 0x50}, false, false},
    {"NoStartCode", AV_CODEC_ID_H264, {0x65, 0x88, 0x84, 0x00}, false, false},
};

// Each case name becomes the test's name, so names must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Codecs, KeyframeRule, testing::ValuesIn(kKeyframeCases),
                         [](const testing::TestParamInfo<KeyframeCase>& info) { return info.param.name; });

}  // namespace

namespace {

struct CutCase {
    std::string name;
    AVCodecID codec;
    std::vector<uint8_t> bytes;
    std::vector<int> pieces;  // their sizes, in order
};

// An ADTS frame of `size` bytes (a 7-byte header and zeros) and a LOAS frame of `size` bytes.
std::vector<uint8_t> Adts(int size) {
    std::vector<uint8_t> f(size_t(size), 0);
    // The 13-bit length spans bytes 3 to 5: for 300, byte 3 gets 0, byte 4 gets 37 and byte 5 gets
    // 0x80 (300 << 5 keeps its low 3 bits on top).
    f[0] = 0xFF, f[1] = 0xF1, f[3] = uint8_t(size >> 11 & 3), f[4] = uint8_t(size >> 3), f[5] = uint8_t(size << 5);
    return f;
}
std::vector<uint8_t> Loas(int size) {
    std::vector<uint8_t> f(size_t(size), 0);
    // The 13-bit length counts the bytes after a 3-byte header: 350 stores 347, so byte 1 gets
    // 0xE1 and byte 2 gets 0x5B.
    f[0] = 0x56, f[1] = uint8_t(0xE0 | (size - 3) >> 8), f[2] = uint8_t(size - 3);
    return f;
}
std::vector<uint8_t> Truncated(std::vector<uint8_t> frame, size_t size) {
    // The header still claims the full length, so the cutter meets a frame longer than the bytes
    // left.
    frame.resize(size);
    return frame;
}
std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

class SoundFrameCut : public testing::TestWithParam<CutCase> {};

TEST_P(SoundFrameCut, GivesEachFrameAlone) {
    const CutCase& c = GetParam();
    std::vector<int> got;
    // Cut calls back once per piece; only the sizes are recorded, in order.
    SoundFrames::Cut(c.codec, c.bytes.data(), int(c.bytes.size()),
                     [&](const uint8_t*, int size) { got.push_back(size); });
    EXPECT_EQ(got, c.pieces);
}

const CutCase kCutCases[] = {
    {"AdtsFrames", AV_CODEC_ID_AAC, Join({Adts(300), Adts(280), Adts(310)}), {300, 280, 310}},
    {"LoasFrames", AV_CODEC_ID_AAC_LATM, Join({Loas(350), Loas(340)}), {350, 340}},
    {"LastFrameCutShortGoesAsItIs", AV_CODEC_ID_AAC, Join({Adts(300), Truncated(Adts(300), 100)}), {300, 100}},
    {"NoHeaderGoesWhole", AV_CODEC_ID_AAC_LATM, std::vector<uint8_t>(64, 0x11), {64}},
    {"OtherCodecsGoWhole", AV_CODEC_ID_AC3, Join({Adts(300), Adts(300)}), {600}},
};

// AC3 comes out as one 600-byte piece even though it holds ADTS headers, because only the AAC
// cases are cut.
INSTANTIATE_TEST_SUITE_P(Packets, SoundFrameCut, testing::ValuesIn(kCutCases),
                         [](const testing::TestParamInfo<CutCase>& info) { return info.param.name; });

}  // namespace
