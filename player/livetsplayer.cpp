#include "player/livetsplayer.h"

#include "player/alsaoutput.h"
#include "player/enginerelay.h"
#include "player/pesendmarker.h"
#include "player/videosink.h"

#include <QUrl>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <vector>

namespace {

constexpr double kStallSeconds = 10;         // a read that brings nothing this long has failed
constexpr double kMaxQueued = 3;             // seconds of pictures or sound decoded ahead, at most
constexpr size_t kMaxPictures = 12;          // ... and pictures, which are large
constexpr double kSoundBeforeClock = 1;      // seconds of sound kept while the first pictures are awaited
constexpr double kNoPictureSeconds = 8;      // a stream that shows nothing this long goes to libVLC
constexpr double kAudioLeadSeconds = 0.08;   // handed to the sound card ahead of the clock
constexpr double kAudioSlackSeconds = 0.03;  // sound further off the clock than this is put right
constexpr double kTimelineJump = 5;          // a picture this far from the clock: the timeline jumped
constexpr int kAudioLatencyMs = 60;
// Once the picture moves, the clock runs this much slower until it is this
// far behind the stream, a margin against data that comes late: too little
// to see, where stopping the picture to wait would show.
constexpr double kStartRate = 0.9;
constexpr double kMargin = 0.08;
// Decoders refuse pictures larger than this rather than allocate them.
constexpr int64_t kMaxPixels = 4096 * 4096;
// Pictures shown larger than this (with pixels made square) are scaled down to it.
constexpr double kMaxShownPixels = 3840.0 * 2160.0;

using SteadyClock = std::chrono::steady_clock;

double Now() { return std::chrono::duration<double>(SteadyClock::now().time_since_epoch()).count(); }

SteadyClock::time_point At(double seconds) {
    return SteadyClock::time_point(
        std::chrono::duration_cast<SteadyClock::duration>(std::chrono::duration<double>(seconds)));
}

struct FormatCloser {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct SwrFree {
    void operator()(SwrContext* s) const { swr_free(&s); }
};
struct SwsFree {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};
using FormatPtr = std::unique_ptr<AVFormatContext, FormatCloser>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecFree>;
using FramePtr = std::unique_ptr<AVFrame, FrameFree>;
using PacketPtr = std::unique_ptr<AVPacket, PacketFree>;

QString AvError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

// MPEG time stamps wrap at 2^33 ticks (26.5 hours): counted on from the
// first one seen, in seconds, across wraps and in either direction.
class Timeline {
public:
    double operator()(int64_t raw, AVRational base, int wrapBits) {
        if (last_ == AV_NOPTS_VALUE) last_ = raw;
        int64_t step = raw - last_;
        if (wrapBits > 0 && wrapBits < 63) {
            const int64_t span = int64_t(1) << wrapBits;
            step = ((step % span) + span) % span;
            if (step >= span / 2) step -= span;
        }
        total_ += step;
        last_ = raw;
        return double(total_) * av_q2d(base);
    }

private:
    int64_t last_ = AV_NOPTS_VALUE;
    int64_t total_ = 0;
};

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
// random-access picture. Nothing after it in the stream shows before it
// but pictures that belong to the group before, which are dropped.
bool StartsPictures(const AVPacket* packet, AVCodecID codec) {
    const uint8_t* p = packet->data;
    const int size = packet->size;
    for (int i = 0; i + 3 < size; ++i) {
        if (p[i] != 0 || p[i + 1] != 0 || p[i + 2] != 1) continue;
        const uint8_t header = p[i + 3];
        if (codec == AV_CODEC_ID_H264) {
            const int type = header & 0x1F;
            if (type == 5) return true;
            if (type == 1) return IntraSlice(p + i + 4, std::min(16, size - i - 4));
        }
        if (codec == AV_CODEC_ID_HEVC) {
            const int type = (header >> 1) & 0x3F;
            if (type >= 16 && type <= 21) return true;
            if (type < 16) return false;  // the first picture's slice: not random access
        }
        i += 2;
    }
    return false;
}

CodecPtr OpenDecoder(const AVStream* stream, bool video, bool quick = false) {
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec) return {};
    CodecPtr c(avcodec_alloc_context3(codec));
    if (!c || avcodec_parameters_to_context(c.get(), stream->codecpar) < 0) return {};
    c->pkt_timebase = stream->time_base;
    if (video) {
        // Frame threads each hold a picture back; slice threads do not.
        c->thread_type = FF_THREAD_SLICE;
        c->thread_count = 0;
        c->max_pixels = kMaxPixels;
        // A picture shown for a tenth of a second may skip the smoothing of block edges.
        if (quick) c->skip_loop_filter = AVDISCARD_ALL;
    }
    if (avcodec_open2(c.get(), codec, nullptr) < 0) return {};
    return c;
}

struct Picture {
    double pts = 0;
    VideoSink::Buffer image;  // RV32, converted as it was decoded
    unsigned width = 0, height = 0;
    double ready = 0;  // when it was
};

struct Sound {
    double pts = 0;                // of the first sample not yet written
    std::vector<int16_t> samples;  // interleaved stereo
    size_t offset = 0;             // frames already written
    size_t frames() const { return samples.size() / AlsaOutput::kChannels - offset; }
};

}  // namespace

