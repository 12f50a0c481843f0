// The live player's clock and its speed control, on a time source the test
// moves by hand, and the programme choice on a real two-programme multiplex.
#include "player/live/mediaclock.h"
#include "player/live/tsprogram.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

struct ManualTime {
    double now = 100;
    MediaClock::TimeSource source() {
        return [this] { return now; };
    }
};

TEST(MediaClock, RunsFromItsStartAtItsSpeedAndKeepsItsPlaceWhenTheSpeedChanges) {
    ManualTime t;
    MediaClock clock(t.source());
    EXPECT_FALSE(clock.running());
    clock.start(5.0);
    const int serial = clock.serial();
    t.now += 2;
    EXPECT_DOUBLE_EQ(clock.time(), 7.0);
    EXPECT_DOUBLE_EQ(clock.due(8.0), t.now + 1);
    clock.setSpeed(1.02);
    EXPECT_DOUBLE_EQ(clock.time(), 7.0);  // no jump where the speed changes
    t.now += 10;
    EXPECT_NEAR(clock.time(), 7.0 + 10.2, 1e-9);
    EXPECT_EQ(clock.serial(), serial);  // the same timeline
}

TEST(MediaClock, PauseHoldsTimeAndEveryBreakInTheTimelineGivesANewSerial) {
    ManualTime t;
    MediaClock clock(t.source());
    clock.start(0);
    t.now += 1;
    int serial = clock.serial();
    clock.setPaused(true);
    EXPECT_NE(clock.serial(), serial);
    t.now += 30;
    EXPECT_DOUBLE_EQ(clock.time(), 1.0);
    clock.setPaused(false);
    t.now += 0.5;
    EXPECT_DOUBLE_EQ(clock.time(), 1.5);
    serial = clock.serial();
    clock.skip(2);
    EXPECT_NE(clock.serial(), serial);
    EXPECT_DOUBLE_EQ(clock.time(), 3.5);
}

TEST(MediaClock, FollowsTheSoundGentlyAndTakesNoLargeStepFromIt) {
    ManualTime t;
    MediaClock clock(t.source());
    clock.start(10);
    clock.follow(10.02);
    EXPECT_GT(clock.time(), 10.0);
    EXPECT_LT(clock.time(), 10.02);
    const double before = clock.time();
    clock.follow(8.5);  // a misread delay, far from where the sound was lined up
    EXPECT_DOUBLE_EQ(clock.time(), before);
}

struct SpeedCase {
    const char* name;
    double level;
    double min, max;
};
void PrintTo(const SpeedCase& c, std::ostream* os) { *os << c.name; }

class SpeedControlCases : public ::testing::TestWithParam<SpeedCase> {};

TEST_P(SpeedControlCases, SpeedStaysWithinWhatAListenerDoesNotNotice) {
    const SpeedCase& c = GetParam();
    const double speed = SpeedControl::Speed(c.level, 0.15);
    EXPECT_GE(speed, c.min);
    EXPECT_LE(speed, c.max);
    EXPECT_GE(speed, SpeedControl::kSlowest);
    EXPECT_LE(speed, SpeedControl::kFastest);
}

INSTANTIATE_TEST_SUITE_P(
    Levels, SpeedControlCases,
    ::testing::Values(SpeedCase{"OnTarget", 0.15, 1, 1}, SpeedCase{"WithinTheDeadBand", 0.155, 1, 1},
                      SpeedCase{"NoMarginLeft", 0.0, SpeedControl::kSlowest, 0.9999},
                      SpeedCase{"FarBehind", 0.9, 1.0001, SpeedControl::kFastest},
                      SpeedCase{"EmptyAndLate", -1.0, SpeedControl::kSlowest, SpeedControl::kSlowest}),
    [](const ::testing::TestParamInfo<SpeedCase>& info) { return std::string(info.param.name); });

struct DriftCase {
    const char* name;
    double rate;  // of the stream's clock against real time
};
void PrintTo(const DriftCase& c, std::ostream* os) { *os << c.name; }

class DriftCases : public ::testing::TestWithParam<DriftCase> {};

// Ten minutes of a stream whose clock drifts against real time, played by
// the clock under the speed control as the presenter drives it: the margin
// behind the arriving data settles near the target and stays there, never
// running dry and never piling up.
TEST_P(DriftCases, TheMarginSettlesAndStaysFlat) {
    const double rate = GetParam().rate;
    constexpr double kTarget = 0.15, kLead = 0.5, kStep = 0.1;
    ManualTime t;
    MediaClock clock(t.source());
    ArrivalLead lead;
    const double start = t.now;
    // Data arrives stamped by the stream's own clock; the clock starts at the first of it.
    auto streamTime = [&](double at) { return (at - start) * rate + kLead; };
    lead.add(t.now, streamTime(t.now));
    clock.start(streamTime(t.now));
    double lowest = 1e9, highLate = -1e9, lowLate = 1e9;
    for (double elapsed = 0; elapsed < 600; elapsed += kStep) {
        t.now = start + elapsed;
        lead.add(t.now, streamTime(t.now));
        const double level = t.now + lead.lead() - clock.time();
        lowest = std::min(lowest, level);
        if (elapsed > 60) {
            highLate = std::max(highLate, level);
            lowLate = std::min(lowLate, level);
        }
        clock.setSpeed(SpeedControl::Speed(level, kTarget));
    }
    EXPECT_GE(lowest, -0.001) << "the clock ran past the data";
    EXPECT_LT(highLate - lowLate, 0.02) << "the margin kept moving";
    EXPECT_NEAR((highLate + lowLate) / 2, kTarget, 0.06);
}

