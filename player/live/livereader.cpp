#include "player/live/livereader.h"

#include "player/held/heldchannel.h"
#include "player/held/heldplaylist.h"
#include "player/live/keyframes.h"
#include "player/live/livepresenter.h"
#include "player/live/sound/audiooutput.h"
#include "player/live/sources/opensource.h"
#include "player/live/sources/spareconnection.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
}

#include <cmath>
#include <cstring>

namespace {

constexpr double kStallSeconds = 10;  // a read that brings nothing this long has failed
// The demuxer hands an unbounded PES on in pieces of this size; a piece this
// large may have more to come.
constexpr int kPieceSize = 200 * 1024 - 188;
constexpr double kJumpSeconds = 1;  // time stamps further than this from where they should be jumped

// What a stall is called, whether a spare connection is being tried or the stream has failed on it.
QString StalledText() { return QStringLiteral("the stream stalled"); }

QString AvError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

int Interrupt(void* opaque) {
    auto* s = static_cast<LiveStream*>(opaque);
    if (s->abort) return 1;
    if (const SpareConnection* spare = s->spare) return spare->settled() ? 1 : 0;
    const double since = s->readSince;
    return since > 0 && SteadySeconds() - since > kStallSeconds ? 1 : 0;
}

std::shared_ptr<const StreamSetup> MakeSetup(const AVStream* st, AVCodecID codec, unsigned serial, bool whole) {
    auto setup = std::make_shared<StreamSetup>();
    setup->serial = serial;
    setup->wholePictures = whole;
    setup->codec = codec;
    setup->timeBase = st->time_base;
    auto parameters = std::shared_ptr<AVCodecParameters>(avcodec_parameters_alloc(),
                                                         [](AVCodecParameters* p) { avcodec_parameters_free(&p); });
    if (parameters && avcodec_parameters_copy(parameters.get(), st->codecpar) >= 0) {
        parameters->codec_id = codec;
        setup->parameters = parameters;
    }
    return setup;
}

// The demuxer gathers each picture in a buffer sized for the largest one it
// may be (a fifth of a megabyte, where the stream leaves the length open) and
// keeps the buffers for reuse: a picture queued in one would hold all that,
// however small, and every picture queued at once would stay with the
// demuxer for good. A picture much smaller than its buffer is queued in a
// buffer of its own size instead.
void Compact(AvPacketPtr& packet) {
    if (!packet->buf || packet->buf->size <= 2 * size_t(packet->size) + 16 * 1024) return;
    AvPacketPtr fit(av_packet_alloc());
    if (!fit || av_new_packet(fit.get(), packet->size) < 0 || av_packet_copy_props(fit.get(), packet.get()) < 0) return;
    std::memcpy(fit->data, packet->data, size_t(packet->size));
    packet = std::move(fit);
}

// The codec of a programme table's stream type, for sound the table names by type alone.
AVCodecID SoundCodec(int streamType) {
    switch (streamType) {
    case 0x03:
    case 0x04: return AV_CODEC_ID_MP2;
    case 0x0F: return AV_CODEC_ID_AAC;
    case 0x11: return AV_CODEC_ID_AAC_LATM;
    case 0x81: return AV_CODEC_ID_AC3;
    default: return AV_CODEC_ID_NONE;
    }
}

}  // namespace

// ---- time stamps ---------------------------------------------------------------------

int64_t LiveReader::Continuity::unwrap(int64_t raw, int wrapBits) {
    if (lastRaw_ == AV_NOPTS_VALUE) {
        // Counted on from the stream's own time, not from zero: the pictures
        // and the sound each have one of these, and only on the stream's
        // own time do their stamps still say what goes with what.
        lastRaw_ = raw;
        total_ = raw;
    }
    int64_t step = raw - lastRaw_;
    if (wrapBits > 0 && wrapBits < 63) {
        const int64_t span = int64_t(1) << wrapBits;
        step = ((step % span) + span) % span;
        if (step >= span / 2) step -= span;
    }
    total_ += step;
    lastRaw_ = raw;
    return total_;
}

