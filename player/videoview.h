#pragma once

#include <QWidget>

#include <memory>

class VideoSink;

// Paints the pictures of a video sink, centred on black and keeping their
// aspect; update() when the sink has a new one. In place a picture is never
// enlarged beyond its own size; with enlarging on (full screen) it fills
// the view.
class VideoView : public QWidget {
    Q_OBJECT

public:
    explicit VideoView(QWidget* parent = nullptr);

    void setSink(std::shared_ptr<const VideoSink> sink);
    void setEnlarge(bool on);

    // Where the last picture was drawn, in view coordinates; empty when none.
    QRect pictureRect() const { return pictureRect_; }
    int framesPainted() const { return framesPainted_; }

signals:
    void framePainted();

protected:
    void paintEvent(QPaintEvent*) override;

private:
    std::shared_ptr<const VideoSink> sink_;
    bool enlarge_ = false;
    QRect pictureRect_;
    int framesPainted_ = 0;
};
