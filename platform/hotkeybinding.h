#pragma once

// One registered hot key, held for as long as the object lives: the way the
// session provides it (an X11 key grab, a desktop portal's shortcut) stays
// behind this. Each press is posted to the registering window as a
// HotKeyEvent.
class HotKeyBinding {
public:
    virtual ~HotKeyBinding() = default;
};
