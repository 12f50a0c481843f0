#include "player/channelplayback.h"

#include "base/exception.h"
#include "player/backendrelay.h"
#include "player/playbackbackend.h"
#include "player/playbackcontroller.h"
#include "player/playbackroute.h"
#include "player/videosink.h"

#include <QThread>
#include <QUrl>

namespace {

// A stream that played and dropped is tried again soon and often: a server
// that restarts is back in a second or two, and the viewer waits on it. One
// that stays away is asked less and less often.
constexpr int kFirstReconnectDelayMs = 500;
constexpr int kReconnectDelayMs = 1000;
constexpr qint64 kOutageBeforeBackOffMs = 60000;
constexpr int kMaxReconnectDelayMs = 30000;
constexpr qint64 kStablePlayMs = 10000;  // playing this long resets the reconnect delay
constexpr int kGiveUpMs = 15000;         // a channel that plays nothing by then never will
constexpr qint64 kStallMs = 10000;       // a playing stream whose clock stands this long has dropped
constexpr int kShutdownMs = 1200;        // closing waits no longer for the backends to let go
constexpr int kPollMs = 500;             // how often the stream is asked how it plays

}  // namespace

ChannelPlayback::ChannelPlayback(QObject* parent)
    : ChannelPlayback(std::make_unique<PlaybackRoute>(PlaybackRoute::RealMakers()), PlaybackClock::System(), parent) {}

ChannelPlayback::ChannelPlayback(std::unique_ptr<PlaybackRoute> route, std::shared_ptr<PlaybackClock> clock,
                                 QObject* parent)
    : QObject(parent),
      clock_(std::move(clock)),
      sound_(std::make_shared<SoundSetting>()),
      thread_(new QThread),
      newestTicket_(std::make_shared<std::atomic<quint64>>(0)) {
    relay_ = std::make_shared<BackendRelay>(
        this, [this](quint64 ticket, const BackendEvent& e) { onBackendEvent(ticket, e); },
        [this](quint64 ticket) { onFrame(ticket); });
    thread_->setObjectName("playback control");
    controller_ = new PlaybackController(std::move(route), relay_, newestTicket_, sound_);
    controller_->moveToThread(thread_);
    connect(controller_, &PlaybackController::started, this, [this](bool ok) {
        if (!ok) setState(State::Error, tr("the media engine (libVLC) could not start"));
    });
    connect(controller_, &PlaybackController::polled, this, &ChannelPlayback::onPolled);

    reconnectTimer_ = clock_->timer([this] { reconnect(); });
    giveUpTimer_ = clock_->timer([this] { giveUp(tr("nothing played within %1 s").arg(kGiveUpMs / 1000)); });
    pollTimer_ = clock_->timer([this] { command([](PlaybackController* c) { c->poll(); }); }, true);
}

ChannelPlayback::~ChannelPlayback() {
    relay_->detach();
    pollTimer_->stop();
    if (!engineStarted_) {
        // Nothing ever ran there.
        delete controller_;
        delete thread_;
        return;
    }
    command([](PlaybackController* c) { c->shutdown(kShutdownMs); });
    if (thread_->wait(kShutdownMs + 500)) {
        delete controller_;
        delete thread_;
    }
    // Otherwise a library is stuck in a call: leave the thread and what it holds
    // to the end of the process rather than wait for it.
}

void ChannelPlayback::startEngine() {
    if (engineStarted_) return;
    engineStarted_ = true;
    thread_->start();
    command([](PlaybackController* c) { c->start(); });
    pollTimer_->start(kPollMs);
}

template <typename F>
void ChannelPlayback::command(F f) {
    QMetaObject::invokeMethod(
        controller_, [c = controller_, f = std::move(f)] { f(c); }, Qt::QueuedConnection);
}

// ---- what the program asks ---------------------------------------------------------

void ChannelPlayback::open(const QString& address) {
    const QUrl url(address);
    if (!url.isValid() || !PlaylistWalk::IsNetworkStream(address))
        throw Exception("Invalid media address: " + address.toStdString());
    startEngine();
    url_ = address;
    restart();
}

