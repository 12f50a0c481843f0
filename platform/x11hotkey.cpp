/*
 * Grabs Home, and keypad Home while NumLock is off, with given modifiers on the X11 root window,
 * and posts a HotKeyEvent to the window for each press. Grab places passive key grabs for each
 * combination of lock states and registers its State with a single KeyWatcher, a native event
 * filter that sees Qt's X events first. Where XInput 2.1 raw key events are available, the watcher
 * detects presses from them, keeping its own record of held keys and which modifier each key sets.
 * Otherwise it detects presses from the grabbed KeyPress events on the root window. Each X11HotKey
 * owns its State while the watcher holds only a pointer to it, so the destructor removes that
 * pointer before the State goes and then releases the grabs.
 */
#include "platform/x11hotkey.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QWidget>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xinput.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <cstdlib>
#include <vector>

namespace {

constexpr xcb_keysym_t kKeysymHome = 0xff50;     // XK_Home
constexpr xcb_keysym_t kKeysymKpHome = 0xff95;   // XK_KP_Home: keypad 7 while NumLock is off
constexpr xcb_keysym_t kKeysymNumLock = 0xff7f;  // XK_Num_Lock

// XCB replies are malloc'd. Reply frees them with std::free when it goes out of scope.
template <typename T>
struct FreeDeleter {
    void operator()(T* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter<T>>;

// Null without a QGuiApplication or outside the X11 platform.
xcb_connection_t* Connection() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// The first screen's root window, where every grab and raw-event selection goes.
xcb_window_t RootWindow(xcb_connection_t* c) { return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root; }

// Windows modifier flags and the X modifier masks they stand for.
constexpr struct {
    unsigned windows;
    uint16_t x;
} kModifiers[] = {
    {MOD_SHIFT, XCB_MOD_MASK_SHIFT},
    {MOD_CONTROL, XCB_MOD_MASK_CONTROL},
    {MOD_ALT, XCB_MOD_MASK_1},
    {MOD_WIN, XCB_MOD_MASK_4},
};

// MOD_CONTROL|MOD_SHIFT gives XCB_MOD_MASK_CONTROL|XCB_MOD_MASK_SHIFT. Flags not in the table are
// dropped.
uint16_t ToXModifiers(unsigned mods) {
    uint16_t x = 0;
    for (const auto& m : kModifiers)
        if (mods & m.windows) x |= m.x;
    return x;
}

// X bits outside the table, such as Lock, Mod2, Mod3 and Mod5, are ignored, so a grabbed press
// with CapsLock on still compares equal.
quint16 FromXModifiers(uint16_t state) {
    quint16 mods = 0;
    for (const auto& m : kModifiers)
        if (state & m.x) mods |= quint16(m.windows);
    return mods;
}

// Every keycode the current keyboard mapping gives the keysym, read from a zero-terminated list.
// The result is empty when none does.
std::vector<xcb_keycode_t> KeycodesOf(xcb_connection_t* c, xcb_keysym_t keysym) {
    std::vector<xcb_keycode_t> result;
    xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(c);
    if (xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, keysym)) {
        for (xcb_keycode_t* k = codes; *k != XCB_NO_SYMBOL; ++k) result.push_back(*k);
        std::free(codes);
    }
    xcb_key_symbols_free(symbols);
    return result;
}

bool Contains(const std::vector<xcb_keycode_t>& codes, uint32_t code) {
    return std::find(codes.begin(), codes.end(), code) != codes.end();
}

}  // namespace

// Owned by X11HotKey. KeyWatcher::hotKeys points into it, so it must be erased from there before
// it is freed.
struct X11HotKey::State {
    QPointer<QWidget> window;
    int id = 0;
    unsigned modifiers = 0;
    unsigned virtualKey = 0;
    // The modifiers as X masks, computed once in Grab for both the grabs and the raw-event
    // comparison.
    uint16_t xModifiers = 0;
    std::vector<xcb_keycode_t> keys;        // Home
    std::vector<xcb_keycode_t> keypadKeys;  // keypad Home, only while NumLock is off

