#pragma once

#include "player/live/livestream.h"
#include "player/live/pictureconverter.h"

#include <atomic>
#include <memory>

// Shows the decoded pictures of a live stream by its clock, on a thread of
// its own: the picture a viewer joins at at once, the rest when the clock
// reaches them. It starts the clock when the second picture comes, where the
// sound already in hand can be heard with it, and keeps the clock's speed so
// that it runs a steady margin behind the data as it arrives. It also tells
// the engine when the stream plays, ends or fails, and hands the stream to
// libVLC when it shows nothing.
class LivePresenter {
public:
    static constexpr double kLonePictureWait = 0.3;   // a first picture with nothing after it waits this long
    static constexpr double kNoPictureSeconds = 8;    // showing nothing this long, the stream goes to libVLC
    static constexpr double kTargetPictures = 0.12;   // margin behind arriving pictures
    static constexpr double kTargetSound = 0.12;      // ... and behind arriving sound, which the card buffers
    static constexpr double kSoundStartMargin = 0.1;  // behind the sound when the clock starts
    static constexpr double kSoundWait = 1;           // for the first sound before the clock starts without it
    static constexpr double kSoundMissing = 0.6;      // no sound for this long while pictures come: none is coming
    // A join that starts behind the arriving data (from a held channel's
    // last keyframe, or a server that sends from its own) plays the backlog
    // off this much faster, from this far behind the margin on, down to the
    // margin; further behind than the most, it steps over instead.
    static constexpr double kCatchUpSpeed = 1.08;
    static constexpr double kCatchUpFrom = 0.1;
    static constexpr double kCatchUpAtMost = 4;

    explicit LivePresenter(LiveStream& s) : s_(s) {}
    void run();

private:
    void playSoundOnly(double now);
    bool showFirst(double now, double& wakeAt);
    bool soundAwaited(double now) const;
    bool startClock(double now);
    void keepPace(double now);
    bool showDue(double now, double& wakeAt);
    void show(VideoFrame& frame);
    bool finish();

    LiveStream& s_;
    PictureConverter converter_;
    bool shownAny_ = false, ended_ = false;
    bool soundStarted_ = false;  // a radio service's clock has started
    std::shared_ptr<std::atomic<bool>> firstUpFlag_ = std::make_shared<std::atomic<bool>>(false);
    double firstPts_ = 0, lastShown_ = NAN, firstShownAt_ = 0;
    double nextPace_ = 0;
    double clockStartedAt_ = 0;
    bool catchingUp_ = false;  // since the clock started, until the backlog is played off
    bool speeding_ = false;
};
