#pragma once

#include "player/live/sources/bytesource.h"

#include <cstddef>
#include <memory>
#include <vector>

struct AVIOContext;

// A live stream over one connection, as the server sends it: MPEG-TS over
// HTTP or UDP, or ASF over MMS. The bytes already read to tell what the
// stream is come first.
class StreamConnection : public ByteSource {
public:
    // Takes the connection; `keep`: what its waits ask, kept as long as it is.
    StreamConnection(AVIOContext* io, std::vector<uint8_t> first, Container container = Container::MpegTs,
                     std::shared_ptr<const void> keep = nullptr);
    ~StreamConnection() override;
    StreamConnection(const StreamConnection&) = delete;
    StreamConnection& operator=(const StreamConnection&) = delete;

    int read(uint8_t* buffer, int size) override;
    bool resume() override;
    Container container() const override { return container_; }

private:
    std::shared_ptr<const void> keep_;  // outlives io_
    AVIOContext* io_;
    std::vector<uint8_t> first_;
    size_t offset_ = 0;  // into first_
    const Container container_;
};
