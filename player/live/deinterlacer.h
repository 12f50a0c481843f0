#pragma once

extern "C" {
#include <libavutil/frame.h>
}

#include <functional>

struct AVFilterGraph;
struct AVFilterContext;

// Makes pictures of interlaced video whole: each field becomes a picture of
// its own (libavfilter's bwdif), so 25 interlaced frames a second give 50
// pictures, smooth and without combs. Progressive pictures pass untouched.
class Deinterlacer {
public:
    using Out = std::function<void(AVFrame* picture, double pts)>;

    Deinterlacer() = default;
    ~Deinterlacer();
    Deinterlacer(const Deinterlacer&) = delete;
    Deinterlacer& operator=(const Deinterlacer&) = delete;

    // Hands `out` the pictures this frame gives (pts in seconds).
    void push(AVFrame* frame, double pts, const Out& out);
    void reset();

private:
    bool setUp(const AVFrame* frame);

    AVFilterGraph* graph_ = nullptr;
    AVFilterContext* source_ = nullptr;
    AVFilterContext* sink_ = nullptr;
    int width_ = 0, height_ = 0, format_ = -1;
    AVFrame* out_ = nullptr;
};