void ChannelPlayback::play() {
    if (state_ == State::Paused) {
        command([](PlaybackController* c) { c->setPause(false); });
        return;
    }
    if (url_.isEmpty()) return;
    restart();
}

void ChannelPlayback::restart() {
    wantPlaying_ = true;
    reconnectDelayMs_ = 0;
    reconnectAddress_.clear();
    outageSinceMs_ = -1;
    reconnectTimer_->stop();
    startWalk();
}

void ChannelPlayback::halt() {
    wantPlaying_ = false;
    reconnectTimer_->stop();
    giveUpTimer_->stop();
    retireStream();
}

void ChannelPlayback::pause() {
    command([](PlaybackController* c) { c->setPause(true); });
}

void ChannelPlayback::stop() {
    halt();
    setState(State::Stopped);
}

void ChannelPlayback::close() {
    stop();
    sink_.reset();
    shownSink_.reset();
    emit videoSinkChanged();
}

void ChannelPlayback::seek(float position) {
    command([position](PlaybackController* c) { c->seek(position); });
}

void ChannelPlayback::setHolding(bool on) {
    command([on](PlaybackController* c) { c->setHolding(on); });
}

void ChannelPlayback::restOn(const QString& channel, bool resting) {
    command([channel, resting](PlaybackController* c) { c->rest(channel, resting); });
}

bool ChannelPlayback::isMuted() const { return sound_->get().mute; }

int ChannelPlayback::volume() const { return sound_->get().volume; }

void ChannelPlayback::setMuted(bool on) {
    sound_->set({on, volume()});
    command([](PlaybackController* c) { c->applySound(); });
}

void ChannelPlayback::setVolume(int value) {
    sound_->set({isMuted(), value});
    command([](PlaybackController* c) { c->applySound(); });
}

std::shared_ptr<const VideoSink> ChannelPlayback::videoSink() const { return shownSink_; }

// ---- following the channel's playlists -------------------------------------------------

void ChannelPlayback::startWalk() {
    walk_.start(url_);
    giveUpTimer_->start(kGiveUpMs);
    setState(State::Opening);
    openWalkItem(url_);
}

void ChannelPlayback::openWalkItem(const QString& address) {
    liveTried_ = false;
    libVlcFailure_.clear();
    openItem(address);
}

void ChannelPlayback::openItem(const QString& address, Choice choice, bool keepPicture) {
    streamFound_ = false;
    choice_ = choice;
    playingReported_ = false;
    lastTimeMs_ = -1;
    standingSinceMs_ = -1;
    soundProblem_.clear();
    // Whatever the stream before may still report or show goes to its own
    // ticket and sink, which nobody listens to or paints any more.
    const quint64 ticket = ++ticket_;
    newestTicket_->store(ticket);
    std::weak_ptr<BackendRelay> relay = relay_;
    sink_ = std::make_shared<VideoSink>([relay, ticket] {
        if (auto r = relay.lock()) r->postFrame(ticket);
    });
    // The picture shown goes over to the new stream at its first picture.
    if (!keepPicture || !shownSink_) {
        shownSink_ = sink_;
        emit videoSinkChanged();
    }
    command([ticket, address, sink = sink_, choice](PlaybackController* c) { c->open(ticket, address, sink, choice); });
}

void ChannelPlayback::retireStream() {
    newestTicket_->store(++ticket_);
    command([](PlaybackController* c) { c->stop(); });
}

