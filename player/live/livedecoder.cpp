#include "player/live/livedecoder.h"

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
// Pictures larger than this are decoded by several threads a picture apart; smaller ones by slices, so
// that no picture is held back.
constexpr int kFramesThreadsAbove = 1280 * 720;

// Whether an H.264 slice (its bytes after the NAL header) is an intra slice:
// first_mb_in_slice, then slice_type, both Exp-Golomb coded.
bool IntraSlice(const uint8_t* p, int size) {
    int bit = 0;
    auto readUe = [&]() -> int {
        int zeros = 0;
        while (bit < size * 8 && !(p[bit / 8] & (0x80 >> (bit % 8)))) {
            ++bit;
            if (++zeros > 20) return -1;
        }
        ++bit;
        int value = 0;
        for (int i = 0; i < zeros; ++i, ++bit) {
            if (bit >= size * 8) return -1;
            value = value << 1 | ((p[bit / 8] >> (7 - bit % 8)) & 1);
        }
        return (1 << zeros) - 1 + value;
    };
    if (readUe() < 0) return false;
    const int type = readUe();
    return type >= 0 && type % 5 == 2;
}

// A picture that decodes without those before it: an H.264 IDR or intra
// slice (broadcasts often send no IDR, only intra pictures), an HEVC
// random-access picture, an MPEG-1/2 intra picture.
bool StartsPictures(const uint8_t* p, int size, AVCodecID codec) {
    for (int i = 0; i + 3 < size; ++i) {
        if (p[i] != 0 || p[i + 1] != 0 || p[i + 2] != 1) continue;
        const uint8_t header = p[i + 3];
        if (codec == AV_CODEC_ID_H264) {
            const int type = header & 0x1F;
            if (type == 5) return true;
            if (type == 1) return IntraSlice(p + i + 4, std::min(16, size - i - 4));
        } else if (codec == AV_CODEC_ID_HEVC) {
            const int type = (header >> 1) & 0x3F;
            if (type >= 16 && type <= 21) return true;
            if (type < 16) return false;  // the first picture's slice: not random access
        } else if (codec == AV_CODEC_ID_MPEG2VIDEO || codec == AV_CODEC_ID_MPEG1VIDEO) {
            // A picture header: 10 bits of temporal reference, then the coding type.
            if (header == 0x00 && i + 5 < size) return ((p[i + 5] >> 3) & 7) == 1;
        } else if (codec == AV_CODEC_ID_MPEG4) {
            if (header == 0xB6 && i + 4 < size) return (p[i + 4] >> 6) == 0;
        }
        i += 2;
    }
    return false;
}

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
    std::unique_lock lock(s_.mutex);
    for (;;) {
        s_.wake.wait(lock, [this] { return s_.abort || !s_.packets.empty() || s_.readerDone; });
        if (s_.abort) return;
        if (s_.packets.empty()) {
            // The reader is done and so is this.
            s_.decoderIdle = true;
            s_.wake.notify_all();
            s_.wake.wait(lock, [this] { return s_.abort.load(); });
            return;
        }
        VideoPacket packet = std::move(s_.packets.front());
        s_.packets.pop_front();
        s_.packetBytes -= size_t(packet.packet->size);
        s_.wake.notify_all();  // room for the reader
        if (packet.setup != generation_) {
            setup_ = s_.setup;
            generation_ = packet.setup;
            lock.unlock();
            setUp(setup_);
        } else {
            lock.unlock();
        }
        packetIndex_ = packet.index;
        if (!gaveUp_) decode(packet);
        lock.lock();
        s_.decodedUpTo = packet.index;
        s_.wake.notify_all();
    }
}

