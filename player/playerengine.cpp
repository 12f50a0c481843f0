#include "player/playerengine.h"

#include "base/exception.h"
#include "player/engineoptions.h"
#include "player/videosink.h"

#include <QDateTime>
#include <QTimer>
#include <QUrl>

#include <cstdio>

namespace {

constexpr int kFirstReconnectDelayMs = 1000;
constexpr int kMaxReconnectDelayMs = 30000;
constexpr qint64 kStablePlayMs = 10000;  // playing this long resets the reconnect delay
constexpr int kPollMs = 500;

const libvlc_event_e kPlayerEvents[] = {
    libvlc_MediaPlayerOpening, libvlc_MediaPlayerBuffering,       libvlc_MediaPlayerPlaying,
    libvlc_MediaPlayerPaused,  libvlc_MediaPlayerStopped,         libvlc_MediaPlayerEncounteredError,
    libvlc_MediaPlayerESAdded, libvlc_MediaPlayerSeekableChanged,
};

}  // namespace

PlayerEngine::PlayerEngine(QObject* parent)
    : QObject(parent), sink_(new VideoSink(this)), reconnectTimer_(new QTimer(this)), pollTimer_(new QTimer(this)) {
    const std::vector<const char*>& args = EngineOptions::Instance();
    vlc_.reset(libvlc_new(int(args.size()), args.data()));
    if (vlc_) {
        libvlc_log_set(vlc_.get(), &PlayerEngine::onVlcLog, this);
        mp_.reset(libvlc_media_player_new(vlc_.get()));
        if (mp_) listPlayer_.reset(libvlc_media_list_player_new(vlc_.get()));
    }
    if (listPlayer_) {
        libvlc_media_player_t* mp = mp_.get();
        libvlc_media_list_player_set_media_player(listPlayer_.get(), mp);
        libvlc_video_set_key_input(mp, false);
        libvlc_video_set_mouse_input(mp, false);
        sink_->attach(mp);
        libvlc_event_manager_t* em = libvlc_media_player_event_manager(mp);
        for (libvlc_event_e type : kPlayerEvents) libvlc_event_attach(em, type, &onVlcEvent, this);
        libvlc_event_attach(libvlc_media_list_player_event_manager(listPlayer_.get()), libvlc_MediaListPlayerPlayed,
                            &onVlcEvent, this);
    }

    reconnectTimer_->setSingleShot(true);
    connect(reconnectTimer_, &QTimer::timeout, this, [this] {
        if (wantPlaying_) startPlayback();
    });
    pollTimer_->setInterval(kPollMs);
    connect(pollTimer_, &QTimer::timeout, this, [this] {
        applyAudioSettings();
        reportPosition();
    });
    pollTimer_->start();
    if (!vlc_) setState(State::Error, tr("the media engine (libVLC) could not start"));
}

PlayerEngine::~PlayerEngine() {
    if (listPlayer_) libvlc_media_list_player_stop(listPlayer_.get());
    if (mp_) {
        libvlc_event_manager_t* em = libvlc_media_player_event_manager(mp_.get());
        for (libvlc_event_e type : kPlayerEvents) libvlc_event_detach(em, type, &onVlcEvent, this);
    }
    if (listPlayer_)
        libvlc_event_detach(libvlc_media_list_player_event_manager(listPlayer_.get()), libvlc_MediaListPlayerPlayed,
                            &onVlcEvent, this);
    listPlayer_.reset();
    mp_.reset();
    if (vlc_) libvlc_log_unset(vlc_.get());
    vlc_.reset();
}

void PlayerEngine::open(const QString& address) {
    const QUrl url(address);
    if (!url.isValid() || url.scheme().isEmpty()) throw Exception("Invalid media address: " + address.toStdString());
    if (!listPlayer_) throw Exception("The media engine (libVLC) is not available");
    url_ = address;
    wantPlaying_ = true;
    reconnectDelayMs_ = 0;
    reconnectTimer_->stop();
    startPlayback();
}

