#pragma once

#include "platform/hotkeybinding.h"

#include <QString>

class QWidget;

// System-wide hot keys in the shape of the Windows calls: each press is
// reported to the registering window as a posted HotKeyEvent (the WM_HOTKEY
// message), handled by whichever event loop runs. On an X11 session the key is
// grabbed on the root window; on a Wayland session it is asked of the desktop
// portal's GlobalShortcuts interface.

// Takes the key for the window under the identifier. False when the platform
// refuses at once (another client holds the key, no display, an identifier
// in use); nothing is then held. Through the portal the desktop answers
// later: true means asked, and a refusal then is silent.
bool RegisterHotKey(QWidget* window, int id, unsigned modifiers, unsigned virtualKey);
// Releases the identifier's key; false when it holds none.
bool UnregisterHotKey(QWidget* window, int id);

// What the desktop shows for the program's hot keys where it lists them (the
// portal's shortcut settings).
void SetHotKeyDescription(const QString& text);
QString HotKeyDescription();

// A process-wide atom table in the shape of GlobalAddAtom: string atoms from
// 0xC000 up, the same number again for a name already added.
quint16 GlobalAddAtom(const char* name);
