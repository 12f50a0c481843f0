#pragma once

#include <vlc/vlc.h>

#include <memory>

// Owning holders of libVLC references: each releases its object once.
namespace vlc {

template <typename T, void (*Release)(T*)>
struct Releaser {
    void operator()(T* p) const {
        if (p) Release(p);
    }
};

using Instance = std::unique_ptr<libvlc_instance_t, Releaser<libvlc_instance_t, &libvlc_release>>;
using MediaPlayer =
    std::unique_ptr<libvlc_media_player_t, Releaser<libvlc_media_player_t, &libvlc_media_player_release>>;
using Media = std::unique_ptr<libvlc_media_t, Releaser<libvlc_media_t, &libvlc_media_release>>;

}  // namespace vlc
