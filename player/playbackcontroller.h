#pragma once

#include "player/playbackroute.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <memory>

class BackendRelay;
class HeldChannels;
class PlaybackBackend;
class SoundSetting;
class VideoSink;

// Drives the backend that plays the current address, on a thread of its own,
// so that no call that may wait (opening, stopping, the sound output) ever
// holds the window. Each address opened gets a fresh backend, of whichever
// kind the route picks. The one it replaces is stopped and deleted on a
// short-lived thread of its own, so a stream that will not stop never delays
// the next one.
class PlaybackController : public QObject {
    Q_OBJECT

public:
    PlaybackController(std::unique_ptr<PlaybackRoute> route, std::shared_ptr<BackendRelay> relay,
                       std::shared_ptr<std::atomic<quint64>> newestTicket, std::shared_ptr<const SoundSetting> sound);
    ~PlaybackController() override;

    // These run on the controller's thread.
    // Readies the route's backends; once only.
    void start();
    // `choice`: the backend the engine has settled on, if any.
    void open(quint64 ticket, const QString& address, const std::shared_ptr<VideoSink>& sink,
              PlaybackRoute::Choice choice);
    void stop();
    void setPause(bool on);
    // The sound setting changed, or the stream's sound output has just come up.
    void applySound();
    void seek(float position);
    // Ends the held channels whose time is up, and reports how the stream plays (polled).
    void poll();
    // Whether channels may be held in (not while the window is hidden or
    // minimised); off ends every held read.
    void setHolding(bool on);
    // The pointer rests on a channel (its address), or has moved on from it.
    void rest(const QString& channel, bool resting);
    // Lets go of everything, waits up to waitMs for the backends being
    // retired, then ends the thread.
    void shutdown(int waitMs);

signals:
    void started(bool ok);
    // Answers a poll while a stream is open: the sound output's mute
    // (-1: no output yet), whether it seeks, where it is, its play time.
    void polled(int outputMuted, bool seekable, float position, qint64 timeMs);

private:
    struct Reaper;
    void retireCurrent();

    std::unique_ptr<PlaybackRoute> route_;  // gone once shut down
    const std::shared_ptr<BackendRelay> relay_;
    const std::shared_ptr<std::atomic<quint64>> newestTicket_;
    const std::shared_ptr<const SoundSetting> sound_;
    const std::shared_ptr<Reaper> reaper_;
    bool started_ = false;
    std::unique_ptr<PlaybackBackend> current_;
    QString holdable_;  // what current_ plays, where it may stay coming in once left
    const std::unique_ptr<HeldChannels> held_;
};
