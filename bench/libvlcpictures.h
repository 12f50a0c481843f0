#pragma once

// libVLC's pictures handed over as 32-bit RGB into memory of ours (its own
// window outputs are not installed here), for a bench widget that paints
// them as the program paints its own.
#include <QImage>
#include <QMetaObject>
#include <QWidget>

#include <vlc/vlc.h>

#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

class LibVlcPictures {
public:
    // Called on libVLC's thread with each picture as libVLC shows it, before
    // painting can merge pictures.
    std::function<void(const QImage&)> onShown;

    // Takes `player`'s pictures; `view` is repainted for each.
    void attach(libvlc_media_player_t* player, QWidget* view) {
        view_ = view;
        libvlc_video_set_callbacks(player, &Lock, &Unlock, &Display, this);
        libvlc_video_set_format_callbacks(player, &Setup, nullptr);
    }

    // Calls `use` with the newest picture while libVLC cannot write into it;
    // with `onlyNew`, only if one came since the last call. False when there
    // was none to use.
    template <typename Use>
    bool withNewest(bool onlyNew, Use&& use) {
        std::lock_guard lock(mutex_);
        if (!shown_ || (onlyNew && !fresh_)) return false;
        fresh_ = false;
        use(QImage(buffer_.data(), int(w_), int(h_), int(w_ * 4), QImage::Format_RGB32));
        return true;
    }

private:
    static unsigned Setup(void** opaque, char* chroma, unsigned* width, unsigned* height, unsigned* pitches,
                          unsigned* lines) {
        auto* self = static_cast<LibVlcPictures*>(*opaque);
        std::memcpy(chroma, "RV32", 4);
        std::lock_guard lock(self->mutex_);
        self->w_ = *width;
        self->h_ = *height;
        pitches[0] = *width * 4;
        lines[0] = *height;
        self->buffer_.assign(size_t(*width) * *height * 4, 0);
        self->shown_ = self->fresh_ = false;
        return 1;
    }
    static void* Lock(void* opaque, void** planes) {
        auto* self = static_cast<LibVlcPictures*>(opaque);
        self->mutex_.lock();
        planes[0] = self->buffer_.data();
        return nullptr;
    }
    static void Unlock(void* opaque, void*, void* const*) { static_cast<LibVlcPictures*>(opaque)->mutex_.unlock(); }
    static void Display(void* opaque, void*) {
        auto* self = static_cast<LibVlcPictures*>(opaque);
        {
            std::lock_guard lock(self->mutex_);
            self->shown_ = self->fresh_ = true;
            if (self->onShown)
                self->onShown(QImage(self->buffer_.data(), int(self->w_), int(self->h_), int(self->w_ * 4),
                                     QImage::Format_RGB32));
        }
        QMetaObject::invokeMethod(self->view_, qOverload<>(&QWidget::update), Qt::QueuedConnection);
    }

    QWidget* view_ = nullptr;
    std::mutex mutex_;
    std::vector<uchar> buffer_;
    unsigned w_ = 0, h_ = 0;
    bool shown_ = false;  // a picture in the buffer
    bool fresh_ = false;  // one not yet used
};
