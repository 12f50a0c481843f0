/*
 * Drives playback from the GUI thread while a VlcController, living on its own thread, talks to
 * libVLC. Each request reaches the controller as a queued functor through command. Events and
 * frame notices come back through EngineRelay, tagged with a ticket. Both openItem and
 * retireStream bump ticket_ and publish it in newestTicket_, so anything tagged with an older
 * ticket is dropped. A PlaylistWalk chooses each address to open. A give-up timer bounds the
 * search for a stream, and a doubling reconnect timer restarts the channel after a playing stream
 * drops, fails or stalls.
 */
#include "player/playerengine.h"

#include "base/exception.h"
#include "player/enginerelay.h"
#include "player/videosink.h"
#include "player/vlccontroller.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <vlc/vlc.h>

namespace {

// The reconnect delay starts at 1 s and doubles per attempt up to the cap: 1, 2, 4, 8, 16, then 30
// s.
constexpr int kFirstReconnectDelayMs = 1000;
constexpr int kMaxReconnectDelayMs = 30000;
constexpr qint64 kStablePlayMs = 10000;  // playing this long resets the reconnect delay
constexpr int kGiveUpMs = 15000;         // a channel that plays nothing by then never will
constexpr qint64 kStallMs = 10000;       // a playing stream whose clock stands this long has dropped
constexpr int kShutdownMs = 1200;        // closing waits no longer for libVLC to let go

}  // namespace

PlayerEngine::PlayerEngine(QObject* parent)
    : QObject(parent),
      thread_(new QThread),
      newestTicket_(std::make_shared<std::atomic<quint64>>(0)),
      reconnectTimer_(new QTimer(this)),
      giveUpTimer_(new QTimer(this)) {
    // The relay carries stream events and frame notices back into this object along with their
    // ticket. It is detached first thing in the destructor.
    relay_ = std::make_shared<EngineRelay>(
        this, [this](quint64 ticket, const StreamEvent& e) { onStreamEvent(ticket, e); },
        [this](quint64 ticket) { onFrame(ticket); });
    thread_->setObjectName("libVLC control");
    // The controller has no parent, so it can be moved to the thread. The destructor deletes it
    // explicitly.
    controller_ = new VlcController(relay_, newestTicket_);
    controller_->moveToThread(thread_);
    connect(controller_, &VlcController::started, this, [this](bool ok) {
        if (!ok) setState(State::Error, tr("the media engine (libVLC) could not start"));
    });
    connect(controller_, &VlcController::polled, this, &PlayerEngine::onPolled);
    // The thread is running before the first command is queued. The result of start comes back
    // through started, and only a failure changes the state.
    thread_->start();
    command([](VlcController* c) { c->start(); });

    reconnectTimer_->setSingleShot(true);
    connect(reconnectTimer_, &QTimer::timeout, this, [this] {
        // The walk is restarted only if playing is still wanted; halt clears wantPlaying_ and
        // stops this timer too.
        if (wantPlaying_) startWalk();
    });
    giveUpTimer_->setSingleShot(true);
    giveUpTimer_->setInterval(kGiveUpMs);
    connect(giveUpTimer_, &QTimer::timeout, this,
            [this] { giveUp(tr("nothing played within %1 s").arg(kGiveUpMs / 1000)); });
}

PlayerEngine::~PlayerEngine() {
    relay_->detach();
    command([](VlcController* c) { c->shutdown(kShutdownMs); });
    // Waits the shutdown budget plus 500 ms. The controller and the thread are deleted only if the
    // thread has finished in that time.
    if (thread_->wait(kShutdownMs + 500)) {
        delete controller_;
        delete thread_;
    }
    // Otherwise libVLC is stuck in a call: leave the thread and what it holds to
    // the end of the process rather than wait for it.
}

template <typename F>
void PlayerEngine::command(F f) {
    // Queued to the controller's thread, so commands run there in the order issued and never block
    // the caller.
    QMetaObject::invokeMethod(
        controller_, [c = controller_, f = std::move(f)] { f(c); }, Qt::QueuedConnection);
}

// ---- what the program asks ---------------------------------------------------------

void PlayerEngine::open(const QString& address) {
    // Anything but a valid network stream address throws before url_ is touched, so the last good
    // address stays in place.
    const QUrl url(address);
    if (!url.isValid() || !PlaylistWalk::IsNetworkStream(address))
        throw Exception("Invalid media address: " + address.toStdString());
    url_ = address;
    restart();
}

void PlayerEngine::play() {
    // A paused stream resumes in place. In any other state the channel reopens from the start of
    // its walk, and with no address yet nothing happens.
    if (state_ == State::Paused) {
        command([](VlcController* c) { c->setPause(false); });
        return;
    }
    if (url_.isEmpty()) return;
    restart();
}

