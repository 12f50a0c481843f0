#pragma once

#include <QPoint>

class QWidget;

// Hands the moving of a top-level window to the window manager, as if the
// window's own title bar had been pressed at pressGlobal with the left button,
// which is still held: the window then follows the mouse from where the press
// was, whatever the mouse did since. False when no window manager takes such
// requests; the caller then moves the window itself.
bool StartSystemMove(QWidget* window, const QPoint& pressGlobal);

// A top-level window that has come back from being minimised by the window
// manager asks to be shown normal the next time it is mapped: Qt leaves the
// X11 start-state hint at minimised when the window manager, not Qt, undid
// the minimise, and a window hidden and shown again would then start
// minimised. Does nothing elsewhere.
void ForgetMinimisedStart(QWidget* window);
