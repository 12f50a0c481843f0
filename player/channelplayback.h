#pragma once

#include "player/playbackclock.h"
#include "player/playbackroute.h"
#include "player/playlistwalk.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <memory>

class BackendRelay;
class PlaybackController;
class PlaybackRoute;
class QThread;
class SoundSetting;
class VideoSink;
struct BackendEvent;

// Plays a channel: its address, and the playlists it leads to, until a stream
// plays. Keeps the player's state and the words for it, the sound settings,
// the reconnect policy for a stream that drops and the limits of following
// playlists. Runs on the UI thread and never touches a stream: the
// controller does that on its own thread, and what the backends report
// comes back queued. Its timers and its sense of time are the clock's.
class ChannelPlayback : public QObject {
    Q_OBJECT

public:
    enum class State { Idle, Opening, Buffering, Playing, Paused, Stopped, Ended, Error, Reconnecting, NoStream };
    Q_ENUM(State)

    // The program's: the real backends, on the system's clock.
    explicit ChannelPlayback(QObject* parent = nullptr);
    // Backends from this route, time from this clock (a test's fakes).
    ChannelPlayback(std::unique_ptr<PlaybackRoute> route, std::shared_ptr<PlaybackClock> clock,
                    QObject* parent = nullptr);
    ~ChannelPlayback() override;

    // Starts the controller's thread and the media library on it, which
    // takes a while (but not of this thread's time). Called again, does
    // nothing; open() calls it itself.
    void startEngine();

    // Starts the channel at this address. Returns at once; throws when it is
    // no address of a network stream.
    void open(const QString& address);
    void play();  // resumes a pause, or opens the last address again
    void pause();
    void stop();   // stops and gives up reconnecting
    void close();  // stops and lets go of the picture
    void seek(float position);
    // Whether live channels left stay in for a while (see the controller).
    void setHolding(bool on);
    // The pointer rests on a channel (its address) or has moved on from it:
    // its stream comes in, so that a click on it shows a picture at once.
    void restOn(const QString& channel, bool resting);

    bool isMuted() const;
    void setMuted(bool on);
    int volume() const;
    void setVolume(int value);
    // The audio output's own mute state as last seen: 1 muted, 0 not, -1 no output.
    int outputMuted() const { return outputMuted_; }

    State state() const { return state_; }
    bool isRunning() const;
    QString statusText() const;
    // The picture of the stream being played; empty between streams.
    std::shared_ptr<const VideoSink> videoSink() const;

signals:
    void stateChanged(ChannelPlayback::State state, const QString& statusText);
    void positionChanged(bool seekable, float position);
    void videoSinkChanged();
    void frameReady();

private:
    void onBackendEvent(quint64 ticket, const BackendEvent& event);
    void onFrame(quint64 ticket);
    void onPolled(int outputMuted, bool seekable, float position, qint64 timeMs);
    void watchForStall(qint64 timeMs);
    void reconnect();
    void restart();  // a fresh walk of the playlist, wanted playing
    void halt();     // no more tries: timers stopped, the stream retired
    void startWalk();
    using Choice = PlaybackRoute::Choice;
    // A fresh ticket and sink for the address; `choice`: the backend settled
    // on, if any; keepPicture leaves the last picture shown until the new
    // stream has one.
    void openItem(const QString& address, Choice choice = Choice::ByAddress, bool keepPicture = false);
    // The walk's next item, or the channel's address again.
    void openWalkItem(const QString& address);
    void itemPlays();  // the stream found plays: the outage is over
    void itemFinished(bool failed, const QString& why);
    void giveUp(const QString& why);
    void retireStream();
    void scheduleReconnect();
    void setState(State s, const QString& detail = QString());
    template <typename F>
    void command(F f);

    const std::shared_ptr<PlaybackClock> clock_;
    const std::shared_ptr<SoundSetting> sound_;  // the only copy: the controller reads it
    QThread* thread_;
    PlaybackController* controller_;
    bool engineStarted_ = false;
    std::shared_ptr<BackendRelay> relay_;
    std::shared_ptr<std::atomic<quint64>> newestTicket_;
    quint64 ticket_ = 0;                    // of the stream now open; events of others are stale
    std::shared_ptr<VideoSink> sink_;       // of the stream now open
    std::shared_ptr<VideoSink> shownSink_;  // the one painted: the last stream's, until the new one has a picture

    QString url_;
    PlaylistWalk walk_;
    bool streamFound_ = false;  // the item now open has audio or video
    bool playingReported_ = false;
    int outputMuted_ = -1;
    State state_ = State::Idle;
    QString detail_;
    QString soundProblem_;               // what the backend says is wrong with the sound device
    bool wantPlaying_ = false;           // the user expects a stream: a drop means reconnect
    Choice choice_ = Choice::ByAddress;  // how the item now open was routed
    bool liveTried_ = false;             // the live path has had the walk's item now open
    QString libVlcFailure_;              // why libVLC found no stream in it, said if the live path finds none either
    QString reconnectAddress_;           // the stream that played and dropped: where a reconnect goes
    Choice reconnectChoice_ = Choice::ByAddress;
    // On the clock; -1 where not running.
    qint64 outageSinceMs_ = -1;  // since the stream dropped, until it plays again
    qint64 playingSinceMs_ = -1;
    qint64 standingSinceMs_ = -1;  // since the play time of a playing stream last moved
    int reconnectDelayMs_ = 0;
    bool fetchingAgain_ = false;  // reconnecting within the stream, by its backend: no timer of ours
    qint64 lastTimeMs_ = -1;
    std::unique_ptr<PlaybackClock::Timer> reconnectTimer_;
    std::unique_ptr<PlaybackClock::Timer> giveUpTimer_;
    std::unique_ptr<PlaybackClock::Timer> pollTimer_;  // asks the controller how the stream plays
};