void PlayerEngine::startPlayback() {
    {
        std::lock_guard lock(logMutex_);
        lastError_.clear();
    }
    const QByteArray location = url_.toUtf8();
    vlc::Media media(libvlc_media_new_location(vlc_.get(), location.constData()));
    if (!media) throw Exception("Cannot open " + url_.toStdString());
    for (const char* option : EngineOptions::Media()) libvlc_media_add_option(media.get(), option);
    vlc::MediaList list(libvlc_media_list_new(vlc_.get()));
    libvlc_media_list_add_media(list.get(), media.get());
    libvlc_media_list_player_set_media_list(listPlayer_.get(), list.get());
    // play() would resume the previous list's position; start the new one from its first item.
    libvlc_media_list_player_play_item_at_index(listPlayer_.get(), 0);
    setState(State::Opening);
}

void PlayerEngine::play() {
    if (!listPlayer_) return;
    if (state_ == State::Paused) {
        libvlc_media_list_player_set_pause(listPlayer_.get(), 0);
        return;
    }
    if (url_.isEmpty()) return;
    wantPlaying_ = true;
    reconnectDelayMs_ = 0;
    reconnectTimer_->stop();
    startPlayback();
}

void PlayerEngine::pause() {
    if (listPlayer_) libvlc_media_list_player_set_pause(listPlayer_.get(), 1);
}

void PlayerEngine::stop() {
    wantPlaying_ = false;
    reconnectTimer_->stop();
    if (listPlayer_) libvlc_media_list_player_stop(listPlayer_.get());
    setState(State::Stopped);
}

void PlayerEngine::close() {
    wantPlaying_ = false;
    reconnectTimer_->stop();
    if (listPlayer_) {
        libvlc_media_list_player_stop(listPlayer_.get());
        vlc::MediaList empty(libvlc_media_list_new(vlc_.get()));
        libvlc_media_list_player_set_media_list(listPlayer_.get(), empty.get());
        libvlc_media_player_set_media(mp_.get(), nullptr);
    }
    sink_->clear();
    setState(State::Stopped);
}

void PlayerEngine::seek(float position) {
    if (mp_ && libvlc_media_player_is_seekable(mp_.get())) libvlc_media_player_set_position(mp_.get(), position);
}

void PlayerEngine::setMuted(bool on) {
    mute_ = on;
    applyAudioSettings();
}

void PlayerEngine::setVolume(int value) {
    volume_ = qBound(0, value, 100);
    applyAudioSettings();
}

int PlayerEngine::outputMuted() const {
    return mp_ ? libvlc_audio_get_mute(mp_.get()) : -1;
}

void PlayerEngine::applyAudioSettings() {
    // libVLC forgets settings made while no audio output exists: repeat them
    // whenever the output disagrees.
    if (!mp_) return;
    const int outMute = libvlc_audio_get_mute(mp_.get());
    if (outMute >= 0 && (outMute != 0) != mute_) libvlc_audio_set_mute(mp_.get(), mute_ ? 1 : 0);
    const int outVolume = libvlc_audio_get_volume(mp_.get());
    if (outVolume >= 0 && outVolume != volume_) libvlc_audio_set_volume(mp_.get(), volume_);
}

void PlayerEngine::reportPosition() {
    const bool seekable = mp_ && state_ == State::Playing && libvlc_media_player_is_seekable(mp_.get());
    emit positionChanged(seekable, seekable ? libvlc_media_player_get_position(mp_.get()) : 0.0f);
}

// ---- events ------------------------------------------------------------------

void PlayerEngine::onVlcEvent(const libvlc_event_t* event, void* opaque) {
    // A libVLC thread: copy what is needed and hand it to the engine's thread.
    auto* self = static_cast<PlayerEngine*>(opaque);
    const int type = event->type;
    const float value = type == libvlc_MediaPlayerBuffering ? event->u.media_player_buffering.new_cache : 0.0f;
    QMetaObject::invokeMethod(self, [self, type, value] { self->handleEvent(type, value); }, Qt::QueuedConnection);
}