void LiveDecoder::setUp(const VideoSetup& setup) {
    avcodec_free_context(&main_);
    avcodec_free_context(&preview_);
    av_parser_close(parser_);
    parser_ = nullptr;
    avcodec_free_context(&parserCodec_);
    deinterlacer_.reset();
    keyframeSeen_ = false;
    previewPts_ = NAN;
    fruitless_ = 0;
    wholePackets_ = setup.codec == AV_CODEC_ID_H264 || setup.codec == AV_CODEC_ID_HEVC;
    const AVCodec* codec = avcodec_find_decoder(setup.codec);
    if (!codec) {
        gaveUp_ = true;
        std::lock_guard lock(s_.mutex);
        s_.handOver = true;
        s_.wake.notify_all();
        return;
    }
    parser_ = av_parser_init(setup.codec);
    parserCodec_ = avcodec_alloc_context3(codec);
    // A picture a packet: the parser only reads the sizes.
    if (parser_ && wholePackets_) parser_->flags |= PARSER_FLAG_COMPLETE_FRAMES;
}

bool LiveDecoder::openMain(int width, int height) {
    const AVCodec* codec = avcodec_find_decoder(setup_.codec);
    if (!codec) return false;
    auto make = [&](bool quick, bool frames) -> AVCodecContext* {
        AVCodecContext* c = avcodec_alloc_context3(codec);
        if (!c) return nullptr;
        if (setup_.parameters) avcodec_parameters_to_context(c, setup_.parameters.get());
        c->codec_id = setup_.codec;
        c->pkt_timebase = setup_.timeBase;
        c->thread_type = frames ? FF_THREAD_FRAME | FF_THREAD_SLICE : FF_THREAD_SLICE;
        c->thread_count = quick ? 1 : 0;
        c->max_pixels = int64_t(kMaxWidth) * kMaxHeight;
        // A picture shown for a tenth of a second may skip the smoothing of block edges.
        if (quick) c->skip_loop_filter = AVDISCARD_ALL;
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

void LiveDecoder::decode(VideoPacket& vp) {
    AVPacket* packet = vp.packet.get();
    if (vp.redo) {
        // The packet before was cut short: what came of it goes, and it is decoded again whole.
        const double pts = packet->pts != AV_NOPTS_VALUE ? double(packet->pts) * av_q2d(setup_.timeBase) : NAN;
        {
            std::lock_guard lock(s_.mutex);
            std::erase_if(s_.frames, [&](const VideoFrame& f) { return !(f.pts < pts); });
        }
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
        if (!StartsPictures(packet->data, packet->size, setup_.codec)) return;
        if (!sizeAllowed(packet)) return;
        if (!main_) {
            const int width = parser_ ? parser_->width : 0, height = parser_ ? parser_->height : 0;
            if (!openMain(width, height)) {
                failed(QCoreApplication::translate("LivePlayer", "the pictures cannot be decoded"), false);
                return;
            }
        }
        keyframeSeen_ = true;
        // The picture a viewer joins at is shown at once from a decoder of
        // its own, drained straight away: the main decoder keeps it back
        // until it knows which picture comes next.
        if (preview_) {
            if (avcodec_send_packet(preview_, packet) >= 0 && avcodec_send_packet(preview_, nullptr) >= 0)
                receive(preview_, true, proven);
            avcodec_free_context(&preview_);
        }
    } else if (wholePackets_ && StartsPictures(packet->data, packet->size, setup_.codec) && !sizeAllowed(packet)) {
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
        const double pts = double(raw) * av_q2d(setup_.timeBase);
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
    std::unique_lock lock(s_.mutex);
    s_.wake.wait(lock, [this, first] { return s_.abort || first || s_.frames.size() < LiveStream::kMaxFrames; });
    if (s_.abort) return;
    VideoFrame f;
    f.frame = std::move(copy);
    f.pts = pts;
    f.first = first;
    f.proven = proven;
    f.decodedAt = SteadySeconds();
    f.packet = packetIndex_;
    // In showing order.
    auto at = std::upper_bound(s_.frames.begin(), s_.frames.end(), pts,
                               [](double p, const VideoFrame& q) { return p < q.pts; });
    s_.frames.insert(at, std::move(f));
    s_.wake.notify_all();
}

void LiveDecoder::failed(const QString& why, bool refuse) {
    gaveUp_ = true;
    std::lock_guard lock(s_.mutex);
    if (s_.failure.isEmpty()) s_.failure = why;
    s_.refused = s_.refused || refuse;
    s_.wake.notify_all();
}
