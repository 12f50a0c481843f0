#include "platform/windowmove.h"
#include "platform/x11atom.h"

#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace {

bool Supported(xcb_connection_t* c, xcb_window_t root, xcb_atom_t what) {
    xcb_get_property_reply_t* r = xcb_get_property_reply(
        c, xcb_get_property(c, 0, root, InternAtom(c, "_NET_SUPPORTED"), XCB_ATOM_ATOM, 0, 4096), nullptr);
    bool found = false;
    if (r) {
        const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(r));
        const int n = xcb_get_property_value_length(r) / int(sizeof(xcb_atom_t));
        for (int i = 0; i < n && !found; ++i) found = atoms[i] == what;
    }
    free(r);
    return found;
}

}  // namespace

bool StartSystemMove(QWidget* window, const QPoint& pressGlobal) {
    QWindow* handle = window->windowHandle();
    if (!handle) return false;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    // Elsewhere the platform's own request, which starts from the pointer as it is now.
    if (!x11) return handle->startSystemMove();

    // The EWMH request with the press's position: QWindow::startSystemMove
    // sends the pointer's latest position, so a move begun only once the
    // mouse has gone some way would leave the window that far behind it.
    xcb_connection_t* c = x11->connection();
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const xcb_atom_t moveResize = InternAtom(c, "_NET_WM_MOVERESIZE");
    if (!Supported(c, root, moveResize)) return false;
    const QPoint at = pressGlobal * handle->devicePixelRatio();
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = xcb_window_t(window->winId());
    ev.type = moveResize;
    ev.data.data32[0] = uint32_t(at.x());
    ev.data.data32[1] = uint32_t(at.y());
    ev.data.data32[2] = 8;  // _NET_WM_MOVERESIZE_MOVE
    ev.data.data32[3] = 1;  // the left button
    ev.data.data32[4] = 1;  // from a normal application
    // The window manager grabs the pointer for the move: ours must go first.
    xcb_ungrab_pointer(c, XCB_CURRENT_TIME);
    xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&ev));
    xcb_flush(c);
    return true;
}

void ForgetMinimisedStart(QWidget* window) {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !window->internalWinId()) return;
    xcb_connection_t* c = x11->connection();
    const xcb_window_t w = xcb_window_t(window->internalWinId());
    // ICCCM's WM_HINTS: nine 32-bit fields, the flags first, the start state third.
    constexpr uint32_t kStateHint = 1u << 1;
    constexpr uint32_t kNormalState = 1;
    constexpr uint32_t kIconicState = 3;
    xcb_get_property_reply_t* r =
        xcb_get_property_reply(c, xcb_get_property(c, 0, w, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 0, 9), nullptr);
    if (r && r->format == 32 && xcb_get_property_value_length(r) == 9 * 4) {
        uint32_t hints[9];
        std::memcpy(hints, xcb_get_property_value(r), sizeof hints);
        if ((hints[0] & kStateHint) && hints[2] == kIconicState) {
            hints[2] = kNormalState;
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32, 9, hints);
            xcb_flush(c);
        }
    }
    free(r);
}
