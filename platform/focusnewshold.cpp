/*
 * Records the X window ids of the given windows at construction, then swallows every FocusIn or
 * FocusOut event addressed to one of them until destroyed.
 */
#include "platform/focusnewshold.h"

#include <QCoreApplication>

#include <xcb/xcb.h>

FocusNewsHold::FocusNewsHold(const QList<QPointer<QWidget>>& windows) {
    // Ids are taken only once, here: windows with no native window yet, or made later, are never
    // held.
    for (const QPointer<QWidget>& w : windows)
        if (w && w->internalWinId()) windows_ << w->internalWinId();
    QCoreApplication::instance()->installNativeEventFilter(this);
}

FocusNewsHold::~FocusNewsHold() {
    if (QCoreApplication* app = QCoreApplication::instance()) app->removeNativeEventFilter(this);
}

bool FocusNewsHold::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType != "xcb_generic_event_t") return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // Masking off the high bit, which marks events other clients sent, holds those too.
    const uint8_t type = event->response_type & 0x7f;
    if (type != XCB_FOCUS_IN && type != XCB_FOCUS_OUT) return false;
    // FocusIn and FocusOut share their layout.
    const auto* focus = static_cast<const xcb_focus_in_event_t*>(message);
    return windows_.contains(WId(focus->event));
}
