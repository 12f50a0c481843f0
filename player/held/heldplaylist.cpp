#include "player/held/heldplaylist.h"

#include "player/held/heldchannel.h"
#include "player/live/mediaclock.h"
#include "player/live/sources/hlssource.h"
#include "player/live/sources/opensource.h"

extern "C" {
#include <libavutil/error.h>
}

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

constexpr double kStallSeconds = 10;  // a server that answers nothing this long has failed
constexpr auto kHandOver = std::chrono::seconds(2);

}  // namespace

struct HeldPlaylist::State {
    QString address;
    std::atomic<bool> abort{false};
    std::atomic<bool> taken{false};
    std::atomic<double> lastAnswerAt{0};

    mutable std::mutex mutex;
    std::condition_variable done;
    bool running = true;  // the thread still has the source, or will again
    bool asking = false;  // the thread waits for the playlist, the source left here
    bool ready = false;
    std::unique_ptr<HlsSource> source;  // here while the thread asks, or once it has let go of it
};

HeldPlaylist::HeldPlaylist(const QString& address) : s_(std::make_shared<State>()) {
    s_->address = address;
    s_->lastAnswerAt = SteadySeconds();
    // As a held stream's: letting go of it never waits on a server.
    std::thread([s = s_] {
        pthread_setname_np(pthread_self(), "held playlist");
        Run(s);
    }).detach();
}

HeldPlaylist::~HeldPlaylist() { s_->abort = true; }

void HeldPlaylist::Run(const std::shared_ptr<State>& s) {
    Hls::Waits waits;
    waits.interrupt = {[](void* opaque) {
                           auto* s = static_cast<State*>(opaque);
                           return s->abort || s->taken || SteadySeconds() - s->lastAnswerAt > kStallSeconds ? 1 : 0;
                       },
                       s.get()};
    waits.alive = [raw = s.get()] { raw->lastAnswerAt = SteadySeconds(); };
    std::unique_ptr<ByteSource> opened;
    QString notOurs;
    int rc = OpenByteSource(s->address, waits, opened, notOurs);
    // Only a live playlist the live path plays is held here.
    std::unique_ptr<HlsSource> playlist;
    if (rc >= 0 && dynamic_cast<HlsSource*>(opened.get())) playlist.reset(static_cast<HlsSource*>(opened.release()));
    quint64 fetched = 0;
    while (playlist) {
        const quint64 before = fetched;
        rc = playlist->fetchAhead(HeldChannel::kMaxHeld, fetched);
        HeldChannel::CountBytesWhileHeld(fetched - before);
        {
            std::lock_guard lock(s->mutex);
            s->ready = rc >= 0 && playlist->newestInHand();
        }
        if (rc >= 0) rc = playlist->waitForReload();
        if (rc < 0) break;
        // While the server answers, a take has the source at once.
        const QString media = playlist->mediaAddress();
        {
            std::lock_guard lock(s->mutex);
            s->source = std::move(playlist);
            s->asking = true;
            s->done.notify_all();
        }
        const double began = SteadySeconds();
        Hls::Playlist fresh;
        rc = Hls::Fetch(media, waits, fresh);
        std::lock_guard lock(s->mutex);
        s->asking = false;
        if (s->taken || s->abort) break;
        playlist = std::move(s->source);
        if (rc >= 0) rc = playlist->reloaded(fresh, began);
        if (rc < 0) {
            s->source.reset();
            playlist.reset();
        }
    }
    std::lock_guard lock(s->mutex);
    s->running = false;
    s->ready = false;
    // Broken off by a take: what it had is the player's. Ended any other way: nothing is.
    if (s->taken && !s->abort && rc == AVERROR_EXIT && playlist) s->source = std::move(playlist);
    if (!s->taken || s->abort) s->source.reset();
    s->done.notify_all();
}

QString HeldPlaylist::address() const { return s_->address; }

bool HeldPlaylist::ready() const {
    std::lock_guard lock(s_->mutex);
    return s_->ready && !s_->taken;
}

bool HeldPlaylist::alive() const {
    std::lock_guard lock(s_->mutex);
    return s_->running && !s_->taken;
}

std::unique_ptr<ByteSource> HeldPlaylist::take(const Hls::Waits& waits) {
    std::unique_lock lock(s_->mutex);
    s_->taken = true;
    // The thread lets go of it at its next look, or has while it asks for the playlist.
    if (!s_->done.wait_for(lock, kHandOver, [this] { return !s_->running || s_->asking; }) || !s_->source)
        return nullptr;
    std::unique_ptr<HlsSource> source = std::move(s_->source);
    source->rejoin(waits);
    return source;
}