struct LiveTsPlayer::Shared : std::enable_shared_from_this<LiveTsPlayer::Shared> {
    quint64 ticket = 0;
    QString address;
    std::shared_ptr<VideoSink> sink;
    std::shared_ptr<EngineRelay> relay;

    std::atomic<bool> abort{false};
    std::atomic<double> readSince{0};  // when the read now waiting began; 0: none waiting
    std::atomic<bool> mute{false};
    std::atomic<int> volume{50};
    std::atomic<bool> soundOpen{false};
    std::atomic<qint64> timeMs{0};

    std::mutex mutex;
    std::condition_variable wake;  // either thread has something for the other
    std::deque<Picture> pictures;  // decoded, in showing order
    std::deque<Sound> sound;
    bool readerDone = false;  // the stream ended or failed; what is queued still plays
    QString failure;          // why it failed; empty when it ended
    bool clockStarted = false;
    bool firstPictureUp = false;  // the first picture is in the sink
    double openedAt = 0;          // when the stream's programme was known
    bool paused = false;
    double pausedAt = 0;
    double pausedFor = 0;                // time paused that the clock has yet to be moved on by
    std::unique_ptr<AlsaOutput> output;  // opened by the reader, used by the presenter

    void post(BackendEvent::Type type, QString text = {}) {
        relay->post(ticket, BackendEvent{type, 0, std::move(text)});
    }
    double queuedSeconds(bool video) const {
        if (video) return pictures.size() < 2 ? 0 : pictures.back().pts - pictures.front().pts;
        return sound.empty() ? 0 : sound.back().pts - sound.front().pts;
    }
};

namespace {

int Interrupt(void* opaque) {
    auto* s = static_cast<LiveTsPlayer::Shared*>(opaque);
    if (s->abort) return 1;
    const double since = s->readSince;
    return since > 0 && Now() - since > kStallSeconds ? 1 : 0;
}

// ---- reading and decoding ------------------------------------------------------------

class Reader {
public:
    explicit Reader(LiveTsPlayer::Shared& s) : s_(s) {}

