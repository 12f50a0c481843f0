#pragma once

#include "player/live/sources/bytesource.h"

#include <cstddef>
#include <vector>

struct AVIOContext;

// A live MPEG-TS over one HTTP connection, as the server sends it. The bytes
// already read to tell what the stream is come first.
class TsConnection : public ByteSource {
public:
    TsConnection(AVIOContext* io, std::vector<uint8_t> first);  // takes the connection
    ~TsConnection() override;
    TsConnection(const TsConnection&) = delete;
    TsConnection& operator=(const TsConnection&) = delete;

    int read(uint8_t* buffer, int size) override;

private:
    AVIOContext* io_;
    std::vector<uint8_t> first_;
    size_t offset_ = 0;  // into first_
};
