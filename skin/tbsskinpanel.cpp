/*
 * Paints a flat panel in a named skin's colours, with an optional one-pixel frame that children
 * are kept inside.
 */
#include "skin/tbsskinpanel.h"

#include "skin/palette.h"

#include <QPainter>

TbsSkinPanel::TbsSkinPanel(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent); }

// Any name other than the light skin's gives the dark skin's colours.
void TbsSkinPanel::setSkinData(const QString& name) {
    skinData_ = name;
    update();
}

void TbsSkinPanel::setFrameBorder(bool on) {
    frameBorder_ = on;
    // Children are aligned inside the frame.
    setContentsMargins(on ? QMargins(1, 1, 1, 1) : QMargins());
    update();
}

QRect TbsSkinPanel::clientRect() const { return contentsRect(); }

void TbsSkinPanel::paintEvent(QPaintEvent*) {
    const Skin skin = SkinByName(skinData_);
    QPainter p(this);
    p.fillRect(rect(), skin.background);
    if (frameBorder_) {
        p.setPen(skin.frame);
        // The -1 keeps the frame's right and bottom lines inside the widget.
        p.drawRect(rect().adjusted(0, 0, -1, -1));
    }
}