    // Nothing is posted once the window is gone.
    void Post() const {
        if (window) QCoreApplication::postEvent(window, new HotKeyEvent(id, quint16(modifiers), quint16(virtualKey)));
    }
};

namespace {

// Sees every event of Qt's X connection before Qt does.
class KeyWatcher : public QAbstractNativeEventFilter {
public:
    // The modifier map is read first, so numLockMask is known before any grab. When the map cannot
    // be read, numLockMask stays Mod2.
    explicit KeyWatcher(xcb_connection_t* c) : c_(c), root_(RootWindow(c)) {
        ReadModifierMap();
        SelectRawKeys();
    }

    // Added by Grab and erased by the destructor. While it is empty, the filter passes everything
    // on.
    std::vector<X11HotKey::State*> hotKeys;
    uint16_t numLockMask = XCB_MOD_MASK_2;

    // Returning true keeps the event from Qt. Raw events are always passed on.
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
        if (eventType != "xcb_generic_event_t" || hotKeys.empty()) return false;
        auto* ev = static_cast<xcb_generic_event_t*>(message);
        // The top bit only marks events sent with SendEvent.
        const uint8_t type = ev->response_type & 0x7f;
        // XInput 2 events arrive as generic events. OnRawKey checks that they come from XInput.
        if (type == XCB_GE_GENERIC) {
            OnRawKey(reinterpret_cast<xcb_ge_generic_event_t*>(ev));
            return false;
        }
        if (type != XCB_KEY_PRESS) return false;
        auto* key = reinterpret_cast<xcb_key_press_event_t*>(ev);
        // Only presses delivered through the root-window grab count: with one
        // of our windows focused an ordinary Shift+Home arrives there too.
        if (key->event != root_) return false;
        // A grabbed press of a watched key is swallowed whether or not anything is posted, so Qt
        // never handles it as a key. Only the first matching State is looked at.
        for (X11HotKey::State* hotKey : hotKeys) {
            if (!Contains(hotKey->keys, key->detail) && !Contains(hotKey->keypadKeys, key->detail)) continue;
            // The raw event of this press has acted already.
            if (!rawKeys_ && FromXModifiers(key->state) == hotKey->modifiers) hotKey->Post();
            return true;
        }
        return false;
    }

private:
    // The reply holds keycodes_per_modifier codes for each of the 8 modifiers in order: Shift,
    // Lock, Control, then Mod1 to Mod5. With 4 per modifier, Mod2 is index 3 and covers
    // codes[12..15], giving mask 1<<3. A modifier holding a NumLock keycode becomes numLockMask.
    void ReadModifierMap() {
        Reply<xcb_get_modifier_mapping_reply_t> map(
            xcb_get_modifier_mapping_reply(c_, xcb_get_modifier_mapping(c_), nullptr));
        if (!map) return;
        const int perModifier = map->keycodes_per_modifier;
        const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(map.get());
        const std::vector<xcb_keycode_t> numLock = KeycodesOf(c_, kKeysymNumLock);
        for (int modifier = 0; modifier < 8; ++modifier)
            for (int i = 0; i < perModifier; ++i) {
                const xcb_keycode_t code = codes[modifier * perModifier + i];
                // A zero keycode marks an unused slot.
                if (code == 0) continue;
                modifierOf_[code] |= uint8_t(1u << modifier);
                if (Contains(numLock, code)) numLockMask = uint16_t(1u << modifier);
            }
    }