    void run() {
        s_.post(BackendEvent::Type::Opening);
        if (!open()) {
            if (!s_.abort) s_.post(BackendEvent::Type::NotOurs);
            return;
        }
        s_.post(BackendEvent::Type::StreamFound);
        const QString why = readAll();
        std::lock_guard lock(s_.mutex);
        s_.readerDone = true;
        s_.failure = why;
        s_.wake.notify_all();
    }

private:
    bool open() {
        AVDictionary* options = nullptr;
        // Nothing the server says may open a local file or another protocol.
        av_dict_set(&options, "protocol_whitelist", "http,https,tcp,tls", 0);
        av_dict_set(&options, "icy", "0", 0);
        av_dict_set(&options, "seekable", "0", 0);
        av_dict_set(&options, "user_agent", "Kelvora", 0);
        const AVIOInterruptCB interrupt{&Interrupt, &s_};
        const QByteArray url = s_.address.toUtf8();
        s_.readSince = Now();
        int rc = avio_open2(&source_, url.constData(), AVIO_FLAG_READ, &interrupt, &options);
        av_dict_free(&options);
        if (rc < 0) {
            s_.readSince = 0;
            return false;
        }
        // The demuxer reads through the marker, which tells it where each picture ends.
        constexpr int kBufferSize = 32 * 1024;
        auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
        if (buffer) io_ = avio_alloc_context(buffer, kBufferSize, 0, this, &Reader::readMarked, nullptr, nullptr);
        if (!io_) {
            av_free(buffer);
            return false;
        }
        AVFormatContext* raw = avformat_alloc_context();
        if (!raw) return false;
        raw->pb = io_;
        raw->flags |= AVFMT_FLAG_CUSTOM_IO;
        raw->interrupt_callback = interrupt;
        // Packets as the stream brings them: a parser would hold each picture
        // until the next one starts.
        raw->flags |= AVFMT_FLAG_NOPARSE | AVFMT_FLAG_NOFILLIN;
        raw->probesize = 188 * 200;
        rc = avformat_open_input(&raw, url.constData(), av_find_input_format("mpegts"), nullptr);
        s_.readSince = 0;
        if (rc < 0) return false;  // avformat_open_input freed it
        format_.reset(raw);

        for (unsigned i = 0; i < format_->nb_streams; ++i) {
            AVStream* st = format_->streams[i];
            const AVCodecParameters* par = st->codecpar;
            st->discard = AVDISCARD_ALL;
            if (par->codec_type == AVMEDIA_TYPE_VIDEO && video_ < 0 &&
                (par->codec_id == AV_CODEC_ID_H264 || par->codec_id == AV_CODEC_ID_HEVC)) {
                videoCodec_ = OpenDecoder(st, true);
                preview_ = OpenDecoder(st, true, true);
                if (videoCodec_ && preview_) video_ = int(i);
            } else if (par->codec_type == AVMEDIA_TYPE_AUDIO && audio_ < 0) {
                audioCodec_ = OpenDecoder(st, false);
                if (audioCodec_) audio_ = int(i);
            }
        }
        // Other pictures (MPEG-2 and the like) are cut differently into
        // packets; libVLC plays those. So does a stream of sound alone.
        if (video_ < 0) return false;
        format_->streams[video_]->discard = AVDISCARD_DEFAULT;
        marker_.setVideoPid(format_->streams[video_]->id);
        if (audio_ >= 0) format_->streams[audio_]->discard = AVDISCARD_DEFAULT;

        auto output = std::make_unique<AlsaOutput>();
        if (audio_ >= 0 && !output->open(kAudioLatencyMs)) {
            output.reset();
            s_.post(BackendEvent::Type::SoundDevice, QStringLiteral("No sound device"));
        }
        std::lock_guard lock(s_.mutex);
        s_.soundOpen = audio_ >= 0 && output;
        s_.output = std::move(output);
        s_.openedAt = Now();
        return true;
    }

    // Reads until the stream ends (empty), fails (why) or is given up.
    QString readAll() {
        PacketPtr packet(av_packet_alloc());
        FramePtr frame(av_frame_alloc());
        if (!packet || !frame) return QStringLiteral("out of memory");
        for (;;) {
            if (!waitForRoom()) return {};
            s_.readSince = Now();
            const int rc = av_read_frame(format_.get(), packet.get());
            s_.readSince = 0;
            if (s_.abort) return {};
            if (rc == AVERROR_EOF || (rc < 0 && avio_feof(format_->pb) && !format_->pb->error)) {
                drain(frame.get());
                return {};
            }
            if (rc < 0) return rc == AVERROR_EXIT ? QStringLiteral("the stream stalled") : AvError(rc);
            if (packet->stream_index == video_)
                decodeVideo(packet.get(), frame.get());
            else if (packet->stream_index == audio_)
                decodeAudio(packet.get(), frame.get());
            av_packet_unref(packet.get());
        }
    }

