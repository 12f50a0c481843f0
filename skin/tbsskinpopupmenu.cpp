/*
 * A pop-up menu styled by one style sheet built from the FrameSkin menu colours, with the menu
 * font set first so item heights follow it.
 */
#include "skin/tbsskinpopupmenu.h"

#include "skin/palette.h"

namespace {

// Formats only red, green and blue as a CSS rgb() value, so any alpha in the colour is dropped.
QString Rgb(const QColor& c) { return QString("rgb(%1, %2, %3)").arg(c.red()).arg(c.green()).arg(c.blue()); }

}  // namespace

TbsSkinPopupMenu::TbsSkinPopupMenu(QWidget* parent) : QMenu(parent) {
    setFont(MenuFont());
    // %2 appears twice, so the frame colour draws both the border and the separator lines.
    setStyleSheet(QString("QMenu { background-color: %1; border: 1px solid %2; padding: 2px; color: %3; }"
                          "QMenu::item { padding: 2px 18px 2px 18px; min-height: 16px; background: transparent; }"
                          "QMenu::item:selected { background-color: %4; color: %5; }"
                          "QMenu::separator { height: 1px; background: %2; margin: 3px 4px; }")
                      .arg(Rgb(FrameSkin::MenuBackground), Rgb(FrameSkin::MenuFrame), Rgb(FrameSkin::MenuText),
                           Rgb(FrameSkin::MenuHighlight), Rgb(FrameSkin::MenuHighlightedText)));
}
