/*
 * Gets a hot key for Home from the desktop portal's GlobalShortcuts interface, or from an X11 grab
 * when there is no session bus or the portal's call fails. Bind returns the object at once, and
 * the portal's answers then drive it: CreateSession, then onSessionCreated, then BindShortcut,
 * then onShortcutsBound, with each Activated signal after that posting a HotKeyEvent. Request
 * makes every call, listening for the request object's Response before sending the call. Only one
 * request is listened for at a time, through request_ and requestSlot_, and each response slot
 * stops listening first. The destructor closes the session if one was made.
 */
#include "platform/portalhotkey.h"

#include "platform/x11hotkey.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QRandomGenerator>
#include <QWidget>

namespace {

// The bus name and object path every call goes to; RequestPath builds request object paths under
// this path.
const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kShortcuts = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");
const QString kSession = QStringLiteral("org.freedesktop.portal.Session");

// One entry of BindShortcuts' a(sa{sv}): the shortcut's id and its properties.
struct Shortcut {
    QString id;
    QVariantMap properties;
};

// beginStructure and endStructure make the D-Bus struct (sa{sv}), so a QList of these marshals as
// the a(sa{sv}) that BindShortcuts takes.
QDBusArgument& operator<<(QDBusArgument& out, const Shortcut& s) {
    out.beginStructure();
    out << s.id << s.properties;
    out.endStructure();
    return out;
}

// Only needed because registering the type with Qt D-Bus requires both directions.
const QDBusArgument& operator>>(const QDBusArgument& in, Shortcut& s) {
    in.beginStructure();
    in >> s.id >> s.properties;
    in.endStructure();
    return in;
}

}  // namespace

// Lets QVariant::fromValue and qDBusRegisterMetaType accept the type.
Q_DECLARE_METATYPE(Shortcut)

namespace {

// The static local runs the registration once, on the first Bind that reaches the bus. The list is
// registered too, so QList<Shortcut> marshals as an array.
void RegisterTypes() {
    static const bool once = [] {
        qDBusRegisterMetaType<Shortcut>();
        qDBusRegisterMetaType<QList<Shortcut>>();
        return true;
    }();
    (void)once;
}

// A random 32-bit number after a fixed prefix, made new for each request and session handle token.
QString NewToken() { return QStringLiteral("kelvora%1").arg(QRandomGenerator::global()->generate()); }

// For example, id 3 gives "hotkey3". The same string binds the shortcut and matches it in
// onActivated.
QString ShortcutId(int id) { return QStringLiteral("hotkey%1").arg(id); }

}  // namespace

// Returns null for a null window or any key other than Home. Without a session bus it returns the
// X11 grab directly, which may also be null. Otherwise the object is returned before the portal
// has answered.
std::unique_ptr<HotKeyBinding> PortalHotKey::Bind(QWidget* window, int id, unsigned modifiers, unsigned virtualKey,
                                                  const QString& description) {
    if (!window || virtualKey != VK_HOME) return nullptr;
    if (!QDBusConnection::sessionBus().isConnected()) return X11HotKey::Grab(window, id, modifiers, virtualKey);
    RegisterTypes();
    // The constructor is private, hence new rather than make_unique.
    std::unique_ptr<PortalHotKey> key(new PortalHotKey(window, id, modifiers, virtualKey, description));
    key->CreateSession();
    return key;
}

PortalHotKey::PortalHotKey(QWidget* window, int id, unsigned modifiers, unsigned virtualKey, const QString& description)
    : bus_(QDBusConnection::sessionBus()),
      window_(window),
      id_(id),
      modifiers_(modifiers),
      virtualKey_(virtualKey),
      description_(description) {}

