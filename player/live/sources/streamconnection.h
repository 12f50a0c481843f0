#pragma once

#include "player/live/sources/bytesource.h"

#include <cstddef>
#include <vector>

struct AVIOContext;

// A live stream over one connection, as the server sends it: MPEG-TS over
// HTTP or UDP, or ASF over MMS. The bytes already read to tell what the
// stream is come first.
class StreamConnection : public ByteSource {
public:
    // Takes the connection.
    StreamConnection(AVIOContext* io, std::vector<uint8_t> first, Container container = Container::MpegTs);
    ~StreamConnection() override;
    StreamConnection(const StreamConnection&) = delete;
    StreamConnection& operator=(const StreamConnection&) = delete;

    int read(uint8_t* buffer, int size) override;
    Container container() const override { return container_; }

private:
    AVIOContext* io_;
    std::vector<uint8_t> first_;
    size_t offset_ = 0;  // into first_
    const Container container_;
};
