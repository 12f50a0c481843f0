/*
 * Builds a single-threaded libavfilter graph (buffer, then bwdif, then buffersink) at the first
 * interlaced frame, and again whenever the size or pixel format changes; until then frames go
 * straight to out. Frames enter with pts in microseconds and leave converted to seconds by the
 * sink's time base. Any failure to set up or feed the graph hands the frame on as it is rather
 * than losing it.
 */
#include "player/live/deinterlacer.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/opt.h>
}

#include <cmath>
#include <string>

Deinterlacer::~Deinterlacer() {
    reset();
    // out_ outlives reset(): only the destructor frees it.
    av_frame_free(&out_);
}

void Deinterlacer::reset() {
    avfilter_graph_free(&graph_);
    source_ = sink_ = nullptr;
    width_ = height_ = 0;
    format_ = -1;
}

bool Deinterlacer::setUp(const AVFrame* f) {
    reset();
    graph_ = avfilter_graph_alloc();
    if (!graph_) return false;
    graph_->nb_threads = 1;
    // An unknown aspect ratio (num 0) is given to the buffer as square pixels.
    const AVRational sar = f->sample_aspect_ratio.num > 0 ? f->sample_aspect_ratio : AVRational{1, 1};
    // For a 720x576 frame this begins video_size=720x576; the microsecond time base matches the
    // pts conversion in push().
    const std::string args = "video_size=" + std::to_string(f->width) + "x" + std::to_string(f->height) +
                             ":pix_fmt=" + std::to_string(f->format) + ":time_base=1/1000000" +
                             ":pixel_aspect=" + std::to_string(sar.num) + "/" + std::to_string(sar.den);
    AVFilterContext* deint = nullptr;
    if (avfilter_graph_create_filter(&source_, avfilter_get_by_name("buffer"), "in", args.c_str(), nullptr, graph_) <
            0 ||
        avfilter_graph_create_filter(&deint, avfilter_get_by_name("bwdif"), "deinterlace",
                                     "mode=send_field:parity=auto:deint=interlaced", nullptr, graph_) < 0 ||
        avfilter_graph_create_filter(&sink_, avfilter_get_by_name("buffersink"), "out", nullptr, nullptr, graph_) < 0 ||
        avfilter_link(source_, 0, deint, 0) < 0 || avfilter_link(deint, 0, sink_, 0) < 0 ||
        avfilter_graph_config(graph_, nullptr) < 0) {
        reset();
        return false;
    }
    width_ = f->width;
    height_ = f->height;
    format_ = f->format;
    return true;
}

void Deinterlacer::push(AVFrame* frame, double pts, const Out& out) {
    const bool interlaced = frame->interlaced_frame;
    // Once a graph is up every frame goes through it; deint=interlaced leaves progressive ones as
    // they are.
    if (!graph_ && !interlaced) {
        out(frame, pts);
        return;
    }
    if ((!graph_ || frame->width != width_ || frame->height != height_ || frame->format != format_) && !setUp(frame)) {
        out(frame, pts);
        return;
    }
    // Seconds to microseconds, to match time_base=1/1000000: 0.04 s becomes 40000.
    frame->pts = std::llround(pts * 1e6);
    // KEEP_REF leaves the caller's frame intact, so it can still be handed to out when adding
    // fails.
    if (av_buffersrc_add_frame_flags(source_, frame, AV_BUFFERSRC_FLAG_KEEP_REF) < 0) {
        out(frame, pts);
        return;
    }
    if (!out_) out_ = av_frame_alloc();
    if (!out_) return;
    const AVRational base = av_buffersink_get_time_base(sink_);
    while (av_buffersink_get_frame(sink_, out_) >= 0) {
        // The sink's time base, not the input's, turns output pts back to seconds; a picture
        // without pts takes the input frame's time.
        const double at = out_->pts != AV_NOPTS_VALUE ? double(out_->pts) * av_q2d(base) : pts;
        out(out_, at);
        // Unref keeps out_ allocated for the next picture; whatever out keeps of it must be its
        // own reference or copy.
        av_frame_unref(out_);
    }
}
