/*
 * Records the sound server's default monitor through a PulseAudio threaded main loop and hands
 * each block to the owner's callback with the time the sink played it. The constructor holds the
 * loop's lock while it connects the context, creates the mono 16-bit record stream and waits in
 * waitReady, which the two state callbacks wake. Any failure on the way is left in error_. Read
 * runs on the loop's thread, dates the first unread sample from the stream's signed latency, and
 * passes each peeked fragment on in order.
 */
#include "bench/monitorrecorder.h"

#include <pulse/pulseaudio.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <utility>

namespace {
// The benches' clock: CLOCK_MONOTONIC.
double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }
}  // namespace

MonitorRecorder::MonitorRecorder(const char* client, int rate, Block block, bool logLatency)
    : rate_(rate), block_(std::move(block)), logLatency_(logLatency) {
    loop_ = pa_threaded_mainloop_new();
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), client);
    pa_context_set_state_callback(context_, &ContextState, this);
    // Held from here on so that no state callback can fire before waitReady sleeps;
    // pa_threaded_mainloop_wait needs the lock held.
    pa_threaded_mainloop_lock(loop_);
    if (pa_threaded_mainloop_start(loop_) < 0 ||
        pa_context_connect(context_, nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0) {
        error_ = pa_strerror(pa_context_errno(context_));
        pa_threaded_mainloop_unlock(loop_);
        return;
    }
    if (waitReady()) {
        const pa_sample_spec format{PA_SAMPLE_S16LE, uint32_t(rate_), 1};
        stream_ = pa_stream_new(context_, "heard", &format, nullptr);
        pa_stream_set_state_callback(stream_, &StreamState, this);
        pa_stream_set_read_callback(stream_, &Read, this);
        // Blocks of 5 ms; the timing kept up to date and interpolated in between.
        pa_buffer_attr attr{};
        attr.maxlength = uint32_t(-1);
        attr.tlength = attr.prebuf = attr.minreq = uint32_t(-1);
        // Only fragsize counts for a record stream; uint32_t(-1) leaves the other fields at the
        // server's defaults, and ADJUST_LATENCY makes this 5 ms the read size.
        attr.fragsize = uint32_t(pa_usec_to_bytes(5000, &format));
        const auto flags =
            pa_stream_flags_t(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_ADJUST_LATENCY);
        if (pa_stream_connect_record(stream_, "@DEFAULT_MONITOR@", &attr, flags) < 0 || !waitReady())
            error_ = pa_strerror(pa_context_errno(context_));
    }
    pa_threaded_mainloop_unlock(loop_);
}

MonitorRecorder::~MonitorRecorder() {
    // Stopping the loop first means no callback runs on its thread while the stream and context
    // below are released.
    if (loop_) pa_threaded_mainloop_stop(loop_);
    if (stream_) {
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
    }
    if (context_) {
        pa_context_disconnect(context_);
        pa_context_unref(context_);
    }
    if (loop_) pa_threaded_mainloop_free(loop_);
}

// With the loop locked: until the context (and the stream, once there is one) is ready or has failed.
bool MonitorRecorder::waitReady() {
    for (;;) {
        const pa_context_state_t c = pa_context_get_state(context_);
        if (!PA_CONTEXT_IS_GOOD(c)) {
            error_ = pa_strerror(pa_context_errno(context_));
            return false;
        }
        if (c == PA_CONTEXT_READY) {
            if (!stream_) return true;
            const pa_stream_state_t s = pa_stream_get_state(stream_);
            if (s == PA_STREAM_READY) return true;
            if (!PA_STREAM_IS_GOOD(s)) return false;
        }
        // Releases the lock until ContextState or StreamState signals, then checks the states
        // again.
        pa_threaded_mainloop_wait(loop_);
    }
}

void MonitorRecorder::ContextState(pa_context*, void* opaque) {
    pa_threaded_mainloop_signal(static_cast<MonitorRecorder*>(opaque)->loop_, 0);
}

void MonitorRecorder::StreamState(pa_stream*, void* opaque) {
    pa_threaded_mainloop_signal(static_cast<MonitorRecorder*>(opaque)->loop_, 0);
}

void MonitorRecorder::Read(pa_stream* stream, size_t, void* opaque) {
    auto* self = static_cast<MonitorRecorder*>(opaque);
    const double now = Now();
    // The time between the sink playing the first sample not yet read and now.
    pa_usec_t usec = 0;
    int negative = 0;
    const bool timed = pa_stream_get_latency(stream, &usec, &negative) == 0;
    // A positive latency of 20000 µs dates the block 0.02 s before now; a negative one dates it
    // later, since the sink has not played it yet.
    double at = now - (negative ? -1.0 : 1.0) * double(usec) / 1e6;
    if (self->logLatency_ && timed)
        std::fprintf(stderr, "%.3f heard latency %+.1f ms\n", std::fmod(now, 1000.0),
                     (negative ? -1.0 : 1.0) * double(usec) / 1e3);
    while (pa_stream_readable_size(stream) > 0) {
        const void* data = nullptr;
        size_t bytes = 0;
        // A null data pointer with a nonzero size is a hole in the recording; it is still handed
        // on (as no samples) and dropped, so the following blocks keep their dates.
        if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) break;
        const size_t count = bytes / sizeof(int16_t);
        self->block_(data && timed ? static_cast<const int16_t*>(data) : nullptr, count, at);
        // Mono, so each sample is one frame: at 48000 Hz, 240 samples move the date on by 0.005 s.
        at += double(count) / self->rate_;
        pa_stream_drop(stream);
    }
}
