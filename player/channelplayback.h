#pragma once

#include "player/playlistwalk.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <atomic>
#include <memory>

class BackendRelay;
class QThread;
class QTimer;
class PlaybackController;
class VideoSink;
struct BackendEvent;

// Plays a channel: its address, and the playlists it leads to, until a stream
// plays. Keeps the player's state and the words for it, the sound settings,
// the reconnect policy for a stream that drops and the limits of following
// playlists. Runs on the UI thread and never touches a stream: the
// controller does that on its own thread, and what the backends report
// comes back queued.
class ChannelPlayback : public QObject {
    Q_OBJECT

public:
    enum class State { Idle, Opening, Buffering, Playing, Paused, Stopped, Ended, Error, Reconnecting, NoStream };
    Q_ENUM(State)

    explicit ChannelPlayback(QObject* parent = nullptr);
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

    bool isMuted() const { return mute_; }
    void setMuted(bool on);
    int volume() const { return volume_; }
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
    void restart();  // a fresh walk of the playlist, wanted playing
    void halt();     // no more tries: timers stopped, the stream retired
    void startWalk();
    // A fresh ticket and sink for the address; viaLibVlc skips the live path;
    // keepPicture leaves the last picture shown until the new stream has one.
    void openItem(const QString& address, bool viaLibVlc = false, bool keepPicture = false);
    void itemFinished(bool failed, const QString& why);
    void giveUp(const QString& why);
    void retireStream();
    void scheduleReconnect();
    void setState(State s, const QString& detail = QString());
    template <typename F>
    void command(F f);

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
    bool mute_ = false;
    int volume_ = 50;
    int outputMuted_ = -1;
    State state_ = State::Idle;
    QString detail_;
    QString soundProblem_;      // what the backend says is wrong with the sound device
    bool wantPlaying_ = false;  // the user expects a stream: a drop means reconnect
    bool viaLibVlc_ = false;    // the item now open plays on libVLC
    QString reconnectAddress_;  // the stream that played and dropped: where a reconnect goes
    bool reconnectViaLibVlc_ = false;
    QElapsedTimer outageSince_;  // since the stream dropped, until it plays again
    int reconnectDelayMs_ = 0;
    qint64 playingSinceMs_ = 0;
    qint64 lastTimeMs_ = -1;
    std::unique_ptr<QElapsedTimer> stalledFor_;
    QTimer* reconnectTimer_;
    QTimer* giveUpTimer_;
};
