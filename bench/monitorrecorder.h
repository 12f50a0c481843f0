#pragma once
// Records what the sound server plays, as a listener would hear it: the
// default sink's monitor, mono 16-bit, in blocks of 5 ms, each dated by the
// moment the sink played it (the stream's latency, which is negative while
// the sink has not yet played what it already passed to its monitor). What
// to make of the sound is the owner's: each block is handed to it as read.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

struct pa_context;
struct pa_stream;
struct pa_threaded_mainloop;

class MonitorRecorder {
public:
    // On PulseAudio's thread: the samples of a block and when the sink played
    // the first (steady-clock seconds); no samples for a hole in the recording
    // (a block that could not be read or dated).
    using Block = std::function<void(const int16_t* samples, size_t count, double at)>;

    // `client`: the name the sound server shows; `logLatency`: each read's
    // latency to stderr.
    MonitorRecorder(const char* client, int rate, Block block, bool logLatency = false);
    ~MonitorRecorder();
    MonitorRecorder(const MonitorRecorder&) = delete;
    MonitorRecorder& operator=(const MonitorRecorder&) = delete;

    // Empty when recording, else why not.
    std::string error() const { return error_; }

private:
    static void ContextState(pa_context* context, void* opaque);
    static void StreamState(pa_stream* stream, void* opaque);
    static void Read(pa_stream* stream, size_t bytes, void* opaque);
    bool waitReady();

    const int rate_;
    const Block block_;
    const bool logLatency_;
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    std::string error_;
};
