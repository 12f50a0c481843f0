#include "player/live/livedecoder.h"

#include "player/live/keyframes.h"

#include <QCoreApplication>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

namespace {

// Packets in a row that give no picture before the pictures count as
// undecodable (another codec under the old label, or garbage).
constexpr int kFruitlessPackets = 100;
// Pictures larger than this are decoded by several threads a picture apart; smaller ones by one
// thread, so that no picture is held back, and a damaged part of one is filled in from the one
// before (the decoder conceals damage only when it decodes slices one after another).
constexpr int kFramesThreadsAbove = 1280 * 720;
// A decoder that starts on a damaged keyframe has nothing to fill the
// damaged part from: it stays a smear on every picture built on it, through
// keyframes damaged in turn. Its pictures wait this long for a whole one.
constexpr double kWaitForWholeSeconds = 2.0;

// The top field of an interlaced picture, each line twice: the joining
// picture is shown at once, before the deinterlacer has the next one.
void LineDouble(AVFrame* f) {
    if (av_frame_make_writable(f) < 0) return;
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(AVPixelFormat(f->format));
    if (!d || (d->flags & AV_PIX_FMT_FLAG_PAL)) return;
    for (int plane = 0; plane < 4 && f->data[plane]; ++plane) {
        const int lines = plane == 0 || plane == 3 ? f->height : AV_CEIL_RSHIFT(f->height, d->log2_chroma_h);
        const int bytes = std::abs(f->linesize[plane]);
        for (int y = 1; y < lines; y += 2)
            std::memcpy(f->data[plane] + y * f->linesize[plane], f->data[plane] + (y - 1) * f->linesize[plane],
                        size_t(bytes));
    }
}

}  // namespace

LiveDecoder::~LiveDecoder() {
    avcodec_free_context(&main_);
    avcodec_free_context(&preview_);
    av_parser_close(parser_);
    avcodec_free_context(&parserCodec_);
}

void LiveDecoder::run() {
    QueuedPacket packet;
    while (s_.videoPackets.take(packet)) {
        if (packet.setup != setup_) {
            setup_ = packet.setup;
            setUp();
        }
        packetIndex_ = packet.index;
        if (!std::isnan(packet.showFrom)) showFrom_ = packet.showFrom;
        if (!gaveUp_) decode(packet);
        packet.packet.reset();
        s_.frames.setDecodedUpTo(packetIndex_);
    }
    if (s_.abort) return;
    // The reader is done and so is this.
    s_.outcome.decoderIdle();
    s_.frames.wake();
}

void LiveDecoder::setUp() {
    const StreamSetup& setup = *setup_;
    avcodec_free_context(&main_);
    avcodec_free_context(&preview_);
    av_parser_close(parser_);
    parser_ = nullptr;
    avcodec_free_context(&parserCodec_);
    deinterlacer_.reset();
    keyframeSeen_ = false;
    previewPts_ = NAN;
    showFrom_ = NAN;
    fruitless_ = 0;
    wholePackets_ = setup.wholePictures || setup.codec == AV_CODEC_ID_H264 || setup.codec == AV_CODEC_ID_HEVC;
    const AVCodec* codec = avcodec_find_decoder(setup.codec);
    if (!codec) {
        gaveUp_ = true;
        s_.outcome.handOver();
        s_.frames.wake();
        return;
    }
    parser_ = av_parser_init(setup.codec);
    parserCodec_ = avcodec_alloc_context3(codec);
    // A picture a packet: the parser only reads the sizes.
    if (parser_ && wholePackets_) parser_->flags |= PARSER_FLAG_COMPLETE_FRAMES;
}

