/*
 * Keeps a pixmap and repaints whenever it is replaced; painting draws it unscaled at the top-left
 * corner.
 */
#include "skin/timage.h"

#include <QPainter>

TImage::TImage(QWidget* parent) : QAbstractButton(parent) { setFocusPolicy(Qt::NoFocus); }

void TImage::setPicture(const QPixmap& picture) {
    picture_ = picture;
    update();
}

void TImage::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.drawPixmap(0, 0, picture_);
}
