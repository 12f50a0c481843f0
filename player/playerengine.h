#pragma once

#include <QObject>
#include <QString>

#include <cstdarg>
#include <memory>
#include <mutex>

#include "player/vlcref.h"

class QTimer;
class VideoSink;

// Plays one stream address or playlist at a time through libVLC and keeps
// the player's state: what it is doing, the words for it, the sound settings
// and the reconnect policy for live streams that drop.
class PlayerEngine : public QObject {
    Q_OBJECT

public:
    enum class State { Idle, Opening, Buffering, Playing, Paused, Stopped, Ended, Error, Reconnecting };
    Q_ENUM(State)

    explicit PlayerEngine(QObject* parent = nullptr);
    ~PlayerEngine() override;

    bool isAvailable() const { return listPlayer_ != nullptr; }

    // Starts the address from its first item. Returns at once.
    void open(const QString& address);
    void play();   // resumes a pause, or opens the last address again
    void pause();
    void stop();   // stops and gives up reconnecting
    void close();  // stops and releases the media
    void seek(float position);

    bool isMuted() const { return mute_; }
    void setMuted(bool on);
    int volume() const { return volume_; }
    void setVolume(int value);
    // The audio output's own mute state: 1 muted, 0 not, -1 no output yet.
    int outputMuted() const;

    State state() const { return state_; }
    bool isRunning() const;
    QString statusText() const;
    VideoSink* videoSink() const { return sink_; }

signals:
    void stateChanged(PlayerEngine::State state, const QString& statusText);
    void positionChanged(bool seekable, float position);

private:
    static void onVlcEvent(const libvlc_event_t* event, void* opaque);
    static void onVlcLog(void* data, int level, const libvlc_log_t* ctx, const char* fmt, va_list args);

    void handleEvent(int type, float value);
    void setState(State s, const QString& detail = QString());
    QString lastError() const;
    void startPlayback();
    void scheduleReconnect();
    void applyAudioSettings();
    void reportPosition();

    vlc::Instance vlc_;
    vlc::MediaPlayer mp_;
    vlc::ListPlayer listPlayer_;
    VideoSink* sink_;

    QString url_;
    bool mute_ = false;
    int volume_ = 50;
    State state_ = State::Idle;
    QString detail_;
    bool wantPlaying_ = false;  // the user expects a stream: a drop means reconnect
    int reconnectDelayMs_ = 0;
    qint64 playingSinceMs_ = 0;
    QTimer* reconnectTimer_;
    QTimer* pollTimer_;

    mutable std::mutex logMutex_;
    QString lastError_;
};
