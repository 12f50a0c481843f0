#include "player/videosink.h"

#include <vlc/vlc.h>

#include <cstring>

namespace {

// Larger pictures than this are refused rather than allocated.
constexpr unsigned kMaxSide = 8192;

}  // namespace

VideoSink::VideoSink(Notice frameReady) : frameReady_(std::move(frameReady)) {}

void VideoSink::attach(libvlc_media_player_t* player) {
    libvlc_video_set_callbacks(player, &lockFrame, &unlockFrame, &displayFrame, this);
    libvlc_video_set_format_callbacks(player, &setupFormat, &cleanupFormat);
}

unsigned VideoSink::setupFormat(void** opaque, char* chroma, unsigned* width, unsigned* height, unsigned* pitches,
                                unsigned* lines) {
    auto* self = static_cast<VideoSink*>(*opaque);
    if (*width == 0 || *height == 0 || *width > kMaxSide || *height > kMaxSide) return 0;
    std::memcpy(chroma, "RV32", 4);
    std::lock_guard lock(self->mutex_);
    self->width_ = *width;
    self->height_ = *height;
    pitches[0] = *width * 4;
    lines[0] = *height;
    self->buffer_.assign(size_t(*width) * *height * 4, 0);
    self->haveFrame_ = false;
    return 1;
}

void VideoSink::cleanupFormat(void*) {}

void* VideoSink::lockFrame(void* opaque, void** planes) {
    auto* self = static_cast<VideoSink*>(opaque);
    self->mutex_.lock();
    planes[0] = self->buffer_.data();
    return nullptr;
}

void VideoSink::unlockFrame(void* opaque, void*, void* const*) {
    static_cast<VideoSink*>(opaque)->mutex_.unlock();
}

void VideoSink::displayFrame(void* opaque, void*) {
    auto* self = static_cast<VideoSink*>(opaque);
    {
        std::lock_guard lock(self->mutex_);
        self->haveFrame_ = true;
    }
    // One notice in flight is enough: the painter takes the newest frame.
    if (self->frameReady_ && !self->noticePending_.exchange(true)) self->frameReady_();
}

void VideoSink::setVisibleSize(unsigned width, unsigned height) {
    std::lock_guard lock(mutex_);
    visibleWidth_ = width;
    visibleHeight_ = height;
}

bool VideoSink::withFrame(const std::function<void(const QImage&)>& f) const {
    std::lock_guard lock(mutex_);
    if (!haveFrame_ || !width_ || !height_) return false;
    const unsigned w = visibleWidth_ && visibleWidth_ < width_ ? visibleWidth_ : width_;
    const unsigned h = visibleHeight_ && visibleHeight_ < height_ ? visibleHeight_ : height_;
    f(QImage(buffer_.data(), int(w), int(h), int(width_ * 4), QImage::Format_RGB32));
    return true;
}

QImage VideoSink::frame() const {
    QImage copy;
    withFrame([&](const QImage& image) { copy = image.copy(); });
    return copy;
}
