#include "player/live/sound/audiooutput.h"

#include "player/live/mediaclock.h"
#include "player/live/sound/alsaoutput.h"
#include "player/live/sound/stallmemory.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <algorithm>
#include <pthread.h>
#include <sched.h>

#include <chrono>
#include <cmath>

namespace {

// The device's buffer holds all the sound in hand past the margin, so that a
// moment in which the machine or the sound server does not run (a virtual
// machine's host busy elsewhere, a page read back from disk) is not heard; it
// starts playing once a little is in. It has room for the largest margin a
// machine that stalls asks for. While a catch-up's speed goes into the
// sound, it holds little, so that the end of the catch-up is heard when it comes.
constexpr int kLatencyMs = 1000;
constexpr int kPeriodMs = 25;  // what the sound server asks for, and plays ahead, at a time
constexpr int kStartMs = 50;
constexpr long kCatchUpHeld = AudioOutput::kRate / 10;  // frames
// The most the speed put into the sound changes per second of sound: as
// fast as the clock's speed glides.
constexpr double kStretchGlide = 0.01;
constexpr double kSlack = 0.03;   // sound this far from where it should be is put right
constexpr long kMinWrite = 256;   // frames; fewer free in the device are left for later
constexpr long kMaxWrite = 4800;  // frames at a time: 0.1 s
// A round of the output thread later than this after the last one: the
// thread, and likely the whole machine, stood still (its own waits are a few
// milliseconds).
constexpr double kStallNoticed = 0.08;

using namespace std::chrono_literals;

// One open of the sound device at a time in the whole program, on a thread
// of its own: an open that never returns (a sound server that hangs, a
// device plugin writing to a pipe nobody reads) keeps one thread, not one
// per channel, and later tries fail at once while it hangs.
struct OpenAttempt {
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::unique_ptr<AlsaOutput> device;
    std::string error;
};

std::atomic<bool> g_opening{false};

std::shared_ptr<OpenAttempt> StartOpen() {
    bool idle = false;
    if (!g_opening.compare_exchange_strong(idle, true)) return nullptr;
    auto attempt = std::make_shared<OpenAttempt>();
    try {
        std::thread([attempt] {
            // The device's own threads start from here with the sound
            // thread's priority: a sound server's client thread carries the
            // sound on, and it must not wait behind ordinary work either.
            auto device = std::make_unique<AlsaOutput>();
            const bool ok = device->open(kLatencyMs, kPeriodMs, kStartMs);
            g_opening = false;
            std::lock_guard lock(attempt->mutex);
            attempt->done = true;
            if (ok)
                attempt->device = std::move(device);
            else
                attempt->error = device->error();
            attempt->finished.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        g_opening = false;
        return nullptr;
    }
    return attempt;
}

}  // namespace

struct AudioOutput::Device {
    std::shared_ptr<OpenAttempt> attempt;
    double attemptAt = 0;
    double nextTry = 0;
    std::unique_ptr<AlsaOutput> pcm;
    bool dropped = false;            // what it held was let go (paused)
    std::vector<int16_t> unwritten;  // resampled, not yet taken by the device
};

AudioOutput::AudioOutput(std::shared_ptr<MediaClock> clock, Report trouble)
    : clock_(std::move(clock)), report_(std::move(trouble)), device_(std::make_unique<Device>()) {
    thread_ = std::thread([this] {
        pthread_setname_np(pthread_self(), "sound output");
        // Ahead of ordinary work where the system allows it (a privileged
        // user, a real-time limit for the audio group): the card holds a
        // tenth of a second, and a busy machine that lets this thread wait
        // longer for its turn is heard as a cut. It sleeps between writes,
        // so it takes little from the others.
        sched_param realtime{};
        realtime.sched_priority = sched_get_priority_min(SCHED_RR);
        pthread_setschedparam(pthread_self(), SCHED_RR, &realtime);
        run();
    });
}

AudioOutput::~AudioOutput() {
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
        wake_.notify_all();
    }
    thread_.join();
    swr_free(&resampler_);
}

void AudioOutput::push(double pts, const int16_t* samples, long frames) {
    if (frames <= 0 || !std::isfinite(pts)) return;
    Chunk chunk;
    chunk.pts = pts;
    chunk.samples.assign(samples, samples + frames * kChannels);
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(chunk));
        while (queue_.size() > 1 && queue_.back().pts - queue_.front().pts > kMaxQueued) queue_.pop_front();
    }
    // Woken after the queue is let go: woken first, the sound thread would
    // take this thread's place and then wait for the lock it still holds.
    wake_.notify_all();
}

void AudioOutput::clear() {
    std::lock_guard lock(mutex_);
    queue_.clear();
    alignedSerial_ = -1;
}

