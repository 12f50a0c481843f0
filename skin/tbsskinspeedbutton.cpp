/*
 * A flat button that paints itself: a one-pixel frame around a face whose colours depend on
 * pressed and hover state. Entering and leaving record hover and repaint, and the text colour
 * depends on whether the button is enabled.
 */
#include "skin/tbsskinspeedbutton.h"

#include "skin/palette.h"

#include <QEnterEvent>
#include <QPainter>

TbsSkinSpeedButton::TbsSkinSpeedButton(QWidget* parent) : QAbstractButton(parent) {
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setFont(SpeedButtonFont());
    setAttribute(Qt::WA_Hover);
}

void TbsSkinSpeedButton::enterEvent(QEnterEvent* e) {
    hovered_ = true;
    update();
    QAbstractButton::enterEvent(e);
}

void TbsSkinSpeedButton::leaveEvent(QEvent* e) {
    hovered_ = false;
    update();
    QAbstractButton::leaveEvent(e);
}

void TbsSkinSpeedButton::paintEvent(QPaintEvent*) {
    // Pressed beats hovered, so a button held down under the pointer shows the Down look, not Hot.
    const ButtonLook& look = isDown() ? ButtonColors::Down : hovered_ ? ButtonColors::Hot : ButtonColors::Normal;
    QPainter p(this);
    p.fillRect(rect(), look.frame);
    // The face is inset by one pixel on every side, leaving the frame colour as a one-pixel
    // border.
    p.fillRect(rect().adjusted(1, 1, -1, -1), look.face);
    p.setFont(font());
    p.setPen(isEnabled() ? SysColor::WindowText : SysColor::BtnShadow);
    p.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
}
