#pragma once

class QWidget;

// A window manager's request to close the window (WM_DELETE_WINDOW on X11)
// reaches it also while a modal window of ours (the error box, a dialog) is
// open. Qt drops such a request for a window a modal window blocks, before
// any event is made of it; this hands it to the window as its own close(),
// which Qt lets through. Other requests take Qt's usual way. Lasts as long
// as the window; does nothing where the display is not X11.
void KeepCloseRequests(QWidget* window);
