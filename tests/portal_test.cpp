// The hide key on a Wayland session: asked of the desktop portal's
// GlobalShortcuts interface. The test runs on a private session bus
// (dbus-run-session) and starts a small fake portal there, which records what
// it is asked and emits Activated when told.
#include "presscounter.h"
#include "testsupport.h"
#include "x11client.h"

#include "platform/hotkey.h"
#include "player/twindowsmediaplayer.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// Object path under which sessions live; a session handle must be this prefix plus a path ending
// in the token the program chose, and the prefix also builds a session the program never made.
const QString kSessionPrefix = "/org/freedesktop/portal/desktop/session/";

// Runs fake_portal.py as a child and talks to it through a control interface it serves beside the
// portal name on the session bus.
class FakePortal {
public:
    // mode is handed to the script; the tests use "grant", "refuse" and "old". Its errors are
    // forwarded to the test's log; its standard output is read here.
    explicit FakePortal(const QString& mode) {
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start("/usr/bin/python3", {KELVORA_TESTS_DIR "/fake_portal.py", mode});
        // Ready only if the script printed "ready" as its first line within 10 s; Start fails the
        // case otherwise.
        ready_ =
            process_.waitForStarted() && process_.waitForReadyRead(10000) && process_.readLine().trimmed() == "ready";
    }
    // A script that ignores terminate is killed after 5 s so it cannot outlive the case.
    ~FakePortal() {
        process_.terminate();
        if (!process_.waitForFinished(5000)) process_.kill();
    }
    bool ready() const { return ready_; }

    // The fake returns its record as one JSON string; a failed reply gives an empty string, which
    // parses to an empty array.
    QJsonArray calls() {
        QDBusInterface control("org.freedesktop.portal.Desktop", "/org/kelvora/FakePortal", "org.kelvora.FakePortal");
        const QDBusReply<QString> reply = control.call("Calls");
        return QJsonDocument::fromJson(reply.value().toUtf8()).array();
    }
    // The first recorded call of that name, or an empty object if there is none yet; Bound polls
    // on that emptiness.
    QJsonObject call(const QString& name) {
        for (const QJsonValue& c : calls())
            if (c["call"].toString() == name) return c.toObject();
        return {};
    }
    // Makes the fake emit Activated for any session path and shortcut id, including ones the
    // program never bound.
    void activate(const QString& session, const QString& shortcut) {
        QDBusInterface control("org.freedesktop.portal.Desktop", "/org/kelvora/FakePortal", "org.kelvora.FakePortal");
        control.call("Activate", QVariant::fromValue(QDBusObjectPath(session)), shortcut);
    }

private:
    QProcess process_;
    bool ready_ = false;
};

}  // namespace

// Each case sets the session type in init, starts the window with the fake portal in some mode,
// then drives it through activations or key presses and inspects what the portal was asked.
class PortalTest : public QObject {
    Q_OBJECT

    std::unique_ptr<FreshDataFiles> files_;
    // Stays null when a case starts with no portal.
    std::unique_ptr<FakePortal> portal_;
    std::unique_ptr<TForm1> form_;
    // Installed on the window in Start; counts HotKeyEvents, one per press. Reset in init because
    // it lives across cases.
    PressCounter counter_;
    // Texts the program would have shown in error boxes; cleanup requires none, which is what
    // makes a refused binding "silent".
    QStringList errorBoxes_;

    TForm1& Form() { return *form_; }
    // Any value other than VARIANT_FALSE counts as muted.
    bool Muted() { return form_->WindowsMediaPlayer1()->settings()->mute() != VARIANT_FALSE; }

    // Starts the program's window with the portal in the given mode ("" for
    // no portal on the bus).
    void Start(const QString& mode) {
        // An empty mode starts no portal, so nothing owns the portal's name on the bus.
        if (!mode.isEmpty()) {
            portal_ = std::make_unique<FakePortal>(mode);
            QVERIFY(portal_->ready());
        }
        form_ = std::make_unique<TForm1>();
        // The filter goes on before show so no press after start-up is missed.
        form_->installEventFilter(&counter_);
        form_->show();
        QVERIFY(WaitForExposed(form_.get()));
    }

    // The session and shortcut the program bound, once it has.
    QPair<QString, QString> Bound() {
        QJsonObject bind;
        // Waits up to 10 s for the program to bind, giving an empty pair on timeout. Shortcuts
        // come as [id, properties] pairs, so [0][0] is the first id.
        if (!QTest::qWaitFor([&] { return !(bind = portal_->call("BindShortcuts")).isEmpty(); }, 10000)) return {};
        return {bind["session"].toString(), bind["shortcuts"][0][0].toString()};
    }

    // Acts, lets 500 ms pass, then requires the window still shown, no press counted and sound not
    // muted; the window must be shown and unmuted beforehand.
    void ExpectNothingFrom(const std::function<void()>& act) {
        const int before = counter_.presses;
        act();
        QTest::qWait(500);
        QVERIFY(Form().isVisible());
        QCOMPARE(counter_.presses, before);
        QVERIFY(!Muted());
    }

private slots:
    void initTestCase() { QVERIFY(QDBusConnection::sessionBus().isConnected()); }

