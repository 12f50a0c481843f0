#pragma once

#include "player/playbackbackend.h"

#include <QString>

#include <cstdarg>
#include <memory>
#include <mutex>

class BackendRelay;
class QObject;
class VideoSink;
struct libvlc_instance_t;
struct vlc_log_t;

// The libVLC library, started once per controller, and the last error it
// logged (libVLC tells why a stream failed only in its log). Held by every
// libVLC backend, so it lives until the last of their players is released.
class LibVlc {
public:
    // Null when libVLC could not start.
    static std::shared_ptr<LibVlc> Start();
    ~LibVlc();
    LibVlc(const LibVlc&) = delete;
    LibVlc& operator=(const LibVlc&) = delete;

    libvlc_instance_t* instance() const { return instance_; }
    QString takeLastError();

private:
    LibVlc() = default;
    static void onLog(void* data, int level, const vlc_log_t* ctx, const char* fmt, va_list args);

    libvlc_instance_t* instance_ = nullptr;
    std::mutex mutex_;
    QString lastError_;
};

// Plays one address on a libVLC media player of its own. A playlist's
// entries are only reported (PlaylistEntry), never opened here: the engine
// walks them.
class VlcBackend : public PlaybackBackend {
public:
    VlcBackend(std::shared_ptr<LibVlc> vlc, quint64 ticket, std::shared_ptr<VideoSink> sink,
               std::shared_ptr<BackendRelay> relay);
    ~VlcBackend() override;
    VlcBackend(const VlcBackend&) = delete;
    VlcBackend& operator=(const VlcBackend&) = delete;

    void open(const QString& address) override;
    void setPause(bool on) override;
    void setAudio(bool mute, int volume) override;
    void seek(float position) override;
    Status status() override;
    void stop() override;

    struct Player;

private:
    void applyAudio();

    const std::shared_ptr<Player> p_;
    QObject* context_;  // lives on the thread that made this: the picture is measured there
    bool mute_ = false;
    int volume_ = 50;
};