void PlayerEngine::onVlcLog(void* data, int level, const libvlc_log_t*, const char* fmt, va_list args) {
    if (level < LIBVLC_ERROR) return;
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, args);
    auto* self = static_cast<PlayerEngine*>(data);
    std::lock_guard lock(self->logMutex_);
    self->lastError_ = QString::fromUtf8(text);
}

QString PlayerEngine::lastError() const {
    std::lock_guard lock(logMutex_);
    return lastError_;
}

void PlayerEngine::handleEvent(int type, float value) {
    switch (type) {
    case libvlc_MediaPlayerOpening:
        if (state_ != State::Reconnecting) setState(State::Opening);
        break;
    case libvlc_MediaPlayerBuffering:
        if (value < 100.0f && state_ != State::Playing && state_ != State::Paused)
            setState(State::Buffering, QString::number(int(value)));
        break;
    case libvlc_MediaPlayerPlaying:
        playingSinceMs_ = QDateTime::currentMSecsSinceEpoch();
        setState(State::Playing);
        applyAudioSettings();
        break;
    case libvlc_MediaPlayerESAdded:
        applyAudioSettings();
        break;
    case libvlc_MediaPlayerPaused:
        setState(State::Paused);
        break;
    case libvlc_MediaPlayerStopped:
        if (!wantPlaying_) setState(State::Stopped);
        break;
    case libvlc_MediaPlayerEncounteredError: {
        const QString why = lastError();
        setState(State::Error, why.isEmpty() ? tr("the stream could not be opened") : why);
        scheduleReconnect();
        break;
    }
    case libvlc_MediaListPlayerPlayed:
        // Everything in the playlist has been played: a live channel has dropped.
        if (state_ != State::Error) setState(State::Ended, lastError());
        scheduleReconnect();
        break;
    default:
        break;
    }
    reportPosition();
}

void PlayerEngine::scheduleReconnect() {
    if (!wantPlaying_ || reconnectTimer_->isActive()) return;
    if (playingSinceMs_ && QDateTime::currentMSecsSinceEpoch() - playingSinceMs_ > kStablePlayMs)
        reconnectDelayMs_ = 0;
    playingSinceMs_ = 0;
    reconnectDelayMs_ = reconnectDelayMs_ ? qMin(reconnectDelayMs_ * 2, kMaxReconnectDelayMs) : kFirstReconnectDelayMs;
    const QString why = state_ == State::Error || state_ == State::Ended ? detail_ : QString();
    setState(State::Reconnecting, why);
    reconnectTimer_->start(reconnectDelayMs_);
}

void PlayerEngine::setState(State s, const QString& detail) {
    const bool changed = s != state_ || detail != detail_;
    state_ = s;
    detail_ = detail;
    if (changed) emit stateChanged(s, statusText());
}

bool PlayerEngine::isRunning() const {
    return state_ == State::Playing || state_ == State::Buffering || state_ == State::Opening;
}

QString PlayerEngine::statusText() const {
    switch (state_) {
    case State::Idle: return tr("Ready");
    case State::Opening: return tr("Opening...");
    case State::Buffering: return tr("Buffering %1%").arg(detail_);
    case State::Playing: return tr("Playing");
    case State::Paused: return tr("Paused");
    case State::Stopped: return tr("Stopped");
    case State::Ended: return detail_.isEmpty() ? tr("Stream ended") : tr("Stream ended: %1").arg(detail_);
    case State::Error: return tr("Stream failed: %1").arg(detail_);
    case State::Reconnecting: {
        const QString base = tr("Reconnecting in %1 s").arg((reconnectDelayMs_ + 999) / 1000);
        return detail_.isEmpty() ? base : base + tr(" (%1)").arg(detail_);
    }
    }
    return {};
}
