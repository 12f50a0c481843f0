/*
 * Opens the live path's connections through avio_open2. Each opener builds an options dictionary
 * that whitelists only its own protocols, passes along the caller's interrupt callback, frees the
 * dictionary and returns FFmpeg's result code.
 */
#include "player/live/liveconnection.h"

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
}

#include <QStringList>

int OpenLiveConnection(AVIOContext** io, const QString& address, const AVIOInterruptCB* interrupt) {
    AVDictionary* options = nullptr;
    // http and https run over tcp and tls, so those two must be allowed as well.
    av_dict_set(&options, "protocol_whitelist", "http,https,tcp,tls", 0);
    av_dict_set(&options, "icy", "0", 0);
    av_dict_set(&options, "seekable", "0", 0);
    av_dict_set(&options, "user_agent", "Kelvora", 0);
    const int rc = avio_open2(io, address.toUtf8().constData(), AVIO_FLAG_READ, interrupt, &options);
    av_dict_free(&options);
    return rc;
}

int OpenLiveUdp(AVIOContext** io, const QString& address, const AVIOInterruptCB* interrupt) {
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "udp", 0);
    // The channel's next listener binds the port while the last one may still hold it.
    av_dict_set(&options, "reuse", "1", 0);
    // Datagrams come whether read or not: a reader that falls behind loses some, never the stream.
    av_dict_set(&options, "overrun_nonfatal", "1", 0);
    // 4194304 bytes is 4 MiB of socket buffer to hold datagrams while the reader is busy.
    av_dict_set(&options, "buffer_size", "4194304", 0);
    const int rc = avio_open2(io, address.toUtf8().constData(), AVIO_FLAG_READ, interrupt, &options);
    av_dict_free(&options);
    return rc;
}

int OpenLiveMms(AVIOContext** io, const QString& address, const AVIOInterruptCB* interrupt) {
    const int colon = address.indexOf(':');
    const QString scheme = address.left(colon).toLower(), rest = address.mid(colon);
    const QStringList tries = scheme == "mms" ? QStringList{"mmsh" + rest, "mmst" + rest} : QStringList{address};
    int rc = AVERROR(EINVAL);
    for (const QString& url : tries) {
        AVDictionary* options = nullptr;
        av_dict_set(&options, "protocol_whitelist", "mmsh,mmst,http,tcp", 0);
        rc = avio_open2(io, url.toUtf8().constData(), AVIO_FLAG_READ, interrupt, &options);
        av_dict_free(&options);
        // Stops at the first success, or when the interrupt ends the wait (AVERROR_EXIT), so a
        // cancelled open never goes on to TCP.
        if (rc >= 0 || rc == AVERROR_EXIT) break;
    }
    return rc;
}
