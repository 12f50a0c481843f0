#pragma once
// What the sound server plays, as a listener hears it: the default sink's
// monitor recorded (48 kHz mono, 16 bit) into a file while a test runs, and
// a steady tone in it judged: how much of the time it is heard, how often it
// is cut (a gap, or a jump in its phase where sound was dropped or repeated),
// its frequency and its level. Needs a PulseAudio server to record from
// (tests/with_pulse.sh starts one) and its parec.
#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <optional>
#include <vector>

// A steady tone's figures over a stretch of a recording.
struct ToneFigures {
    double seconds = 0;          // how long the stretch is
    double heardFraction = 0;    // of the stretch, where the tone is at its steady level
    int cuts = 0;                // gaps, and jumps in phase, after the tone is first heard in the stretch
    std::vector<double> cutsAt;  // seconds into the stretch
    double frequencyHz = 0;      // 0 when none is heard
    double levelDbfs = -120;     // the tone's peak against full scale (a full-scale sine is 0)
};

// Judges a steady tone in mono 16-bit samples, in blocks of 10 ms. A block is
// heard when the tone's amplitude in it is at least half its usual level; a
// cut is a heard block after a block that was not, or a block whose phase
// does not follow on from the blocks before it.
class ToneAnalysis {
public:
    static constexpr int kRate = 48000;
    static constexpr int kBlock = kRate / 100;

    explicit ToneAnalysis(std::vector<int16_t> samples) : samples_(std::move(samples)) {
        frequency_ = EstimateFrequency(samples_, 0, samples_.size());
        if (frequency_ <= 0) return;
        for (size_t at = 0; at + kBlock <= samples_.size(); at += kBlock) blocks_.push_back(Demodulate(at));
        std::vector<double> loud;
        for (const Block& b : blocks_)
            if (b.amplitude > kQuietest) loud.push_back(b.amplitude);
        if (loud.empty()) return;
        std::nth_element(loud.begin(), loud.begin() + loud.size() / 2, loud.end());
        usual_ = loud[loud.size() / 2];
    }

    double seconds() const { return double(samples_.size()) / kRate; }

    // Seconds into the recording where the tone is first heard.
    std::optional<double> onset() const {
        for (size_t i = 0; i < blocks_.size(); ++i)
            if (heard(i)) return double(i) * kBlock / kRate;
        return std::nullopt;
    }

    // The figures of the stretch [from, to) seconds into the recording.
    ToneFigures figures(double from, double to) const {
        ToneFigures f;
        const size_t first = size_t(std::max(0.0, std::ceil(from * kRate / kBlock)));
        const size_t last = std::min(blocks_.size(), size_t(std::max(0.0, to * kRate / kBlock)));
        if (first >= last) return f;
        f.seconds = double(last - first) * kBlock / kRate;
        size_t heardCount = 0;
        bool started = false, wasHeard = false, inCut = false;
        std::vector<double> steps;  // recent phase steps between heard blocks
        std::vector<double> levels;
        for (size_t i = first; i < last; ++i) {
            const bool h = heard(i);
            if (!h) {
                if (started && wasHeard) f.cutsAt.push_back(double(i - first) * kBlock / kRate);  // a gap
                wasHeard = false;
                steps.clear();
                continue;
            }
            ++heardCount;
            levels.push_back(blocks_[i].amplitude);
            if (started && wasHeard) {
                const double step = Wrap(blocks_[i].phase - blocks_[i - 1].phase);
                bool jump = false;
                if (steps.size() >= 3) {
                    std::vector<double> recent(steps.end() - std::min<size_t>(steps.size(), 9), steps.end());
                    std::nth_element(recent.begin(), recent.begin() + recent.size() / 2, recent.end());
                    jump = std::abs(Wrap(step - recent[recent.size() / 2])) > kPhaseJump;
                }
                // A cut inside a block shows in two steps: counted once.
                if (jump && !inCut) f.cutsAt.push_back(double(i - first) * kBlock / kRate);
                inCut = jump;
                if (!jump) steps.push_back(step);
            }
            started = wasHeard = true;
        }
        f.cuts = int(f.cutsAt.size());
        f.heardFraction = double(heardCount) / double(last - first);
        if (!levels.empty()) {
            std::nth_element(levels.begin(), levels.begin() + levels.size() / 2, levels.end());
            f.levelDbfs = 20 * std::log10(levels[levels.size() / 2] / 32768.0);
            const size_t begin = first * kBlock, end = last * kBlock;
            f.frequencyHz = EstimateFrequency(samples_, begin, end);
        }
        return f;
    }

