#pragma once

// Counts the hot-key events that reach a window: one per press of the key.
#include "platform/hotkey.h"

#include <QEvent>
#include <QObject>

class PressCounter : public QObject {
public:
    int presses = 0;
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == HotKeyEvent::eventType()) ++presses;
        return false;
    }
};
