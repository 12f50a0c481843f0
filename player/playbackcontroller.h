#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <memory>

class BackendRelay;
class HeldChannels;
class LibVlc;
class PlaybackBackend;
class QTimer;
class VideoSink;

// Drives the backend that plays the current address, on a thread of its own,
// so that no call that may wait (opening, stopping, the sound output) ever
// holds the window. Each address opened gets a fresh backend: our own
// decoder path for live MPEG-TS, libVLC for everything else. The one it
// replaces is stopped and deleted on a short-lived thread of its own, so a
// stream that will not stop never delays the next one. The thread is fenced
// in (which files it may open) before any backend starts a thread.
class PlaybackController : public QObject {
    Q_OBJECT

public:
    PlaybackController(std::shared_ptr<BackendRelay> relay, std::shared_ptr<std::atomic<quint64>> newestTicket);
    ~PlaybackController() override;

    // These run on the controller's thread.
    // Fences the thread and starts libVLC; once only.
    void start();
    // The live path plays an address it suits unless viaLibVlc; libVLC plays
    // everything else.
    void open(quint64 ticket, const QString& address, const std::shared_ptr<VideoSink>& sink, bool viaLibVlc);
    void stop();
    void setPause(bool on);
    void setAudio(bool mute, int volume);
    void seek(float position);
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
    // Every half second while a stream is open: the sound output's mute
    // (-1: no output yet), whether it seeks, where it is, its play time.
    void polled(int outputMuted, bool seekable, float position, qint64 timeMs);

private:
    struct Reaper;
    void retireCurrent();
    void poll();

    const std::shared_ptr<BackendRelay> relay_;
    const std::shared_ptr<std::atomic<quint64>> newestTicket_;
    const std::shared_ptr<Reaper> reaper_;
    bool started_ = false;
    std::shared_ptr<LibVlc> vlc_;
    std::unique_ptr<PlaybackBackend> current_;
    QString currentAddress_;  // what current_ plays, where it is the live path
    const std::unique_ptr<HeldChannels> held_;
    QTimer* pollTimer_ = nullptr;
    bool mute_ = false;
    int volume_ = 50;
};
