#pragma once

#include <cstdint>

// Where the reader's bytes come from: an MPEG-TS stream, whatever its shape
// on the wire. The marker, the demuxer and everything after it read only this.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Up to `size` bytes as they come (waiting for some): the count, AVERROR_EOF
    // once the stream ended, or an FFmpeg error (AVERROR_EXIT when interrupted).
    virtual int read(uint8_t* buffer, int size) = 0;
};
