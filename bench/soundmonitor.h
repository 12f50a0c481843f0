#pragma once
// What the sound server plays, as a listener would hear it: the default
// sink's monitor is recorded, and each block is dated by the moment the sink
// played it (the stream's latency, which is negative while the sink has not
// yet played what it already passed to its monitor). The beeps found in it
// are kept with those times.
#include "bench/beepdetector.h"

#include <mutex>
#include <string>
#include <vector>

struct pa_context;
struct pa_stream;
struct pa_threaded_mainloop;

class SoundMonitor {
public:
    SoundMonitor();
    ~SoundMonitor();
    SoundMonitor(const SoundMonitor&) = delete;
    SoundMonitor& operator=(const SoundMonitor&) = delete;

    // Empty when recording, else why not.
    std::string error() const { return error_; }
    // When each beep was heard (steady-clock seconds, as Now() in the bench).
    std::vector<double> beeps() const;

private:
    static constexpr int kRate = 48000;
    static void ContextState(pa_context* context, void* opaque);
    static void StreamState(pa_stream* stream, void* opaque);
    static void Read(pa_stream* stream, size_t bytes, void* opaque);
    bool waitReady();

    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    std::string error_;
    BeepDetector detector_{kRate};
    mutable std::mutex mutex_;
    std::vector<double> beeps_;
};