void LiveReader::Continuity::map(int64_t& pts, int64_t& dts, AVRational base, int wrapBits, const Continuity& other) {
    const int64_t decode = dts != AV_NOPTS_VALUE ? dts : pts;
    if (decode == AV_NOPTS_VALUE) return;
    const int64_t jump = int64_t(kJumpSeconds / av_q2d(base));
    // Presentation as an offset from decoding, across a wrap as well.
    int64_t ahead = 0;
    if (pts != AV_NOPTS_VALUE && dts != AV_NOPTS_VALUE) {
        ahead = pts - dts;
        if (wrapBits > 0 && wrapBits < 63) {
            const int64_t span = int64_t(1) << wrapBits;
            ahead = ((ahead % span) + span) % span;
            if (ahead >= span / 2) ahead -= span;
        }
        // No picture is held back that long: one of the two stamps is
        // damaged, and the decoding time has the checks below. The picture
        // goes on with no time of its own rather than a wrong one, which
        // would take the clock with it.
        if (std::llabs(ahead) > jump) {
            ahead = 0;
            pts = AV_NOPTS_VALUE;
        }
    }
    const int64_t unwrapped = unwrap(decode, wrapBits);
    if (last_ != AV_NOPTS_VALUE) {
        const int64_t expected = last_ + step_;
        const double toOther = double(unwrapped + offset_) * av_q2d(base) - other.seconds_;
        const bool withOther = std::abs(toOther - toOther_) < kJumpSeconds / 2;
        if (std::llabs(unwrapped + offset_ - expected) > jump && !withOther) offset_ = expected - unwrapped;
    }
    const int64_t mapped = unwrapped + offset_;
    if (last_ != AV_NOPTS_VALUE && mapped > last_ && mapped - last_ < jump) step_ = mapped - last_;
    last_ = mapped;
    seconds_ = double(mapped) * av_q2d(base);
    // Learnt as it drifts slowly, not from a packet the demuxer held back
    // over a silence, which comes late with a stamp from before it.
    const double toOther = seconds_ - other.seconds_;
    if (std::isnan(toOther_) || std::abs(toOther - toOther_) < kJumpSeconds / 2) toOther_ = toOther;
    if (dts != AV_NOPTS_VALUE) dts = mapped;
    if (pts != AV_NOPTS_VALUE) pts = mapped + ahead;
}

// ---- the connection and the demuxer -----------------------------------------------

LiveReader::~LiveReader() {
    avformat_close_input(&format_);
    if (io_) av_freep(&io_->buffer);
    avio_context_free(&io_);
}

void LiveReader::run() {
    s_.post(BackendEvent::Type::Opening);
    QString unreachable;
    if (!open(unreachable)) {
        // A server that cannot be reached is tried again later, here: libVLC
        // would find it no more there. Bytes that are not MPEG-TS are libVLC's.
        if (!s_.abort) {
            if (unreachable.isEmpty())
                s_.post(BackendEvent::Type::NotOurs);
            else
                s_.post(BackendEvent::Type::Failed, unreachable);
        }
        return;
    }
    s_.outcome.readerDone(readAll());
    s_.videoPackets.finish();
    s_.soundPackets.finish();
    s_.frames.wake();
}

bool LiveReader::open(QString& unreachable) {
    const AVIOInterruptCB interrupt{&Interrupt, &s_};
    const QByteArray url = s_.address.toUtf8();
    int rc = 0;
    if (s_.held) {
        // Held in before: its connection is open, and it starts with a keyframe.
        s_.held->take();
    } else {
        // What the server answers says what it is: a stream, or a playlist of segments.
        Hls::Waits waits;
        waits.interrupt = interrupt;
        waits.alive = [this] {
            if (s_.readSince > 0) s_.readSince = SteadySeconds();
        };
        QString notOurs;
        s_.readSince = SteadySeconds();
        // A playlist held in before: joined as afresh, its newest segment in hand.
        if (s_.heldPlaylist) source_ = s_.heldPlaylist->take(waits);
        s_.heldPlaylist.reset();
        if (!source_) rc = OpenByteSource(s_.address, waits, source_, notOurs);
        s_.readSince = 0;
        if (rc >= 0 && !source_) return false;  // a playlist for libVLC
    }
    if (rc < 0) {
        unreachable = rc == AVERROR_EXIT ? QStringLiteral("the server does not answer") : AvError(rc);
        return false;
    }
    ts_ = !source_ || source_->container() == ByteSource::Container::MpegTs;
    join_ = JoinPoint(source_ ? source_->joinOffset() : 0);
    // The demuxer reads MPEG-TS through the marker, which tells it where each picture ends.
    constexpr int kBufferSize = 32 * 1024;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
    if (buffer) io_ = avio_alloc_context(buffer, kBufferSize, 0, this, &LiveReader::readMarked, nullptr, nullptr);
    if (!io_) {
        av_free(buffer);
        return false;
    }
    format_ = avformat_alloc_context();
    if (!format_) return false;
    format_->pb = io_;
    format_->flags |= AVFMT_FLAG_CUSTOM_IO;
    format_->interrupt_callback = interrupt;
    // Packets as the stream brings them: a parser would hold each picture
    // until the next one starts. Streams are found as their tables come, so
    // the header needs next to nothing: a server that sends one picture and
    // waits is not kept waiting for more.
    format_->flags |= AVFMT_FLAG_NOPARSE | AVFMT_FLAG_NOFILLIN;
    format_->probesize = 188 * 4;
    s_.readSince = SteadySeconds();
    const ByteSource::Container container = source_ ? source_->container() : ByteSource::Container::MpegTs;
    const char* demuxer = container == ByteSource::Container::Asf   ? "asf"
                          : container == ByteSource::Container::Mp4 ? "mov"
                                                                    : "mpegts";
    rc = avformat_open_input(&format_, url.constData(), av_find_input_format(demuxer), nullptr);
    s_.readSince = 0;
    // On failure avformat_open_input freed it. Nothing at all from the
    // server is no sign of another kind of stream.
    if (rc < 0 && s_.firstByteAt == 0)
        unreachable = rc == AVERROR_EXIT ? QStringLiteral("the server sent nothing") : AvError(rc);
    return rc >= 0;
}

