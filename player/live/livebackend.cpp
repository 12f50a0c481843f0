/*
 * Runs one live stream by starting four worker threads over a shared LiveStream and stopping them
 * again. The constructor fills that stream with the ticket, sink, relay, held read and a
 * steady-time clock. open() then creates the sound output and starts the reader, sound decoder,
 * picture decoder and presenter threads, each holding its own reference to the stream. stop()
 * signals the stream, joins every thread and only then drops the sound output. A second open()
 * while the reader still runs does nothing.
 */
#include "player/live/livebackend.h"

#include "player/held/heldchannel.h"
#include "player/held/heldplaylist.h"
#include "player/live/livedecoder.h"
#include "player/live/livepresenter.h"
#include "player/live/livereader.h"
#include "player/live/livestream.h"
#include "player/live/sound/audiooutput.h"
#include "player/live/sound/sounddecoder.h"

extern "C" {
#include <libavutil/log.h>
}

#include <pthread.h>

#include <chrono>

LiveBackend::LiveBackend(quint64 ticket, std::shared_ptr<PictureSink> sink, std::shared_ptr<BackendRelay> relay,
                         std::shared_ptr<HeldRead> held)
    : s_(std::make_shared<LiveStream>()) {
    // What a hostile or broken stream makes FFmpeg say is no news to anyone; what matters reaches the status line.
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_FATAL); });
    s_->ticket = ticket;
    s_->sink = std::move(sink);
    s_->relay = std::move(relay);
    // At most one of these two casts yields a pointer; a held read of neither kind leaves both
    // null.
    s_->held = std::dynamic_pointer_cast<HeldChannel>(held);
    s_->heldPlaylist = std::dynamic_pointer_cast<HeldPlaylist>(held);
    s_->clock = std::make_shared<MediaClock>(&SteadySeconds);
}

LiveBackend::~LiveBackend() { stop(); }

void LiveBackend::open(const QString& address) {
    if (reader_.joinable()) return;
    s_->address = address;
    // The stream owns the sound output, so its callback holds only a weak reference; a strong one
    // would keep the stream alive through its own member.
    std::weak_ptr<LiveStream> weak = s_;
    s_->audio = std::make_unique<AudioOutput>(s_->clock, [weak](const QString& trouble) {
        if (auto s = weak.lock()) s->post(BackendEvent::Type::SoundDevice, trouble);
    });
    // Mute and volume set before open() take effect here.
    s_->audio->setGain(mute_ ? 0.0f : VolumeGain(volume_));
    // Named, so that a look at the process (top -H, a debugger) tells them apart.
    reader_ = std::thread([s = s_] {
        pthread_setname_np(pthread_self(), "live reader");
        LiveReader(*s).run();
    });
    soundDecoder_ = std::thread([s = s_] {
        pthread_setname_np(pthread_self(), "live sound dec");
        SoundDecoder(*s).run();
    });
    decoder_ = std::thread([s = s_] {
        pthread_setname_np(pthread_self(), "live decoder");
        LiveDecoder(*s).run();
    });
    presenter_ = std::thread([s = s_] {
        pthread_setname_np(pthread_self(), "live presenter");
        LivePresenter(*s).run();
    });
}

void LiveBackend::stop() {
    // The stream is told to stop before the joins below.
    s_->stop();
    for (std::thread* t : {&reader_, &soundDecoder_, &decoder_, &presenter_})
        if (t->joinable()) t->join();
    // Dropped only after every thread is joined, so no thread still fills its buffer.
    s_->audio.reset();
}

void LiveBackend::setPause(bool on) {
    // exchange() returns the old state: asking for the state already in force posts no second
    // event.
    if (s_->paused.exchange(on) == on) return;
    s_->frames.wake();
    s_->clock->setPaused(on);
    if (s_->audio) s_->audio->setPaused(on);
    s_->post(on ? BackendEvent::Type::Paused : BackendEvent::Type::Playing);
}

void LiveBackend::setAudio(bool mute, int volume) {
    mute_ = mute;
    volume_ = volume;
    if (s_->audio) s_->audio->setGain(mute ? 0.0f : VolumeGain(volume));
}

PlaybackBackend::Status LiveBackend::status() {
    Status status;
    // -1 when there is no output or no device yet; otherwise 1 for muted, 0 for not.
    status.outputMuted = s_->audio && s_->audio->hasDevice() ? (mute_ ? 1 : 0) : -1;
    status.timeMs = s_->timeMs;
    return status;
}
