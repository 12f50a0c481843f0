#pragma once

#include "player/held/heldread.h"
#include "player/playbackbackend.h"

#include <memory>

class BackendRelay;
class PictureSink;

// What the live path's module offers. The entry's name carries the revision
// of this table, so that a module left over from another build is not called
// with arguments it does not expect.
struct LiveModule {
    // A backend for one live stream; `from` (may be null) a held read of its
    // address to start from.
    PlaybackBackend* (*make)(quint64 ticket, std::shared_ptr<PictureSink> sink, std::shared_ptr<BackendRelay> relay,
                             std::shared_ptr<HeldRead> from);
    // Starts holding a live stream in.
    HeldRead* (*hold)(const QString& address);
};

#define KELVORA_LIVE_ENTRY "KelvoraLiveModule2"

extern "C" const LiveModule* KelvoraLiveModule2();