    static int readMarked(void* opaque, uint8_t* buffer, int size) {
        auto* self = static_cast<Reader*>(opaque);
        while (self->offset_ == self->marked_.size()) {
            self->marked_.clear();
            self->offset_ = 0;
            self->chunk_.resize(64 * 1024);
            const int n = avio_read_partial(self->source_, self->chunk_.data(), int(self->chunk_.size()));
            if (n < 0) return n;
            if (n == 0 && avio_feof(self->source_)) return AVERROR_EOF;
            self->marker_.push(self->chunk_.data(), size_t(n), self->marked_);
        }
        const int n = std::min(size, int(self->marked_.size() - self->offset_));
        std::memcpy(buffer, self->marked_.data() + self->offset_, size_t(n));
        self->offset_ += size_t(n);
        return n;
    }

    bool waitForRoom() {
        std::unique_lock lock(s_.mutex);
        s_.wake.wait(lock, [this] {
            return s_.abort || (s_.pictures.size() < kMaxPictures && s_.queuedSeconds(true) < kMaxQueued &&
                                (!s_.clockStarted || s_.queuedSeconds(false) < kMaxQueued));
        });
        return !s_.abort;
    }

    void decodeVideo(AVPacket* packet, AVFrame* frame) {
        // Joined mid-way through a group of pictures: nothing decodes before its keyframe.
        if (!keyframeSeen_) {
            if (!StartsPictures(packet, videoCodec_->codec_id)) return;
            keyframeSeen_ = true;
        }
        // The picture a viewer joins at is shown at once from a decoder of
        // its own, drained straight away: the main decoder keeps it back
        // until it knows which picture comes next.
        if (preview_ && StartsPictures(packet, videoCodec_->codec_id)) {
            if (avcodec_send_packet(preview_.get(), packet) >= 0 && avcodec_send_packet(preview_.get(), nullptr) >= 0 &&
                avcodec_receive_frame(preview_.get(), frame) >= 0)
                queuePicture(frame, true);
            preview_.reset();
        }
        if (avcodec_send_packet(videoCodec_.get(), packet) < 0) return;
        while (avcodec_receive_frame(videoCodec_.get(), frame) >= 0) queuePicture(frame);
    }

    void queuePicture(AVFrame* frame, bool fromPreview = false) {
        const int64_t raw = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
        const AVStream* st = format_->streams[video_];
        Picture p;
        if (raw != AV_NOPTS_VALUE) p.pts = timeline_(raw, st->time_base, st->pts_wrap_bits);
        if (fromPreview && raw != AV_NOPTS_VALUE) previewPts_ = p.pts;
        // The main decoder hands the preview's picture over again later: it is not converted twice.
        const bool again = !fromPreview && !std::isnan(previewPts_) && p.pts == previewPts_;
        if (raw != AV_NOPTS_VALUE && !again && convert(frame, p)) {
            p.ready = Now();
            std::lock_guard lock(s_.mutex);
            // In showing order.
            auto at = std::upper_bound(s_.pictures.begin(), s_.pictures.end(), p.pts,
                                       [](double pts, const Picture& q) { return pts < q.pts; });
            s_.pictures.insert(at, std::move(p));
            s_.wake.notify_all();
        }
        av_frame_unref(frame);
    }

