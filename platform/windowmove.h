#pragma once

#include <QPoint>

class QWidget;

// Hands the moving of a top-level window to the window manager, as if the
// window's own title bar had been pressed at pressGlobal with the left button,
// which is still held: the window then follows the mouse from where the press
// was, whatever the mouse did since. False when no window manager takes such
// requests; the caller then moves the window itself.
bool StartSystemMove(QWidget* window, const QPoint& pressGlobal);
