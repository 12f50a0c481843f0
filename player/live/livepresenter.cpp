#include "player/live/livepresenter.h"

#include "player/live/sound/audiooutput.h"
#include "player/live/sound/stallmemory.h"
#include "player/picturesink.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

constexpr double kPaceEvery = 0.1;     // seconds between speed settings
constexpr double kSpeedStep = 0.001;   // the most the speed changes at a setting
constexpr double kTimelineBroken = 5;  // a picture this far from the clock: start it again there
// The clock this far past the data in hand steps back: sound cannot be
// heard at all, a picture or two late only shows late.
constexpr double kSoundBehind = -0.05;
constexpr double kPicturesBehind = -0.3;

}  // namespace

void LivePresenter::run() {
    while (!s_.abort) {
        const double now = s_.clock->now();
        double wakeAt = now + 0.05;
        if (finish()) {
            s_.frames.waitUntil(wakeAt);
            continue;
        }
        if (s_.paused) {
            s_.frames.waitUntil(now + 1);  // a resume wakes it
            continue;
        }
        if (s_.soundOnly && !shownAny_) {
            playSoundOnly(now);
            // Its first sound is looked for often: nothing else wakes this thread for it.
            wakeAt = s_.clock->running() ? std::min(wakeAt, nextPace_) : now + 0.01;
        } else if (!shownAny_) {
            // Counted from the first byte: a server slow to start is no reason to give up on it.
            if (s_.firstByteAt > 0 && now - s_.firstByteAt > kNoPictureSeconds) {
                // Nothing shown: libVLC may make more of it, or say why not.
                ended_ = true;
                s_.post(BackendEvent::Type::NotOurs);
                continue;
            }
            if (showFirst(now, wakeAt)) continue;
        } else if (!s_.clock->running()) {
            if (*firstUpFlag_ && !soundAwaited(now) && startClock(now)) continue;
            wakeAt = now + 0.005;
        } else {
            if (now >= nextPace_) {
                keepPace(now);
                nextPace_ = now + kPaceEvery;
            }
            wakeAt = std::min(wakeAt, nextPace_);
            if (showDue(now, wakeAt)) continue;
        }
        s_.frames.waitUntil(wakeAt);
    }
}

// The picture a viewer joins at, once it is sure to be whole; true when shown.
bool LivePresenter::showFirst(double now, double& wakeAt) {
    const unsigned decodedUpTo = s_.frames.decodedUpTo();
    std::optional<VideoFrame> first = s_.frames.with([&](FrameQueue::Frames& frames) -> std::optional<VideoFrame> {
        if (frames.empty()) return std::nullopt;
        VideoFrame& f = frames.front();
        // A picture whose end may have been marked early waits to be sure it
        // is whole: until the next packet of pictures has been through the
        // decoder (the rest of a cut picture would have come before it), or,
        // alone on the line, a moment.
        const bool sure = f.proven || decodedUpTo > f.packet || now >= f.decodedAt + kLonePictureWait;
        if (!sure) {
            wakeAt = std::min(wakeAt, f.decodedAt + kLonePictureWait);
            return std::nullopt;
        }
        VideoFrame taken = std::move(f);
        frames.pop_front();
        return taken;
    });
    if (!first) return false;
    show(*first);
    return true;
}

// A radio service: the clock starts with its first sound, which is then
// heard with the usual margin; the clock's time is the play time.
void LivePresenter::playSoundOnly(double now) {
    if (s_.clock->running()) {
        if (now >= nextPace_) {
            keepPace(now);
            nextPace_ = now + kPaceEvery;
        }
        s_.timeMs = qint64((s_.clock->time(now) - firstPts_) * 1000);
        return;
    }
    const Arrivals::Leads leads = s_.arrivals.get();
    if (!leads.sound.known()) return;
    firstPts_ = now + leads.sound.lead() - kSoundStartMargin;
    s_.clock->start(firstPts_);
    nextPace_ = now + kPaceEvery;
    clockStartedAt_ = now;
    catchingUp_ = true;
    speeding_ = false;
    soundStarted_ = true;
    s_.post(BackendEvent::Type::Playing);
}