void ChannelPlayback::onBackendEvent(quint64 ticket, const BackendEvent& e) {
    if (ticket != ticket_) return;  // a stream already left behind
    using T = BackendEvent::Type;
    switch (e.type) {
    case T::NotOurs:
        if (choice_ == Choice::Live && reconnectAddress_.isEmpty()) {
            // Tried here after libVLC found no stream in it: none either way.
            itemFinished(true, libVlcFailure_);
            break;
        }
        // The same address again, from scratch: the route hands it to another backend.
        liveTried_ = true;
        openItem(reconnectAddress_.isEmpty() ? walk_.current().address : reconnectAddress_, Choice::LibVlc,
                 !reconnectAddress_.isEmpty());
        break;
    case T::PlaylistEntry: walk_.addEntry(e.text); break;
    case T::Opening:
        if (state_ != State::Reconnecting) setState(State::Opening);
        break;
    case T::Buffering:
        if (e.value < 100.0f && state_ != State::Playing && state_ != State::Paused)
            setState(State::Buffering, QString::number(int(e.value)));
        break;
    case T::StreamFound:
        if (!streamFound_) {
            // Audio or video: a stream, not a playlist. The walk is over.
            streamFound_ = true;
            giveUpTimer_->stop();
            if (playingReported_) itemPlays();
        }
        // A mute set before the sound output was there is lost with some backends.
        command([](PlaybackController* c) { c->applySound(); });
        break;
    case T::Playing:
        playingReported_ = true;
        if (streamFound_) itemPlays();
        break;
    case T::Paused: setState(State::Paused); break;
    case T::Stalled:
        // The backend fetches the stream again itself, the last picture kept.
        if (state_ == State::Playing) {
            fetchingAgain_ = true;
            setState(State::Reconnecting, e.text);
        }
        break;
    case T::PictureReady:
        if (sink_) emit frameReady();  // painted again at its measured size
        break;
    case T::SoundDevice:
        // The picture plays on without sound; the status says why.
        if (e.text != soundProblem_) {
            soundProblem_ = e.text;
            if (state_ == State::Playing) emit stateChanged(state_, statusText());
        }
        break;
    case T::Ended: itemFinished(false, e.text); break;
    case T::Failed: itemFinished(true, e.text); break;
    case T::Refused:
        // Trying again would only be refused again, at the cost of a connection
        // each time: it stays so until the user asks for the channel again.
        halt();
        setState(State::Error, e.text);
        break;
    }
}

void ChannelPlayback::itemFinished(bool failed, const QString& why) {
    const bool channelItself = walk_.current().depth == 0;
    if (streamFound_) {
        // This stream is where the channel comes back to.
        reconnectAddress_ = reconnectAddress_.isEmpty() ? walk_.current().address : reconnectAddress_;
        reconnectChoice_ = choice_;
    } else if (reconnectAddress_.isEmpty() && !walk_.currentIsPlaylist() && !liveTried_ &&
               PlaybackRoute::WorthTryingLive(walk_.current().address)) {
        // libVLC went by the address's name and found neither a stream nor
        // entries: the live path looks at what the server answers instead.
        liveTried_ = true;
        libVlcFailure_ = why;
        openItem(walk_.current().address, Choice::Live);
        return;
    }
    if (streamFound_ || !reconnectAddress_.isEmpty() || (channelItself && !walk_.currentIsPlaylist())) {
        // A stream that played has dropped, or the channel's own address
        // failed: try it all again in a while.
        giveUpTimer_->stop();
        if (failed)
            setState(State::Error, why.isEmpty() ? tr("the stream could not be opened") : why);
        else
            setState(State::Ended, why);
        scheduleReconnect();
        return;
    }
    // A playlist, whose entries come next, or an entry that did not play.
    if (const std::optional<PlaylistWalk::Item> next = walk_.next(!walk_.currentIsPlaylist()))
        openWalkItem(next->address);
    else
        giveUp(QString());
}

void ChannelPlayback::itemPlays() {
    outageSinceMs_ = -1;
    standingSinceMs_ = -1;  // the watch for a stall starts again from here
    playingSinceMs_ = clock_->nowMs();
    setState(State::Playing);
}

void ChannelPlayback::giveUp(const QString& why) {
    halt();
    QStringList words;
    if (!why.isEmpty()) words << why;
    if (const QString summary = walk_.summary(); !summary.isEmpty()) words << summary;
    setState(State::NoStream, words.join("; "));
}

void ChannelPlayback::onFrame(quint64 ticket) {
    if (ticket != ticket_ || !sink_) return;
    sink_->rearm();
    if (shownSink_ != sink_) {
        shownSink_ = sink_;
        emit videoSinkChanged();
    }
    emit frameReady();
}

