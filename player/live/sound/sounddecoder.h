#pragma once

#include "player/live/avptr.h"
#include "player/live/packetqueue.h"

extern "C" {
#include <libavutil/channel_layout.h>
}

#include <memory>
#include <vector>

struct LiveStream;
struct SwrContext;

// Turns a live stream's packets of sound into sound for the output, on a
// thread of its own: decoded, made 16-bit stereo at the output's rate,
// stamped with stream times. A damaged or undecodable packet costs itself.
class SoundDecoder {
public:
    explicit SoundDecoder(LiveStream& s) : s_(s) {}
    ~SoundDecoder();
    SoundDecoder(const SoundDecoder&) = delete;
    SoundDecoder& operator=(const SoundDecoder&) = delete;

    void run();

private:
    void setUp(const std::shared_ptr<const StreamSetup>& setup);
    void decode(AVPacket* packet);
    void decodeFrame(AVPacket* packet);
    bool convert(AVFrame* frame);

    LiveStream& s_;
    std::shared_ptr<const StreamSetup> setup_;
    AVCodecContext* codec_ = nullptr;
    SwrContext* resampler_ = nullptr;
    int inRate_ = 0, inFormat_ = -1;
    AVChannelLayout inLayout_{};
    std::vector<int16_t> out_;
    double nextPts_ = 0;
    AvFramePtr frame_{av_frame_alloc()};
    AvPacketPtr piece_{av_packet_alloc()};
};