// A stream with sound waits a moment for its first sound, which may come later than the pictures.
bool LivePresenter::soundAwaited(double now) const {
    return s_.hasSound && s_.audio && s_.audio->hasDevice() && !s_.arrivals.get().sound.known() &&
           now - firstShownAt_ < kSoundWait;
}

// Whether the stream is over for this player; says so once.
bool LivePresenter::finish() {
    if (ended_) return true;
    const Outcome::State o = s_.outcome.get();
    if (o.handOver) {
        ended_ = true;
        s_.post(BackendEvent::Type::NotOurs);
        return true;
    }
    const bool decoderFailed = !o.failure.isEmpty() && !o.readerDone;
    if (decoderFailed || o.refused) {
        ended_ = true;
        s_.post(o.refused ? BackendEvent::Type::Refused : BackendEvent::Type::Failed, o.failure);
        return true;
    }
    if (o.readerDone && o.decoderIdle && s_.frames.with([](FrameQueue::Frames& f) { return f.empty(); })) {
        ended_ = true;
        // A stream that never had a picture is for libVLC to try; one that
        // never sent a byte had a server that went away.
        const bool played = shownAny_ || soundStarted_;
        if (!played && o.failure.isEmpty() && s_.firstByteAt > 0)
            s_.post(BackendEvent::Type::NotOurs);
        else if (!played && o.failure.isEmpty())
            s_.post(BackendEvent::Type::Failed, QStringLiteral("the server sent nothing"));
        else if (o.failure.isEmpty())
            s_.post(BackendEvent::Type::Ended);
        else
            s_.post(BackendEvent::Type::Failed, o.failure);
        return true;
    }
    return false;
}

bool LivePresenter::startClock(double now) {
    const std::optional<double> next = s_.frames.with([](FrameQueue::Frames& frames) -> std::optional<double> {
        if (frames.empty()) return std::nullopt;
        return frames.front().pts;
    });
    if (!next) return false;
    const Arrivals::Leads leads = s_.arrivals.get();
    // The second picture starts the clock as it comes: the wait between the
    // two is the stream's own. Sound that comes with less lead than the
    // pictures starts it earlier, with the margin the card needs, so that it
    // is heard from the start; the picture up waits for it meanwhile.
    double start = *next;
    // Nor so late that pictures that come with less lead than this one miss their turn.
    if (leads.video.known()) start = std::min(start, now + leads.video.lead());
    // Sound already in hand past the margin (a join from held bytes, a
    // server that sends a burst) needs no earlier start.
    // A machine that stalled lately starts with the margin that covers it.
    const double margin = StallMemory::Margin(kSoundStartMargin, now);
    if (s_.audio && s_.audio->hasDevice() && leads.sound.known() && leads.sound.newestPts() < start + margin)
        start = std::min(start, now + leads.sound.lead() - margin);
    s_.clock->start(std::max(start, firstPts_ - kTimelineBroken / 2));
    nextPace_ = now + kPaceEvery;
    clockStartedAt_ = now;
    catchingUp_ = true;
    speeding_ = false;
    return true;
}

