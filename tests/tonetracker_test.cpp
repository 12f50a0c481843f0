// The drift benchmark counts cuts in the sound with ToneTracker. A player
// that stretches its sound to follow a sender's clock moves the once-a-second
// mark across the tracker's blocks, so every way a mark can fall in a block
// comes up in a run: none of them may count as a cut, while a skip or repeat
// of a few samples, or a short silence, must.
#include "bench/tonetracker.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace {

constexpr int kRate = ToneTracker::kRate;

// The drift channels' sound: 1000 Hz, 1500 Hz for the first 40 ms of each second, the phase kept.
std::vector<int16_t> MarkedTone(int seconds) {
    std::vector<int16_t> out(size_t(seconds) * kRate);
    for (size_t i = 0; i < out.size(); ++i) {
        const double inSecond = double(i % kRate) / kRate;
        const double hz = inSecond < 0.04 ? 1500 : 1000;
        out[i] = int16_t(std::lround(8000 * std::sin(2 * M_PI * hz * inSecond)));
    }
    return out;
}

// Played `speed` times as fast through swresample's compensation, as a player follows a clock.
std::vector<int16_t> Stretched(const std::vector<int16_t>& in, double speed) {
    SwrContext* swr = nullptr;
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    swr_alloc_set_opts2(&swr, &mono, AV_SAMPLE_FMT_S16, kRate, &mono, AV_SAMPLE_FMT_S16, kRate, 0, nullptr);
    av_opt_set_int(swr, "flags", SWR_FLAG_RESAMPLE, 0);
    EXPECT_GE(swr_init(swr), 0);
    std::vector<int16_t> out;
    constexpr int kStep = 480;
    long left = 0;
    for (size_t at = 0; at < in.size(); at += kStep) {
        if (left <= 0) {
            swr_set_compensation(swr, int(std::lround(kRate * (1 - speed))), kRate);
            left = kRate;
        }
        const int n = int(std::min<size_t>(kStep, in.size() - at));
        std::vector<int16_t> chunk(size_t(swr_get_out_samples(swr, n)) + 64);
        auto* to = reinterpret_cast<uint8_t*>(chunk.data());
        const auto* from = reinterpret_cast<const uint8_t*>(in.data() + at);
        const int got = swr_convert(swr, &to, int(chunk.size()), &from, n);
        if (got > 0) out.insert(out.end(), chunk.begin(), chunk.begin() + got);
        left -= std::max(got, 0);
    }
    swr_free(&swr);
    return out;
}

struct Heard {
    int cuts = 0, marks = 0;
};

Heard Listen(const std::vector<int16_t>& sound) {
    ToneTracker tracker;
    std::vector<ToneTracker::Event> events;
    // In pieces of 5 ms, as the recording comes.
    for (size_t at = 0; at < sound.size(); at += 240)
        tracker.feed(sound.data() + at, std::min<size_t>(240, sound.size() - at), double(at) / kRate, events);
    Heard heard;
    for (const auto& e : events) {
        heard.cuts += e.kind == ToneTracker::Event::Cut;
        heard.marks += e.kind == ToneTracker::Event::Mark;
    }
    return heard;
}

class UnbrokenTone : public testing::TestWithParam<double> {};

TEST_P(UnbrokenTone, HasNoCutsWhereverTheMarksFall) {
    constexpr int kSeconds = 60;
    const Heard heard = Listen(Stretched(MarkedTone(kSeconds), GetParam()));
    EXPECT_EQ(heard.cuts, 0);
    EXPECT_GE(heard.marks, kSeconds - 2);
}

INSTANTIATE_TEST_SUITE_P(Speeds, UnbrokenTone, testing::Values(1.0, 1.003, 0.997, 1.008),
                         [](const testing::TestParamInfo<double>& info) -> std::string {
                             if (info.param == 1.0) return "AtItsOwnSpeed";
                             const int tenthsOfAPerCent = int(std::lround(std::abs(info.param - 1) * 1000));
                             return std::string(info.param > 1 ? "Faster" : "Slower") + "By0_" +
                                    std::to_string(tenthsOfAPerCent) + "PerCent";
                         });

// What a player may do to the sound, applied between marks every few seconds.
struct Damage {
    const char* name;
    long skip;     // samples left out (negative: repeated)
    long silence;  // samples of silence put in
};

void PrintTo(const Damage& damage, std::ostream* out) { *out << damage.name; }

class BrokenTone : public testing::TestWithParam<Damage> {};

TEST_P(BrokenTone, EachBreakIsOneCut) {
    const Damage damage = GetParam();
    const std::vector<int16_t> clean = Stretched(MarkedTone(40), 1.003);
    std::vector<int16_t> sound;
    int broken = 0;
    size_t from = 0;
    // Half a second after a mark, every 3 s from the 4th: well clear of the marks either side.
    for (size_t at = size_t(4.5 * kRate); at + kRate < clean.size(); at += 3 * kRate) {
        sound.insert(sound.end(), clean.begin() + long(from), clean.begin() + long(at));
        sound.insert(sound.end(), size_t(damage.silence), int16_t(0));
        from = size_t(long(at) + damage.skip);
        ++broken;
    }
    sound.insert(sound.end(), clean.begin() + long(from), clean.end());
    EXPECT_EQ(Listen(sound).cuts, broken) << damage.name;
}

INSTANTIATE_TEST_SUITE_P(Damages, BrokenTone,
                         testing::Values(Damage{"3 samples skipped", 3, 0}, Damage{"3 samples repeated", -3, 0},
                                         Damage{"half a cycle skipped", 24, 0}, Damage{"20 ms of silence", 0, 960}),
                         [](const testing::TestParamInfo<Damage>& info) {
                             std::string name = info.param.name;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });

}  // namespace
