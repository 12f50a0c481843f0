#pragma once

#include <QString>
#include <QtGlobal>

#include <atomic>

// What a backend reports about the stream it plays. The engine turns these
// into the player's state and words; no backend's own event numbers leave it.
struct BackendEvent {
    enum class Type {
        Opening,      // connecting to the address
        Buffering,    // value: how full, in percent
        StreamFound,  // sound or pictures found: a stream, not a playlist
        Playing,      // the first picture (or sound) is out, or a pause ended
        Paused,
        Ended,          // the stream ended; text: why, where known
        Failed,         // text: why
        Refused,        // not to be played by anyone, nor tried again: text says why
        PlaylistEntry,  // text: one entry's address (the address was a playlist)
        PictureReady,   // the picture's size is known
        NotOurs,        // this backend cannot play the address: another is to open it
        SoundDevice,    // text: what is wrong with the sound device; empty once it plays again
        Stalled,        // nothing comes; the stream is being fetched again (Playing once it comes); text: why
    };
    Type type = Type::Opening;
    float value = 0;
    QString text;
};

// One way of playing an address: libVLC, or our own decoder path for live
// MPEG-TS. The controller makes one per address, on its own thread, and
// drives it only through this. Events go to the engine through the relay the
// backend was made with, tagged with its ticket.
//
// Volume is 0..100 on one scale for every backend: the gain is (volume/100)^3,
// as libVLC and the sound servers map a volume to loudness.
class PlaybackBackend {
public:
    struct Status {
        int outputMuted = -1;  // the sound output's mute: 1 muted, 0 not, -1 no output
        bool seekable = false;
        float position = 0;  // 0..1, when seekable
        qint64 timeMs = 0;   // how far it has played; a live stream whose time stands has stalled
    };

    virtual ~PlaybackBackend() = default;

    // Starts opening and playing the address; returns at once.
    virtual void open(const QString& address) = 0;
    virtual void setPause(bool on) = 0;
    virtual void setAudio(bool mute, int volume) = 0;
    virtual void seek(float) {}
    virtual Status status() = 0;
    // Stops and lets go of the stream. May wait on a slow server or library:
    // the controller calls it on a thread of its own, then deletes the backend
    // there.
    virtual void stop() = 0;
};

// The gain of a volume on the common scale.
inline float VolumeGain(int volume) {
    const float v = float(qBound(0, volume, 100)) / 100.0f;
    return v * v * v;
}

// What the user set for the sound, kept in one place: the player's face
// writes it, the controller reads it for every backend it makes and each
// time it changes. Mute and volume travel as one value, never half old.
class SoundSetting {
public:
    struct Value {
        bool mute = false;
        int volume = 50;  // 0..100
    };
    Value get() const {
        const int v = value_.load();
        return {(v & kMuted) != 0, v & ~kMuted};
    }
    void set(Value v) { value_.store(qBound(0, v.volume, 100) | (v.mute ? kMuted : 0)); }

private:
    static constexpr int kMuted = 1 << 8;
    std::atomic<int> value_{50};
};
