#include "player/live/sound/alsaoutput.h"

#include <alsa/asoundlib.h>

#include <algorithm>

AlsaOutput::~AlsaOutput() {
    if (pcm_) snd_pcm_close(pcm_);
}

bool AlsaOutput::open(int latencyMs, int periodMs, int startMs) {
    int rc = snd_pcm_open(&pcm_, "default", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (rc == 0) {
        // The buffer as asked, in periods of their own size: left to ALSA a
        // period is a quarter of the buffer, and a sound server asks for (and
        // plays ahead) that much at a time.
        snd_pcm_hw_params_t* hw = nullptr;
        snd_pcm_hw_params_alloca(&hw);
        unsigned bufferUs = unsigned(latencyMs) * 1000u, periodUs = unsigned(periodMs) * 1000u;
        rc = snd_pcm_hw_params_any(pcm_, hw);
        if (rc >= 0) rc = snd_pcm_hw_params_set_rate_resample(pcm_, hw, 1);
        if (rc >= 0) rc = snd_pcm_hw_params_set_access(pcm_, hw, SND_PCM_ACCESS_RW_INTERLEAVED);
        if (rc >= 0) rc = snd_pcm_hw_params_set_format(pcm_, hw, SND_PCM_FORMAT_S16_LE);
        if (rc >= 0) rc = snd_pcm_hw_params_set_channels(pcm_, hw, kChannels);
        if (rc >= 0) rc = snd_pcm_hw_params_set_rate(pcm_, hw, kRate, 0);
        if (rc >= 0) rc = snd_pcm_hw_params_set_buffer_time_near(pcm_, hw, &bufferUs, nullptr);
        if (rc >= 0) rc = snd_pcm_hw_params_set_period_time_near(pcm_, hw, &periodUs, nullptr);
        if (rc >= 0) rc = snd_pcm_hw_params(pcm_, hw);
    }
    if (rc >= 0) {
        // Playing starts once a little is written, not all of it: a writer
        // that has less in hand than the buffer holds would never see it start.
        snd_pcm_uframes_t buffer = 0, period = 0;
        snd_pcm_get_params(pcm_, &buffer, &period);
        snd_pcm_sw_params_t* sw = nullptr;
        snd_pcm_sw_params_alloca(&sw);
        if (buffer > 0 && snd_pcm_sw_params_current(pcm_, sw) == 0) {
            const snd_pcm_uframes_t start = snd_pcm_uframes_t(kRate) * unsigned(startMs) / 1000u;
            snd_pcm_sw_params_set_start_threshold(pcm_, sw, std::min(buffer / 2, start));
            snd_pcm_sw_params(pcm_, sw);
        }
    }
    if (rc < 0) {
        error_ = snd_strerror(rc);
        if (pcm_) snd_pcm_close(pcm_);
        pcm_ = nullptr;
        return false;
    }
    return true;
}

bool AlsaOutput::recover(long code) {
    // An underrun (EPIPE) or a suspended device: start it again, silently.
    if (snd_pcm_recover(pcm_, int(code), 1) == 0) {
        restarted_ = true;
        return true;
    }
    // Anything else (the device unplugged, the sound server gone) is for good.
    error_ = snd_strerror(int(code));
    failed_ = true;
    return false;
}

long AlsaOutput::writable() {
    if (!pcm_) return 0;
    snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm_);
    if (avail < 0) {
        if (!recover(avail)) return 0;
        avail = snd_pcm_avail_update(pcm_);
    }
    return avail > 0 ? long(avail) : 0;
}

long AlsaOutput::pending() {
    if (!pcm_) return 0;
    snd_pcm_sframes_t delay = 0;
    if (snd_pcm_delay(pcm_, &delay) < 0 || delay < 0) return 0;
    return long(delay);
}

long AlsaOutput::write(const int16_t* samples, long frames) {
    if (!pcm_ || frames <= 0) return 0;
    snd_pcm_sframes_t n = snd_pcm_writei(pcm_, samples, snd_pcm_uframes_t(frames));
    if (n == -EAGAIN) return 0;
    if (n < 0) {
        if (!recover(n)) return 0;
        n = snd_pcm_writei(pcm_, samples, snd_pcm_uframes_t(frames));
    }
    return n > 0 ? long(n) : 0;
}

void AlsaOutput::drop() {
    if (!pcm_) return;
    snd_pcm_drop(pcm_);
    snd_pcm_prepare(pcm_);
}