int LiveReader::readSome() {
    chunk_.resize(64 * 1024);
    LiveStream& s = s_;
    return s.held ? s.held->read(chunk_.data(), int(chunk_.size()), [&s] { return Interrupt(&s) != 0; })
                  : source_->read(chunk_.data(), int(chunk_.size()));
}

int LiveReader::readRacingSpare() {
    if (s_.abort || !s_.address.startsWith("http", Qt::CaseInsensitive) || !(s_.held || source_->resume()))
        return AVERROR_EXIT;
    SpareConnection spare(s_.address, AVIOInterruptCB{&Interrupt, &s_});
    s_.post(BackendEvent::Type::Stalled, StalledText());
    s_.spare = &spare;
    int n = readSome();
    s_.spare = nullptr;
    if (n > 0) s_.post(BackendEvent::Type::Playing);
    if (n != AVERROR_EXIT || s_.abort || !spare.ready()) return n;
    // The new connection came first: the stream from it, from scratch (the
    // pictures from its first keyframe), its time stamps continued.
    s_.held.reset();
    source_ = spare.take();
    afresh_ = true;
    n = readSome();
    if (n > 0) s_.post(BackendEvent::Type::Playing);
    return n;
}

int LiveReader::readMarked(void* opaque, uint8_t* buffer, int size) {
    auto* self = static_cast<LiveReader*>(opaque);
    while (self->offset_ == self->marked_.size()) {
        self->marked_.clear();
        self->offset_ = 0;
        int n = self->readSome();
        // A read that stalled: the same connection still waited on, and a new
        // one beside it; whichever brings bytes first goes on.
        if (n == AVERROR_EXIT && self->ts_) n = self->readRacingSpare();
        if (n < 0) return n;
        // Bytes: the stream is alive, whatever the demuxer makes of them.
        if (n > 0 && self->s_.readSince > 0) self->s_.readSince = SteadySeconds();
        if (n > 0 && self->s_.firstByteAt == 0) self->s_.firstByteAt = SteadySeconds();
        if (self->ts_)
            self->marker_.push(self->chunk_.data(), size_t(n), self->marked_);
        else if (n > 0)
            self->marked_.assign(self->chunk_.begin(), self->chunk_.begin() + n);
    }
    const int n = std::min(size, int(self->marked_.size() - self->offset_));
    std::memcpy(buffer, self->marked_.data() + self->offset_, size_t(n));
    self->offset_ += size_t(n);
    return n;
}

QString LiveReader::readAll() {
    AvPacketPtr packet(av_packet_alloc());
    if (!packet) return QStringLiteral("out of memory");
    for (;;) {
        if (!s_.videoPackets.waitForRoom()) return {};
        s_.readSince = SteadySeconds();
        const int rc = av_read_frame(format_, packet.get());
        s_.readSince = 0;
        if (s_.abort) return {};
        if (rc == AVERROR_EOF || (rc < 0 && avio_feof(format_->pb) && !format_->pb->error)) {
            if (held_) queueVideo(std::move(held_), false);
            return {};
        }
        if (rc < 0) return rc == AVERROR_EXIT ? StalledText() : AvError(rc);
        if (afresh_) startAfresh();
        if (chosen_ != marker_.program().generation()) choose();
        if (packet->stream_index == video_ && video_ >= 0)
            onVideo(packet.get());
        else if (packet->stream_index == sound_ && sound_ >= 0)
            onSound(packet.get());
        av_packet_unref(packet.get());
    }
}

