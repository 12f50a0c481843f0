#include "player/live/livemodule.h"

#include "player/held/heldchannel.h"
#include "player/held/heldplaylist.h"
#include "player/live/livebackend.h"

#include <QUrl>

extern "C" __attribute__((visibility("default"))) const LiveModule* KelvoraLiveModule2() {
    static const LiveModule module{
        [](quint64 ticket, std::shared_ptr<PictureSink> sink, std::shared_ptr<BackendRelay> relay,
           std::shared_ptr<HeldRead> from) -> PlaybackBackend* {
            // Every held read comes from this module: it is ours to take over.
            return new LiveBackend(ticket, std::move(sink), std::move(relay), std::move(from));
        },
        [](const QString& address) -> HeldRead* {
            // A playlist is followed and its newest segment kept; a stream is kept from its last keyframe.
            if (QUrl(address).path().endsWith(".m3u8", Qt::CaseInsensitive)) return new HeldPlaylist(address);
            return new HeldChannel(address);
        },
    };
    return &module;
}