INSTANTIATE_TEST_SUITE_P(Rates, DriftCases,
                         ::testing::Values(DriftCase{"OnTime", 1.0}, DriftCase{"Slow0_3Percent", 0.997},
                                           DriftCase{"Fast0_3Percent", 1.003}),
                         [](const ::testing::TestParamInfo<DriftCase>& info) { return std::string(info.param.name); });

TEST(ArrivalLead, TheLowestLeadOfTheLastSecondsCounts) {
    ArrivalLead lead;
    lead.add(0.0, 0.8);
    lead.add(0.5, 1.1);  // lead 0.6
    lead.add(1.0, 1.9);  // lead 0.9
    EXPECT_DOUBLE_EQ(lead.lead(), 0.6);
    lead.add(3.0, 3.9);  // the 0.6 is over two seconds old
    EXPECT_DOUBLE_EQ(lead.lead(), 0.9);
}

// ---- the programme choice ------------------------------------------------------------

TEST(TsProgram, PlaysTheFirstProgrammeWithPicturesAndItsOwnSound) {
    const auto dir = std::filesystem::temp_directory_path() / ("tsprogram_test." + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string path = (dir / "mux.ts").string();
    // Programme 1 a radio service (listed first), programme 2 pictures with their own sound.
    const std::string command =
        "ffmpeg -hide_banner -loglevel error -nostdin -y "
        "-f lavfi -i sine=frequency=440:sample_rate=48000 -f lavfi -i testsrc2=s=160x90:r=25 "
        "-f lavfi -i sine=frequency=1000:sample_rate=48000 -t 1 "
        "-map 0:a -map 1:v -map 2:a -c:a aac -c:v libx264 -preset ultrafast "
        "-program program_num=1:st=0 -program program_num=2:st=1:st=2 "
        "-streamid 0:0x110 -streamid 1:0x100 -streamid 2:0x101 -f mpegts " +
        path;
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::ifstream file(path, std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(file), {}};
    std::filesystem::remove_all(dir);
    ASSERT_GE(bytes.size(), 188u * 10);

    TsProgram program;
    for (size_t at = 0; at + 188 <= bytes.size(); at += 188) program.packet(bytes.data() + at);
    EXPECT_EQ(program.choice().program, 2);
    EXPECT_EQ(program.choice().videoPid, 0x100);
    EXPECT_EQ(program.choice().videoType, 0x1B);
    EXPECT_EQ(program.choice().audioPid, 0x101);
}

TEST(TsProgram, ADamagedTableIsNotActedOn) {
    // A PAT naming programme 1 on PMT PID 0x1000, then a PMT with one H.264 stream; then the same PMT
    // with a byte changed after its CRC was made.
    auto section = [](std::vector<uint8_t> body, uint8_t table, int ext) {
        const size_t length = 5 + body.size() + 4;
        std::vector<uint8_t> s = {table,
                                  uint8_t(0xB0 | (length >> 8)),
                                  uint8_t(length & 0xFF),
                                  uint8_t(ext >> 8),
                                  uint8_t(ext & 0xFF),
                                  0xC1,
                                  0,
                                  0};
        s.insert(s.end(), body.begin(), body.end());
        uint32_t crc = 0xFFFFFFFF;
        for (uint8_t b : s) {
            crc ^= uint32_t(b) << 24;
            for (int i = 0; i < 8; ++i) crc = (crc & 0x80000000) ? (crc << 1) ^ 0x04C11DB7 : crc << 1;
        }
        for (int i = 3; i >= 0; --i) s.push_back(uint8_t(crc >> (8 * i)));
        return s;
    };
    auto packet = [](int pid, const std::vector<uint8_t>& s) {
        std::vector<uint8_t> p(188, 0xFF);
        p[0] = 0x47;
        p[1] = uint8_t(0x40 | (pid >> 8));
        p[2] = uint8_t(pid & 0xFF);
        p[3] = 0x10;
        p[4] = 0;  // pointer field
        std::copy(s.begin(), s.end(), p.begin() + 5);
        return p;
    };
    const auto pat = packet(0, section({0x00, 0x01, 0xF0, 0x00}, 0x00, 1));
    auto pmtSection = section({0xE1, 0x00, 0xF0, 0x00, 0x1B, 0xE1, 0x00, 0xF0, 0x00}, 0x02, 1);
    auto broken = pmtSection;
    broken[13] ^= 0x01;  // the stream's PID
    TsProgram program;
    program.packet(pat.data());
    program.packet(packet(0x1000, broken).data());
    EXPECT_EQ(program.choice().program, -1);
    program.packet(packet(0x1000, pmtSection).data());
    EXPECT_EQ(program.choice().videoPid, 0x100);
}

}  // namespace
