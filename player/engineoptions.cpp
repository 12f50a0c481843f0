#include "player/engineoptions.h"

namespace EngineOptions {

const std::vector<const char*>& Instance() {
    static const std::vector<const char*> args = {
        "--no-video-title-show", "--no-osd", "--no-snapshot-preview", "--no-stats",
        "--network-caching=600", "--http-reconnect",
        // Frames are painted from memory: hardware surfaces would need a copy-back.
        "--avcodec-hw=none",
    };
    return args;
}

const std::vector<const char*>& Media() {
    static const std::vector<const char*> options;
    return options;
}

}  // namespace EngineOptions
