#pragma once

#include <QEvent>
#include <QString>

// What every way of providing a hot key shares: the key in the shape of the
// Windows calls, the event each press posts, and the binding that holds it.

// Windows modifier flags and the one virtual-key code the program uses.
inline constexpr unsigned MOD_ALT = 0x0001;
inline constexpr unsigned MOD_CONTROL = 0x0002;
inline constexpr unsigned MOD_SHIFT = 0x0004;
inline constexpr unsigned MOD_WIN = 0x0008;
inline constexpr unsigned VK_HOME = 0x24;

// One press of a registered key, posted to the registering window (the
// WM_HOTKEY message) and handled by whichever event loop runs.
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

// One registered hot key, held for as long as the object lives: the way the
// session provides it (an X11 key grab, a desktop portal's shortcut) stays
// behind this.
class HotKeyBinding {
public:
    virtual ~HotKeyBinding() = default;
};
