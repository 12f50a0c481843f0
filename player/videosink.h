#pragma once

#include "player/picturesink.h"

#include <QImage>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

struct libvlc_media_player_t;

// Where the pictures of one stream go, RV32 frames the view paints from:
// libVLC decodes into buffers of ours, our own player hands over pictures it
// has converted already (showPicture). The frame callbacks run on
// libVLC's threads; each finished frame calls the notice given at creation,
// at most once until the receiver re-arms it, however fast frames come.
//
// Decoding and painting never wait for each other: libVLC writes into a back
// buffer while the view paints the newest shown one, and showing a frame only
// swaps which buffer is which. A late picture would be dropped by libVLC, so
// its thread must not sit behind a paint.
class VideoSink : public PictureSink {
public:
    using Notice = std::function<void()>;
    explicit VideoSink(Notice frameReady = {});
    VideoSink(const VideoSink&) = delete;
    VideoSink& operator=(const VideoSink&) = delete;

    // Routes the player's pictures here. The sink must outlive the player.
    void attach(libvlc_media_player_t* player);
    void rearm() { noticePending_ = false; }
    // The part of each decoded frame that is picture: decoders hand over
    // frames padded to whole blocks (320 x 180 comes as 320 x 192).
    void setVisibleSize(unsigned width, unsigned height);

    // For pictures we decode ourselves rather than libVLC. The sink keeps the
    // buffer for as long as it shows or paints it.
    void showPicture(Buffer picture, unsigned width, unsigned height) override;

    // Runs f on the newest shown frame; false when there is none. The frame
    // is held for f (libVLC goes on decoding into other buffers meanwhile);
    // the image is only valid inside f.
    bool withFrame(const std::function<void(const QImage&)>& f) const;
    QImage frame() const;  // a copy of the newest frame, null when none

private:
    static unsigned setupFormat(void** opaque, char* chroma, unsigned* width, unsigned* height, unsigned* pitches,
                                unsigned* lines);
    static void cleanupFormat(void* opaque);
    static void* lockFrame(void* opaque, void** planes);
    static void unlockFrame(void* opaque, void* picture, void* const* planes);
    static void displayFrame(void* opaque, void* picture);

    bool resize(unsigned width, unsigned height);  // new buffers of this size
    Buffer freeBuffer();                           // under mutex_: one that neither libVLC nor a reader holds

    const Notice frameReady_;
    mutable std::mutex mutex_;
    PicturePool pool_;  // the buffers of the current size
    Buffer back_;       // where libVLC decodes next
    Buffer front_;      // the newest shown frame; null when none
    unsigned width_ = 0, height_ = 0;
    unsigned visibleWidth_ = 0, visibleHeight_ = 0;  // 0: all of it
    std::atomic<bool> noticePending_{false};
};