// A new connection joins the stream anywhere: its pictures go to a decoder
// set up again, which starts at their next keyframe.
void LiveReader::startAfresh() {
    afresh_ = false;
    if (video_ >= 0 && videoSetup_)
        videoSetup_ = MakeSetup(format_->streams[video_], videoSetup_->codec, ++serial_, videoSetup_->wholePictures);
    held_.reset();
    lastSent_.reset();
}

// ---- what to play --------------------------------------------------------------------

void LiveReader::choose() {
    if (!ts_) {
        chooseFromHeader();
        return;
    }
    const TsProgram::Choice& choice = marker_.program().choice();
    if (choice.program < 0) return;
    int video = -1, sound = -1;
    for (unsigned i = 0; i < format_->nb_streams; ++i) {
        const AVStream* st = format_->streams[i];
        if (st->id == choice.videoPid && choice.videoPid >= 0) video = int(i);
        if (st->id == choice.audioPid && choice.audioPid >= 0) sound = int(i);
    }
    // The demuxer makes a stream for a PID once it has read its table too:
    // wait for it, with every stream still read, so that the wait ends.
    const bool radio = choice.videoPid < 0;
    if (radio ? sound < 0 : video < 0) return;
    for (unsigned i = 0; i < format_->nb_streams; ++i)
        if (int(i) != video && int(i) != sound) format_->streams[i]->discard = AVDISCARD_ALL;  // not for us
    // Pictures, or sound alone: a stream, not a playlist.
    if (!found_) s_.post(BackendEvent::Type::StreamFound);
    found_ = true;
    // Its sound's stream may come a moment later: looked for again then.
    if (choice.audioPid < 0 || sound >= 0) chosen_ = marker_.program().generation();
    s_.soundOnly = radio;
    if (!radio) choosePictures(video, Keyframes::VideoCodec(choice.videoType));
    video_ = video;
    chooseSound(sound, choice.audioType);
}

