#include "player/videosink.h"

#include <vlc/vlc.h>

#include <cstring>

namespace {

// One being decoded into, the newest shown, the one a paint still holds.
constexpr size_t kBuffers = 3;

}  // namespace

VideoSink::VideoSink(Notice frameReady) : frameReady_(std::move(frameReady)) {}

void VideoSink::attach(libvlc_media_player_t* player) {
    libvlc_video_set_callbacks(player, &lockFrame, &unlockFrame, &displayFrame, this);
    libvlc_video_set_format_callbacks(player, &setupFormat, &cleanupFormat);
}

unsigned VideoSink::setupFormat(void** opaque, char* chroma, unsigned* width, unsigned* height, unsigned* pitches,
                                unsigned* lines) {
    auto* self = static_cast<VideoSink*>(*opaque);
    if (!self->resize(*width, *height)) return 0;
    std::memcpy(chroma, "RV32", 4);
    pitches[0] = *width * 4;
    lines[0] = *height;
    return 1;
}

bool VideoSink::resize(unsigned width, unsigned height) {
    if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) return false;
    const size_t bytes = size_t(width) * height * 4;
    // New buffers: a paint may still hold an old one, which lives until it lets go.
    PicturePool pool;
    pool.reset(bytes, kBuffers);
    std::lock_guard lock(mutex_);
    width_ = width;
    height_ = height;
    pool_ = std::move(pool);
    front_.reset();
    back_ = pool_.take(bytes);
    return true;
}

void VideoSink::showPicture(Buffer picture, unsigned width, unsigned height) {
    if (!picture || width == 0 || height == 0 || width > kMaxSide || height > kMaxSide ||
        picture->size() < size_t(width) * height * 4)
        return;
    {
        std::lock_guard lock(mutex_);
        if (width != width_ || height != height_) {
            pool_.clear();
            back_.reset();
            width_ = width;
            height_ = height;
        }
        front_ = std::move(picture);
    }
    if (frameReady_ && !noticePending_.exchange(true)) frameReady_();
}

void VideoSink::cleanupFormat(void*) {}

void* VideoSink::lockFrame(void* opaque, void** planes) {
    auto* self = static_cast<VideoSink*>(opaque);
    std::lock_guard lock(self->mutex_);
    // Only this thread swaps the back buffer, between pictures: it stays put while libVLC writes.
    planes[0] = self->back_ ? self->back_->data() : nullptr;
    return nullptr;
}

void VideoSink::unlockFrame(void*, void*, void* const*) {}

void VideoSink::displayFrame(void* opaque, void*) {
    auto* self = static_cast<VideoSink*>(opaque);
    {
        std::lock_guard lock(self->mutex_);
        if (!self->back_) return;
        self->front_ = self->back_;
        self->back_ = self->freeBuffer();
    }
    // One notice in flight is enough: the painter takes the newest frame.
    if (self->frameReady_ && !self->noticePending_.exchange(true)) self->frameReady_();
}

VideoSink::Buffer VideoSink::freeBuffer() {
    // The front one is skipped, a paint may be about to take it.
    return pool_.take(size_t(width_) * height_ * 4, front_);
}

void VideoSink::setVisibleSize(unsigned width, unsigned height) {
    std::lock_guard lock(mutex_);
    visibleWidth_ = width;
    visibleHeight_ = height;
}

bool VideoSink::withFrame(const std::function<void(const QImage&)>& f) const {
    Buffer held;
    unsigned width, w, h;
    {
        std::lock_guard lock(mutex_);
        if (!front_ || !width_ || !height_) return false;
        held = front_;
        width = width_;
        w = visibleWidth_ && visibleWidth_ < width_ ? visibleWidth_ : width_;
        h = visibleHeight_ && visibleHeight_ < height_ ? visibleHeight_ : height_;
    }
    f(QImage(held->data(), int(w), int(h), int(width * 4), QImage::Format_RGB32));
    return true;
}

QImage VideoSink::frame() const {
    QImage copy;
    withFrame([&](const QImage& image) { copy = image.copy(); });
    return copy;
}