void AudioOutput::trim(double seconds) {
    std::lock_guard lock(mutex_);
    while (queue_.size() > 1 && queue_.back().pts - queue_[1].pts > seconds) queue_.pop_front();
}

double AudioOutput::queuedUntil() const {
    std::lock_guard lock(mutex_);
    if (queue_.empty()) return NAN;
    return queue_.back().pts + double(queue_.back().frames()) / kRate;
}

void AudioOutput::setPaused(bool on) {
    std::lock_guard lock(mutex_);
    paused_ = on;
    wake_.notify_all();
}

void AudioOutput::report(const QString& trouble) {
    if (trouble == lastTrouble_) return;
    // The first word is only news when it is trouble.
    const bool first = lastTrouble_ == QStringLiteral("-");
    lastTrouble_ = trouble;
    if (report_ && !(first && trouble.isEmpty())) report_(trouble);
}

void AudioOutput::dropBefore(double pts) {
    while (!queue_.empty()) {
        Chunk& c = queue_.front();
        const double end = c.pts + double(c.frames()) / kRate;
        if (end <= pts) {
            queue_.pop_front();
            continue;
        }
        if (c.pts < pts) {
            const size_t skip = std::min(c.frames(), size_t(std::lround((pts - c.pts) * kRate)));
            c.offset += skip;
            c.pts += double(skip) / kRate;
        }
        break;
    }
}

void AudioOutput::run() {
    std::unique_lock lock(mutex_);
    while (!quit_) {
        if (!ensureDevice(lock)) {
            // Unheard, the sound only has to keep up with the pictures.
            if (clock_->running() && !paused_) dropBefore(clock_->time());
            lastRoundAt_ = 0;
            wake_.wait_for(lock, 50ms);
            continue;
        }
        Device& d = *device_;
        if (paused_) {
            // What the card holds would play on: let go of it.
            if (!d.dropped) d.pcm->drop();
            d.dropped = true;
            d.unwritten.clear();
            alignedSerial_ = -1;
            lastRoundAt_ = 0;
            wake_.wait(lock);
            continue;
        }
        d.dropped = false;
        if (!clock_->running()) {
            lastRoundAt_ = 0;
            wake_.wait_for(lock, 10ms);
            continue;
        }
        noteStall();
        play(lock);
    }
}

// While it plays, a round that comes late is a stall of the machine: the
// margin behind the stream grows to cover the next one.
void AudioOutput::noteStall() {
    const double now = clock_->now();
    if (lastRoundAt_ > 0 && now - lastRoundAt_ > kStallNoticed) StallMemory::Stalled(now - lastRoundAt_, now);
    lastRoundAt_ = now;
}

bool AudioOutput::ensureDevice(std::unique_lock<InheritingMutex>& lock) {
    Device& d = *device_;
    if (d.pcm && d.pcm->failed()) {
        const QString why = QString::fromStdString(d.pcm->error());
        d.pcm.reset();
        hasDevice_ = false;
        d.nextTry = clock_->now() + kRetrySeconds;
        report(QStringLiteral("No sound device (%1)").arg(why.isEmpty() ? QStringLiteral("lost") : why));
    }
    if (d.pcm) return true;
    const double now = clock_->now();
    if (!d.attempt) {
        if (now < d.nextTry) return false;
        d.attempt = StartOpen();
        d.attemptAt = now;
        if (!d.attempt) {
            d.nextTry = now + kRetrySeconds;
            report(QStringLiteral("No sound device (it does not answer)"));
            return false;
        }
    }
    const std::shared_ptr<OpenAttempt> attempt = d.attempt;
    bool done;
    std::unique_ptr<AlsaOutput> pcm;
    std::string error;
    lock.unlock();
    {
        std::unique_lock wait(attempt->mutex);
        attempt->finished.wait_for(wait, 20ms, [&] { return attempt->done; });
        done = attempt->done;
        pcm = std::move(attempt->device);
        error = attempt->error;
    }
    lock.lock();
    if (!done) {
        // Still trying: the pictures go on meanwhile, and the user is told.
        if (now - d.attemptAt > kOpenTimeLimit) report(QStringLiteral("No sound device (it does not answer)"));
        return false;
    }
    d.attempt.reset();
    if (!pcm) {
        d.nextTry = now + kRetrySeconds;
        report(QStringLiteral("No sound device (%1)").arg(QString::fromStdString(error)));
        return false;
    }
    d.pcm = std::move(pcm);
    d.unwritten.clear();
    alignedSerial_ = -1;
    hasDevice_ = true;
    report(QString());
    return true;
}

