/*
 * Builds a libavfilter chain of abuffer, then atempo, then abuffersink, for 48 kHz 16-bit stereo.
 * The chain is built lazily on the first push, and each push feeds one frame and collects whatever
 * the sink then yields. A change of tempo is sent to the running atempo as a command, without
 * rebuilding the chain. fed_ and outAsInput_ count input frames fed and output frames weighted by
 * tempo, and their difference estimates what the filter still holds. reset frees the graph; drain
 * flushes it and then resets.
 */
#include "player/live/sound/tempostretch.h"

#include "player/live/sound/soundformat.h"

extern "C" {
#include <libavfilter/avfilter.h>
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
}

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string>

namespace {

// The same in any locale, as the filter reads it.
std::string Number(double value) {
    char text[32];
    // Six fixed decimals from to_chars, whatever the locale: 1.03 becomes "1.030000".
    const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 6).ptr;
    return std::string(text, end);
}

}  // namespace

TempoStretch::~TempoStretch() {
    reset();
    av_frame_free(&frame_);
}

void TempoStretch::reset() {
    avfilter_graph_free(&graph_);
    // The filter contexts belong to the graph freed above, so they are only nulled here.
    source_ = tempoFilter_ = sink_ = nullptr;
    fed_ = outAsInput_ = 0;
    nextPts_ = 0;
}

// For example, 4800 frames fed and 4320 counted out leave 480 / 48000 = 0.01 s.
double TempoStretch::heldSeconds() const { return graph_ ? std::max(0.0, fed_ - outAsInput_) / SoundFormat::kRate : 0; }

bool TempoStretch::setUp(double tempo) {
    reset();
    graph_ = avfilter_graph_alloc();
    if (!graph_) return false;
    const std::string args = "sample_rate=" + std::to_string(SoundFormat::kRate) +
                             ":sample_fmt=s16:channel_layout=stereo:time_base=1/" + std::to_string(SoundFormat::kRate);
    const AVSampleFormat formats[] = {AV_SAMPLE_FMT_S16, AV_SAMPLE_FMT_NONE};
    // A failure at any step resets, leaving graph_ null, so the next push tries the whole setup
    // again.
    if (avfilter_graph_create_filter(&source_, avfilter_get_by_name("abuffer"), "in", args.c_str(), nullptr, graph_) <
            0 ||
        avfilter_graph_create_filter(&tempoFilter_, avfilter_get_by_name("atempo"), "tempo",
                                     ("tempo=" + Number(tempo)).c_str(), nullptr, graph_) < 0 ||
        avfilter_graph_create_filter(&sink_, avfilter_get_by_name("abuffersink"), "out", nullptr, nullptr, graph_) <
            0 ||
        av_opt_set_int_list(sink_, "sample_fmts", formats, AV_SAMPLE_FMT_NONE, AV_OPT_SEARCH_CHILDREN) < 0 ||
        avfilter_link(source_, 0, tempoFilter_, 0) < 0 || avfilter_link(tempoFilter_, 0, sink_, 0) < 0 ||
        avfilter_graph_config(graph_, nullptr) < 0) {
        reset();
        return false;
    }
    tempo_ = tempo;
    // frame_ outlives resets, so it is allocated only once.
    if (!frame_) frame_ = av_frame_alloc();
    return frame_ != nullptr;
}

bool TempoStretch::push(const int16_t* samples, long frames, double tempo, std::vector<int16_t>& out) {
    if (!graph_ && !setUp(tempo)) return false;
    // An exact comparison: any change, however small, sends a command to the filter.
    if (tempo != tempo_) {
        const std::string value = Number(tempo);
        if (avfilter_graph_send_command(graph_, "tempo", "tempo", value.c_str(), nullptr, 0, 0) < 0) return false;
        // What is held was fed at the old tempo; close enough for the time kept.
        tempo_ = tempo;
    }
    AVFrame* in = av_frame_alloc();
    if (!in) return false;
    in->format = AV_SAMPLE_FMT_S16;
    in->sample_rate = SoundFormat::kRate;
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    av_channel_layout_copy(&in->ch_layout, &stereo);
    in->nb_samples = int(frames);
    // Counted in samples, which matches the source's time base of 1/48000.
    in->pts = nextPts_;
    bool ok = av_frame_get_buffer(in, 0) >= 0;
    if (ok) {
        std::memcpy(in->data[0], samples, size_t(frames) * SoundFormat::kChannels * sizeof(int16_t));
        ok = av_buffersrc_add_frame(source_, in) >= 0;
    }
    // Freed on both paths; a successful add has already taken the frame's data.
    av_frame_free(&in);
    if (!ok) return false;
    nextPts_ += frames;
    fed_ += double(frames);
    take(out);
    return true;
}

void TempoStretch::drain(std::vector<int16_t>& out) {
    if (!graph_) return;
    // A null frame marks the end of input, so atempo gives up what it still holds before the graph
    // is freed.
    if (av_buffersrc_add_frame(source_, nullptr) >= 0) take(out);
    reset();
}

void TempoStretch::take(std::vector<int16_t>& out) {
    while (av_buffersink_get_frame(sink_, frame_) >= 0) {
        const auto* s = reinterpret_cast<const int16_t*>(frame_->data[0]);
        out.insert(out.end(), s, s + size_t(frame_->nb_samples) * SoundFormat::kChannels);
        // Output is counted in input frames: 1024 frames out at tempo 1.05 count as 1075.2.
        outAsInput_ += double(frame_->nb_samples) * tempo_;
        av_frame_unref(frame_);
    }
}
