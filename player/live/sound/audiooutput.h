#pragma once

#include "player/live/inheritingmutex.h"
#include "player/live/sound/soundformat.h"
#include "player/live/sound/tempostretch.h"

#include <QString>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class AlsaOutput;
class MediaClock;
struct SwrContext;

// The sound of our own player on its way to the card: decoded sound, 16-bit
// stereo at 48 kHz stamped with stream times, waits here and a thread of its
// own plays it. Once it plays, the card paces the stream: the clock follows
// what is heard. The clock's speed is put into the sound by resampling in
// small steps, never by cutting it; a catch-up of more than a couple of per
// cent plays the sound faster at its own pitch instead.
//
// The device is opened on a thread of its own with a time limit, so a sound
// server or device that never answers holds up neither the pictures nor the
// next channel. Without a device (none, a failed open, one lost while
// playing) the pictures go on by the clock alone and the device is tried
// again every few seconds; the trouble is reported, and reported gone once
// sound plays again.
class AudioOutput {
public:
    static constexpr int kRate = SoundFormat::kRate;
    static constexpr int kChannels = SoundFormat::kChannels;
    static constexpr double kRetrySeconds = 3;   // between tries to open the device
    static constexpr double kOpenTimeLimit = 2;  // an open that takes longer counts as failed
    static constexpr double kMaxQueued = 4;      // seconds of sound held, at most
    // Faster than this, the sound keeps its pitch: resampled, a catch-up of
    // 8 % would be heard more than a semitone high.
    static constexpr double kTempoAbove = 1.02;

    // `trouble` gets a sentence when the sound cannot be played, an empty one when it plays again.
    using Report = std::function<void(const QString& trouble)>;
    AudioOutput(std::shared_ptr<MediaClock> clock, Report trouble);
    // Ends the thread at once; an open still under way is left to finish by itself.
    ~AudioOutput();
    AudioOutput(const AudioOutput&) = delete;
    AudioOutput& operator=(const AudioOutput&) = delete;

    // Sound from the decoder: `frames` interleaved stereo frames starting at stream time pts.
    void push(double pts, const int16_t* samples, long frames);
    // Forgets what is queued (a new timeline).
    void clear();
    // Keeps only the newest `seconds` while the clock has not started.
    void trim(double seconds);
    // The stream time just after the newest sound queued; NaN when none.
    double queuedUntil() const;
    void setGain(float gain) { gain_ = gain; }
    void setPaused(bool on);
    // 1 while sound goes to a device, 0 while it does not (yet), for the mute shown.
    bool hasDevice() const { return hasDevice_; }

private:
    struct Chunk {
        double pts = 0;
        std::vector<int16_t> samples;
        size_t offset = 0;  // frames already taken
        size_t frames() const { return samples.size() / kChannels - offset; }
    };
    struct Device;
    void run();
    bool ensureDevice(std::unique_lock<InheritingMutex>& lock);
    void play(std::unique_lock<InheritingMutex>& lock);
    bool lineUp(std::unique_lock<InheritingMutex>& lock, Device& d);
    bool ensureResampler(std::unique_lock<InheritingMutex>& lock);
    bool followMute(Device& d);
    long roomToWrite(std::unique_lock<InheritingMutex>& lock, AlsaOutput& pcm);
    bool prepare(std::unique_lock<InheritingMutex>& lock, Device& d, long room);
    long take(long want);
    bool stretch(Device& d, long taken, double speed);
    void write(std::unique_lock<InheritingMutex>& lock, Device& d);
    void noteStall();
    void dropBefore(double pts);  // under mutex_
    void report(const QString& trouble);

    const std::shared_ptr<MediaClock> clock_;
    const Report report_;
    std::atomic<float> gain_{1};
    std::atomic<bool> hasDevice_{false};

    mutable InheritingMutex mutex_;
    std::condition_variable_any wake_;
    std::deque<Chunk> queue_;
    bool quit_ = false;
    bool paused_ = false;

    // The output thread's own.
    std::unique_ptr<Device> device_;
    int alignedSerial_ = -1;    // the clock serial the sound is lined up with
    bool cardDropped_ = false;  // while lining up: what the card held is let go already
    float heardGain_ = 1;       // of what the card holds
    double nextPts_ = 0;        // stream time of the next frame fed to the resampler
    double lastRoundAt_ = 0;    // when it last went round while playing; 0 when it did not play
    // The stretch of the sound to the clock's speed: set over a second of
    // output at a time, so that it is even from write to write and exact to
    // a frame in a second, and set again when the speed changes.
    double stretchSpeed_ = NAN;  // the speed last put into the sound
    long stretchLeft_ = 0;       // output frames before it is set again
    SwrContext* resampler_ = nullptr;
    TempoStretch tempo_;  // after the resampler, while faster than kTempoAbove
    std::vector<int16_t> in_, out_;
    QString lastTrouble_ = QStringLiteral("-");
    std::thread thread_;
};
