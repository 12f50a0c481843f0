#pragma once

#include "platform/fonts.h"

#include <QColor>
#include <QFont>
#include <QString>

// Every colour and font the main window draws with: the two stored skins,
// Windows' standard colour scheme for the controls drawn without a skin, and
// the fonts the layout names.

// Windows' standard colour scheme.
namespace SysColor {
inline const QColor BtnFace(240, 240, 240);
inline const QColor BtnShadow(160, 160, 160);
inline const QColor BtnText(0, 0, 0);
inline const QColor WindowText(0, 0, 0);
inline const QColor Window(255, 255, 255);
inline const QColor Black(0, 0, 0);
inline const QColor Navy(0, 0, 128);
inline const QColor Lime(0, 255, 0);
}  // namespace SysColor

// The two stored skins of the main window, reduced to what our painted
// controls draw with. "bsSkinData1" is the dark frame skin, "bsSkinData2"
// the light panel skin.
struct Skin {
    QColor background;  // panel and page surface
    QColor frame;       // 1-pixel frame line (bvFrame)
};

inline Skin SkinByName(const QString& skinData) {
    if (skinData == QLatin1String("bsSkinData2")) return {QColor(244, 244, 244), QColor(160, 160, 160)};
    return {QColor(0, 0, 0), QColor(72, 92, 116)};
}

// The frame skin's tabs: a glossy face in three stops, a light top edge.
struct TabLook {
    QColor top, middle, bottom;  // face gradient
    QColor edge;                 // top line
    QColor text;
};

namespace TabColors {
inline const QColor Strip(0, 0, 0);  // behind the tabs
inline const TabLook Active{QColor(64, 132, 214), QColor(22, 70, 140), QColor(8, 26, 58), QColor(96, 200, 255),
                            QColor(255, 255, 255)};
inline const TabLook Inactive{QColor(70, 76, 88), QColor(34, 38, 46), QColor(12, 14, 18), QColor(54, 60, 70),
                              QColor(103, 103, 103)};
inline const QColor HotText(255, 255, 255);  // an inactive tab under the mouse
}  // namespace TabColors

// The dark frame skin's frame, title bar and window menu.
namespace FrameSkin {
inline const QColor CaptionTop(22, 40, 82);  // dark navy gradient along the top...
inline const QColor CaptionBottom(4, 8, 20);
inline const QColor CaptionLine(40, 70, 120);  // ...under a thin blue line
inline const QColor Border(0, 0, 0);           // black frame
inline const QColor BottomTop(4, 10, 26);      // and navy again along the bottom
inline const QColor BottomBottom(14, 28, 60);
inline const QColor ActiveCaption(255, 255, 255);
inline const QColor InactiveCaption(192, 192, 192);
inline const QColor MenuBackground(16, 20, 28);
inline const QColor MenuFrame(58, 72, 96);
inline const QColor MenuText(133, 142, 148);
inline const QColor MenuHighlightedText(255, 255, 255);
inline const QColor MenuHighlight(26, 58, 112);
}  // namespace FrameSkin

// The demo channel buttons, drawn without a skin: a 1-pixel frame round a flat face.
struct ButtonLook {
    QColor frame, face;
};

namespace ButtonColors {
inline const ButtonLook Normal{SysColor::BtnShadow, SysColor::BtnFace};
inline const ButtonLook Hot{SysColor::Navy, QColor(182, 189, 210)};
inline const ButtonLook Down{SysColor::Navy, QColor(133, 146, 181)};
}  // namespace ButtonColors

// Fonts. The layout gives the form's font as height -11 (pixels of the
// character) and the others as positive cell heights.
inline QFont FormFont() {
    QFont tahoma("Tahoma");
    tahoma.setPixelSize(11);
    return tahoma;
}
inline QFont TreeFont() { return FontByCellHeight("Arial", 15); }
inline QFont TabFont() { return FontByCellHeight("Arial", 14); }
inline QFont SpeedButtonFont() { return FontByCellHeight("Verdana", 20); }
// The frame's caption and window menu; the caption font is asked for at every
// paint of the frame, so it is worked out once.
inline const QFont& CaptionFont() {
    static const QFont font = FontByCellHeight("Arial", 14, true);
    return font;
}
inline QFont MenuFont() { return FontByCellHeight("Arial", 14); }