// One round of the output thread with a device: line the sound up with the
// clock, make what is due ready for the card, write it, and tell the clock
// what is heard.
void AudioOutput::play(std::unique_lock<InheritingMutex>& lock) {
    Device& d = *device_;
    if (!lineUp(lock, d) || !ensureResampler(lock) || !followMute(d)) return;
    const long room = roomToWrite(lock, *d.pcm);
    if (room == 0) return;
    if (d.unwritten.empty() && !prepare(lock, d, room)) return;
    write(lock, d);
}

// After a new timeline (or at the first sound): false while the sound due is not here yet.
bool AudioOutput::lineUp(std::unique_lock<InheritingMutex>& lock, Device& d) {
    const int serial = clock_->serial();
    if (serial == alignedSerial_) return true;
    // What the card holds belongs to the old timeline. Let go once: nothing
    // is written while the sound waits to be due, and a sound server makes
    // a new stream of every drop.
    if (!cardDropped_) d.pcm->drop();
    cardDropped_ = true;
    d.unwritten.clear();
    const double want = clock_->time();
    dropBefore(want);
    if (queue_.empty()) {
        wake_.wait_for(lock, 10ms);
        return false;
    }
    if (queue_.front().pts > want + kSlack) {
        // Sound starts later than the clock: it comes in when it is due.
        const double wait = std::min(0.01, clock_->due(queue_.front().pts) - clock_->now());
        if (wait > 0) wake_.wait_for(lock, std::chrono::duration<double>(wait));
        if (clock_->serial() != serial || clock_->time() < queue_.front().pts - kSlack) return false;
    }
    nextPts_ = queue_.front().pts;
    alignedSerial_ = serial;
    cardDropped_ = false;
    swr_free(&resampler_);
    tempo_.reset();
    return true;
}

bool AudioOutput::ensureResampler(std::unique_lock<InheritingMutex>& lock) {
    if (resampler_) return true;
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    if (swr_alloc_set_opts2(&resampler_, &stereo, AV_SAMPLE_FMT_S16, kRate, &stereo, AV_SAMPLE_FMT_S16, kRate, 0,
                            nullptr) >= 0) {
        // Resampling even at one rate, so that the speed can be put into the sound.
        av_opt_set_int(resampler_, "flags", SWR_FLAG_RESAMPLE, 0);
        if (swr_init(resampler_) >= 0) {
            stretchLeft_ = 0;
            stretchSpeed_ = NAN;  // no sound before it to glide from
            return true;
        }
    }
    // This thread may run ahead of all others: a failure that would come
    // back at once is tried again only after a moment.
    swr_free(&resampler_);
    wake_.wait_for(lock, 10ms);
    return false;
}

// Muted (the hide key) or back: what the card holds would be heard for a
// while yet, as it was; false when it was dropped.
bool AudioOutput::followMute(Device& d) {
    const float gain = gain_;
    const bool changed = (gain == 0) != (heardGain_ == 0);
    heardGain_ = gain;
    if (!changed) return true;
    d.pcm->drop();
    d.unwritten.clear();
    alignedSerial_ = -1;
    return false;
}

// Frames the card takes now; 0 when too few to be worth a write.
long AudioOutput::roomToWrite(std::unique_lock<InheritingMutex>& lock, AlsaOutput& pcm) {
    long room = pcm.writable();
    if (pcm.failed()) return 0;
    if (clock_->speed() > kTempoAbove) room = std::min(room, kCatchUpHeld - pcm.pending());
    if (room < kMinWrite) {
        lock.unlock();
        std::this_thread::sleep_for(5ms);
        lock.lock();
        return 0;
    }
    return std::min(room, kMaxWrite);
}

// Fills the device's unwritten sound with up to `room` frames' worth;
// false when there is nothing to write this round.
bool AudioOutput::prepare(std::unique_lock<InheritingMutex>& lock, Device& d, long room) {
    // Gaps and overlaps in the stream's own sound: silence for a gap, an overlap skipped.
    if (!queue_.empty() && queue_.front().pts > nextPts_ + kSlack) {
        const long gap = std::min<long>(room, std::lround((queue_.front().pts - nextPts_) * kRate));
        d.unwritten.assign(size_t(gap) * kChannels, 0);
        nextPts_ += double(gap) / kRate;
        return true;
    }
    if (!queue_.empty() && queue_.front().pts < nextPts_ - kSlack) dropBefore(nextPts_);
    const double speed = clock_->speed();
    const long want = std::max(1L, std::lround(double(room) * speed)) - long(swr_get_delay(resampler_, kRate));
    const long taken = take(want);
    if (taken == 0) {
        // Nothing to play: the card runs dry and the clock goes on by itself.
        wake_.wait_for(lock, 10ms);
        return false;
    }
    nextPts_ += double(taken) / kRate;
    if (!stretch(d, taken, speed)) return false;
    const float gain = heardGain_;
    for (int16_t& s : d.unwritten) s = int16_t(std::lround(float(s) * gain));
    return true;
}

