#pragma once

// Real input through the X server (its XTEST extension): the events reach the
// program exactly as a mouse and a keyboard give them, through the window
// manager's grabs and Qt's modal blocking. Also a few questions to the X
// server about the window manager, and the taskbar's request to activate a
// window.
#include <QGuiApplication>
#include <QPoint>
#include <QTest>
#include <QThread>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <iterator>

namespace XInput {

inline xcb_connection_t* Connection() {
    return qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
}

inline xcb_window_t Root() { return xcb_setup_roots_iterator(xcb_get_setup(Connection())).data->root; }

inline xcb_atom_t Atom(const char* name) {
    xcb_intern_atom_reply_t* r =
        xcb_intern_atom_reply(Connection(), xcb_intern_atom(Connection(), 0, uint16_t(strlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(r);
    return a;
}

// Waits until the X server has handled what was sent, then lets the program
// take in the events that came of it.
inline void Settle(int ms = 60) {
    xcb_flush(Connection());
    free(xcb_get_input_focus_reply(Connection(), xcb_get_input_focus(Connection()), nullptr));
    QTest::qWait(ms);
}

inline void Fake(uint8_t type, uint8_t detail, QPoint at = {}) {
    xcb_test_fake_input(Connection(), type, detail, XCB_CURRENT_TIME, type == XCB_MOTION_NOTIFY ? Root() : XCB_NONE,
                        int16_t(at.x()), int16_t(at.y()), 0);
}

inline void MoveTo(QPoint global) {
    Fake(XCB_MOTION_NOTIFY, 0, global);
    Settle();
}

inline void Press(int button = 1) {
    Fake(XCB_BUTTON_PRESS, uint8_t(button));
    Settle();
}

inline void Release(int button = 1) {
    Fake(XCB_BUTTON_RELEASE, uint8_t(button));
    Settle();
}

// A quick click: the release follows the press after a moment, whatever the
// program is doing with the press meanwhile (it may be showing a modal
// dialog), as a finger lifts regardless.
inline void Click(QPoint global, int button = 1) {
    MoveTo(global);
    Fake(XCB_BUTTON_PRESS, uint8_t(button));
    xcb_flush(Connection());
    QThread::msleep(40);
    Fake(XCB_BUTTON_RELEASE, uint8_t(button));
    Settle();
}

// Two clicks in quick succession, as one double click.
inline void DoubleClick(QPoint global) {
    MoveTo(global);
    for (int i = 0; i < 2; ++i) {
        Fake(XCB_BUTTON_PRESS, 1);
        Fake(XCB_BUTTON_RELEASE, 1);
    }
    Settle(150);
}

// Presses the button at `from`, moves in steps to `to`, releases there.
inline void Drag(QPoint from, QPoint to, int button = 1) {
    MoveTo(from);
    Press(button);
    const int steps = 8;
    for (int i = 1; i <= steps; ++i) MoveTo(from + (to - from) * i / steps);
    Release(button);
    Settle(150);
}

inline uint8_t KeyCode(xcb_keysym_t keysym) {
    xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(Connection());
    xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, keysym);
    const uint8_t code = codes ? codes[0] : 0;
    free(codes);
    xcb_key_symbols_free(symbols);
    return code;
}

inline void KeyDown(xcb_keysym_t keysym) { Fake(XCB_KEY_PRESS, KeyCode(keysym)); }
inline void KeyUp(xcb_keysym_t keysym) { Fake(XCB_KEY_RELEASE, KeyCode(keysym)); }

// A key with held keys (keysyms such as 0xffe9, Alt_L) around it.
inline void Key(xcb_keysym_t keysym, std::initializer_list<xcb_keysym_t> held = {}) {
    for (xcb_keysym_t h : held) KeyDown(h);
    KeyDown(keysym);
    KeyUp(keysym);
    for (auto it = std::rbegin(held); it != std::rend(held); ++it) KeyUp(*it);
    Settle(100);
}

inline constexpr xcb_keysym_t kAltL = 0xffe9;
inline constexpr xcb_keysym_t kSpace = 0x20;
inline constexpr xcb_keysym_t kHome = 0xff50;
inline constexpr xcb_keysym_t kDown = 0xff54;
inline constexpr xcb_keysym_t kUp = 0xff52;
inline constexpr xcb_keysym_t kEscape = 0xff1b;

// True when an EWMH window manager runs on the display: the root names a
// window that still exists (one that ended may leave the name behind).
inline bool WindowManagerRuns() {
    xcb_get_property_reply_t* r = xcb_get_property_reply(
        Connection(),
        xcb_get_property(Connection(), 0, Root(), Atom("_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW, 0, 1), nullptr);
    const xcb_window_t check =
        r && xcb_get_property_value_length(r) == 4 ? *static_cast<xcb_window_t*>(xcb_get_property_value(r)) : 0;
    free(r);
    if (!check) return false;
    xcb_get_window_attributes_reply_t* a =
        xcb_get_window_attributes_reply(Connection(), xcb_get_window_attributes(Connection(), check), nullptr);
    free(a);
    return a != nullptr;
}

// What a taskbar button does: asks the window manager to activate the window.
inline void ActivateFromTaskbar(QWidget* window) {
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = xcb_window_t(window->winId());
    ev.type = Atom("_NET_ACTIVE_WINDOW");
    ev.data.data32[0] = 2;  // from a pager or taskbar
    ev.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(Connection(), 0, Root(), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&ev));
    Settle();
}

// The window's position on the screen as the X server has it.
inline QPoint ServerPosition(QWidget* window) {
    xcb_translate_coordinates_reply_t* r = xcb_translate_coordinates_reply(
        Connection(), xcb_translate_coordinates(Connection(), xcb_window_t(window->winId()), Root(), 0, 0), nullptr);
    const QPoint p = r ? QPoint(r->dst_x, r->dst_y) : QPoint();
    free(r);
    return p;
}

// The window's bounds on the screen as the X server has them.
inline QRect ServerGeometry(QWidget* window) {
    xcb_get_geometry_reply_t* r =
        xcb_get_geometry_reply(Connection(), xcb_get_geometry(Connection(), xcb_window_t(window->winId())), nullptr);
    const QSize size = r ? QSize(r->width, r->height) : QSize();
    free(r);
    return QRect(ServerPosition(window), size);
}

inline QPoint Centre(QWidget* w) { return w->mapToGlobal(w->rect().center()); }

// Shown, exposed, active, and the X server, the window manager and Qt
// (widget and window alike) agree where it is.
inline bool ShowAndSettle(QWidget* w) {
    w->show();
    if (!QTest::qWaitForWindowExposed(w, 20000)) return false;
    w->activateWindow();
    return QTest::qWaitFor(
        [w] {
            return ServerPosition(w) == w->pos() && w->windowHandle()->position() == w->pos() && w->isActiveWindow();
        },
        5000);
}

}  // namespace XInput
