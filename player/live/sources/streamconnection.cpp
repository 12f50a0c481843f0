/*
 * Hands out the bytes read ahead to recognise the stream first, and frees them once they are
 * spent; then it reads straight from the connection. resume lets a read carry on after an
 * interrupted wait.
 */
#include "player/live/sources/streamconnection.h"

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
}

#include <algorithm>
#include <cstring>

StreamConnection::StreamConnection(AVIOContext* io, std::vector<uint8_t> first, Container container,
                                   std::shared_ptr<const void> keep)
    : keep_(std::move(keep)), io_(io), first_(std::move(first)), container_(container) {}

StreamConnection::~StreamConnection() { avio_closep(&io_); }

int StreamConnection::read(uint8_t* buffer, int size) {
    if (offset_ < first_.size()) {
        const int n = std::min(size, int(first_.size() - offset_));
        std::memcpy(buffer, first_.data() + offset_, size_t(n));
        offset_ += size_t(n);
        if (offset_ == first_.size()) {
            // Released at once, so later reads go straight to the connection.
            first_ = {};
            offset_ = 0;
        }
        return n;
    }
    const int n = avio_read_partial(io_, buffer, size);
    // A zero read without end of file is returned as it is, for the caller to try again.
    if (n == 0 && avio_feof(io_)) return AVERROR_EOF;
    return n;
}

bool StreamConnection::resume() {
    // An interrupted wait leaves the connection as it was; only the context
    // remembers the interruption as an end.
    if (io_->error != AVERROR_EXIT) return false;
    io_->error = 0;
    io_->eof_reached = 0;
    return true;
}
