#pragma once

// Another program on the X display, as the tests need one: it holds keys or
// the whole keyboard, owns a window that takes the focus, asks windows to
// close, and reads what the window manager says about the desktop.
#include <QProcess>
#include <QRect>
#include <QString>
#include <QTest>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <sys/prctl.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

// Runs xdotool as a user's key press or click; its exit code, or -1 when it
// did not finish within 20 s (it is stopped then, so a test never hangs on it).
inline int Xdotool(const QStringList& args) {
    QProcess tool;
    tool.start("xdotool", args);
    if (!tool.waitForFinished(20000)) {
        tool.kill();
        tool.waitForFinished();
        return -1;
    }
    return tool.exitStatus() == QProcess::NormalExit ? tool.exitCode() : -1;
}

class X11Client {
public:
    X11Client() : c_(xcb_connect(nullptr, nullptr)) { root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root; }
    ~X11Client() {
        if (window_) xcb_destroy_window(c_, window_);
        xcb_disconnect(c_);
    }
    X11Client(const X11Client&) = delete;
    X11Client& operator=(const X11Client&) = delete;

    xcb_connection_t* connection() const { return c_; }
    xcb_window_t root() const { return root_; }

    xcb_keycode_t keycode(xcb_keysym_t keysym) {
        xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(c_);
        xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, keysym);
        const xcb_keycode_t code = codes ? codes[0] : 0;
        std::free(codes);
        xcb_key_symbols_free(symbols);
        return code;
    }

    // A passive grab of plain Home on the root window, as a program that
    // registered it as its own hot key holds it.
    bool grabHome() {
        xcb_generic_error_t* e = xcb_request_check(
            c_, xcb_grab_key_checked(c_, 1, root_, 0, keycode(0xff50), XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        std::free(e);
        return e == nullptr;
    }
    void releaseHome() {
        xcb_ungrab_key(c_, keycode(0xff50), root_, 0);
        xcb_flush(c_);
    }
    // Whether some client holds plain Home; asks without keeping it.
    bool homeIsHeld() {
        if (!grabHome()) return true;
        releaseHome();
        return false;
    }

    // The whole keyboard, as an open menu of another program holds it.
    bool grabKeyboard() {
        xcb_grab_keyboard_reply_t* r = xcb_grab_keyboard_reply(
            c_, xcb_grab_keyboard(c_, 0, root_, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC), nullptr);
        const bool ok = r && r->status == XCB_GRAB_STATUS_SUCCESS;
        std::free(r);
        return ok;
    }
    void releaseKeyboard() {
        xcb_ungrab_keyboard(c_, XCB_CURRENT_TIME);
        xcb_flush(c_);
    }

    xcb_atom_t atom(const char* name) {
        xcb_intern_atom_reply_t* r =
            xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t a = r ? r->atom : 0;
        std::free(r);
        return a;
    }

    std::vector<uint32_t> property(xcb_window_t window, const char* name) {
        std::vector<uint32_t> values;
        xcb_get_property_reply_t* r =
            xcb_get_property_reply(c_, xcb_get_property(c_, 0, window, atom(name), XCB_ATOM_ANY, 0, 4096), nullptr);
        if (r && r->format == 32) {
            const auto* data = static_cast<const uint32_t*>(xcb_get_property_value(r));
            values.assign(data, data + xcb_get_property_value_length(r) / 4);
        }
        std::free(r);
        return values;
    }

    // The window's bounds on the screen as the X server has them.
    QRect geometry(xcb_window_t window) {
        xcb_translate_coordinates_reply_t* at =
            xcb_translate_coordinates_reply(c_, xcb_translate_coordinates(c_, window, root_, 0, 0), nullptr);
        xcb_get_geometry_reply_t* size = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, window), nullptr);
        const QRect bounds = at && size ? QRect(at->dst_x, at->dst_y, size->width, size->height) : QRect();
        std::free(at);
        std::free(size);
        return bounds;
    }

    // A viewable top-level window of the process (under a window manager,
    // inside its frame), or 0.
    xcb_window_t viewableWindowOf(qint64 pid) { return viewableWindowOf(pid, root_, 3); }

    // Top-level windows mapped from now on are reported by mappedWindowOf:
    // without a window manager that is the moment they become viewable.
    void watchMaps() {
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(c_, root_, XCB_CW_EVENT_MASK, &mask);
        std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    }
    // A window of the process mapped on the root since the last call, or 0.
    xcb_window_t mappedWindowOf(qint64 pid) {
        xcb_window_t found = 0;
        while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) {
            if ((e->response_type & 0x7f) == XCB_MAP_NOTIFY && !found) {
                const auto* map = reinterpret_cast<xcb_map_notify_event_t*>(e);
                const std::vector<uint32_t> owner = property(map->window, "_NET_WM_PID");
                if (!owner.empty() && owner[0] == pid) found = map->window;
            }
            std::free(e);
        }
        return found;
    }

    // A window manager runs when the root names a window that exists.
    bool windowManagerRuns() {
        const std::vector<uint32_t> check = property(root_, "_NET_SUPPORTING_WM_CHECK");
        if (check.empty()) return false;
        xcb_get_window_attributes_reply_t* r =
            xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, check[0]), nullptr);
        std::free(r);
        return r != nullptr;
    }

    // Removes what a window manager that no longer runs left on the root.
    void forgetWindowManager() {
        if (windowManagerRuns()) return;
        for (const char* name : {"_NET_SUPPORTING_WM_CHECK", "_NET_SUPPORTED", "_NET_ACTIVE_WINDOW"})
            xcb_delete_property(c_, root_, atom(name));
        std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    }

    // The window with the keyboard focus, as the window manager tells it
    // where one runs.
    xcb_window_t activeWindow() {
        if (windowManagerRuns()) {
            const std::vector<uint32_t> v = property(root_, "_NET_ACTIVE_WINDOW");
            return v.empty() ? 0 : v[0];
        }
        xcb_get_input_focus_reply_t* r = xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr);
        const xcb_window_t focus = r ? r->focus : 0;
        std::free(r);
        return focus;
    }
    // The top-most shown window.
    xcb_window_t topWindow() {
        if (windowManagerRuns()) {
            const std::vector<uint32_t> v = property(root_, "_NET_CLIENT_LIST_STACKING");
            return v.empty() ? 0 : v.back();
        }
        xcb_window_t top = 0;
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c_, xcb_query_tree(c_, root_), nullptr);
        if (!tree) return 0;
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {  // bottom to top
            xcb_get_window_attributes_reply_t* a =
                xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, children[i]), nullptr);
            if (a && a->map_state == XCB_MAP_STATE_VIEWABLE && !a->override_redirect) top = children[i];
            std::free(a);
        }
        std::free(tree);
        return top;
    }

    // A plain window of this program, activated as a click on it would.
    xcb_window_t showWindow(const char* title) {
        window_ = xcb_generate_id(c_);
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        const uint32_t values[] = {screen->white_pixel};
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, root_, 0, 0, 1000, 800, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                          screen->root_visual, XCB_CW_BACK_PIXEL, values);
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, window_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                            uint32_t(std::strlen(title)), title);
        xcb_map_window(c_, window_);
        xcb_flush(c_);
        return window_;
    }
    // Brings a window in front with the focus, as a click on it would.
    void bringForward(xcb_window_t window) {
        if (windowManagerRuns()) {
            sendToRoot(window, "_NET_ACTIVE_WINDOW", {2, XCB_CURRENT_TIME, 0});  // 2: as a pager or taskbar asks
            return;
        }
        const uint32_t above = XCB_STACK_MODE_ABOVE;
        xcb_configure_window(c_, window, XCB_CONFIG_WINDOW_STACK_MODE, &above);
        xcb_set_input_focus(c_, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
        xcb_flush(c_);
    }

    // Asks a window to close, as a window manager's close button does.
    void sendDeleteWindow(xcb_window_t window) {
        xcb_client_message_event_t ev{};
        ev.response_type = XCB_CLIENT_MESSAGE;
        ev.format = 32;
        ev.window = window;
        ev.type = atom("WM_PROTOCOLS");
        ev.data.data32[0] = atom("WM_DELETE_WINDOW");
        ev.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(c_, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ev));
        // A round trip: the server may drop what a client sent just before it disconnects.
        std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    }

