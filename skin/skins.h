#pragma once

#include <QColor>
#include <QString>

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

// The dark frame skin's frame, title bar and window menu.
namespace FrameSkin {
inline const QColor CaptionTop(22, 40, 82);      // dark navy gradient along the top...
inline const QColor CaptionBottom(4, 8, 20);
inline const QColor CaptionLine(40, 70, 120);    // ...under a thin blue line
inline const QColor Border(0, 0, 0);             // black frame
inline const QColor BottomTop(4, 10, 26);        // and navy again along the bottom
inline const QColor BottomBottom(14, 28, 60);
inline const QColor ActiveCaption(255, 255, 255);
inline const QColor InactiveCaption(192, 192, 192);
inline const QColor MenuBackground(16, 20, 28);
inline const QColor MenuFrame(58, 72, 96);
inline const QColor MenuText(133, 142, 148);
inline const QColor MenuHighlightedText(255, 255, 255);
inline const QColor MenuHighlight(26, 58, 112);
}  // namespace FrameSkin

// Windows' standard colour scheme, for the controls drawn without a skin.
namespace SysColor {
inline const QColor BtnFace(240, 240, 240);
inline const QColor BtnShadow(160, 160, 160);
inline const QColor BtnText(0, 0, 0);
inline const QColor WindowText(0, 0, 0);
inline const QColor Window(255, 255, 255);
inline const QColor Navy(0, 0, 128);
}  // namespace SysColor
