#include "player/playbackcontroller.h"

#include "player/backendrelay.h"
#include "player/held/heldchannels.h"
#include "player/held/heldread.h"
#include "player/playbackbackend.h"
#include "player/playbackroute.h"
#include "player/videosink.h"

#include <QThread>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

// Counts the backends being stopped and deleted on their own threads.
struct PlaybackController::Reaper {
    std::mutex mutex;
    std::condition_variable idle;
    int busy = 0;
};

PlaybackController::PlaybackController(std::unique_ptr<PlaybackRoute> route, std::shared_ptr<BackendRelay> relay,
                                       std::shared_ptr<std::atomic<quint64>> newestTicket,
                                       std::shared_ptr<const SoundSetting> sound)
    : route_(std::move(route)),
      relay_(std::move(relay)),
      newestTicket_(std::move(newestTicket)),
      sound_(std::move(sound)),
      reaper_(std::make_shared<Reaper>()),
      held_(std::make_unique<HeldChannels>(this)) {}

PlaybackController::~PlaybackController() { retireCurrent(); }

void PlaybackController::start() {
    if (started_ || !route_) return;
    started_ = true;
    const bool ok = route_->start();
    held_->setLibVlc(route_->library());
    emit started(ok);
}

void PlaybackController::open(quint64 ticket, const QString& address, const std::shared_ptr<VideoSink>& sink,
                              PlaybackRoute::Choice choice) {
    start();
    const QString left = holdable_;
    retireCurrent();
    std::shared_ptr<HeldRead> from = held_->take(address);
    // The live channel just left stays in a while, on a connection of its own.
    if (left != address) held_->left(left);
    // A later address is already on its way: this one would only be retired.
    if (ticket < newestTicket_->load() || !route_) return;
    PlaybackRoute::Way way = route_->make({ticket, address, sink, relay_, std::move(from), choice});
    current_ = std::move(way.backend);
    if (way.holdable) holdable_ = address;
    applySound();
    current_->open(address);
}

void PlaybackController::stop() {
    held_->clear();
    retireCurrent();
}

void PlaybackController::setHolding(bool on) { held_->setAllowed(on); }

void PlaybackController::rest(const QString& channel, bool resting) {
    if (started_) held_->rest(channel, resting, holdable_);
}

void PlaybackController::retireCurrent() {
    holdable_.clear();
    if (!current_) return;
    {
        std::lock_guard lock(reaper_->mutex);
        ++reaper_->busy;
    }
    auto retire = [backend = std::shared_ptr<PlaybackBackend>(std::move(current_)), reaper = reaper_]() mutable {
        if (!backend) return;
        backend->stop();
        backend.reset();
        std::lock_guard lock(reaper->mutex);
        if (--reaper->busy == 0) reaper->idle.notify_all();
    };
    try {
        std::thread(retire).detach();
    } catch (const std::system_error&) {
        // No thread to be had (the machine is out of them): stopped here, so
        // that it is neither left playing nor counted as still being retired.
        retire();
    }
}

void PlaybackController::setPause(bool on) {
    if (current_) current_->setPause(on);
}

void PlaybackController::applySound() {
    if (!current_) return;
    const SoundSetting::Value sound = sound_->get();
    current_->setAudio(sound.mute, sound.volume);
}

void PlaybackController::seek(float position) {
    if (current_) current_->seek(position);
}

void PlaybackController::poll() {
    held_->expire();
    if (!current_) return;
    const PlaybackBackend::Status s = current_->status();
    emit polled(s.outputMuted, s.seekable, s.position, s.timeMs);
}

void PlaybackController::shutdown(int waitMs) {
    held_->clear();
    retireCurrent();
    route_.reset();  // the backends still being retired hold the library until they are gone
    {
        std::unique_lock lock(reaper_->mutex);
        reaper_->idle.wait_for(lock, std::chrono::milliseconds(waitMs), [this] { return reaper_->busy == 0; });
    }
    QThread::currentThread()->quit();
}
