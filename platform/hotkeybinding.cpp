/*
 * Builds the event posted for each hot-key press, under one Qt event type registered once and
 * shared by every instance.
 */
#include "platform/hotkeybinding.h"

HotKeyEvent::HotKeyEvent(int id, quint16 modifiers, quint16 virtualKey)
    : QEvent(eventType()), id_(id), modifiers_(modifiers), virtualKey_(virtualKey) {}

QEvent::Type HotKeyEvent::eventType() {
    static const QEvent::Type type = QEvent::Type(QEvent::registerEventType());
    return type;
}
