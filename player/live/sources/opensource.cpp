#include "player/live/sources/opensource.h"

#include "player/live/liveconnection.h"
#include "player/live/sources/rtpconnection.h"
#include "player/live/sources/streamconnection.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
}

#include <QStringList>

#include <cstring>
#include <vector>

namespace {

constexpr size_t kEnough = 10;  // bytes that tell: "#EXTM3U" after a byte-order mark

bool TypedAsPlaylist(AVIOContext* io) {
    uint8_t* type = nullptr;
    bool playlist = false;
    if (av_opt_get(io, "mime_type", AV_OPT_SEARCH_CHILDREN, &type) >= 0 && type)
        playlist = QByteArray(reinterpret_cast<const char*>(type)).toLower().contains("mpegurl");
    av_free(type);
    return playlist;
}

// An MMS server over HTTP (Windows Media Services, VLC's MMS output): its
// framed ASF header ("$H") to a plain request, or a type of its own.
bool AnswersAsMms(AVIOContext* io, const std::vector<uint8_t>& first) {
    if (first.size() >= 2 && first[0] == '$' && first[1] == 'H') return true;
    uint8_t* type = nullptr;
    bool mms = false;
    if (av_opt_get(io, "mime_type", AV_OPT_SEARCH_CHILDREN, &type) >= 0 && type) {
        const QByteArray t = QByteArray(reinterpret_cast<const char*>(type)).toLower();
        mms = t.contains("x-mms-framed") || t.contains("vnd.ms.wms-hdr.asfv1");
    }
    av_free(type);
    return mms;
}

bool StartsAsPlaylist(const std::vector<uint8_t>& first) {
    QByteArray text(reinterpret_cast<const char*>(first.data()), qsizetype(first.size()));
    if (text.startsWith("\xEF\xBB\xBF")) text.remove(0, 3);
    return text.startsWith("#EXTM3U");
}

}  // namespace

int OpenByteSource(const QString& address, const Hls::Waits& waits, std::unique_ptr<ByteSource>& source,
                   QString& notOurs) {
    AVIOContext* io = nullptr;
    if (address.startsWith("udp://", Qt::CaseInsensitive)) {
        // No server to answer: what comes to the port is taken for MPEG-TS.
        const int rc = OpenLiveUdp(&io, address, &waits.interrupt);
        if (rc >= 0) source = std::make_unique<StreamConnection>(io, std::vector<uint8_t>{});
        return rc;
    }
    if (address.startsWith("rtp://", Qt::CaseInsensitive)) {
        // The same port listened to; each datagram's RTP header taken off.
        const int rc = OpenLiveUdp(&io, "udp" + address.mid(3), &waits.interrupt);
        if (rc >= 0) source = std::make_unique<RtpConnection>(io);
        return rc;
    }
    if (QStringList{"mms", "mmsh", "mmst"}.contains(address.section(':', 0, 0).toLower())) {
        // An MMS server sends ASF, its packets whole.
        const int rc = OpenLiveMms(&io, address, &waits.interrupt);
        if (rc >= 0)
            source = std::make_unique<StreamConnection>(io, std::vector<uint8_t>{}, ByteSource::Container::Asf);
        return rc;
    }
    int rc = OpenLiveConnection(&io, address, &waits.interrupt);
    if (rc < 0) return rc;
    // The first bytes, no more than it takes to tell: a TS packet's sync byte
    // tells at once, so a server that sends one packet and waits is not kept waiting.
    std::vector<uint8_t> first;
    while (first.size() < kEnough && (first.empty() || first[0] != 0x47)) {
        uint8_t buffer[kEnough];
        const int n = avio_read_partial(io, buffer, int(kEnough - first.size()));
        if (n > 0) first.insert(first.end(), buffer, buffer + n);
        if (n < 0 || (n == 0 && avio_feof(io))) break;
    }
    if (address.startsWith("http://", Qt::CaseInsensitive) && AnswersAsMms(io, first)) {
        // Asked again as MMS asks, with that protocol's request headers: the
        // server streams only then, and frames what it sends.
        avio_closep(&io);
        rc = OpenLiveMms(&io, "mmsh" + address.mid(4), &waits.interrupt);
        if (rc >= 0)
            source = std::make_unique<StreamConnection>(io, std::vector<uint8_t>{}, ByteSource::Container::Asf);
        return rc;
    }
    if (StartsAsPlaylist(first) || TypedAsPlaylist(io)) {
        int error = 0;
        source = HlsSource::Start(io, std::move(first), address, waits, notOurs, error);
        return error;
    }
    source = std::make_unique<StreamConnection>(io, std::move(first));
    return 0;
}