// ASF names its streams in its header: the pictures and the sound that suit best.
void LiveReader::chooseFromHeader() {
    const int video = av_find_best_stream(format_, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const int sound = av_find_best_stream(format_, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    chosen_ = marker_.program().generation();
    if (video < 0 && sound < 0) return;
    for (unsigned i = 0; i < format_->nb_streams; ++i)
        if (int(i) != video && int(i) != sound) format_->streams[i]->discard = AVDISCARD_ALL;
    if (!found_) s_.post(BackendEvent::Type::StreamFound);
    found_ = true;
    s_.soundOnly = video < 0;
    if (video >= 0) choosePictures(video, format_->streams[video]->codecpar->codec_id);
    video_ = video;
    chooseSound(sound, 0);
}

void LiveReader::choosePictures(int video, AVCodecID codec) {
    AVStream* vst = format_->streams[video];
    vst->discard = AVDISCARD_DEFAULT;
    if (video == video_ && videoSetup_ && codec == videoSetup_->codec) return;
    // New pictures: the decoder sets itself up again at the next packet.
    videoSetup_ = MakeSetup(vst, codec, ++serial_, !ts_);
    held_.reset();
    lastSent_.reset();
    videoTime_.reset();
    s_.arrivals.clearVideo();
}

void LiveReader::chooseSound(int sound, int streamType) {
    if (sound == sound_) return;
    sound_ = sound;
    soundSetup_.reset();
    soundTime_.reset();
    if (sound_ >= 0) {
        AVStream* ast = format_->streams[sound_];
        ast->discard = AVDISCARD_DEFAULT;
        // The demuxer names some kinds (AAC in LATM) only once it has probed
        // their packets, which it does not here: the table says what they are.
        AVCodecID codec = ast->codecpar->codec_id;
        if (codec == AV_CODEC_ID_NONE) codec = SoundCodec(streamType);
        if (avcodec_find_decoder(codec)) soundSetup_ = MakeSetup(ast, codec, ++serial_, !ts_);
    }
    s_.hasSound = soundSetup_ != nullptr;
    s_.arrivals.clearSound();
}

// ---- pictures ------------------------------------------------------------------------

void LiveReader::onVideo(AVPacket* in) {
    const bool timed = in->pts != AV_NOPTS_VALUE || in->dts != AV_NOPTS_VALUE;
    AvPacketPtr packet(av_packet_alloc());
    if (!packet || av_packet_ref(packet.get(), in) < 0) return;
    if (held_) {
        if (!timed) {
            // The rest of a picture the demuxer handed on in pieces.
            const int at = held_->size;
            if (av_grow_packet(held_.get(), packet->size) < 0) {
                held_.reset();
                return;
            }
            std::memcpy(held_->data + at, packet->data, size_t(packet->size));
            if (packet->size >= kPieceSize) return;
            queueVideo(std::move(held_), false);
            return;
        }
        queueVideo(std::move(held_), false);
    }
    if (!timed) {
        // The rest of the picture queued last, whose end was marked too early:
        // the two go to the decoder again as one.
        if (!lastSent_) return;
        AvPacketPtr whole(av_packet_alloc());
        if (!whole || av_packet_ref(whole.get(), lastSent_.get()) < 0 || av_packet_make_writable(whole.get()) < 0)
            return;
        const int at = whole->size;
        if (av_grow_packet(whole.get(), packet->size) < 0) return;
        std::memcpy(whole->data + at, packet->data, size_t(packet->size));
        queueVideo(std::move(whole), true);
        return;
    }
    if (packet->size >= kPieceSize) {
        held_ = std::move(packet);
        return;
    }
    queueVideo(std::move(packet), false);
}

void LiveReader::queueVideo(AvPacketPtr packet, bool redo) {
    Compact(packet);
    if (!redo) {
        const AVStream* st = format_->streams[video_];
        videoTime_.map(packet->pts, packet->dts, st->time_base, st->pts_wrap_bits, soundTime_);
    }
    lastSent_.reset(av_packet_alloc());
    if (lastSent_ && av_packet_ref(lastSent_.get(), packet.get()) < 0) lastSent_.reset();
    if (join_.active() && !s_.soundOnly) {
        if (redo) {
            // The whole of a picture still held back takes its place there.
            if (join_.replaceLast(packet)) return;
        } else {
            const int64_t t = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
            const double pts = t != AV_NOPTS_VALUE ? double(t) * av_q2d(videoSetup_->timeBase) : NAN;
            const bool keyframe = Keyframes::StartsPictures(*packet, videoSetup_->codec,
                                                            Keyframes::UnitLengths(videoSetup_->parameters.get()));
            for (AvPacketPtr& p : join_.picture(std::move(packet), pts, keyframe)) sendVideo(std::move(p), false);
            return;
        }
    }
    sendVideo(std::move(packet), redo);
}

void LiveReader::sendVideo(AvPacketPtr packet, bool redo) {
    const int64_t t = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
    const double pts = t != AV_NOPTS_VALUE ? double(t) * av_q2d(videoSetup_->timeBase) : NAN;
    // Pictures before a join point are not shown: their arrival says nothing
    // of where the clock should run.
    if (!std::isnan(pts) && !(pts < join_.point())) s_.arrivals.addVideo(SteadySeconds(), pts);
    QueuedPacket queued;
    queued.packet = std::move(packet);
    queued.setup = videoSetup_;
    queued.redo = redo;
    queued.proven = marker_.proven();
    queued.showFrom = join_.point();
    s_.videoPackets.put(std::move(queued));
}

// ---- sound ---------------------------------------------------------------------------

void LiveReader::onSound(AVPacket* in) {
    if (!soundSetup_) return;
    AvPacketPtr packet(av_packet_alloc());
    if (!packet || av_packet_ref(packet.get(), in) < 0) return;
    const AVStream* st = format_->streams[sound_];
    const double now = SteadySeconds();
    soundTime_.map(packet->pts, packet->dts, st->time_base, st->pts_wrap_bits, videoTime_);
    // Joined past the start of what came: the sound from the join point on.
    if (!s_.soundOnly &&
        !join_.keepsSound(packet->pts != AV_NOPTS_VALUE ? double(packet->pts) * av_q2d(st->time_base) : NAN))
        return;
    // After a while without sound, the first sound out of the demuxer may be
    // the last one before the silence, held until the next began: its
    // arrival says nothing of how the stream comes, and would put the clock
    // back by the whole silence. The sound's leads are counted afresh from the next.
    const bool afterSilence = lastSoundAt_ > 0 && now - lastSoundAt_ > LivePresenter::kSoundMissing;
    lastSoundAt_ = now;
    if (afterSilence)
        s_.arrivals.clearSound();
    else if (packet->pts != AV_NOPTS_VALUE)
        s_.arrivals.addSound(now, double(packet->pts) * av_q2d(st->time_base));
    QueuedPacket queued;
    queued.packet = std::move(packet);
    queued.setup = soundSetup_;
    // The sound decoder never waits on anything: should it fall this far
    // behind, the oldest sound is the one to lose.
    s_.soundPackets.putDroppingOldest(std::move(queued));
}