void PlayerEngine::restart() {
    wantPlaying_ = true;
    // Playing started by the user resets the backoff, so the first reconnect after it waits 1 s
    // again.
    reconnectDelayMs_ = 0;
    reconnectTimer_->stop();
    startWalk();
}

// Unlike stop, halt leaves the state alone, so giveUp can set NoStream instead of Stopped.
void PlayerEngine::halt() {
    wantPlaying_ = false;
    reconnectTimer_->stop();
    giveUpTimer_->stop();
    retireStream();
}

void PlayerEngine::pause() {
    command([](VlcController* c) { c->setPause(true); });
}

void PlayerEngine::stop() {
    halt();
    setState(State::Stopped);
}

void PlayerEngine::close() {
    stop();
    // After this, videoSink returns null and videoSinkChanged tells listeners so.
    sink_.reset();
    emit videoSinkChanged();
}

void PlayerEngine::seek(float position) {
    command([position](VlcController* c) { c->seek(position); });
}

void PlayerEngine::setMuted(bool on) {
    mute_ = on;
    // Mute and volume always travel together, taken from the stored pair, so the controller always
    // gets the whole audio setting.
    command([on, volume = volume_](VlcController* c) { c->setAudio(on, volume); });
}

void PlayerEngine::setVolume(int value) {
    // Values outside 0..100 are clamped, so 130 is stored and sent as 100.
    volume_ = qBound(0, value, 100);
    command([mute = mute_, volume = volume_](VlcController* c) { c->setAudio(mute, volume); });
}

std::shared_ptr<const VideoSink> PlayerEngine::videoSink() const { return sink_; }

// ---- following the channel's playlists -------------------------------------------------

void PlayerEngine::startWalk() {
    walk_.start(url_);
    // The give-up timer runs across the whole walk, not per item. It stops once the first
    // elementary stream appears.
    giveUpTimer_->start();
    setState(State::Opening);
    openItem(url_);
}

void PlayerEngine::openItem(const QString& address) {
    // Discards any error text still waiting in the relay, so an end or error of this item reports
    // only its own.
    relay_->takeLastError();
    streamFound_ = false;
    playingReported_ = false;
    lastTimeMs_ = -1;
    stalledFor_.reset();
    // A new ticket for each item, also published to newestTicket_, which the controller holds.
    const quint64 ticket = ++ticket_;
    newestTicket_->store(ticket);
    std::weak_ptr<EngineRelay> relay = relay_;
    // A fresh sink for each item. Its frame callback carries this item's ticket through a weak
    // relay pointer, so once the relay is gone a frame posts nothing.
    sink_ = std::make_shared<VideoSink>([relay, ticket] {
        if (auto r = relay.lock()) r->postFrame(ticket);
    });
    emit videoSinkChanged();
    command([ticket, address, sink = sink_](VlcController* c) { c->open(ticket, address, sink, false); });
}

void PlayerEngine::retireStream() {
    // Bumping the ticket with no new item makes every later event of the stopped stream fail the
    // ticket check.
    newestTicket_->store(++ticket_);
    command([](VlcController* c) { c->stop(); });
}

void PlayerEngine::onStreamEvent(quint64 ticket, const StreamEvent& e) {
    if (ticket != ticket_) return;  // a stream already left behind
    switch (e.type) {
    case StreamEvent::kNotOurs:
        // Reopens the same item with the same ticket and sink, so events from the second attempt
        // still pass the ticket check.
        command([ticket, address = walk_.current().address, sink = sink_](VlcController* c) {
            c->open(ticket, address, sink, true);
        });
        break;
    // libVLC found an entry in a playlist; the walk records it as a child of the current item.
    case libvlc_MediaSubItemAdded: walk_.addEntry(e.text); break;
    case libvlc_MediaPlayerOpening:
        if (state_ != State::Reconnecting) setState(State::Opening);
        break;
    case libvlc_MediaPlayerBuffering:
        // Buffering percentages never replace Playing or Paused, and 100 is not shown.
        if (e.value < 100.0f && state_ != State::Playing && state_ != State::Paused)
            setState(State::Buffering, QString::number(int(e.value)));
        break;
    case libvlc_MediaPlayerESAdded:
        // Playing and the first elementary stream can arrive in either order; whichever comes
        // second sets Playing.
        if (!streamFound_) {
            // Audio or video: a stream, not a playlist. The walk is over.
            streamFound_ = true;
            giveUpTimer_->stop();
            if (playingReported_) {
                playingSinceMs_ = QDateTime::currentMSecsSinceEpoch();
                setState(State::Playing);
            }
        }
        // The audio settings are sent again for each elementary stream added.
        command([mute = mute_, volume = volume_](VlcController* c) { c->setAudio(mute, volume); });
        break;
    case libvlc_MediaPlayerPlaying:
        playingReported_ = true;
        if (streamFound_) {
            playingSinceMs_ = QDateTime::currentMSecsSinceEpoch();
            setState(State::Playing);
        }
        break;
    case libvlc_MediaPlayerPaused: setState(State::Paused); break;
    case libvlc_MediaPlayerVout: command([](VlcController* c) { c->measurePicture(); }); break;
    // An end and an error take the same path; only the failed flag and the default wording differ.
    case libvlc_MediaPlayerEndReached: itemFinished(false, relay_->takeLastError()); break;
    case libvlc_MediaPlayerEncounteredError: itemFinished(true, relay_->takeLastError()); break;
    default: break;
    }
}

