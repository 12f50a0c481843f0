#pragma once

#include "player/live/sources/bytesource.h"

extern "C" {
#include <libavformat/avio.h>
}

#include <QString>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

// A second connection to a live MPEG-TS whose first has brought nothing for
// a while, dialled on a thread of its own while the first is still waited
// on: whichever brings bytes first is kept. A network that held the first
// connection's bytes up may let them through the moment it is given up, and
// a server may have dropped it without a word; this way neither costs more
// than the wait.
class SpareConnection {
public:
    static constexpr double kDialSeconds = 5;  // to answer with the stream's first bytes

    // Starts dialling. `interrupt`: what the connection, once taken, is to
    // ask while it waits (the stream's own).
    SpareConnection(const QString& address, const AVIOInterruptCB& interrupt);
    ~SpareConnection();  // stops, and closes what was not taken
    SpareConnection(const SpareConnection&) = delete;
    SpareConnection& operator=(const SpareConnection&) = delete;

    // The dial is over: it brought MPEG-TS (ready), or failed.
    bool settled() const { return settled_; }
    bool ready() const { return settled_ && io_; }
    // The connection, its first bytes first, once ready; null else.
    std::unique_ptr<ByteSource> take();

private:
    // What the connection asks while it waits: the dial's limits, then the
    // stream's. Kept as long as the connection is.
    struct Waits {
        std::atomic<bool> stop{false}, takenOver{false};
        double until = 0;
        AVIOInterruptCB then{};
    };
    static int Interrupt(void* opaque);
    void dial(const QString& address);

    std::shared_ptr<Waits> waits_;
    std::atomic<bool> settled_{false};
    AVIOContext* io_ = nullptr;  // set by the dial before it settles
    std::vector<uint8_t> first_;
    std::thread thread_;
};
