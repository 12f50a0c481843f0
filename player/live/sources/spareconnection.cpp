/*
 * The constructor starts dial on its own thread. The dial connects, waits for the first bytes, and
 * keeps the connection only if they begin with the TS sync byte; then it sets settled_. Until
 * take() sets takenOver, Interrupt ends waits once kDialSeconds have passed or when the destructor
 * asks it to stop; after that, the stream's own callback decides. The Waits are shared so that the
 * taken StreamConnection keeps them alive.
 */
#include "player/live/sources/spareconnection.h"

#include "player/live/liveconnection.h"
#include "player/live/mediaclock.h"
#include "player/live/sources/streamconnection.h"

SpareConnection::SpareConnection(const QString& address, const AVIOInterruptCB& interrupt)
    : waits_(std::make_shared<Waits>()) {
    waits_->until = SteadySeconds() + kDialSeconds;
    waits_->then = interrupt;
    thread_ = std::thread([this, address] { dial(address); });
}

SpareConnection::~SpareConnection() {
    waits_->stop = true;
    // Joined before closing, since the dial thread may still be writing io_.
    thread_.join();
    avio_closep(&io_);
}

int SpareConnection::Interrupt(void* opaque) {
    const auto* waits = static_cast<const Waits*>(opaque);
    if (waits->takenOver) return waits->then.callback ? waits->then.callback(waits->then.opaque) : 0;
    return waits->stop || SteadySeconds() > waits->until ? 1 : 0;
}

void SpareConnection::dial(const QString& address) {
    const AVIOInterruptCB interrupt{&SpareConnection::Interrupt, waits_.get()};
    AVIOContext* io = nullptr;
    if (OpenLiveConnection(&io, address, &interrupt) >= 0) {
        uint8_t buffer[4096];
        int n = 0;
        while (n == 0 && !avio_feof(io)) n = avio_read_partial(io, buffer, int(sizeof buffer));
        // The same stream again, not whatever else the server may answer now.
        if (n > 0 && buffer[0] == 0x47) {
            first_.assign(buffer, buffer + n);
            io_ = io;
            io = nullptr;
        }
    }
    avio_closep(&io);
    settled_ = true;
}

std::unique_ptr<ByteSource> SpareConnection::take() {
    if (!ready()) return nullptr;
    waits_->takenOver = true;
    auto source = std::make_unique<StreamConnection>(io_, std::move(first_), ByteSource::Container::MpegTs, waits_);
    io_ = nullptr;
    return source;
}