// The clock's speed from how far behind the arriving data it runs.
void LivePresenter::keepPace(double now) {
    const double clock = s_.clock->time(now);
    const Arrivals::Leads leads = s_.arrivals.get();
    double level = INFINITY, target = kTargetPictures;
    bool behind = false;
    if (leads.video.known()) {
        level = now + leads.video.lead() - clock;
        behind = level < kPicturesBehind;
    }
    // Sound that has stopped coming while the pictures go on (a stream that
    // leaves it out for a while) paces nothing: the pictures go on by
    // themselves, and the sound is lined up with them when it comes back.
    const bool soundMissing = leads.video.known() && leads.sound.lastAt() < leads.video.lastAt() - kSoundMissing;
    if (leads.sound.known() && !soundMissing && s_.audio && s_.audio->hasDevice()) {
        const double sound = now + leads.sound.lead() - clock;
        behind = behind || sound < kSoundBehind;
        level = std::min(level, sound);
        target = StallMemory::Margin(kTargetSound, now);
    }
    if (!std::isfinite(level)) return;
    const double excess = level - target;
    if (catchingUp_) {
        // Behind from the start: played off a little faster, never jumped.
        // What came in a burst leaves the arrivals remembered within their
        // window; only then is the backlog known.
        if (!behind && excess < kCatchUpAtMost &&
            (excess > kCatchUpFrom || (speeding_ && excess > SpeedControl::kDeadBand))) {
            speeding_ = true;
            s_.clock->setSpeed(kCatchUpSpeed);
            return;
        }
        if (speeding_ || now - clockStartedAt_ > ArrivalLead::kWindow + kPaceEvery) catchingUp_ = false;
        speeding_ = false;
    }
    if (excess > SpeedControl::kDropAbove || behind) {
        // Far behind (a stall, a long pause): back to the margin in one step.
        // Or ahead of what has come (sound that comes later than the
        // pictures): back, so that it is heard; the picture waits meanwhile.
        s_.clock->skip(level - target);
        return;
    }
    // In small steps, a glide rather than a jump in pitch: a late packet or
    // a clock that drifts is no reason for the sound to change key at once.
    const double speed = s_.clock->speed(), want = SpeedControl::Speed(level, target);
    const bool gliding = speed >= SpeedControl::kSlowest && speed <= SpeedControl::kFastest;
    s_.clock->setSpeed(gliding ? std::clamp(want, speed - kSpeedStep, speed + kSpeedStep) : want);
}

// Shows what is due; true when it showed one.
bool LivePresenter::showDue(double now, double& wakeAt) {
    std::optional<VideoFrame> due = s_.frames.with([&](FrameQueue::Frames& frames) -> std::optional<VideoFrame> {
        while (!frames.empty()) {
            VideoFrame& next = frames.front();
            if (!std::isnan(lastShown_) && next.pts <= lastShown_ + 1e-4 && lastShown_ - next.pts < kTimelineBroken) {
                // Shown already, or older than what is shown.
                frames.pop_front();
                continue;
            }
            const double clock = s_.clock->time(now);
            if (std::abs(next.pts - clock) > kTimelineBroken) {
                // The time stamps went somewhere the clock cannot follow: start again here.
                s_.clock->start(next.pts);
                lastShown_ = NAN;
                continue;
            }
            const double at = s_.clock->due(next.pts);
            if (at > now + 0.002) {
                wakeAt = std::min(wakeAt, at);
                return std::nullopt;
            }
            if (frames.size() > 1 && s_.clock->due(frames[1].pts) <= now) {
                // Behind with more waiting: this one is skipped, not the smoothness.
                frames.pop_front();
                continue;
            }
            VideoFrame taken = std::move(next);
            frames.pop_front();
            return taken;
        }
        return std::nullopt;
    });
    if (!due) return false;
    show(*due);
    return true;
}

void LivePresenter::show(VideoFrame& f) {
    PictureSink::Buffer image;
    unsigned width = 0, height = 0;
    if (!converter_.convert(f.frame.get(), image, width, height)) return;
    if (!shownAny_) {
        // The first picture goes up on the engine's thread, right after the word
        // that it plays: whoever sees the picture sees it playing. Later ones
        // wait for it.
        shownAny_ = true;
        firstPts_ = f.pts;
        firstShownAt_ = s_.clock->now();
        auto stream = s_.shared_from_this();
        auto flag = firstUpFlag_;
        s_.relay->post(s_.ticket, BackendEvent{BackendEvent::Type::Playing, 0, {}},
                       [stream, flag, image, width, height] {
                           stream->sink->showPicture(image, width, height);
                           *flag = true;
                           stream->frames.wake();
                       });
    } else {
        s_.sink->showPicture(image, width, height);
    }
    lastShown_ = f.pts;
    s_.timeMs = qint64((f.pts - firstPts_) * 1000);
}