    // Into the form the view paints, here rather than when it is due, so
    // that showing it costs nothing.
    bool convert(const AVFrame* f, Picture& p) {
        if (f->width <= 0 || f->height <= 0) return false;
        // Pictures with non-square pixels are widened or narrowed to their shape.
        double width = f->width, height = f->height;
        if (f->sample_aspect_ratio.num > 0 && f->sample_aspect_ratio.den > 0)
            width *= std::clamp(av_q2d(f->sample_aspect_ratio), 0.1, 10.0);
        if (width * height > kMaxShownPixels) {
            const double scale = std::sqrt(kMaxShownPixels / (width * height));
            width *= scale;
            height *= scale;
        }
        p.width = unsigned(std::max(2l, std::lround(width))) & ~1u;
        p.height = unsigned(std::max(2l, std::lround(height))) & ~1u;
        scaler_ = sws_getCachedContext(scaler_, f->width, f->height, AVPixelFormat(f->format), int(p.width),
                                       int(p.height), AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
        if (!scaler_) return false;
        p.image = freeImage(size_t(p.width) * p.height * 4);
        uint8_t* planes[4] = {p.image->data(), nullptr, nullptr, nullptr};
        const int strides[4] = {int(p.width * 4), 0, 0, 0};
        sws_scale(scaler_, f->data, f->linesize, 0, f->height, planes, strides);
        return true;
    }

    // A buffer nobody holds any more (not queued, shown or painted), or a new one.
    VideoSink::Buffer freeImage(size_t bytes) {
        for (const VideoSink::Buffer& b : images_)
            if (b.use_count() == 1 && b->size() == bytes) return b;
        std::erase_if(images_, [bytes](const VideoSink::Buffer& b) { return b->size() != bytes; });
        images_.push_back(std::make_shared<std::vector<uchar>>(bytes));
        return images_.back();
    }

    void decodeAudio(AVPacket* packet, AVFrame* frame) {
        if (!s_.soundOpen || avcodec_send_packet(audioCodec_.get(), packet) < 0) return;
        while (avcodec_receive_frame(audioCodec_.get(), frame) >= 0) {
            queueSound(frame);
            av_frame_unref(frame);
        }
    }

    void queueSound(AVFrame* frame) {
        const AVStream* st = format_->streams[audio_];
        const int64_t raw = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
        // Frames after the first of a packet carry no time: they follow on.
        const double pts = raw != AV_NOPTS_VALUE ? timeline_(raw, st->time_base, st->pts_wrap_bits) : nextSoundPts_;
        if (std::isnan(pts) || frame->sample_rate <= 0) return;
        if (!resampler_ || frame->sample_rate != inRate_ || frame->format != inFormat_ ||
            av_channel_layout_compare(&frame->ch_layout, &inLayout_) != 0) {
            SwrContext* swr = nullptr;
            AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
            if (swr_alloc_set_opts2(&swr, &stereo, AV_SAMPLE_FMT_S16, AlsaOutput::kRate, &frame->ch_layout,
                                    AVSampleFormat(frame->format), frame->sample_rate, 0, nullptr) < 0 ||
                swr_init(swr) < 0) {
                swr_free(&swr);
                resampler_.reset();
                return;
            }
            resampler_.reset(swr);
            inRate_ = frame->sample_rate;
            inFormat_ = frame->format;
            av_channel_layout_uninit(&inLayout_);
            av_channel_layout_copy(&inLayout_, &frame->ch_layout);
        }
        Sound chunk;
        chunk.pts = pts;
        const int room = swr_get_out_samples(resampler_.get(), frame->nb_samples);
        if (room <= 0) return;
        chunk.samples.resize(size_t(room) * AlsaOutput::kChannels);
        uint8_t* out = reinterpret_cast<uint8_t*>(chunk.samples.data());
        const int got = swr_convert(resampler_.get(), &out, room, const_cast<const uint8_t**>(frame->extended_data),
                                    frame->nb_samples);
        if (got <= 0) return;
        chunk.samples.resize(size_t(got) * AlsaOutput::kChannels);
        nextSoundPts_ = pts + double(frame->nb_samples) / frame->sample_rate;
        std::lock_guard lock(s_.mutex);
        s_.sound.push_back(std::move(chunk));
        // Until pictures set the clock, sound only waits to be dropped: the newest is enough.
        while (!s_.clockStarted && s_.queuedSeconds(false) > kSoundBeforeClock) s_.sound.pop_front();
        s_.wake.notify_all();
    }

    void drain(AVFrame* frame) {
        if (videoCodec_ && avcodec_send_packet(videoCodec_.get(), nullptr) >= 0)
            while (avcodec_receive_frame(videoCodec_.get(), frame) >= 0) queuePicture(frame);
    }

    LiveTsPlayer::Shared& s_;
    AVIOContext* source_ = nullptr;  // the connection
    AVIOContext* io_ = nullptr;      // what the demuxer reads: the connection's bytes, marked
    PesEndMarker marker_;
    std::vector<uint8_t> chunk_, marked_;
    size_t offset_ = 0;  // into marked_
    FormatPtr format_;
    int video_ = -1, audio_ = -1;
    CodecPtr videoCodec_, preview_, audioCodec_;
    double previewPts_ = NAN;  // of the picture the preview decoder gave
    bool keyframeSeen_ = false;
    Timeline timeline_;
    std::unique_ptr<SwrContext, SwrFree> resampler_;
    SwsContext* scaler_ = nullptr;
    std::vector<VideoSink::Buffer> images_;
    int inRate_ = 0, inFormat_ = -1;
    AVChannelLayout inLayout_{};
    double nextSoundPts_ = NAN;

public:
    ~Reader() {
        format_.reset();
        if (io_) av_freep(&io_->buffer);
        avio_context_free(&io_);
        avio_closep(&source_);
        sws_freeContext(scaler_);
        av_channel_layout_uninit(&inLayout_);
    }
};

// ---- showing and sounding -------------------------------------------------------------

class Presenter {
public:
    explicit Presenter(LiveTsPlayer::Shared& s) : s_(s) {}

