#include "player/vlc/vlcbackend.h"

#include "player/backendrelay.h"
#include "player/videosink.h"
#include "player/vlc/vlcoptions.h"
#include "player/vlc/vlcref.h"

#include <QObject>

#include <atomic>
#include <cstdio>

namespace {

constexpr int kMaxEntriesReported = 100;  // of one playlist; the rest are never looked at

const libvlc_event_e kPlayerEvents[] = {
    libvlc_MediaPlayerOpening,    libvlc_MediaPlayerBuffering, libvlc_MediaPlayerPlaying,
    libvlc_MediaPlayerPaused,     libvlc_MediaPlayerStopped,   libvlc_MediaPlayerEncounteredError,
    libvlc_MediaPlayerEndReached, libvlc_MediaPlayerESAdded,   libvlc_MediaPlayerVout,
};

}  // namespace

// ---- the library ------------------------------------------------------------------

std::shared_ptr<LibVlc> LibVlc::Start() {
    const std::vector<const char*>& args = VlcOptions::Instance();
    libvlc_instance_t* instance = libvlc_new(int(args.size()), args.data());
    if (!instance) return nullptr;
    std::shared_ptr<LibVlc> vlc(new LibVlc);
    vlc->instance_ = instance;
    libvlc_log_set(instance, &LibVlc::onLog, vlc.get());
    return vlc;
}

LibVlc::~LibVlc() {
    libvlc_log_unset(instance_);
    libvlc_release(instance_);
}

QString LibVlc::takeLastError() {
    std::lock_guard lock(mutex_);
    return std::exchange(lastError_, QString());
}

void LibVlc::onLog(void* data, int level, const vlc_log_t*, const char* fmt, va_list args) {
    if (level < LIBVLC_ERROR) return;
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, args);
    auto* self = static_cast<LibVlc*>(data);
    std::lock_guard lock(self->mutex_);
    self->lastError_ = QString::fromUtf8(text);
}

// ---- one media player -------------------------------------------------------------

// What libVLC's callbacks reach. Shared with the calls queued to measure the
// picture, which find it stopped or gone when they come too late.
struct VlcBackend::Player : std::enable_shared_from_this<VlcBackend::Player> {
    quint64 ticket = 0;
    std::shared_ptr<LibVlc> vlc;
    std::shared_ptr<VideoSink> sink;  // outlives the player, which decodes into it
    std::shared_ptr<BackendRelay> relay;
    QObject* context = nullptr;
    std::atomic<int> entries{0};
    // Measuring and stopping never overlap: a stop may hold libVLC's locks
    // for as long as a slow server takes, and the measuring thread must not
    // wait on that.
    std::mutex mutex;
    bool stopped = false;
    vlc::MediaPlayer player;

    void post(BackendEvent::Type type, QString text = {}) {
        relay->post(ticket, BackendEvent{type, 0, std::move(text)});
    }

    // Tells the sink how much of each frame is picture; under mutex.
    bool measure() {
        unsigned width = 0, height = 0;
        // 0 x 0 while the video output is being made again: keep what was known.
        if (stopped || !player || libvlc_video_get_size(player.get(), 0, &width, &height) != 0 || !width || !height)
            return false;
        sink->setVisibleSize(width, height);
        return true;
    }

    static void onEvent(const libvlc_event_t* event, void* opaque);
};

void VlcBackend::Player::onEvent(const libvlc_event_t* event, void* opaque) {
    // Copy what is needed and hand it on: libVLC is not to be called from its own callbacks.
    auto* self = static_cast<Player*>(opaque);
    using T = BackendEvent::Type;
    BackendEvent e;
    switch (event->type) {
    case libvlc_MediaPlayerOpening: e.type = T::Opening; break;
    case libvlc_MediaPlayerBuffering:
        e.type = T::Buffering;
        e.value = event->u.media_player_buffering.new_cache;
        break;
    case libvlc_MediaPlayerPlaying: e.type = T::Playing; break;
    case libvlc_MediaPlayerPaused: e.type = T::Paused; break;
    case libvlc_MediaPlayerESAdded: e.type = T::StreamFound; break;
    case libvlc_MediaPlayerEndReached:
        e.type = T::Ended;
        e.text = self->vlc->takeLastError();
        break;
    case libvlc_MediaPlayerEncounteredError:
        e.type = T::Failed;
        e.text = self->vlc->takeLastError();
        break;
    case libvlc_MediaSubItemAdded: {
        if (self->entries.fetch_add(1) >= kMaxEntriesReported) return;
        e.type = T::PlaylistEntry;
        char* mrl = libvlc_media_get_mrl(event->u.media_subitem_added.new_child);
        e.text = QString::fromUtf8(mrl ? mrl : "");
        libvlc_free(mrl);
        break;
    }
    case libvlc_MediaPlayerVout:
        // Measured on the thread that drives the player.
        QMetaObject::invokeMethod(
            self->context,
            [weak = self->weak_from_this()] {
                const std::shared_ptr<Player> p = weak.lock();
                if (!p) return;
                std::lock_guard lock(p->mutex);
                if (p->measure()) p->post(T::PictureReady);
            },
            Qt::QueuedConnection);
        return;
    default: return;
    }
    self->relay->post(self->ticket, std::move(e));
}