    // Asks for XInput 2.2 and goes on only if the reply's version is at least 2.1. Any failure
    // leaves rawKeys_ false, and detection then relies on the grabbed KeyPress events.
    void SelectRawKeys() {
        const xcb_query_extension_reply_t* xinput = xcb_get_extension_data(c_, &xcb_input_id);
        if (!xinput || !xinput->present) return;
        // Raw events reach every client that asks on the root window, grabs
        // or not, from XInput 2.1 on.
        Reply<xcb_input_xi_query_version_reply_t> version(
            xcb_input_xi_query_version_reply(c_, xcb_input_xi_query_version(c_, 2, 2), nullptr));
        if (!version || version->major_version < 2 || (version->major_version == 2 && version->minor_version < 1))
            return;
        // Keep whatever else this connection (Qt) selected there for the master devices.
        uint32_t mask = XCB_INPUT_XI_EVENT_MASK_RAW_KEY_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_KEY_RELEASE;
        Reply<xcb_input_xi_get_selected_events_reply_t> selected(
            xcb_input_xi_get_selected_events_reply(c_, xcb_input_xi_get_selected_events(c_, root_), nullptr));
        if (selected) {
            for (auto it = xcb_input_xi_get_selected_events_masks_iterator(selected.get()); it.rem;
                 xcb_input_event_mask_next(&it)) {
                if (it.data->deviceid == XCB_INPUT_DEVICE_ALL_MASTER && it.data->mask_len > 0)
                    mask |= xcb_input_event_mask_mask(it.data)[0];
            }
        }
        // The event-mask header, whose mask_len of 1 counts 32-bit words, is followed directly by
        // that word.
        struct {
            xcb_input_event_mask_t head;
            uint32_t mask;
        } select{{XCB_INPUT_DEVICE_ALL_MASTER, 1}, mask};
        Reply<xcb_generic_error_t> error(
            xcb_request_check(c_, xcb_input_xi_select_events_checked(c_, root_, 1, &select.head)));
        if (error) return;
        // Keys already down are recorded, so a modifier held since before the selection still
        // counts. Code 50 is bit 2 of byte 6.
        Reply<xcb_query_keymap_reply_t> keymap(xcb_query_keymap_reply(c_, xcb_query_keymap(c_), nullptr));
        if (keymap)
            for (int code = 0; code < 256; ++code)
                if (keymap->keys[code / 8] & (1u << (code % 8))) held_.set(std::size_t(code));
        // Set only after every step has succeeded.
        xinputOpcode_ = xinput->major_opcode;
        rawKeys_ = true;
    }

    // The pointer query's mask carries the current lock and modifier state. This costs one round
    // trip per keypad press.
    bool NumLockOn() const {
        Reply<xcb_query_pointer_reply_t> pointer(xcb_query_pointer_reply(c_, xcb_query_pointer(c_, root_), nullptr));
        return pointer && (pointer->mask & numLockMask);
    }

    // Raw events carry no modifier state, so it is derived from the keys held.
    void OnRawKey(xcb_ge_generic_event_t* ge) {
        if (!rawKeys_ || ge->extension != xinputOpcode_) return;
        auto* raw = reinterpret_cast<xcb_input_raw_key_press_event_t*>(ge);
        // held_ has 256 places, and raw events carry wider keycodes.
        if (raw->detail >= held_.size()) return;
        if (ge->event_type == XCB_INPUT_RAW_KEY_RELEASE) {
            held_.reset(raw->detail);
            return;
        }
        if (ge->event_type != XCB_INPUT_RAW_KEY_PRESS) return;
        // For example, with a Control_L keycode held (listed under Control) and Home pressed,
        // modifiers becomes XCB_MOD_MASK_CONTROL. The key itself is left out, and it is only then
        // marked as held.
        uint16_t modifiers = 0;  // of the keys held down besides this one
        for (std::size_t code = 0; code < held_.size(); ++code)
            if (held_.test(code) && code != raw->detail) modifiers |= modifierOf_[code];
        held_.set(raw->detail);
        // Lock states are dropped so that they never stop a match, just as GrabsOf grabs under
        // each of them.
        modifiers &= uint16_t(~(numLockMask | XCB_MOD_MASK_LOCK));
        // Unlike the KeyPress path, every matching State posts.
        for (X11HotKey::State* hotKey : hotKeys) {
            const bool key = Contains(hotKey->keys, raw->detail);
            if (!key && !Contains(hotKey->keypadKeys, raw->detail)) continue;
            if (modifiers != hotKey->xModifiers) continue;
            if (!key && NumLockOn()) continue;  // keypad 7, not Home
            hotKey->Post();
        }
    }

