#pragma once

#include "player/held/heldread.h"

#include <memory>

class ByteSource;
namespace Hls {
struct Waits;
}

// The live path's held read of an HLS playlist, on a thread of its own: it
// follows the playlist at the pace the playlist asks and keeps the newest
// segment it names fetched whole (the init section too), so that a player
// that takes it over joins as it would afresh, at the newest segment and as
// far behind live, without a request to wait for.
class HeldPlaylist : public HeldRead {
public:
    explicit HeldPlaylist(const QString& address);
    ~HeldPlaylist() override;
    HeldPlaylist(const HeldPlaylist&) = delete;
    HeldPlaylist& operator=(const HeldPlaylist&) = delete;

    QString address() const override;
    // The newest segment is in hand.
    bool ready() const override;
    bool alive() const override;

    // The playlist to read from, joined at its newest segment and from now on
    // waiting as `waits` says; null where the read has ended (the player
    // then opens the address itself). Waits for the read's thread to let go
    // of it, a moment at most.
    std::unique_ptr<ByteSource> take(const Hls::Waits& waits);

private:
    struct State;
    static void Run(const std::shared_ptr<State>& s);
    const std::shared_ptr<State> s_;
};
