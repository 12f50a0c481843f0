#include "player/vlccontroller.h"

#include "platform/filesandbox.h"
#include "player/engineoptions.h"
#include "player/enginerelay.h"
#include "player/livetsplayer.h"
#include "player/videosink.h"

#include <QThread>
#include <QTimer>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

namespace {

constexpr int kPollMs = 500;
constexpr int kMaxEntriesReported = 100;  // of one playlist; the rest are never looked at

const libvlc_event_e kPlayerEvents[] = {
    libvlc_MediaPlayerOpening,    libvlc_MediaPlayerBuffering, libvlc_MediaPlayerPlaying,
    libvlc_MediaPlayerPaused,     libvlc_MediaPlayerStopped,   libvlc_MediaPlayerEncounteredError,
    libvlc_MediaPlayerEndReached, libvlc_MediaPlayerESAdded,   libvlc_MediaPlayerVout,
};

// What libVLC may open once its threads are fenced in: its own libraries and
// data, the system's settings for sound, names, certificates and fonts, the
// sound devices. Nothing of the user's own files, no other device, no
// temporary folder: a server that redirects a stream to a local path gets
// nothing.
FileAccessRules LibVlcFiles() {
    FileAccessRules rules;
    rules.read = {
        "/usr",
        "/lib",
        "/lib32",
        "/lib64",
        "/libx32",
        "/bin",
        "/sbin",
        "/proc",
        "/sys",
        "/etc/alsa",
        "/etc/asound.conf",
        "/etc/pulse",
        "/etc/pipewire",
        "/etc/fonts",
        "/etc/ssl",
        "/etc/ca-certificates",
        "/etc/gnutls",
        "/etc/pki",
        "/etc/crypto-policies",
        "/etc/resolv.conf",
        "/etc/hosts",
        "/etc/nsswitch.conf",
        "/etc/gai.conf",
        "/etc/host.conf",
        "/etc/services",
        "/etc/protocols",
        "/etc/localtime",
        "/etc/timezone",
        "/etc/machine-id",
        "/etc/ld.so.cache",
        "/etc/ld.so.conf",
        "/etc/ld.so.conf.d",
        "/etc/locale.alias",
        "/etc/mime.types",
        "/etc/drirc",
        "/etc/libva.conf",
        "/etc/vdpau_wrapper.cfg",
        "/run/systemd/resolve",
        "/var/lib/dbus/machine-id",
        "/var/cache/fontconfig",
        "/dev/urandom",
        "/dev/random",
    };
    rules.readWrite = {"/dev/snd", "/dev/shm", "/dev/null"};  // ALSA's null device writes to /dev/null
    const QString home = qEnvironmentVariable("HOME");
    if (!home.isEmpty()) {
        for (const char* file : {"/.asoundrc", "/.asoundrc.asoundconf", "/.pulse-cookie", "/.fonts",
                                 "/.local/share/fonts", "/.config/fontconfig", "/.config/pipewire"})
            rules.read.push_back((home + file).toStdString());
        for (const char* dir : {"/.config/pulse", "/.cache/fontconfig"})
            rules.readWrite.push_back((home + dir).toStdString());
    }
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty()) rules.readWrite.push_back((runtime + "/pulse").toStdString());
    return rules;
}

}  // namespace

// One media player and everything its callbacks reach. Deleted only after
// the player has been released.
struct VlcController::Stream {
    quint64 ticket = 0;
    std::shared_ptr<EngineRelay> relay;
    std::shared_ptr<VideoSink> sink;
    std::atomic<int> entries{0};
    std::unique_ptr<LiveTsPlayer> live;  // or, for a live MPEG-TS channel, our own player
    vlc::MediaPlayer player;             // last: released first
};

// Counts the players being stopped and released on their own threads.
struct VlcController::Reaper {
    std::mutex mutex;
    std::condition_variable idle;
    int busy = 0;
};

VlcController::VlcController(std::shared_ptr<EngineRelay> relay, std::shared_ptr<std::atomic<quint64>> newestTicket)
    : relay_(std::move(relay)), newestTicket_(std::move(newestTicket)), reaper_(std::make_shared<Reaper>()) {}

VlcController::~VlcController() {
    retireCurrent();
    if (vlc_) libvlc_log_unset(vlc_.get());
}

void VlcController::start() {
    // Before libVLC starts a thread: all of them inherit the fence.
    FenceThreadFileAccess(LibVlcFiles());
    const std::vector<const char*>& args = EngineOptions::Instance();
    vlc_.reset(libvlc_new(int(args.size()), args.data()));
    if (vlc_) libvlc_log_set(vlc_.get(), &VlcController::onLog, relay_.get());
    pollTimer_ = new QTimer(this);
    pollTimer_->setInterval(kPollMs);
    connect(pollTimer_, &QTimer::timeout, this, &VlcController::poll);
    pollTimer_->start();
    emit started(vlc_ != nullptr);
}