VlcBackend::VlcBackend(std::shared_ptr<LibVlc> vlc, quint64 ticket, std::shared_ptr<VideoSink> sink,
                       std::shared_ptr<BackendRelay> relay)
    : p_(std::make_shared<Player>()), context_(new QObject) {
    p_->ticket = ticket;
    p_->vlc = std::move(vlc);
    p_->sink = std::move(sink);
    p_->relay = std::move(relay);
    p_->context = context_;
}

VlcBackend::~VlcBackend() {
    stop();
    // No callback is left that could reach it.
    context_->deleteLater();
}

void VlcBackend::open(const QString& address) {
    if (!p_->vlc) {
        p_->post(BackendEvent::Type::Failed, QObject::tr("the media engine (libVLC) could not start"));
        return;
    }
    p_->vlc->takeLastError();  // what an earlier stream left
    libvlc_instance_t* instance = p_->vlc->instance();
    vlc::MediaPlayer player(libvlc_media_player_new(instance));
    libvlc_media_player_t* mp = player.get();
    if (!mp) {
        p_->post(BackendEvent::Type::Failed);
        return;
    }
    libvlc_video_set_key_input(mp, false);
    libvlc_video_set_mouse_input(mp, false);
    p_->sink->attach(mp);
    libvlc_event_manager_t* em = libvlc_media_player_event_manager(mp);
    for (libvlc_event_e type : kPlayerEvents) libvlc_event_attach(em, type, &Player::onEvent, p_.get());

    const QByteArray location = address.toUtf8();
    vlc::Media media(libvlc_media_new_location(instance, location.constData()));
    {
        std::lock_guard lock(p_->mutex);
        p_->player = std::move(player);
    }
    if (!media) {
        p_->post(BackendEvent::Type::Failed);
        return;
    }
    // A playlist's entries become sub-items here; nothing opens them but the engine.
    libvlc_event_attach(libvlc_media_event_manager(media.get()), libvlc_MediaSubItemAdded, &Player::onEvent, p_.get());
    libvlc_media_player_set_media(mp, media.get());
    applyAudio();
    libvlc_media_player_play(mp);
}

void VlcBackend::setPause(bool on) {
    if (p_->player) libvlc_media_player_set_pause(p_->player.get(), on ? 1 : 0);
}

void VlcBackend::setAudio(bool mute, int volume) {
    mute_ = mute;
    volume_ = qBound(0, volume, 100);
    applyAudio();
}

void VlcBackend::applyAudio() {
    // libVLC forgets settings made while no audio output exists: they are
    // repeated whenever the output disagrees. Its volume is on the common
    // scale already.
    libvlc_media_player_t* mp = p_->player.get();
    if (!mp) return;
    const int outMute = libvlc_audio_get_mute(mp);
    if (outMute >= 0 && (outMute != 0) != mute_) libvlc_audio_set_mute(mp, mute_ ? 1 : 0);
    const int outVolume = libvlc_audio_get_volume(mp);
    if (outVolume >= 0 && outVolume != volume_) libvlc_audio_set_volume(mp, volume_);
}

void VlcBackend::seek(float position) {
    if (p_->player && libvlc_media_player_is_seekable(p_->player.get()))
        libvlc_media_player_set_position(p_->player.get(), position);
}

PlaybackBackend::Status VlcBackend::status() {
    Status s;
    libvlc_media_player_t* mp = p_->player.get();
    if (!mp) return s;
    {
        std::lock_guard lock(p_->mutex);
        p_->measure();
    }
    applyAudio();
    s.outputMuted = libvlc_audio_get_mute(mp);
    s.seekable = libvlc_media_player_is_seekable(mp);
    s.position = s.seekable ? libvlc_media_player_get_position(mp) : 0.0f;
    s.timeMs = libvlc_media_player_get_time(mp);
    return s;
}

void VlcBackend::stop() {
    libvlc_media_player_t* mp = nullptr;
    {
        std::lock_guard lock(p_->mutex);
        if (p_->stopped) return;
        p_->stopped = true;
        mp = p_->player.get();
    }
    if (!mp) return;
    libvlc_media_player_stop(mp);
    // Released here, on the stopping thread: no callback comes after this.
    p_->player.reset();
}
