/*
 * Paints the sink's newest frame centred on black, keeping its aspect, then records where it
 * landed and counts the paints that had a picture.
 */
#include "player/videoview.h"

#include "player/videosink.h"

#include <QPainter>
#include <QRegion>

VideoView::VideoView(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent); }

void VideoView::setSink(std::shared_ptr<const VideoSink> sink) {
    sink_ = std::move(sink);
    update();
}

void VideoView::setEnlarge(bool on) {
    if (enlarge_ == on) return;
    enlarge_ = on;
    update();
}

void VideoView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QRect area = rect();
    QRect drawn;
    const bool painted = sink_ && sink_->withFrame([&](const QImage& frame) {
        QSize size = frame.size();
        // A 1280 x 720 frame in a 640 x 480 view scales to 640 x 360; a smaller frame keeps its
        // own size unless enlarging is on.
        if (enlarge_ || size.width() > area.width() || size.height() > area.height())
            size.scale(area.size(), Qt::KeepAspectRatio);
        drawn = QRect(QPoint(0, 0), size);
        drawn.moveCenter(area.center());
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(drawn, frame);
    });
    // Black only around the picture: filling under it too would write every pixel twice a frame.
    for (const QRect& r : QRegion(area).subtracted(drawn)) p.fillRect(r, Qt::black);
    // When no frame was drawn this stays empty, and the whole view was filled black.
    pictureRect_ = drawn;
    if (painted) {
        ++framesPainted_;
        emit framePainted();
    }
}