void VlcController::open(quint64 ticket, const QString& address, const std::shared_ptr<VideoSink>& sink,
                         bool viaLibVlc) {
    retireCurrent();
    // A later address is already on its way: this one would only be retired.
    if (!vlc_ || ticket < newestTicket_->load()) return;

    auto stream = std::make_unique<Stream>();
    stream->ticket = ticket;
    stream->relay = relay_;
    stream->sink = sink;
    if (!viaLibVlc && LiveTsPlayer::Suits(address)) {
        // Its threads start from this one and are fenced in with libVLC's.
        stream->live = std::make_unique<LiveTsPlayer>(ticket, address, sink, relay_);
        current_ = std::move(stream);
        return;
    }
    stream->player.reset(libvlc_media_player_new(vlc_.get()));
    libvlc_media_player_t* mp = stream->player.get();
    if (!mp) {
        relay_->post(ticket, StreamEvent{libvlc_MediaPlayerEncounteredError, 0, {}});
        return;
    }
    libvlc_video_set_key_input(mp, false);
    libvlc_video_set_mouse_input(mp, false);
    sink->attach(mp);
    libvlc_event_manager_t* em = libvlc_media_player_event_manager(mp);
    for (libvlc_event_e type : kPlayerEvents) libvlc_event_attach(em, type, &onEvent, stream.get());

    const QByteArray location = address.toUtf8();
    vlc::Media media(libvlc_media_new_location(vlc_.get(), location.constData()));
    if (!media) {
        relay_->post(ticket, StreamEvent{libvlc_MediaPlayerEncounteredError, 0, {}});
        current_ = std::move(stream);
        return;
    }
    // A playlist's entries become sub-items here; nothing opens them but the engine.
    libvlc_event_attach(libvlc_media_event_manager(media.get()), libvlc_MediaSubItemAdded, &onEvent, stream.get());
    libvlc_media_player_set_media(mp, media.get());
    current_ = std::move(stream);
    libvlc_media_player_play(mp);
}

void VlcController::stop() { retireCurrent(); }

void VlcController::retireCurrent() {
    if (!current_) return;
    {
        std::lock_guard lock(reaper_->mutex);
        ++reaper_->busy;
    }
    std::thread([stream = std::move(current_), reaper = reaper_]() mutable {
        if (stream->player) libvlc_media_player_stop(stream->player.get());
        stream.reset();
        std::lock_guard lock(reaper->mutex);
        if (--reaper->busy == 0) reaper->idle.notify_all();
    }).detach();
}

void VlcController::setPause(bool on) {
    if (current_ && current_->live) current_->live->setPause(on);
    if (current_ && current_->player) libvlc_media_player_set_pause(current_->player.get(), on ? 1 : 0);
}

void VlcController::setAudio(bool mute, int volume) {
    mute_ = mute;
    volume_ = volume;
    applyAudio();
}

void VlcController::applyAudio() {
    // libVLC forgets settings made while no audio output exists: repeat them
    // whenever the output disagrees.
    if (current_ && current_->live) current_->live->setAudio(mute_, volume_);
    if (!current_ || !current_->player) return;
    libvlc_media_player_t* mp = current_->player.get();
    const int outMute = libvlc_audio_get_mute(mp);
    if (outMute >= 0 && (outMute != 0) != mute_) libvlc_audio_set_mute(mp, mute_ ? 1 : 0);
    const int outVolume = libvlc_audio_get_volume(mp);
    if (outVolume >= 0 && outVolume != volume_) libvlc_audio_set_volume(mp, volume_);
}

void VlcController::seek(float position) {
    if (current_ && current_->player && libvlc_media_player_is_seekable(current_->player.get()))
        libvlc_media_player_set_position(current_->player.get(), position);
}

void VlcController::measurePicture() {
    unsigned width = 0, height = 0;
    // 0 x 0 while the video output is being made again: keep what was known.
    if (current_ && current_->player && libvlc_video_get_size(current_->player.get(), 0, &width, &height) == 0 && width && height)
        current_->sink->setVisibleSize(width, height);
}

void VlcController::poll() {
    if (!current_) return;
    applyAudio();
    if (current_->live) {
        emit polled(current_->live->outputMuted(), false, 0.0f, current_->live->timeMs());
        return;
    }
    measurePicture();
    libvlc_media_player_t* mp = current_->player.get();
    const bool seekable = libvlc_media_player_is_seekable(mp);
    emit polled(libvlc_audio_get_mute(mp), seekable, seekable ? libvlc_media_player_get_position(mp) : 0.0f,
                libvlc_media_player_get_time(mp));
}

void VlcController::shutdown(int waitMs) {
    if (pollTimer_) pollTimer_->stop();
    retireCurrent();
    if (vlc_) libvlc_log_unset(vlc_.get());
    vlc_.reset();  // the players still being released hold the library until they are gone
    {
        std::unique_lock lock(reaper_->mutex);
        reaper_->idle.wait_for(lock, std::chrono::milliseconds(waitMs), [this] { return reaper_->busy == 0; });
    }
    QThread::currentThread()->quit();
}

// ---- libVLC's threads ------------------------------------------------------------

void VlcController::onEvent(const libvlc_event_t* event, void* opaque) {
    // Copy what is needed and hand it on; libVLC is not re-entrant from here.
    auto* stream = static_cast<Stream*>(opaque);
    StreamEvent e;
    e.type = event->type;
    if (event->type == libvlc_MediaPlayerBuffering) e.value = event->u.media_player_buffering.new_cache;
    if (event->type == libvlc_MediaSubItemAdded) {
        if (stream->entries.fetch_add(1) >= kMaxEntriesReported) return;
        char* mrl = libvlc_media_get_mrl(event->u.media_subitem_added.new_child);
        e.text = QString::fromUtf8(mrl ? mrl : "");
        libvlc_free(mrl);
    }
    stream->relay->post(stream->ticket, std::move(e));
}

void VlcController::onLog(void* data, int level, const libvlc_log_t*, const char* fmt, va_list args) {
    if (level < LIBVLC_ERROR) return;
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, args);
    static_cast<EngineRelay*>(data)->setLastError(QString::fromUtf8(text));
}
