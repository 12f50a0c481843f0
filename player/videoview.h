#pragma once

#include <QPointer>
#include <QWidget>

class VideoSink;

// Paints the pictures of a video sink: centred on black, keeping their
// aspect. In place a picture is never enlarged beyond its own size; with
// enlarging on (full screen) it fills the view.
class VideoView : public QWidget {
    Q_OBJECT

public:
    explicit VideoView(QWidget* parent = nullptr);

    void setSink(VideoSink* sink);
    void setEnlarge(bool on);
    bool enlarges() const { return enlarge_; }

    // Where the last picture was drawn, in view coordinates; empty when none.
    QRect pictureRect() const { return pictureRect_; }
    int framesPainted() const { return framesPainted_; }

signals:
    void framePainted();

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QPointer<VideoSink> sink_;
    QMetaObject::Connection frames_;
    bool enlarge_ = false;
    QRect pictureRect_;
    int framesPainted_ = 0;
};