void PlayerEngine::itemFinished(bool failed, const QString& why) {
    const bool channelItself = walk_.current().depth == 0;
    // A reconnect follows when a stream had played, or when the channel's own address ended
    // without naming entries. In every other case the walk continues.
    if (streamFound_ || (channelItself && !walk_.currentIsPlaylist())) {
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
        openItem(next->address);
    else
        giveUp(QString());
}

void PlayerEngine::giveUp(const QString& why) {
    // halt comes first so that no timer reopens anything. The text then joins the reason with the
    // walk's summary, for example "nothing played within 15 s; 3 entries did not play".
    halt();
    QStringList words;
    if (!why.isEmpty()) words << why;
    if (const QString summary = walk_.summary(); !summary.isEmpty()) words << summary;
    setState(State::NoStream, words.join("; "));
}

void PlayerEngine::onFrame(quint64 ticket) {
    // Frame notices from an older ticket, or arriving after close, are ignored.
    if (ticket != ticket_ || !sink_) return;
    sink_->rearm();
    emit frameReady();
}

void PlayerEngine::onPolled(int outputMuted, bool seekable, float position, qint64 timeMs) {
    outputMuted_ = outputMuted;
    // Seekability is reported only while Playing, so in other states the position slider is
    // disabled.
    emit positionChanged(seekable && state_ == State::Playing, position);
    // A live stream whose clock stands still has dropped without saying so.
    if (state_ != State::Playing || timeMs != lastTimeMs_) {
        lastTimeMs_ = timeMs;
        stalledFor_.reset();
        return;
    }
    // The first poll with an unchanged time starts the stall clock. The first later poll past 10 s
    // retires the stream and schedules a reconnect. Any change of time, or leaving Playing, resets
    // the clock.
    if (!stalledFor_) {
        stalledFor_ = std::make_unique<QElapsedTimer>();
        stalledFor_->start();
    } else if (stalledFor_->elapsed() > kStallMs) {
        stalledFor_.reset();
        retireStream();
        setState(State::Ended, tr("the stream stalled"));
        scheduleReconnect();
    }
}

void PlayerEngine::scheduleReconnect() {
    // Only one reconnect is pending at a time, and there is none after stop or halt.
    if (!wantPlaying_ || reconnectTimer_->isActive()) return;
    // A stream that played more than 10 s resets the backoff, so a channel that rarely drops waits
    // 1 s and not the grown delay. Clearing playingSinceMs_ counts each play only once.
    if (playingSinceMs_ && QDateTime::currentMSecsSinceEpoch() - playingSinceMs_ > kStablePlayMs) reconnectDelayMs_ = 0;
    playingSinceMs_ = 0;
    reconnectDelayMs_ = reconnectDelayMs_ ? qMin(reconnectDelayMs_ * 2, kMaxReconnectDelayMs) : kFirstReconnectDelayMs;
    // The Error or Ended detail is kept as the reason shown beside the countdown.
    const QString why = state_ == State::Error || state_ == State::Ended ? detail_ : QString();
    setState(State::Reconnecting, why);
    reconnectTimer_->start(reconnectDelayMs_);
}

// ---- state and words ------------------------------------------------------------------

void PlayerEngine::setState(State s, const QString& detail) {
    // stateChanged fires on a change of state or detail, so each new buffering percentage is
    // emitted.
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
        // The delay is rounded up to whole seconds: 1500 ms shows as 2 s.
        const QString base = tr("Reconnecting in %1 s").arg((reconnectDelayMs_ + 999) / 1000);
        return detail_.isEmpty() ? base : base + tr(" (%1)").arg(detail_);
    }
    case State::NoStream: {
        const QString base = tr("This channel's playlist has no stream that plays");
        return detail_.isEmpty() ? base : base + tr(" (%1)").arg(detail_);
    }
    }
    // Reached only for a value outside the enum.
    return {};
}