    void run() {
        std::unique_lock lock(s_.mutex);
        while (!s_.abort) {
            if (s_.paused) {
                // What the sound card holds would play on: it is let go (only this thread touches the card).
                if (s_.output && !soundDropped_) s_.output->drop();
                soundDropped_ = true;
                s_.wake.wait(lock);
                continue;
            }
            soundDropped_ = false;
            if (s_.pausedFor > 0) {
                originWall_ += s_.pausedFor;
                s_.pausedFor = 0;
            }
            const double now = Now();
            double wakeAt = now + 0.5;
            showPictures(lock, now, wakeAt);
            if (!shownAny_ && !ended_ && s_.openedAt > 0) {
                if (now - s_.openedAt > kNoPictureSeconds) {
                    // Pictures promised and none decoded: libVLC may make more of it, or say why not.
                    ended_ = true;
                    s_.post(BackendEvent::Type::NotOurs);
                } else {
                    wakeAt = std::min(wakeAt, s_.openedAt + kNoPictureSeconds + 0.01);
                }
            }
            if (clockSet_ && rate_ < 1 && now >= rampEnd_) {
                // Margin in hand: normal speed from here, and the sound comes in.
                originPts_ = streamTime(rampEnd_);
                originWall_ = rampEnd_;
                rate_ = 1;
            }
            if (s_.output && clockSet_ && rate_ == 1) {
                // The sound card is fed with the lock let go: a sound server may take its time to answer.
                std::move(s_.sound.begin(), s_.sound.end(), std::back_inserter(sound_));
                s_.sound.clear();
                s_.wake.notify_all();
                AlsaOutput* out = s_.output.get();
                lock.unlock();
                feedSound(*out, Now());
                lock.lock();
                wakeAt = std::min(wakeAt, now + 0.01);
            }
            if (s_.readerDone && s_.pictures.empty() && !ended_) {
                ended_ = true;
                // What is left of the sound is heard out before the end is told.
                if (s_.failure.isEmpty())
                    s_.post(BackendEvent::Type::Ended);
                else
                    s_.post(BackendEvent::Type::Failed, s_.failure);
            }
            s_.wake.wait_until(lock, At(wakeAt));
        }
    }

private:
    // The clock: a stream time and the moment on the steady clock it shows at.
    double wall(double pts) const { return originWall_ + (pts - originPts_) / rate_; }
    double streamTime(double at) const { return originPts_ + (at - originWall_) * rate_; }

