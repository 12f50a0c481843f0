#pragma once

#include <QImage>
#include <QObject>

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

struct libvlc_media_player_t;

// Where libVLC decodes the pictures of one media player: RV32 frames into a
// buffer of ours, which the widget paints from. The frame callbacks run on
// libVLC's threads; frameReady() reaches the sink's own thread, at most one
// pending at a time however fast frames come.
class VideoSink : public QObject {
    Q_OBJECT

public:
    explicit VideoSink(QObject* parent = nullptr);

    // Routes the player's pictures here. The sink must outlive the player.
    void attach(libvlc_media_player_t* player);

    // Runs f on the last complete frame, under the sink's lock; false when
    // there is none. The image is only valid inside f.
    bool withFrame(const std::function<void(const QImage&)>& f) const;
    QImage frame() const;  // a copy of the last frame, null when none
    void clear();          // forget the picture: nothing to show until the next frame

signals:
    void frameReady();

private:
    static unsigned setupFormat(void** opaque, char* chroma, unsigned* width, unsigned* height, unsigned* pitches,
                                unsigned* lines);
    static void cleanupFormat(void* opaque);
    static void* lockFrame(void* opaque, void** planes);
    static void unlockFrame(void* opaque, void* picture, void* const* planes);
    static void displayFrame(void* opaque, void* picture);
    void deliver();

    mutable std::mutex mutex_;
    std::vector<uchar> buffer_;
    unsigned width_ = 0, height_ = 0;
    bool haveFrame_ = false;
    std::atomic<bool> notifyPending_{false};
};
