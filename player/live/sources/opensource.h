#pragma once

#include "player/live/sources/bytesource.h"
#include "player/live/sources/hlssource.h"

#include <QString>

#include <memory>

// Opens a live address and tells by what the server answers which source
// reads it: a playlist (#EXTM3U, or typed as one) is HLS; anything else is
// taken for MPEG-TS as it comes, which the demuxer then finds out, as is
// whatever comes to a UDP port of ours (in RTP packets for an rtp://
// address). An MMS address is ASF. Returns 0
// with `source` set, 0 with `notOurs` set for a playlist the live path does
// not play (libVLC's), or an FFmpeg error.
int OpenByteSource(const QString& address, const Hls::Waits& waits, std::unique_ptr<ByteSource>& source,
                   QString& notOurs);
