/*
 * Keeps one process-wide map from identifier to window and binding: registering makes a portal
 * binding on Wayland sessions or an X11 grab otherwise, and unregistering erases the entry,
 * destroying its binding. The description is handed to portal bindings only when they are made.
 */
#include "platform/hotkey.h"

#include "platform/portalhotkey.h"
#include "platform/x11hotkey.h"

#include <QByteArray>
#include <QPointer>
#include <QWidget>

#include <map>
#include <memory>

namespace {

struct Registration {
    QPointer<QWidget> window;
    std::unique_ptr<HotKeyBinding> binding;
};

std::map<int, Registration>& Registrations() {
    static std::map<int, Registration> registrations;
    return registrations;
}

QString& Description() {
    static QString text;
    return text;
}

// Under Wayland an X11 grab sees keys only while one of our own windows has
// the focus, whichever way Qt talks to the display.
bool WaylandSession() {
    return qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("wayland") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}

}  // namespace

bool RegisterHotKey(QWidget* window, int id, unsigned modifiers, unsigned virtualKey) {
    // An identifier already in the map is refused, whichever window holds it.
    if (!window || Registrations().count(id)) return false;
    std::unique_ptr<HotKeyBinding> binding = WaylandSession()
                                                 ? PortalHotKey::Bind(window, id, modifiers, virtualKey, Description())
                                                 : X11HotKey::Grab(window, id, modifiers, virtualKey);
    if (!binding) return false;
    Registrations().emplace(id, Registration{window, std::move(binding)});
    return true;
}

bool UnregisterHotKey(QWidget* window, int id) {
    auto& registrations = Registrations();
    const auto it = registrations.find(id);
    // Only the registering window may release; once that window is gone the stored pointer is
    // null, so only a null window then matches.
    if (it == registrations.end() || it->second.window != window) return false;
    registrations.erase(it);
    return true;
}

void SetHotKeyDescription(const QString& text) { Description() = text; }

QString HotKeyDescription() { return Description(); }

quint16 GlobalAddAtom(const char* name) {
    static std::map<QByteArray, quint16> atoms;
    const QByteArray key = QByteArray(name).toLower();
    const auto it = atoms.find(key);
    if (it != atoms.end()) return it->second;
    // Names differing only in case share an atom; each new name gets 0xC000 plus the count already
    // stored, so the third new name gets 0xC002.
    const quint16 atom = quint16(0xC000 + atoms.size());
    atoms.emplace(key, atom);
    return atom;
}
