#pragma once

#include <QString>

#include <memory>

class BackendRelay;
class HeldRead;
class LibVlc;
class PlaybackBackend;
class VideoSink;

// The one place that decides which backend plays an address: our own live
// path for the live streams it suits, libVLC for everything else, and for an
// address the live path has said is not its own. Used on the controller's
// thread. How each kind is made is behind Makers: the program makes the
// real ones, a test its fakes.
class PlaybackRoute {
public:
    class Makers {
    public:
        virtual ~Makers() = default;
        // Once, before any backend is made: readies what the backends need.
        // False when libVLC could not start.
        virtual bool start() = 0;
        // The library playlists are looked into with; null where there is none.
        virtual std::shared_ptr<LibVlc> library() const { return nullptr; }
        // Null when the live path is not there. `held`, where not null, is a
        // held read of the address to start from.
        virtual std::unique_ptr<PlaybackBackend> live(quint64 ticket, std::shared_ptr<VideoSink> sink,
                                                      std::shared_ptr<BackendRelay> relay,
                                                      std::shared_ptr<HeldRead> held) = 0;
        virtual std::unique_ptr<PlaybackBackend> libVlc(quint64 ticket, std::shared_ptr<VideoSink> sink,
                                                        std::shared_ptr<BackendRelay> relay) = 0;
    };

    // Which backend a request goes to.
    enum class Choice {
        ByAddress,  // the live path for the addresses it suits, libVLC for the rest
        Live,       // the live path whatever the address says: libVLC found no stream in it
        LibVlc,     // the live path has said it cannot play the address
    };
    struct Request {
        quint64 ticket = 0;
        QString address;
        std::shared_ptr<VideoSink> sink;
        std::shared_ptr<BackendRelay> relay;
        std::shared_ptr<HeldRead> held;  // a held read of the address, if one was taken
        Choice choice = Choice::ByAddress;
    };
    struct Way {
        std::unique_ptr<PlaybackBackend> backend;
        bool holdable = false;  // the live path plays it: once left, it may stay coming in
    };

    explicit PlaybackRoute(std::unique_ptr<Makers> makers);
    ~PlaybackRoute();
    PlaybackRoute(const PlaybackRoute&) = delete;
    PlaybackRoute& operator=(const PlaybackRoute&) = delete;

    // The live module, libVLC, and the fence of the controller's thread
    // (which files it may open) before either starts a thread.
    static std::unique_ptr<Makers> RealMakers();

    // True where an address that libVLC found no stream in may still be one
    // for the live path: a network stream it gave libVLC by its name alone
    // (a server may answer an ".asx" address with an HLS playlist).
    static bool WorthTryingLive(const QString& address);

    bool start() { return makers_->start(); }
    std::shared_ptr<LibVlc> library() const { return makers_->library(); }
    // A backend for the request's address, not yet opened.
    Way make(Request request);

private:
    const std::unique_ptr<Makers> makers_;
};
