/*
 * Takes queued sound packets off the live stream, rebuilds the decoder whenever a packet brings a
 * different setup, and decodes each packet. Where the codec allows, a packet is first cut into its
 * own AAC frames so that each reaches the decoder alone. Each decoded frame is resampled to 16-bit
 * stereo at the output's rate and pushed to the audio output with its stream time in seconds. A
 * frame without a time takes the time at which the previous frame ended. The resampler is rebuilt
 * only when the input's rate, sample format or channel layout changes, and run loops until the
 * queue's take returns false.
 */
#include "player/live/sound/sounddecoder.h"

#include "player/live/livestream.h"
#include "player/live/sound/audiooutput.h"
#include "player/live/sound/soundframes.h"

extern "C" {
#include <libswresample/swresample.h>
}

#include <cmath>
#include <cstring>

SoundDecoder::~SoundDecoder() {
    avcodec_free_context(&codec_);
    swr_free(&resampler_);
    av_channel_layout_uninit(&inLayout_);
}

void SoundDecoder::run() {
    QueuedPacket packet;
    while (s_.soundPackets.take(packet)) {
        // Setups are compared by pointer, so a new shared setup rebuilds the decoder even when its
        // contents are equal; the resampler is kept until a frame's format actually differs.
        if (packet.setup != setup_) setUp(packet.setup);
        // Without an open codec (no setup, no decoder for the codec, or a failed open), packets
        // are taken and dropped; the reset frees each packet before the next take.
        if (codec_ && frame_ && s_.audio) decode(packet.packet.get());
        packet.packet.reset();
    }
}

void SoundDecoder::setUp(const std::shared_ptr<const StreamSetup>& setup) {
    setup_ = setup;
    avcodec_free_context(&codec_);
    // codec_ stays null from here on, so run skips decoding until a packet arrives with a usable
    // setup.
    if (!setup || !setup->parameters) return;
    const AVCodec* c = avcodec_find_decoder(setup->codec);
    if (!c) return;
    codec_ = avcodec_alloc_context3(c);
    if (!codec_) return;
    // Set before opening, so the decoder reads packet times in the stream's own time base.
    codec_->pkt_timebase = setup->timeBase;
    if (avcodec_parameters_to_context(codec_, setup->parameters.get()) < 0 || avcodec_open2(codec_, c, nullptr) < 0)
        avcodec_free_context(&codec_);
}

void SoundDecoder::decode(AVPacket* packet) {
    if (!SoundFrames::Cuts(setup_->codec)) {
        decodeFrame(packet);
        return;
    }
    // Frames after the first of a packet carry no time: they follow on.
    bool first = true;
    SoundFrames::Cut(setup_->codec, packet->data, packet->size, [&](const uint8_t* data, int size) {
        // piece_ is reused for every frame of the packet; if allocation fails, only that frame is
        // lost, and the unref below frees its buffer before the next one.
        if (!piece_ || av_new_packet(piece_.get(), size) < 0) return;
        std::memcpy(piece_->data, data, size_t(size));
        piece_->pts = first ? packet->pts : AV_NOPTS_VALUE;
        piece_->dts = first ? packet->dts : AV_NOPTS_VALUE;
        first = false;
        decodeFrame(piece_.get());
        av_packet_unref(piece_.get());
    });
}

void SoundDecoder::decodeFrame(AVPacket* packet) {
    // A packet the decoder refuses is dropped whole; otherwise the loop drains every frame it
    // yields, stopping once receive asks for more input.
    if (avcodec_send_packet(codec_, packet) < 0) return;
    while (avcodec_receive_frame(codec_, frame_.get()) >= 0) {
        if (convert(frame_.get())) {
            // Until the pictures start the clock, the newest sound is all that can still be heard.
            if (!s_.clock->running()) s_.audio->trim(1.5);
        }
        av_frame_unref(frame_.get());
    }
}

bool SoundDecoder::convert(AVFrame* frame) {
    // With a time base of 1/90000, a raw value of 90000 becomes 1.0 s in the line below.
    const int64_t raw = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
    // Frames after the first of a packet carry no time: they follow on.
    const double pts = raw != AV_NOPTS_VALUE ? double(raw) * av_q2d(setup_->timeBase) : nextPts_;
    if (!std::isfinite(pts) || frame->sample_rate <= 0) return false;
    if (!resampler_ || frame->sample_rate != inRate_ || frame->format != inFormat_ ||
        av_channel_layout_compare(&frame->ch_layout, &inLayout_) != 0) {
        swr_free(&resampler_);
        AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
        if (swr_alloc_set_opts2(&resampler_, &stereo, AV_SAMPLE_FMT_S16, AudioOutput::kRate, &frame->ch_layout,
                                AVSampleFormat(frame->format), frame->sample_rate, 0, nullptr) < 0 ||
            swr_init(resampler_) < 0) {
            swr_free(&resampler_);
            return false;
        }
        inRate_ = frame->sample_rate;
        inFormat_ = frame->format;
        av_channel_layout_uninit(&inLayout_);
        av_channel_layout_copy(&inLayout_, &frame->ch_layout);
    }
    // This is an upper bound on the output samples per channel for this input plus what the
    // resampler holds; out_ is sized as that bound times the output channels, as interleaved
    // int16.
    const int room = swr_get_out_samples(resampler_, frame->nb_samples);
    if (room <= 0) return false;
    out_.resize(size_t(room) * AudioOutput::kChannels);
    uint8_t* out = reinterpret_cast<uint8_t*>(out_.data());
    const int got =
        swr_convert(resampler_, &out, room, const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
    // Advanced by the input length even when nothing came out, so the next untimed frame follows
    // on: 1024 samples at 44100 Hz add about 0.0232 s.
    nextPts_ = pts + double(frame->nb_samples) / frame->sample_rate;
    if (got <= 0) return false;
    // got counts samples per channel, and only those are pushed.
    s_.audio->push(pts, out_.data(), got);
    return true;
}
