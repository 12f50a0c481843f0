/*
 * Fills the whole widget with one colour: the button-text colour until setColor sets another and
 * repaints.
 */
#include "app/tsplitter.h"

#include "skin/palette.h"

#include <QPainter>

TSplitter::TSplitter(QWidget* parent) : QWidget(parent), color_(SysColor::BtnText) {}

void TSplitter::setColor(const QColor& c) {
    color_ = c;
    update();
}

void TSplitter::paintEvent(QPaintEvent*) { QPainter(this).fillRect(rect(), color_); }