    xcb_connection_t* c_;
    xcb_window_t root_;
    // True once raw key events are selected, and never reset.
    bool rawKeys_ = false;
    uint8_t xinputOpcode_ = 0;
    // Keycodes down, according to the raw events and the initial keymap.
    std::bitset<256> held_;
    // The modifier bits each keycode sets, from the modifier map read once.
    std::array<uint8_t, 256> modifierOf_{};
};

// Created and installed on the first call, for that call's connection. Later calls return the same
// watcher whatever connection they pass. It is never deleted.
KeyWatcher* Watcher(xcb_connection_t* c) {
    static KeyWatcher* watcher = [c] {
        auto* w = new KeyWatcher(c);
        QCoreApplication::instance()->installNativeEventFilter(w);
        return w;
    }();
    return watcher;
}

struct KeyGrab {
    xcb_keycode_t code;
    uint16_t modifiers;
};

// One Home keycode and one keypad code give 4 + 2 = 6 grabs. The destructor calls this again with
// the same numLockMask, so it releases exactly the grabs that were placed.
std::vector<KeyGrab> GrabsOf(const X11HotKey::State& s, uint16_t numLock) {
    std::vector<KeyGrab> grabs;
    // NumLock and CapsLock are lock states, not modifiers: the key counts
    // under each combination of them, the keypad's Home only with NumLock off.
    for (xcb_keycode_t code : s.keys)
        for (uint16_t lock : {uint16_t(0), numLock, uint16_t(XCB_MOD_MASK_LOCK), uint16_t(numLock | XCB_MOD_MASK_LOCK)})
            grabs.push_back({code, uint16_t(s.xModifiers | lock)});
    for (xcb_keycode_t code : s.keypadKeys)
        for (uint16_t lock : {uint16_t(0), uint16_t(XCB_MOD_MASK_LOCK)})
            grabs.push_back({code, uint16_t(s.xModifiers | lock)});
    return grabs;
}

// Flushed so the server releases the grabs without waiting for other traffic.
void Ungrab(xcb_connection_t* c, const std::vector<KeyGrab>& grabs) {
    for (const KeyGrab& g : grabs) xcb_ungrab_key(c, g.code, RootWindow(c), g.modifiers);
    xcb_flush(c);
}

}  // namespace

X11HotKey::X11HotKey(std::unique_ptr<State> state) : state_(std::move(state)) {}

// Returns null without X11, without a window, for any key but Home, with no keycodes for either
// keysym, or when any grab is refused. Either all the grabs are placed or none remain.
std::unique_ptr<X11HotKey> X11HotKey::Grab(QWidget* window, int id, unsigned modifiers, unsigned virtualKey) {
    xcb_connection_t* c = Connection();
    if (!c || !window || virtualKey != VK_HOME) return nullptr;
    KeyWatcher* watcher = Watcher(c);

    auto state = std::make_unique<State>();
    state->window = window;
    state->id = id;
    state->modifiers = modifiers;
    state->virtualKey = virtualKey;
    state->xModifiers = ToXModifiers(modifiers);
    state->keys = KeycodesOf(c, kKeysymHome);
    // A code that is also plain Home is kept only in keys, so it is grabbed under every lock state
    // and posts regardless of NumLock.
    for (xcb_keycode_t code : KeycodesOf(c, kKeysymKpHome))
        if (!Contains(state->keys, code)) state->keypadKeys.push_back(code);
    if (state->keys.empty() && state->keypadKeys.empty()) return nullptr;

    const std::vector<KeyGrab> grabs = GrabsOf(*state, watcher->numLockMask);
    std::vector<xcb_void_cookie_t> cookies;
    // All the grab requests are sent before the first one is checked, so the errors come back from
    // one exchange instead of one round trip per grab.
    for (const KeyGrab& g : grabs)
        cookies.push_back(
            xcb_grab_key_checked(c, 1, RootWindow(c), g.modifiers, g.code, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    bool refused = false;
    for (const auto& cookie : cookies)
        if (Reply<xcb_generic_error_t> error{xcb_request_check(c, cookie)})
            refused = true;  // BadAccess: held elsewhere
    if (refused) {
        // Releases every combination, including the ones that succeeded.
        Ungrab(c, grabs);
        return nullptr;
    }
    // The State stays at the same address after being moved into X11HotKey, so the watcher's
    // pointer remains valid.
    watcher->hotKeys.push_back(state.get());
    return std::unique_ptr<X11HotKey>(new X11HotKey(std::move(state)));
}

// The grab list is rebuilt from the State rather than stored, since it comes out the same as in
// Grab.
X11HotKey::~X11HotKey() {
    xcb_connection_t* c = Connection();
    if (!c) return;
    KeyWatcher* watcher = Watcher(c);
    std::erase(watcher->hotKeys, state_.get());
    Ungrab(c, GrabsOf(*state_, watcher->numLockMask));
}