    void showPictures(std::unique_lock<std::mutex>& lock, double now, double& wakeAt) {
        while (!s_.pictures.empty()) {
            Picture& next = s_.pictures.front();
            if (shownAny_ && next.pts <= lastShown_ + 1e-4) {
                if (lastShown_ - next.pts < kTimelineJump) {  // shown already, from the preview decoder
                    s_.pictures.pop_front();
                    continue;
                }
                startClock(now, next.pts);  // the timeline went back: it starts again here
            }
            if (!shownAny_) {
                // The first picture shows at once; the clock waits for the second.
                firstPts_ = next.pts;
            } else if (!s_.firstPictureUp) {
                wakeAt = std::min(wakeAt, now + 0.005);
                return;
            } else if (!clockSet_) {
                // The second picture starts the clock as it comes: the wait
                // between the two is the stream's own, and after it nothing
                // waits on a cache.
                startClock(now, next.pts);
            } else {
                const double due = wall(next.pts);
                if (std::abs(due - now) > kTimelineJump) {
                    startClock(now, next.pts);
                } else if (due > now + 0.002) {
                    wakeAt = std::min(wakeAt, due);
                    return;
                } else if (s_.pictures.size() > 1 && wall(s_.pictures[1].pts) <= now) {
                    // Behind with more waiting: this one is skipped, not the smoothness.
                    s_.pictures.pop_front();
                    continue;
                } else if (next.ready - due > 0.02) {
                    // It came late: the clock waits for it, so the next ones are in time.
                    // (Showing it late because this thread woke late moves nothing.)
                    originWall_ += next.ready - due;
                }
            }
            Picture p = std::move(s_.pictures.front());
            s_.pictures.pop_front();
            s_.wake.notify_all();  // room for the reader
            lock.unlock();
            show(p);
            lock.lock();
        }
    }

    void startClock(double now, double pts) {
        originWall_ = now;
        originPts_ = pts;
        rate_ = kStartRate;
        rampEnd_ = now + kMargin / (1 - kStartRate);
        clockSet_ = true;
        s_.clockStarted = true;
        if (s_.output) s_.output->drop();
    }

    void show(const Picture& p) {
        if (!shownAny_) {
            // The first picture goes up on the engine's thread, right after the word
            // that it plays: whoever sees the picture sees it playing. Later ones
            // wait for it.
            shownAny_ = true;
            s_.relay->post(s_.ticket, BackendEvent{BackendEvent::Type::Playing, 0, {}},
                           [s = s_.shared_from_this(), image = p.image, width = p.width, height = p.height] {
                               s->sink->showPicture(image, width, height);
                               std::lock_guard lock(s->mutex);
                               s->firstPictureUp = true;
                               s->wake.notify_all();
                           });
        } else {
            s_.sink->showPicture(p.image, p.width, p.height);
        }
        lastShown_ = p.pts;
        s_.timeMs = qint64((p.pts - firstPts_) * 1000);
    }

    void feedSound(AlsaOutput& out, double now) {
        long room = out.writable();
        if (room <= 0) return;
        const long pending = out.pending();
        const double heardAt = now + double(pending) / AlsaOutput::kRate;
        // Where the next sample written should be on the stream's timeline.
        const double want = streamTime(heardAt);
        auto nextPts = [this] { return sound_.front().pts; };
        // Too old to be heard in time (or, with nothing queued in the card, at all): dropped.
        const double oldest = pending > 0 ? want - kAudioSlackSeconds : streamTime(now);
        while (!sound_.empty() && nextPts() + double(sound_.front().frames()) / AlsaOutput::kRate <= oldest)
            sound_.pop_front();
        if (!sound_.empty() && nextPts() < oldest) advance(sound_.front(), oldest - nextPts());
        // Stamped far ahead of the pictures: a broken stream, not worth waiting for.
        while (!sound_.empty() && nextPts() > want + kTimelineJump) sound_.pop_front();
        if (sound_.empty()) return;
        // Ahead of the clock while the card is playing: silence in between.
        if (pending > 0 && nextPts() > want + kAudioSlackSeconds) {
            const long gap = std::min(room, long((nextPts() - want) * AlsaOutput::kRate));
            silence_.assign(size_t(gap) * AlsaOutput::kChannels, 0);
            room -= out.write(silence_.data(), gap);
        }
        const double until = streamTime(now) + kAudioLeadSeconds;
        const float gain = s_.mute ? 0.0f : VolumeGain(s_.volume);
        while (room > 0 && !sound_.empty() && nextPts() < until) {
            Sound& chunk = sound_.front();
            const long frames = std::min<long>(room, long(chunk.frames()));
            const int16_t* from = chunk.samples.data() + chunk.offset * AlsaOutput::kChannels;
            scratch_.resize(size_t(frames) * AlsaOutput::kChannels);
            for (size_t i = 0; i < scratch_.size(); ++i) scratch_[i] = int16_t(float(from[i]) * gain);
            const long took = out.write(scratch_.data(), frames);
            if (took <= 0) break;
            room -= took;
            advance(chunk, double(took) / AlsaOutput::kRate);
            if (chunk.frames() == 0) sound_.pop_front();
        }
    }

