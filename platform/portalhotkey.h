#pragma once

#include "platform/hotkeybinding.h"

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QObject>
#include <QPointer>
#include <QVariantMap>

#include <memory>

class QWidget;

// A hot key through the desktop portal's GlobalShortcuts interface, the way a
// Wayland session offers keys that act whichever program has the focus: a
// portal session is created, one shortcut is bound with the key as its
// preferred trigger, and each Activated signal is one press.
//
// The answers come later. Until the desktop has bound the shortcut, and for
// good when it refuses, there is no hot key and nothing is said. When no
// portal with that interface answers at all, the key is grabbed through X11
// instead where the program has an X11 display.
class PortalHotKey : public QObject, public HotKeyBinding {
    Q_OBJECT

public:
    // The description is what the desktop shows where it lists the shortcut.
    static std::unique_ptr<HotKeyBinding> Bind(QWidget* window, int id, unsigned modifiers, unsigned virtualKey,
                                               const QString& description);
    ~PortalHotKey() override;

    // The portal's form of a key: "CTRL+SHIFT+Home" style.
    static QString Trigger(unsigned modifiers, unsigned virtualKey);

private slots:
    void onSessionCreated(uint response, const QVariantMap& results);
    void onShortcutsBound(uint response, const QVariantMap& results);
    void onActivated(const QDBusObjectPath& session, const QString& shortcut, qulonglong timestamp,
                     const QVariantMap& options);

private:
    PortalHotKey(QWidget* window, int id, unsigned modifiers, unsigned virtualKey, const QString& description);
    void CreateSession();
    void BindShortcut();
    void FallBack();
    // Calls a GlobalShortcuts method whose answer comes as the Response
    // signal of a request object, handled by the slot.
    void Request(const QString& method, QList<QVariant> arguments, const char* slot);
    QString RequestPath(const QString& token) const;
    // Listens for the Response of the one request under way.
    void Listen(const QString& requestPath, const char* slot);
    void StopListening();

    QDBusConnection bus_;
    QPointer<QWidget> window_;
    int id_;
    unsigned modifiers_;
    unsigned virtualKey_;
    QString description_;
    QString request_;
    const char* requestSlot_ = nullptr;
    QString session_;
    bool bound_ = false;
    std::unique_ptr<HotKeyBinding> fallback_;
};
