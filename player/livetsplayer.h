#pragma once

#include <QString>

#include <memory>
#include <thread>

class EngineRelay;
class VideoSink;

// Our own player for live MPEG-TS with H.264 or HEVC over HTTP, the form TV
// channels come in; libVLC plays everything else. It exists for the channel
// change: the keyframe a viewer joins at is shown the moment it is decoded,
// the clock starts with the next picture as it arrives, and nothing is held
// back for a cache. When the stream turns out to be something else, it says
// so (StreamEvent::kNotOurs) before anything is shown, and the engine hands
// the address to libVLC.
//
// Reading and decoding run on one thread, showing pictures and feeding the
// sound card on another; both only ever wait on the network or on each
// other, never on the caller. It reports through the relay as libVLC's
// players do, with the same event types.
class LiveTsPlayer {
public:
    // Worth trying here: an http(s) address not named as another kind of file.
    static bool Suits(const QString& address);

    LiveTsPlayer(quint64 ticket, const QString& address, std::shared_ptr<VideoSink> sink,
                 std::shared_ptr<EngineRelay> relay);
    // Stops reading (an open connection is given up within a fraction of a
    // second) and waits for both threads.
    ~LiveTsPlayer();
    LiveTsPlayer(const LiveTsPlayer&) = delete;
    LiveTsPlayer& operator=(const LiveTsPlayer&) = delete;

    void setPause(bool on);
    void setAudio(bool mute, int volume);
    int outputMuted() const;  // 1 muted, 0 not, -1 no sound output
    qint64 timeMs() const;    // how far the stream has played

    struct Shared;

private:
    std::shared_ptr<Shared> s_;
    std::thread reader_;
    std::thread presenter_;
};
