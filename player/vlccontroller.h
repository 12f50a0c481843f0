#pragma once

#include "player/vlcref.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <cstdarg>
#include <memory>

class EngineRelay;
class QTimer;
class VideoSink;

// The only place that calls libVLC, and the one that starts our own player
// for live MPEG-TS (LiveTsPlayer), which it fences in the same way. It lives on a thread of its own, so that
// no call that may wait (opening, stopping, the audio output) ever holds the
// window. Each address opened gets a fresh media player; the one it replaces
// is stopped and released on a short-lived thread of its own, so a stream
// that will not stop never delays the next one. libVLC's events go to the
// engine through the relay, tagged with the ticket of their stream.
class VlcController : public QObject {
    Q_OBJECT

public:
    VlcController(std::shared_ptr<EngineRelay> relay, std::shared_ptr<std::atomic<quint64>> newestTicket);
    ~VlcController() override;

    // These run on the controller's thread.
    void start();
    // A live MPEG-TS channel plays on our own decoder path unless
    // viaLibVlc; everything else on libVLC.
    void open(quint64 ticket, const QString& address, const std::shared_ptr<VideoSink>& sink, bool viaLibVlc);
    void stop();
    void setPause(bool on);
    void setAudio(bool mute, int volume);
    void seek(float position);
    // Tells the stream's sink how much of each frame is picture, once its
    // video output exists.
    void measurePicture();
    // Lets go of everything, waits up to waitMs for the players being
    // released, then ends the thread.
    void shutdown(int waitMs);

signals:
    void started(bool ok);
    // Every half second while a stream is open: the audio output's mute
    // (-1: no output yet), whether it seeks, where it is, its play time.
    void polled(int outputMuted, bool seekable, float position, qint64 timeMs);

private:
    struct Stream;
    struct Reaper;
    static void onEvent(const libvlc_event_t* event, void* opaque);
    static void onLog(void* data, int level, const libvlc_log_t* ctx, const char* fmt, va_list args);
    void retireCurrent();
    void applyAudio();
    void poll();

    const std::shared_ptr<EngineRelay> relay_;
    const std::shared_ptr<std::atomic<quint64>> newestTicket_;
    const std::shared_ptr<Reaper> reaper_;
    vlc::Instance vlc_;
    std::unique_ptr<Stream> current_;
    QTimer* pollTimer_ = nullptr;
    bool mute_ = false;
    int volume_ = 50;
};
