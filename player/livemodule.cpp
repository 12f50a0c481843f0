/*
 * Exports one C entry point that returns a static table of two factories. One builds a
 * LiveTsBackend from a HeldRead by casting it to HeldChannel; the other makes a HeldChannel for an
 * address.
 */
#include "player/livemodule.h"

#include "player/heldchannel.h"
#include "player/livetsbackend.h"

extern "C" __attribute__((visibility("default"))) const LiveModule* KelvoraLiveModule2() {
    static const LiveModule module{
        [](quint64 ticket, std::shared_ptr<PictureSink> sink, std::shared_ptr<EngineRelay> relay,
           std::shared_ptr<HeldRead> from) -> PlaybackBackend* {
            // Every held read comes from this module: it is ours to take over.
            return new LiveTsBackend(ticket, std::move(sink), std::move(relay),
                                     std::static_pointer_cast<HeldChannel>(std::move(from)));
        },
        [](const QString& address) -> HeldRead* { return new HeldChannel(address); },
    };
    return &module;
}
