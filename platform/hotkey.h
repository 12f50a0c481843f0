#pragma once

#include <QEvent>
#include <QObject>
#include <QString>

class QWidget;

// System-wide hot keys in the shape of the Windows calls: each press is
// reported to the registering window as a posted HotKeyEvent (the WM_HOTKEY
// message), handled by whichever event loop runs. On an X11 session the key is
// grabbed on the root window; on a Wayland session it is asked of the desktop
// portal's GlobalShortcuts interface.

// Windows modifier flags and the one virtual-key code the program uses.
inline constexpr unsigned MOD_ALT = 0x0001;
inline constexpr unsigned MOD_CONTROL = 0x0002;
inline constexpr unsigned MOD_SHIFT = 0x0004;
inline constexpr unsigned MOD_WIN = 0x0008;
inline constexpr unsigned VK_HOME = 0x24;

class HotKeyEvent : public QEvent {
public:
    HotKeyEvent(int id, quint16 modifiers, quint16 virtualKey);
    static QEvent::Type eventType();

    int id() const { return id_; }
    // LParam of WM_HOTKEY: low word the modifiers, high word the key.
    quint32 lParam() const { return quint32(modifiers_) | (quint32(virtualKey_) << 16); }

private:
    int id_;
    quint16 modifiers_;
    quint16 virtualKey_;
};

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
