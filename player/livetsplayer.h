#pragma once

#include "player/playbackbackend.h"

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
// so (NotOurs) before anything is shown, and the engine hands the address to
// libVLC.
//
// Reading and decoding run on one thread, showing pictures and feeding the
// sound card on another; both only ever wait on the network or on each
// other, never on the caller.
class LiveTsPlayer : public PlaybackBackend {
public:
    // Worth trying here: an http(s) address not named as another kind of file.
    static bool Suits(const QString& address);

    LiveTsPlayer(quint64 ticket, std::shared_ptr<VideoSink> sink, std::shared_ptr<EngineRelay> relay);
    ~LiveTsPlayer() override;
    LiveTsPlayer(const LiveTsPlayer&) = delete;
    LiveTsPlayer& operator=(const LiveTsPlayer&) = delete;

    void open(const QString& address) override;
    void setPause(bool on) override;
    void setAudio(bool mute, int volume) override;
    Status status() override;
    // Stops reading (an open connection is given up within a fraction of a
    // second) and waits for both threads.
    void stop() override;

    struct Shared;

private:
    std::shared_ptr<Shared> s_;
    std::thread reader_;
    std::thread presenter_;
};