    // The level of a tone of `hz` in the stretch [from, to) seconds into the
    // recording, in dBFS, whatever else is heard: the median over 50-ms blocks
    // of its term of each block's Hann-windowed Fourier transform (a
    // full-scale sine is 0). A tone within about 20 Hz counts; tones 100 Hz
    // or more away do not leak into it.
    double levelAt(double hz, double from, double to) const {
        constexpr size_t kLength = kRate / 20;
        const double w = 2 * std::numbers::pi * hz / kRate;
        std::vector<double> levels;
        for (size_t at = size_t(std::max(0.0, from * kRate));
             at + kLength <= std::min(samples_.size(), size_t(std::max(0.0, to * kRate))); at += kLength) {
            double i = 0, q = 0;
            for (size_t k = 0; k < kLength; ++k) {
                const double window = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(k) / kLength);
                const double phase = std::fmod(w * double(at + k), 2 * std::numbers::pi);
                i += window * samples_[at + k] * std::cos(phase);
                q -= window * samples_[at + k] * std::sin(phase);
            }
            levels.push_back(4 * std::hypot(i, q) / kLength);  // the window halves what it sums
        }
        if (levels.empty()) return -120;
        std::nth_element(levels.begin(), levels.begin() + levels.size() / 2, levels.end());
        return 20 * std::log10(std::max(levels[levels.size() / 2], 1.0) / 32768.0);
    }

private:
    struct Block {
        double amplitude = 0;
        double phase = 0;  // against a tone of the estimated frequency that started with the recording
    };
    static constexpr double kQuietest = 33;    // about -60 dBFS: silence
    static constexpr double kPhaseJump = 0.3;  // radians

    bool heard(size_t i) const { return usual_ > 0 && blocks_[i].amplitude >= 0.5 * usual_; }

    static double Wrap(double a) {
        while (a > std::numbers::pi) a -= 2 * std::numbers::pi;
        while (a < -std::numbers::pi) a += 2 * std::numbers::pi;
        return a;
    }

    Block Demodulate(size_t at) const {
        double i = 0, q = 0;
        const double w = 2 * std::numbers::pi * frequency_ / kRate;
        for (size_t n = at; n < at + kBlock; ++n) {
            const double phase = std::fmod(w * double(n), 2 * std::numbers::pi);
            i += samples_[n] * std::cos(phase);
            q -= samples_[n] * std::sin(phase);
        }
        return {2 * std::hypot(i, q) / kBlock, std::atan2(q, i)};
    }

    // From the rising zero crossings of the longest run of sound in [begin, end):
    // their count over the time they span.
    static double EstimateFrequency(const std::vector<int16_t>& s, size_t begin, size_t end) {
        double bestFirst = 0, bestLast = 0;
        int bestCount = 0;
        double first = -1, last = -1, lastAt = -1;
        int count = 0;
        bool low = false;
        const double quietFor = 0.005 * kRate;  // a run ends after this long without a crossing
        for (size_t n = begin + 1; n < end; ++n) {
            if (s[n] < -kQuietest) low = true;
            if (low && s[n - 1] < 0 && s[n] >= 0) {
                const double at = double(n - 1) + double(-s[n - 1]) / double(s[n] - s[n - 1]);
                if (lastAt >= 0 && at - lastAt > quietFor) first = -1, count = 0;
                if (first < 0) first = at;
                last = lastAt = at;
                ++count;
                low = false;
                if (count > bestCount) bestCount = count, bestFirst = first, bestLast = last;
            }
        }
        if (bestCount < 3 || bestLast <= bestFirst) return 0;
        return double(bestCount - 1) * kRate / (bestLast - bestFirst);
    }

    std::vector<int16_t> samples_;
    double frequency_ = 0;
    double usual_ = 0;
    std::vector<Block> blocks_;
};

// Records the sound server's default monitor from construction on.
class SoundRecording {
public:
    SoundRecording() {
        if (qEnvironmentVariableIsEmpty("PULSE_SERVER")) {
            error_ = "no sound server of the test's own to record from (run under tests/with_pulse.sh)";
            return;
        }
        parec_.setStandardOutputFile(path());
        parec_.setStandardErrorFile(dir_.filePath("parec.log"));
        parec_.start("parec", {"--raw", "--format=s16le", "--rate=48000", "--channels=1", "--device=@DEFAULT_MONITOR@",
                               "--latency-msec=20", "--client-name=kelvora-test"});
        if (!parec_.waitForStarted(5000)) error_ = "parec did not start: " + parec_.errorString();
    }
    ~SoundRecording() {
        parec_.terminate();
        if (!parec_.waitForFinished(3000)) parec_.kill();
        parec_.waitForFinished(1000);
    }
    SoundRecording(const SoundRecording&) = delete;
    SoundRecording& operator=(const SoundRecording&) = delete;

    // Empty while recording, else why not.
    QString error() const {
        if (!error_.isEmpty()) return error_;
        if (parec_.state() == QProcess::NotRunning) {
            QFile log(dir_.filePath("parec.log"));
            log.open(QIODevice::ReadOnly);
            return "parec ended: " + QString::fromLocal8Bit(log.readAll()).trimmed();
        }
        return {};
    }

    // Seconds recorded so far.
    double seconds() const { return double(QFile(path()).size() / 2) / ToneAnalysis::kRate; }

    // What was recorded so far.
    ToneAnalysis analysis() const {
        QFile file(path());
        file.open(QIODevice::ReadOnly);
        const QByteArray bytes = file.readAll();
        std::vector<int16_t> samples(size_t(bytes.size() / 2));
        std::memcpy(samples.data(), bytes.constData(), samples.size() * 2);
        return ToneAnalysis(std::move(samples));
    }

private:
    QString path() const { return dir_.filePath("heard.raw"); }

    QTemporaryDir dir_;
    QProcess parec_;
    QString error_;
};
