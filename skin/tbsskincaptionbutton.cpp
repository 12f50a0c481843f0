/*
 * Draws a title-bar button from one SVG sprite: the button's state picks which button-wide slice
 * of the sprite the renderer shows, and hover and press changes repaint it.
 */
#include "skin/tbsskincaptionbutton.h"

#include <QPainter>
#include <QSvgRenderer>

TbsSkinCaptionButton::TbsSkinCaptionButton(const QString& sprite, const QSize& size, QWidget* parent)
    : QAbstractButton(parent), size_(size), renderer_(new QSvgRenderer(this)) {
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(size);
    setAttribute(Qt::WA_Hover);
    setSprite(sprite);
}

void TbsSkinCaptionButton::setSprite(const QString& sprite) {
    if (sprite == sprite_) return;
    sprite_ = sprite;
    renderer_->load(sprite);
    update();
}

TbsSkinCaptionButton::State TbsSkinCaptionButton::state() const {
    // A pressed button shows its pressed frame even while the mouse is over it.
    if (isDown()) return State::Down;
    return hot_ ? State::Hot : State::Rest;
}

void TbsSkinCaptionButton::enterEvent(QEnterEvent* e) {
    hot_ = true;
    update();
    QAbstractButton::enterEvent(e);
}

void TbsSkinCaptionButton::leaveEvent(QEvent* e) {
    hot_ = false;
    update();
    QAbstractButton::leaveEvent(e);
}

void TbsSkinCaptionButton::paintEvent(QPaintEvent*) {
    const int frame = int(state());
    // The State order Rest, Hot, Down is the frame index, so for a 25-pixel-wide button the Hot
    // frame is the view box from x 25 to 50.
    renderer_->setViewBox(QRectF(frame * size_.width(), 0, size_.width(), size_.height()));
    QPainter p(this);
    renderer_->render(&p, QRectF(rect()));
}