    static void advance(Sound& chunk, double seconds) {
        const size_t frames = std::min(chunk.frames(), size_t(std::lround(seconds * AlsaOutput::kRate)));
        chunk.offset += frames;
        chunk.pts += double(frames) / AlsaOutput::kRate;
    }

    LiveTsPlayer::Shared& s_;
    bool shownAny_ = false, clockSet_ = false, ended_ = false;
    double firstPts_ = 0, lastShown_ = 0;
    double originWall_ = 0, originPts_ = 0, rate_ = 1, rampEnd_ = 0;
    std::vector<int16_t> scratch_, silence_;
    std::deque<Sound> sound_;  // taken from the reader, on its way to the card
    bool soundDropped_ = false;
};

}  // namespace

bool LiveTsPlayer::Suits(const QString& address) {
    const QUrl url(address);
    const QString scheme = url.scheme().toLower();
    if (scheme != "http" && scheme != "https") return false;
    // Names that say what they are and are not MPEG-TS go to libVLC directly.
    static const QStringList kOtherKinds = {"asx",  "asf", "wax",  "wvx", "wmv", "wma",  "mp4",  "m4v", "m4a", "mkv",
                                            "webm", "mp3", "ogg",  "oga", "ogv", "opus", "flac", "wav", "aac", "m3u",
                                            "m3u8", "pls", "xspf", "flv", "avi", "mov",  "mpg",  "mpeg"};
    const QString path = url.path();
    const int dot = path.lastIndexOf('.');
    return dot < 0 || path.lastIndexOf('/') > dot || !kOtherKinds.contains(path.mid(dot + 1).toLower());
}

LiveTsPlayer::LiveTsPlayer(quint64 ticket, std::shared_ptr<VideoSink> sink, std::shared_ptr<EngineRelay> relay)
    : s_(std::make_shared<Shared>()) {
    // What a hostile or broken stream makes FFmpeg say is no news to anyone; what matters reaches the status line.
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_FATAL); });
    s_->ticket = ticket;
    s_->sink = std::move(sink);
    s_->relay = std::move(relay);
}

LiveTsPlayer::~LiveTsPlayer() { stop(); }

void LiveTsPlayer::open(const QString& address) {
    if (reader_.joinable() || s_->abort) return;
    s_->address = address;
    reader_ = std::thread([s = s_] { Reader(*s).run(); });
    presenter_ = std::thread([s = s_] { Presenter(*s).run(); });
}

void LiveTsPlayer::stop() {
    {
        std::lock_guard lock(s_->mutex);
        s_->abort = true;
        s_->wake.notify_all();
    }
    if (reader_.joinable()) reader_.join();
    if (presenter_.joinable()) presenter_.join();
}

void LiveTsPlayer::setPause(bool on) {
    std::lock_guard lock(s_->mutex);
    if (on == s_->paused) return;
    s_->paused = on;
    if (on) {
        s_->pausedAt = Now();
    } else {
        s_->pausedFor += Now() - s_->pausedAt;
    }
    s_->wake.notify_all();
    s_->post(on ? BackendEvent::Type::Paused : BackendEvent::Type::Playing);
}

void LiveTsPlayer::setAudio(bool mute, int volume) {
    s_->mute = mute;
    s_->volume = volume;
}

PlaybackBackend::Status LiveTsPlayer::status() {
    Status s;
    s.outputMuted = s_->soundOpen ? (s_->mute ? 1 : 0) : -1;
    s.timeMs = s_->timeMs;
    return s;
}
