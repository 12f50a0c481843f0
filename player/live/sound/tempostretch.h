#pragma once

#include <cstdint>
#include <vector>

struct AVFilterGraph;
struct AVFilterContext;
struct AVFrame;

// Plays sound faster without raising its pitch (libavfilter's atempo: pieces
// of the sound laid over each other where they match), for a catch-up of a
// few per cent that would otherwise be heard as a higher voice. 16-bit
// stereo at 48 kHz in and out.
class TempoStretch {
public:
    TempoStretch() = default;
    ~TempoStretch();
    TempoStretch(const TempoStretch&) = delete;
    TempoStretch& operator=(const TempoStretch&) = delete;

    // Feeds `frames` interleaved frames played at `tempo` (above 1: faster)
    // and appends what comes out to `out`; false when the filter failed (the
    // sound is then best played as it is).
    bool push(const int16_t* samples, long frames, double tempo, std::vector<int16_t>& out);
    // Appends what is still held to `out` and starts afresh.
    void drain(std::vector<int16_t>& out);
    // Forgets what is held.
    void reset();
    // Input frames fed and not yet out, as stream time (seconds).
    double heldSeconds() const;

private:
    bool setUp(double tempo);
    void take(std::vector<int16_t>& out);

    AVFilterGraph* graph_ = nullptr;
    AVFilterContext* source_ = nullptr;
    AVFilterContext* tempoFilter_ = nullptr;
    AVFilterContext* sink_ = nullptr;
    AVFrame* frame_ = nullptr;
    double tempo_ = 1;
    double fed_ = 0, outAsInput_ = 0;  // input frames in, and what came out counted in input frames
    int64_t nextPts_ = 0;
};
