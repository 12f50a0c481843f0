#pragma once
// Finds the onsets of the demo streams' beeps in a mono 16-bit signal: the
// channel's tone, four times louder for 50 ms once a second. The level is
// judged against the tone itself, so any playing volume will do.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

class BeepDetector {
public:
    explicit BeepDetector(int rate) : rate_(rate), window_(rate / 1000) {}

    // `samples` begin at wall time `at` (seconds); onsets found are appended to `onsets`.
    void feed(const int16_t* samples, size_t count, double at, std::vector<double>& onsets) {
        for (size_t i = 0; i < count; ++i) {
            if (filled_ == 0) windowAt_ = at + double(i) / rate_;
            peak_ = std::max(peak_, std::abs(int(samples[i])));
            if (++filled_ < window_) continue;
            step(onsets);
            filled_ = 0;
            peak_ = 0;
        }
    }

    // A gap in the signal: what follows is judged afresh.
    void reset() {
        filled_ = peak_ = 0;
        recent_[0] = recent_[1] = recent_[2] = 0;
        base_ = 0;
        steady_ = 0;
        loud_ = false;
    }

private:
    // One window (1 ms) done: its level is the largest peak of the last three,
    // so that low tones (a half period over 1 ms) read steadily.
    void step(std::vector<double>& onsets) {
        recent_[2] = recent_[1];
        recent_[1] = recent_[0];
        recent_[0] = peak_;
        const double level = std::max({recent_[0], recent_[1], recent_[2]});
        if (loud_) {
            if (level < 1.6 * base_) loud_ = false;
            return;
        }
        // A beep only after 30 ms of steady tone, so that sound starting after a
        // silence does not count as one.
        if (steady_ >= 30 && level > 2.5 * base_ && windowAt_ - lastOnset_ > 0.5) {
            loud_ = true;
            lastOnset_ = windowAt_;
            onsets.push_back(windowAt_);
            return;
        }
        base_ += (level - base_) * 0.02;  // follows the tone over about 50 ms
        const bool tone = base_ > kQuietest && level < 1.5 * base_ && level > 0.6 * base_;
        steady_ = tone ? steady_ + 1 : 0;
    }

    static constexpr double kQuietest = 150;  // below this, silence (about -47 dBFS)
    const int rate_;
    const int window_;
    int filled_ = 0, peak_ = 0;
    int recent_[3] = {0, 0, 0};
    double windowAt_ = 0, base_ = 0, lastOnset_ = -1e9;
    int steady_ = 0;
    bool loud_ = false;
};