// Stops listening for a pending Response and for Activated. Close is sent without waiting for a
// reply. fallback_, if any, is destroyed afterwards with the other members.
PortalHotKey::~PortalHotKey() {
    StopListening();
    bus_.disconnect(kService, kPath, kShortcuts, "Activated", this,
                    SLOT(onActivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
    if (!session_.isEmpty()) bus_.send(QDBusMessage::createMethodCall(kService, session_, kSession, "Close"));
}

// Modifiers come in the fixed order CTRL, ALT, SHIFT, LOGO. MOD_CONTROL|MOD_SHIFT with VK_HOME
// gives "CTRL+SHIFT+Home". Any key but Home adds no key name, and no modifiers with another key
// gives "".
QString PortalHotKey::Trigger(unsigned modifiers, unsigned virtualKey) {
    QStringList parts;
    if (modifiers & MOD_CONTROL) parts << "CTRL";
    if (modifiers & MOD_ALT) parts << "ALT";
    if (modifiers & MOD_SHIFT) parts << "SHIFT";
    if (modifiers & MOD_WIN) parts << "LOGO";
    if (virtualKey == VK_HOME) parts << "Home";
    return parts.join('+');
}

QString PortalHotKey::RequestPath(const QString& token) const {
    // Where the portal puts the request object: known before the call, so the
    // answer cannot come before we listen for it.
    QString sender = bus_.baseService().mid(1);
    // A unique name such as ":1.42" becomes "1_42", giving kPath/request/1_42/<token>.
    sender.replace('.', '_');
    return kPath + "/request/" + sender + "/" + token;
}

// The arguments are taken by value because their last element must be the options map, which is
// replaced by a copy that also carries handle_token.
void PortalHotKey::Request(const QString& method, QList<QVariant> arguments, const char* slot) {
    const QString token = NewToken();
    Listen(RequestPath(token), slot);
    QVariantMap options = arguments.takeLast().toMap();
    options.insert("handle_token", token);
    arguments.append(options);

    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kShortcuts, method);
    call.setArguments(arguments);
    // The watcher is parented to this object, so it goes with it if the reply never comes, and is
    // otherwise deleted once finished.
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, slot] {
        watcher->deleteLater();
        // The reply is the request object's path. The re-listen below applies only while request_
        // is non-empty, that is, while the Response has not yet arrived and cleared it.
        const QDBusPendingReply<QDBusObjectPath> reply = *watcher;
        // A failed call stops listening and tries the X11 grab. FallBack does nothing once a
        // session exists, so a failed BindShortcuts leaves no key.
        if (reply.isError()) {
            StopListening();
            FallBack();
            return;
        }
        // An older portal may have chosen another path.
        if (const QString path = reply.value().path(); path != request_ && !request_.isEmpty()) Listen(path, slot);
    });
}

// Replaces any earlier listener. The slot string is kept so StopListening can disconnect exactly
// the same signature.
void PortalHotKey::Listen(const QString& requestPath, const char* slot) {
    StopListening();
    request_ = requestPath;
    requestSlot_ = slot;
    bus_.connect(kService, request_, kRequest, "Response", this, slot);
}

// Calling it again does nothing. Each response slot calls it first, so a request's Response is
// handled once.
void PortalHotKey::StopListening() {
    if (!request_.isEmpty()) bus_.disconnect(kService, request_, kRequest, "Response", this, requestSlot_);
    request_.clear();
    requestSlot_ = nullptr;
}

// The session gets its own token, separate from the request's handle_token, which Request adds.
void PortalHotKey::CreateSession() {
    Request("CreateSession", {QVariantMap{{"session_handle_token", NewToken()}}},
            SLOT(onSessionCreated(uint, QVariantMap)));
}

// Any non-zero response returns here with no key and without the X11 fallback. The handle is
// accepted both as an object path and as a string.
void PortalHotKey::onSessionCreated(uint response, const QVariantMap& results) {
    StopListening();
    if (response != 0) return;  // refused: no hot key
    const QVariant handle = results.value("session_handle");
    session_ = handle.canConvert<QDBusObjectPath>() ? handle.value<QDBusObjectPath>().path() : handle.toString();
    if (session_.isEmpty()) return;
    // Activated is one signal for every session on the portal's path, so onActivated filters on
    // session and shortcut id.
    bus_.connect(kService, kPath, kShortcuts, "Activated", this,
                 SLOT(onActivated(QDBusObjectPath, QString, qulonglong, QVariantMap)));
    BindShortcut();
}

// The arguments are the session path, a list of one shortcut, an empty parent-window identifier,
// and options, to which Request adds handle_token.
void PortalHotKey::BindShortcut() {
    const Shortcut shortcut{ShortcutId(id_),
                            {{"description", description_}, {"preferred_trigger", Trigger(modifiers_, virtualKey_)}}};
    Request("BindShortcuts",
            {QVariant::fromValue(QDBusObjectPath(session_)), QVariant::fromValue(QList<Shortcut>{shortcut}), QString(),
             QVariantMap()},
            SLOT(onShortcutsBound(uint, QVariantMap)));
}

// Until a zero response arrives, and for good after any other, onActivated ignores presses.
void PortalHotKey::onShortcutsBound(uint response, const QVariantMap&) {
    StopListening();
    bound_ = response == 0;  // anything else leaves the program without the key
}

// The press must come from this session and this shortcut, after binding, and the window must
// still exist. QPointer clears window_ when the window is destroyed.
void PortalHotKey::onActivated(const QDBusObjectPath& session, const QString& shortcut, qulonglong,
                               const QVariantMap&) {
    if (!bound_ || session.path() != session_ || shortcut != ShortcutId(id_) || !window_) return;
    QCoreApplication::postEvent(window_, new HotKeyEvent(id_, quint16(modifiers_), quint16(virtualKey_)));
}

// Runs once at most, and only before a session exists.
void PortalHotKey::FallBack() {
    // No portal with that interface: where there is an X11 display, its grab.
    if (!fallback_ && session_.isEmpty()) fallback_ = X11HotKey::Grab(window_, id_, modifiers_, virtualKey_);
}