    void init() {
        // Set before each window is made; the X11 case overrides it after init.
        qputenv("XDG_SESSION_TYPE", "wayland");
        errorBoxes_.clear();
        App()->errorBoxHook = [this](const QString& text) { errorBoxes_ << text; };
        files_ = std::make_unique<FreshDataFiles>();
        counter_.presses = 0;
    }
    // The window goes first, while the fake portal is still on the bus, then the portal, then the
    // data files.
    void cleanup() {
        form_.reset();
        portal_.reset();
        files_.reset();
        QVERIFY(errorBoxes_.isEmpty());
    }

    // The program must create its own session, giving both a request token and a session token,
    // and the session path it binds must end with that session token.
    void asksThePortalForHomeInASessionOfItsOwn() {
        Start("grant");
        const auto [session, shortcut] = Bound();
        const QJsonObject create = portal_->call("CreateSession");
        QVERIFY(!create["options"]["handle_token"].toString().isEmpty());
        const QString sessionToken = create["options"]["session_handle_token"].toString();
        QVERIFY(!sessionToken.isEmpty());
        QVERIFY(session.startsWith(kSessionPrefix) && session.endsWith("/" + sessionToken));

        // Exactly one shortcut, preferring Home, with a description.
        const QJsonObject bind = portal_->call("BindShortcuts");
        const QJsonArray shortcuts = bind["shortcuts"].toArray();
        QCOMPARE(shortcuts.size(), 1);
        QVERIFY(!shortcut.isEmpty());
        const QJsonObject properties = shortcuts[0][1].toObject();
        QCOMPARE(properties["preferred_trigger"].toString(), QString("Home"));
        QVERIFY(!properties["description"].toString().isEmpty());
        QVERIFY(!bind["options"]["handle_token"].toString().isEmpty());

        // No X11 grab beside it: the desktop owns the key.
        QVERIFY(!X11Client().homeIsHeld());
    }

    // Activations toggle: the first hides and mutes, the second shows and unmutes at the same
    // position; after a settle, exactly two presses were counted, one per activation.
    void eachActivationHidesOrShowsAndMutesOrUnmutes() {
        Start("grant");
        const auto [session, shortcut] = Bound();
        const QPoint where = Form().pos();
        portal_->activate(session, shortcut);
        QTRY_VERIFY(!Form().isVisible());
        QVERIFY(Muted());
        portal_->activate(session, shortcut);
        QTRY_VERIFY(Form().isVisible());
        QVERIFY(!Muted());
        QCOMPARE(Form().pos(), where);
        QTest::qWait(300);
        QCOMPARE(counter_.presses, 2);
    }

    // An id with an extra character and a session path the program did not create must each be
    // ignored.
    void otherShortcutsAndSessionsDoNothing() {
        Start("grant");
        const auto [session, shortcut] = Bound();
        ExpectNothingFrom([&] { portal_->activate(session, shortcut + "x"); });
        ExpectNothingFrom([&] { portal_->activate(kSessionPrefix + "someone/else", shortcut); });
    }

    // In refuse mode the program still binds, but then neither an activation nor a real Home press
    // does anything, and it does not fall back to an X11 grab.
    void aRefusedBindingLeavesTheProgramWithoutAHideKeySilently() {
        Start("refuse");
        const auto [session, shortcut] = Bound();
        QVERIFY(!shortcut.isEmpty());
        ExpectNothingFrom([&] { portal_->activate(session, shortcut); });
        ExpectNothingFrom([&] { QCOMPARE(Xdotool({"key", "Home"}), 0); });
        QVERIFY(!X11Client().homeIsHeld());
    }

    // Closing the window must close the same portal session; an activation for that session
    // afterwards counts no press.
    void closingTheWindowClosesThePortalSession() {
        Start("grant");
        const auto [session, shortcut] = Bound();
        QVERIFY(Form().close());
        QTRY_COMPARE(portal_->call("Session.Close")["session"].toString(), session);
        portal_->activate(session, shortcut);
        QTest::qWait(500);
        QCOMPARE(counter_.presses, 0);
    }

    // Two ways of lacking GlobalShortcuts: no portal at all, and a portal that lacks the
    // interface.
    void withoutGlobalShortcutsTheKeyIsGrabbedThroughX11_data() {
        QTest::addColumn<QString>("mode");
        QTest::newRow("no portal") << "";
        QTest::newRow("a portal from before GlobalShortcuts") << "old";
    }
    void withoutGlobalShortcutsTheKeyIsGrabbedThroughX11() {
        QFETCH(QString, mode);
        Start(mode);
        QTRY_VERIFY(X11Client().homeIsHeld());
        QCOMPARE(Xdotool({"key", "Home"}), 0);
        QTRY_VERIFY(!Form().isVisible());
        QCOMPARE(Xdotool({"key", "Home"}), 0);
        QTRY_VERIFY(Form().isVisible());
    }

    // Under X11 the fake portal runs and would grant, yet it must receive no call at all, not even
    // CreateSession.
    void anX11SessionKeepsTheX11GrabAndAsksNoPortal() {
        qputenv("XDG_SESSION_TYPE", "x11");
        Start("grant");
        QVERIFY(X11Client().homeIsHeld());
        QCOMPARE(Xdotool({"key", "Home"}), 0);
        QTRY_VERIFY(!Form().isVisible());
        QCOMPARE(portal_->calls().size(), 0);
    }
};

int main(int argc, char** argv) {
    // Closing the window in a case must not quit the application and end the remaining cases.
    QApplication::setQuitOnLastWindowClosed(false);
    return RunGuiSuite<PortalTest>(argc, argv);
}

#include "portal_test.moc"
