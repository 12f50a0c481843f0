#pragma once

#include <cstdint>
#include <string>
#include <utility>

typedef struct _snd_pcm snd_pcm_t;

// The sound card as our own decoder path uses it: 16-bit stereo at 48 kHz on
// ALSA's default device (which is PulseAudio or PipeWire on a desktop). Never
// blocks: what does not fit now is written on a later call.
class AlsaOutput {
public:
    static constexpr int kRate = 48000;
    static constexpr int kChannels = 2;

    AlsaOutput() = default;
    ~AlsaOutput();
    AlsaOutput(const AlsaOutput&) = delete;
    AlsaOutput& operator=(const AlsaOutput&) = delete;

    // Opens the default device with about latencyMs of buffer in periods of
    // about periodMs, to start playing once startMs of it are written. False,
    // with the reason in error(), where there is no usable device.
    bool open(int latencyMs, int periodMs, int startMs);
    bool isOpen() const { return pcm_ != nullptr; }
    const std::string& error() const { return error_; }

    // Frames the device takes now without waiting.
    long writable();
    // Frames written and not yet heard (the device's delay); 0 when unknown.
    long pending();
    // Writes up to `frames` frames of interleaved samples; returns how many it took.
    long write(const int16_t* samples, long frames);
    // Forgets what is queued (a pause) and gets ready for more.
    void drop();
    // The device is gone or broken for good: it is to be opened again.
    bool failed() const { return failed_; }
    // Whether it ran dry and was started again since the last call: what it
    // plays next comes late by the time it was silent.
    bool restarted() { return std::exchange(restarted_, false); }

private:
    bool recover(long code);

    snd_pcm_t* pcm_ = nullptr;
    std::string error_;
    bool failed_ = false;
    bool restarted_ = false;
};
