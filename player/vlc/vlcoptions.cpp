#include "player/vlc/vlcoptions.h"

namespace VlcOptions {

const std::vector<const char*>& Instance() {
    static const std::vector<const char*> args = {
        "--no-video-title-show",
        "--no-osd",
        "--no-snapshot-preview",
        "--no-stats",
        "--http-reconnect",
        // The sound through ALSA's default device, as on the live path. libVLC's own
        // PulseAudio output connects as each player is made, and a sound server that
        // takes the connection and never answers held that for good: no channel
        // played, not even the playlists it reads. ALSA's output opens the device only
        // once there is sound to play, on the stream's own thread.
        "--aout=alsa",
        // Frames are painted from memory: hardware surfaces would need a copy-back.
        "--avcodec-hw=none",
        // A channel change waits for the next keyframe anyway; what comes after it is ours to cut.
        // Live MPEG-TS stamps pictures 0.7 s or more ahead of its clock (PCR); honouring that
        // froze the first picture for over a second. Timing from the pictures' own decoding
        // times instead, libVLC keeps about 120 ms in hand, and the caching adds 100 ms more
        // against network jitter; when data comes later than that, libVLC raises its delay.
        "--network-caching=100",
        "--no-ts-trust-pcr",
        // Frame threads hold back one picture each before the first one shows; slice threads
        // do not.
        "--avcodec-options={thread_type=slice}",
    };
    return args;
}

}  // namespace VlcOptions