bool LiveDecoder::openMain(int width, int height) {
    const AVCodec* codec = avcodec_find_decoder(setup_->codec);
    if (!codec) return false;
    auto make = [&](bool quick, bool frames) -> AVCodecContext* {
        AVCodecContext* c = avcodec_alloc_context3(codec);
        if (!c) return nullptr;
        if (setup_->parameters) avcodec_parameters_to_context(c, setup_->parameters.get());
        c->codec_id = setup_->codec;
        c->pkt_timebase = setup_->timeBase;
        c->thread_type = frames ? FF_THREAD_FRAME | FF_THREAD_SLICE : 0;
        c->thread_count = frames ? 0 : 1;
        c->max_pixels = int64_t(kMaxWidth) * kMaxHeight;
        // A picture shown for a tenth of a second may skip the smoothing of block edges.
        if (quick) c->skip_loop_filter = AVDISCARD_ALL;
        // The lost part of a damaged picture is filled in from the picture
        // before, even in a keyframe: filled in from its own few whole blocks
        // instead, it is a smear of one colour, and every picture up to the
        // next whole keyframe is built on it.
        c->error_concealment |= FF_EC_FAVOR_INTER;
        if (avcodec_open2(c, codec, nullptr) < 0) avcodec_free_context(&c);
        return c;
    };
    main_ = make(false, int64_t(width) * height > kFramesThreadsAbove);
    if (wholePackets_) preview_ = make(true, false);
    return main_ != nullptr;
}

bool LiveDecoder::sizeAllowed(AVPacket* packet) {
    if (!parser_ || !parserCodec_ || !wholePackets_) return true;
    uint8_t* out = nullptr;
    int outSize = 0;
    av_parser_parse2(parser_, parserCodec_, &out, &outSize, packet->data, packet->size, AV_NOPTS_VALUE, AV_NOPTS_VALUE,
                     0);
    const int width = parser_->coded_width > 0 ? parser_->coded_width : parser_->width;
    const int height = parser_->coded_height > 0 ? parser_->coded_height : parser_->height;
    if (width > kMaxWidth || height > kMaxHeight) {
        failed(
            QCoreApplication::translate("LivePlayer", "the picture is %1 × %2, larger than this player shows (%3 × %4)")
                .arg(width)
                .arg(height)
                .arg(kMaxWidth)
                .arg(kMaxHeight),
            true);
        return false;
    }
    return true;
}

void LiveDecoder::decode(QueuedPacket& vp) {
    AVPacket* packet = vp.packet.get();
    if (vp.redo) {
        // The packet before was cut short: what came of it goes, and it is decoded again whole.
        const double pts = packet->pts != AV_NOPTS_VALUE ? double(packet->pts) * av_q2d(setup_->timeBase) : NAN;
        s_.frames.dropFrom(pts);
        if (main_) avcodec_flush_buffers(main_);
        deinterlacer_.reset();
        keyframeSeen_ = false;
        if (!preview_ && wholePackets_ && main_) {
            avcodec_free_context(&main_);
        }
        previewPts_ = NAN;
    }
    if (wholePackets_) {
        decodeWhole(packet, vp.proven);
        return;
    }
    // Other codecs come in pieces of any size: the parser cuts them into pictures.
    if (!parser_ || !parserCodec_) return;
    const uint8_t* data = packet->data;
    int size = packet->size;
    int64_t pts = packet->pts, dts = packet->dts;
    while (size > 0) {
        uint8_t* out = nullptr;
        int outSize = 0;
        const int used = av_parser_parse2(parser_, parserCodec_, &out, &outSize, data, size, pts, dts, 0);
        if (used < 0) return;
        data += used;
        size -= used;
        pts = dts = AV_NOPTS_VALUE;
        if (outSize <= 0) continue;
        AvPacketPtr picture(av_packet_alloc());
        if (!picture || av_new_packet(picture.get(), outSize) < 0) return;
        std::memcpy(picture->data, out, size_t(outSize));
        picture->pts = parser_->pts;
        picture->dts = parser_->dts;
        decodeWhole(picture.get(), false);
    }
}

