#include "player/live/livemodule.h"

#include "player/held/heldchannel.h"
#include "player/live/livebackend.h"

extern "C" __attribute__((visibility("default"))) const LiveModule* KelvoraLiveModule2() {
    static const LiveModule module{
        [](quint64 ticket, std::shared_ptr<PictureSink> sink, std::shared_ptr<BackendRelay> relay,
           std::shared_ptr<HeldRead> from) -> PlaybackBackend* {
            // Every held read comes from this module: it is ours to take over.
            return new LiveBackend(ticket, std::move(sink), std::move(relay),
                                   std::static_pointer_cast<HeldChannel>(std::move(from)));
        },
        [](const QString& address) -> HeldRead* { return new HeldChannel(address); },
    };
    return &module;
}
