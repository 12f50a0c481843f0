#pragma once

#include <cstdint>

// Where the reader's bytes come from: a stream, whatever its shape on the
// wire. The demuxer and everything after it read only this.
class ByteSource {
public:
    // What the bytes are: MPEG-TS (marked where each picture ends before the
    // demuxer reads them), ASF, as MMS servers send it, or fragmented MP4
    // (an init section, then fragments), as CMAF playlists name it.
    enum class Container { MpegTs, Asf, Mp4 };

    virtual ~ByteSource() = default;
    virtual Container container() const { return Container::MpegTs; }
    // Up to `size` bytes as they come (waiting for some): the count, AVERROR_EOF
    // once the stream ended, or an FFmpeg error (AVERROR_EXIT when interrupted).
    virtual int read(uint8_t* buffer, int size) = 0;
    // After a read that was interrupted (AVERROR_EXIT): whether reading may go
    // on where it stood, as though the wait had not been broken off.
    virtual bool resume() { return false; }
    // Where to join what comes first, in seconds after its first picture:
    // 0 for the start (a stream joined as it comes).
    virtual double joinOffset() const { return 0; }
};