void LiveDecoder::decodeWhole(AVPacket* packet, bool proven) {
    if (!keyframeSeen_) {
        // Joined mid-way through a group of pictures: nothing decodes before its keyframe.
        if (!Keyframes::StartsPictures(*packet, setup_->codec, Keyframes::UnitLengths(setup_->parameters.get())))
            return;
        if (!sizeAllowed(packet)) return;
        if (!main_) {
            const int width = parser_ ? parser_->width : 0, height = parser_ ? parser_->height : 0;
            if (!openMain(width, height)) {
                failed(QCoreApplication::translate("LivePlayer", "the pictures cannot be decoded"), false);
                return;
            }
        }
        keyframeSeen_ = true;
        based_ = false;
        startedAt_ = SteadySeconds();
        // The picture a viewer joins at is shown at once from a decoder of
        // its own, drained straight away: the main decoder keeps it back
        // until it knows which picture comes next.
        if (preview_) {
            if (avcodec_send_packet(preview_, packet) >= 0 && avcodec_send_packet(preview_, nullptr) >= 0)
                receive(preview_, true, proven);
            avcodec_free_context(&preview_);
        }
    } else if (wholePackets_ &&
               Keyframes::StartsPictures(*packet, setup_->codec, Keyframes::UnitLengths(setup_->parameters.get())) &&
               !sizeAllowed(packet)) {
        return;
    }
    if (!main_) return;
    const int rc = avcodec_send_packet(main_, packet);
    const double before = lastPts_;
    if (rc >= 0) receive(main_, false, proven);
    if (lastPts_ == before || std::isnan(lastPts_)) {
        if (++fruitless_ > kFruitlessPackets)
            failed(QCoreApplication::translate("LivePlayer", "the pictures cannot be decoded"), false);
    } else {
        fruitless_ = 0;
    }
}

void LiveDecoder::receive(AVCodecContext* codec, bool first, bool proven) {
    while (avcodec_receive_frame(codec, frame_.get()) >= 0) {
        const int64_t raw =
            frame_->best_effort_timestamp != AV_NOPTS_VALUE ? frame_->best_effort_timestamp : frame_->pts;
        if (raw == AV_NOPTS_VALUE) {
            av_frame_unref(frame_.get());
            continue;
        }
        const double pts = double(raw) * av_q2d(setup_->timeBase);
        if (!based_) {
            const bool keyframe = frame_->key_frame || frame_->pict_type == AV_PICTURE_TYPE_I;
            if (keyframe && frame_->decode_error_flags == 0) {
                based_ = true;
            } else if (SteadySeconds() - startedAt_ < kWaitForWholeSeconds) {
                lastPts_ = pts;
                av_frame_unref(frame_.get());
                continue;
            } else {
                based_ = true;  // none whole in time: a damaged picture beats none
            }
        }
        if (pts < showFrom_) {
            // Before the join point: decoded for the pictures built on it.
            lastPts_ = pts;
            av_frame_unref(frame_.get());
            continue;
        }
        if (first) {
            previewPts_ = pts;
            if (frame_->interlaced_frame) LineDouble(frame_.get());
            queue(frame_.get(), pts, true, proven);
        } else if (pts == previewPts_ && !frame_->interlaced_frame) {
            // Shown already, from the preview decoder.
        } else {
            deinterlacer_.push(frame_.get(), pts, [&](AVFrame* picture, double at) {
                if (at == previewPts_ && picture != frame_.get()) return;  // its first field is up already
                queue(picture, at, false, proven);
            });
        }
        lastPts_ = pts;
        av_frame_unref(frame_.get());
    }
}

void LiveDecoder::queue(AVFrame* frame, double pts, bool first, bool proven) {
    AvFramePtr copy(av_frame_alloc());
    if (!copy || av_frame_ref(copy.get(), frame) < 0) return;
    VideoFrame f;
    f.frame = std::move(copy);
    f.pts = pts;
    f.first = first;
    f.proven = proven;
    f.decodedAt = SteadySeconds();
    f.packet = packetIndex_;
    s_.frames.put(std::move(f), first);
}

void LiveDecoder::failed(const QString& why, bool refuse) {
    gaveUp_ = true;
    s_.outcome.failed(why, refuse);
    s_.frames.wake();
}