void ChannelPlayback::onPolled(int outputMuted, bool seekable, float position, qint64 timeMs) {
    outputMuted_ = outputMuted;
    emit positionChanged(seekable && state_ == State::Playing, position);
    watchForStall(timeMs);
}

// A live stream whose clock stands still has dropped without saying so.
void ChannelPlayback::watchForStall(qint64 timeMs) {
    if (state_ != State::Playing || timeMs != lastTimeMs_) {
        lastTimeMs_ = timeMs;
        standingSinceMs_ = -1;
        return;
    }
    const qint64 now = clock_->nowMs();
    if (standingSinceMs_ < 0) {
        standingSinceMs_ = now;
        return;
    }
    if (now - standingSinceMs_ <= kStallMs) return;
    standingSinceMs_ = -1;
    if (reconnectAddress_.isEmpty()) reconnectAddress_ = walk_.current().address;
    reconnectChoice_ = choice_;
    retireStream();
    setState(State::Ended, tr("the stream stalled"));
    scheduleReconnect();
}

void ChannelPlayback::scheduleReconnect() {
    if (!wantPlaying_ || reconnectTimer_->isActive()) return;
    const qint64 now = clock_->nowMs();
    if (playingSinceMs_ >= 0 && now - playingSinceMs_ > kStablePlayMs) reconnectDelayMs_ = 0;
    playingSinceMs_ = -1;
    if (outageSinceMs_ < 0) outageSinceMs_ = now;
    if (!reconnectDelayMs_)
        reconnectDelayMs_ = kFirstReconnectDelayMs;
    else if (now - outageSinceMs_ < kOutageBeforeBackOffMs)
        reconnectDelayMs_ = kReconnectDelayMs;
    else
        reconnectDelayMs_ = qMin(reconnectDelayMs_ * 2, kMaxReconnectDelayMs);
    const QString why = state_ == State::Error || state_ == State::Ended ? detail_ : QString();
    fetchingAgain_ = false;
    setState(State::Reconnecting, why);
    reconnectTimer_->start(reconnectDelayMs_);
}

void ChannelPlayback::reconnect() {
    if (!wantPlaying_) return;
    if (reconnectAddress_.isEmpty()) {
        startWalk();
        return;
    }
    // Straight back to the stream that played, not through its playlists:
    // the server that went away may serve those too, and their failure
    // would end the channel for good. The last picture stays meanwhile.
    openItem(reconnectAddress_, reconnectChoice_, true);
}

// ---- state and words ------------------------------------------------------------------

void ChannelPlayback::setState(State s, const QString& detail) {
    if (s != State::Reconnecting) fetchingAgain_ = false;
    const bool changed = s != state_ || detail != detail_;
    state_ = s;
    detail_ = detail;
    if (changed) emit stateChanged(s, statusText());
}

bool ChannelPlayback::isRunning() const {
    return state_ == State::Playing || state_ == State::Buffering || state_ == State::Opening;
}

QString ChannelPlayback::statusText() const {
    switch (state_) {
    case State::Idle: return tr("Ready");
    case State::Opening: return tr("Opening...");
    case State::Buffering: return tr("Buffering %1%").arg(detail_);
    case State::Playing: return soundProblem_.isEmpty() ? tr("Playing") : tr("Playing (%1)").arg(soundProblem_);
    case State::Paused: return tr("Paused");
    case State::Stopped: return tr("Stopped");
    case State::Ended: return detail_.isEmpty() ? tr("Stream ended") : tr("Stream ended: %1").arg(detail_);
    case State::Error: return tr("Stream failed: %1").arg(detail_);
    case State::Reconnecting: {
        const QString base =
            fetchingAgain_ ? tr("Reconnecting...") : tr("Reconnecting in %1 s").arg((reconnectDelayMs_ + 999) / 1000);
        return detail_.isEmpty() ? base : base + tr(" (%1)").arg(detail_);
    }
    case State::NoStream: {
        const QString base = tr("This channel's playlist has no stream that plays");
        return detail_.isEmpty() ? base : base + tr(" (%1)").arg(detail_);
    }
    }
    return {};
}
