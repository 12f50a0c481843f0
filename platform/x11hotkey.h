#pragma once

#include "platform/hotkeybinding.h"

#include <memory>

class QWidget;

// A hot key on an X11 display: the key is grabbed on the root window, which
// reserves it and tells whether another program holds it already. The
// presses themselves are taken from XInput2's raw key events on the root
// window, which keep arriving while another client (an open menu, ours or
// another program's) has grabbed the keyboard; where the server has no
// XInput2, from the grab. One press is reported once either way.
//
// Keypad Home (NumLock off) is the same virtual key as Home.
class X11HotKey : public HotKeyBinding {
public:
    // Nullptr when there is no X11 display, the key is not one this knows,
    // or another client holds it.
    static std::unique_ptr<X11HotKey> Grab(QWidget* window, int id, unsigned modifiers, unsigned virtualKey);
    ~X11HotKey() override;

    struct State;

private:
    explicit X11HotKey(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};