private:
    xcb_window_t viewableWindowOf(qint64 pid, xcb_window_t parent, int depth) {
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c_, xcb_query_tree(c_, parent), nullptr);
        if (!tree) return 0;
        xcb_window_t found = 0;
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i) {
            const std::vector<uint32_t> owner = property(children[i], "_NET_WM_PID");
            if (!owner.empty() && owner[0] == pid) {
                xcb_get_window_attributes_reply_t* a =
                    xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, children[i]), nullptr);
                if (a && a->map_state == XCB_MAP_STATE_VIEWABLE) found = children[i];
                std::free(a);
            } else if (depth > 1) {
                found = viewableWindowOf(pid, children[i], depth - 1);
            }
        }
        std::free(tree);
        return found;
    }

    void sendToRoot(xcb_window_t window, const char* type, std::vector<uint32_t> data) {
        xcb_client_message_event_t ev{};
        ev.response_type = XCB_CLIENT_MESSAGE;
        ev.format = 32;
        ev.window = window;
        ev.type = atom(type);
        for (std::size_t i = 0; i < data.size() && i < 5; ++i) ev.data.data32[i] = data[i];
        xcb_send_event(c_, 0, root_, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&ev));
        xcb_flush(c_);
    }

    xcb_connection_t* c_;
    xcb_window_t root_ = 0;
    xcb_window_t window_ = 0;
};

// A window manager for the tests that need one (minimising, activation,
// stacking): the one already running on the display, else openbox for as
// long as this object lives. One of its own is gone, from the display too,
// once the object is, and goes with the test should the test die.
class WindowManager {
public:
    WindowManager() {
        X11Client x;
        if (x.windowManagerRuns()) return;
        openbox_ = std::make_unique<QProcess>();
        openbox_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        openbox_->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        openbox_->start("openbox", {"--sm-disable"});
        if (openbox_->waitForStarted()) (void)QTest::qWaitFor([&] { return x.windowManagerRuns(); }, 30000);
    }
    ~WindowManager() {
        if (!openbox_) return;
        openbox_->terminate();
        if (!openbox_->waitForFinished(10000)) {
            openbox_->kill();
            openbox_->waitForFinished();
        }
        // The server lets go of its windows once it has seen the client leave;
        // what a killed one left on the root would mislead the next program.
        X11Client x;
        (void)QTest::qWaitFor([&] { return !x.windowManagerRuns(); }, 10000);
        x.forgetWindowManager();
    }
    bool runs() {
        X11Client x;
        return x.windowManagerRuns();
    }
    // Whether this object started the one that runs.
    bool ours() const { return openbox_ != nullptr; }

private:
    std::unique_ptr<QProcess> openbox_;
};
