#pragma once
// Follows a steady tone with a once-a-second mark in a mono 16-bit signal at
// 48 kHz, as the drift channels send it: 1000 Hz, turning to 1500 Hz for the
// first 40 ms of each second with the phase kept, and back in the phase the
// tone would have had. In 2 ms blocks (two whole cycles of the tone, three of
// the mark) it measures both as complex amplitudes against the sample count,
// so an unbroken tone keeps its phase from block to block (or turns it slowly
// when the player resamples), and anything that cuts, repeats or skips sound
// shows as a jump in phase or a drop in level: a discontinuity. The mark is
// no discontinuity when the tone comes back where the phase before it says.
#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>

class ToneTracker {
public:
    static constexpr int kRate = 48000;
    static constexpr int kBlock = 96;  // 2 ms

    struct Event {
        enum Kind { Steady, Cut, Resumed, Mark } kind;  // Steady: the tone first found
        double at;                                      // wall time, s; for a mark its onset
    };

    ToneTracker() {
        for (int i = 0; i < kBlock; ++i) {
            tone_[i] = std::polar(1.0, -2 * M_PI * 1000.0 * i / kRate);
            mark_[i] = std::polar(1.0, -2 * M_PI * 1500.0 * i / kRate);
        }
    }

    // `samples` begin at wall time `at`; what was found is appended to `events`.
    void feed(const int16_t* samples, size_t count, double at, std::vector<Event>& events) {
        for (size_t i = 0; i < count; ++i) {
            if (filled_ == 0) blockAt_ = at + double(i) / kRate;
            const double x = samples[i] / 32768.0;
            a1_ += x * tone_[filled_];
            a2_ += x * mark_[filled_];
            if (++filled_ < kBlock) continue;
            step(a1_ * (2.0 / kBlock), a2_ * (2.0 / kBlock), events);
            filled_ = 0;
            a1_ = a2_ = 0;
        }
    }

    // A hole in the recording: what follows is judged afresh.
    void reset() {
        filled_ = 0;
        a1_ = a2_ = 0;
        state_ = State::Silent;
        good_ = 0;
    }

private:
    enum class State { Silent, Steady, InMark, Broken };
    static constexpr double kQuietest = 0.003;  // below this, no tone (-50 dBFS)
    static constexpr double kJump = 0.25;       // rad: 40 us of the tone
    static constexpr double kTrace = 0.05;      // of the level: the other sound in a block judged by phase

    static double Wrap(double a) { return std::remainder(a, 2 * M_PI); }

    // A block of the tone with no more than a trace of the mark: the mark
    // that ends or begins a few samples into a block turns the block's phase
    // by up to a few tenths of a radian, as much as a cut, so only blocks
    // where the other sound is that small are judged by their phase.
    bool toneAlone(std::complex<double> a1, std::complex<double> a2) const {
        const double l = std::abs(a1);
        return l > kQuietest && l > 0.75 * level_ && l < 1.33 * level_ && std::abs(a2) < kTrace * level_;
    }
    bool markAlone(std::complex<double> a1, std::complex<double> a2) const {
        const double l = std::abs(a2);
        return l > 0.75 * level_ && l < 1.33 * level_ && std::abs(a1) < kTrace * level_;
    }
    // Part tone, part mark, about as loud as either: a block the mark begins or ends in.
    bool mixed(double l1, double l2) const {
        return l1 + l2 > 0.6 * level_ && l1 < 1.33 * level_ && l2 < 1.33 * level_;
    }

    void step(std::complex<double> a1, std::complex<double> a2, std::vector<Event>& events) {
        const double l1 = std::abs(a1), l2 = std::abs(a2);
        const double phase = std::arg(a1);
        ++blocks_;
        switch (state_) {
        case State::Silent:
        case State::Broken:
            // Waiting for 40 ms of tone in one phase (turning no faster than a resampler would).
            if (l1 > kQuietest && l2 < 0.2 * l1 &&
                (good_ == 0 || (l1 > 0.75 * level_ && l1 < 1.33 * level_ && std::abs(Wrap(phase - phase_)) < kJump))) {
                if (good_ == 0) level_ = l1;
                level_ += (l1 - level_) * 0.1;
                phase_ = phase;
                if (++good_ >= 20) {
                    events.push_back({state_ == State::Silent ? Event::Steady : Event::Resumed, blockAt_ - 0.04});
                    state_ = State::Steady;
                    slope_ = 0;
                }
            } else {
                good_ = 0;
            }
            return;
        case State::Steady: {
            const double error = Wrap(phase - phase_ - slope_);
            if (toneAlone(a1, a2) && std::abs(error) < kJump) {
                track(l1, phase, error);
                return;
            }
            // The mark begins: the tone gives way to 1500 Hz.
            if (l2 >= kTrace * level_ && mixed(l1, l2)) {
                state_ = State::InMark;
                markBlocks_ = 1;
                markPhase_ = NAN;
                // Within this block the mark took about this share of it.
                const double share = std::min(1.0, l2 / (l1 + l2));
                events.push_back({Event::Mark, blockAt_ + (1 - share) * kBlock / double(kRate)});
                return;
            }
            cut(events);
            return;
        }
        case State::InMark: {
            ++markBlocks_;
            // Where the tone would be now, had it played on.
            const double error = Wrap(phase - phase_ - slope_ * markBlocks_);
            if (toneAlone(a1, a2)) {
                if (std::abs(error) < kJump) {
                    state_ = State::Steady;
                    phase_ = phase;
                    return;
                }
                cut(events);
                return;
            }
            if (markAlone(a1, a2)) {
                // Inside the mark its own phase holds (it turns 1.5 times as fast as the tone's under resampling).
                if (!std::isnan(markPhase_) && std::abs(Wrap(std::arg(a2) - markPhase_ - 1.5 * slope_)) > kJump) {
                    cut(events);
                    return;
                }
                markPhase_ = std::arg(a2);
            } else if (!mixed(l1, l2)) {
                cut(events);
                return;
            }
            if (markBlocks_ > 30) cut(events);  // a mark lasts 40 ms
            return;
        }
        }
    }

    void track(double level, double phase, double error) {
        level_ += (level - level_) * 0.02;
        slope_ += error * 0.05;
        phase_ = phase;
    }

    void cut(std::vector<Event>& events) {
        events.push_back({Event::Cut, blockAt_});
        state_ = State::Broken;
        good_ = 0;
    }

    std::complex<double> tone_[kBlock], mark_[kBlock];
    std::complex<double> a1_, a2_;
    int filled_ = 0;
    double blockAt_ = 0;
    State state_ = State::Silent;
    int good_ = 0;
    long blocks_ = 0;
    double level_ = 0, phase_ = 0, slope_ = 0, markPhase_ = NAN;
    int markBlocks_ = 0;
};
