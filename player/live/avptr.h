/*
 * Deleters let std::unique_ptr free AVPacket and AVFrame, handing FFmpeg's free functions the
 * address of a local copy of the pointer.
 */
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <memory>

// Owning holders of FFmpeg's packets and frames.
struct AvPacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct AvFrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using AvPacketPtr = std::unique_ptr<AVPacket, AvPacketFree>;
using AvFramePtr = std::unique_ptr<AVFrame, AvFrameFree>;
