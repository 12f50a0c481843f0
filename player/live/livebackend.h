#pragma once

#include "player/playbackbackend.h"

#include <memory>
#include <thread>

class BackendRelay;
class HeldRead;
class PictureSink;
struct LiveStream;

// Our own player for live MPEG-TS over HTTP, the form TV channels come in;
// libVLC plays everything else. It exists for the channel change: the
// keyframe a viewer joins at is shown the moment it is decoded, and the
// clock starts with the next picture as it arrives. When the stream turns
// out to be something it cannot play, it says so (NotOurs) and the engine
// hands the address to libVLC.
//
// Five threads, one job each, meeting only at queues: the reader
// (LiveReader: connection, demuxer, programme) fills a packet queue for
// pictures and one for sound; the picture decoder (LiveDecoder) fills the
// frame queue; the sound decoder (SoundDecoder) fills the sound output's
// own buffer; the presenter (LivePresenter) shows frames by the clock; the
// sound output (AudioOutput) plays, and its card paces the clock
// (MediaClock) once it plays. None of them ever waits on the caller, and
// the caller never waits on a server.
class LiveBackend : public PlaybackBackend {
public:
    // `held`, where not null, is a held read of the address (the live path's
    // own): its connection, or its playlist and newest segment, taken over,
    // and what it holds plays at once.
    LiveBackend(quint64 ticket, std::shared_ptr<PictureSink> sink, std::shared_ptr<BackendRelay> relay,
                std::shared_ptr<HeldRead> held = nullptr);
    ~LiveBackend() override;
    LiveBackend(const LiveBackend&) = delete;
    LiveBackend& operator=(const LiveBackend&) = delete;

    void open(const QString& address) override;
    void setPause(bool on) override;
    void setAudio(bool mute, int volume) override;
    Status status() override;
    // Gives up reading (an open connection within a fraction of a second)
    // and waits for the threads; a sound device open still under way is left
    // to finish by itself.
    void stop() override;

private:
    std::shared_ptr<LiveStream> s_;
    std::thread reader_, soundDecoder_, decoder_, presenter_;
    bool mute_ = false;
    int volume_ = 50;
};