// Up to `want` frames from the queue into in_; how many it took.
long AudioOutput::take(long want) {
    in_.clear();
    long taken = 0;
    while (taken < want && !queue_.empty()) {
        Chunk& c = queue_.front();
        const long n = std::min<long>(want - taken, long(c.frames()));
        const int16_t* from = c.samples.data() + c.offset * kChannels;
        in_.insert(in_.end(), from, from + n * kChannels);
        c.offset += size_t(n);
        c.pts += double(n) / kRate;
        taken += n;
        if (c.frames() == 0) queue_.pop_front();
    }
    return taken;
}

// The frames taken, stretched to the clock's speed, into the device's
// unwritten sound; false when none came out yet.
bool AudioOutput::stretch(Device& d, long taken, double speed) {
    // Set per write, a few hundred frames, the rounding would take a third
    // of a 0.3 % stretch and the pitch would flutter from write to write.
    // Faster than a small stretch, the tempo stage takes the speed and the
    // resampler passes the sound on unstretched.
    const bool ownPitch = speed > kTempoAbove;
    double factor = ownPitch ? 1 : speed;
    // The card may take a second of sound in one go, all of it at the speed
    // of that moment: the speed goes into the sound as it is written, at
    // most at the clock's own pace of change per second of sound, so that
    // what is heard glides as the clock does, and does not step when the
    // backlog runs out.
    if (!ownPitch && std::isfinite(stretchSpeed_)) {
        const double most = kStretchGlide * double(taken) / kRate;
        factor = std::clamp(factor, stretchSpeed_ - most, stretchSpeed_ + most);
    }
    // Set again before it runs out, not after: the part of a write past its
    // end would be played unstretched, a blip in pitch.
    if (factor != stretchSpeed_ || stretchLeft_ <= 2 * kMaxWrite) {
        constexpr long kDistance = kRate;
        swr_set_compensation(resampler_, int(std::lround(double(kDistance) * (1 - factor))), int(kDistance));
        stretchSpeed_ = factor;
        stretchLeft_ = kDistance;
    }
    const int capacity = swr_get_out_samples(resampler_, int(taken)) + 64;
    out_.resize(size_t(capacity) * kChannels);
    uint8_t* out = reinterpret_cast<uint8_t*>(out_.data());
    const uint8_t* in = reinterpret_cast<const uint8_t*>(in_.data());
    const int got = swr_convert(resampler_, &out, capacity, &in, int(taken));
    if (got <= 0) return false;
    stretchLeft_ -= got;
    if (ownPitch && tempo_.push(out_.data(), got, speed, d.unwritten))
        // The tempo stage gives out whole pieces: until the first, nothing to write.
        return !d.unwritten.empty();
    // Back from a catch-up (or the tempo stage failed): what it holds first.
    tempo_.drain(d.unwritten);
    d.unwritten.insert(d.unwritten.end(), out_.begin(), out_.begin() + long(got) * kChannels);
    return true;
}

// Writes the device's unwritten sound to the card, the queue free for the
// decoder meanwhile, and tells the clock what is heard now.
void AudioOutput::write(std::unique_lock<InheritingMutex>& lock, Device& d) {
    AlsaOutput& pcm = *d.pcm;
    std::vector<int16_t> writing = std::move(d.unwritten);
    d.unwritten.clear();
    lock.unlock();
    const long frames = long(writing.size() / kChannels);
    const long took = pcm.write(writing.data(), frames);
    const long pending = pcm.pending();
    // Room said and none taken: the device is not ready after all, and this thread must not spin on it.
    if (took == 0 && frames > 0) std::this_thread::sleep_for(5ms);
    lock.lock();
    if (took < frames) d.unwritten.assign(writing.begin() + took * kChannels, writing.end());
    if (pcm.failed()) return;
    if (pcm.restarted()) {
        // It ran dry (the machine stood still): from here on the sound would
        // be heard late by the silence, too far off for the clock to follow.
        // Lined up with the clock again, pictures and sound stay together.
        alignedSerial_ = -1;
        return;
    }
    // What is heard now: the newest fed, less what the resampler, this thread and the card still hold.
    const double held = double(pending + long(d.unwritten.size() / kChannels)) / kRate * clock_->speed() +
                        double(swr_get_delay(resampler_, kRate)) / kRate + tempo_.heldSeconds();
    if (pending > 0) clock_->follow(nextPts_ - held);
}
