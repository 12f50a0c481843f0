// The hide key as a user meets it on an X11 desktop with a window manager:
// showing again brings the window back normal, in front and active; keypad
// Home counts as Home; Home acts while a menu holds the keyboard, ours or
// another program's; and one press acts once.
#include "presscounter.h"
#include "testsupport.h"
#include "x11client.h"

#include "platform/hotkey.h"
#include "player/twindowsmediaplayer.h"
#include "player/videoview.h"
#include "skin/tbsbusinessskinform.h"

#include <QAbstractButton>
#include <QMenu>
#include <QPointer>
#include <QTimer>

namespace {

constexpr int kPlayTimeoutMs = 20000;

void PressKeys(const QString& keys) { QCOMPARE(Xdotool({"key", keys}), 0); }

// ICCCM's WM_STATE of a window, as the window manager keeps it: 1 normal,
// 3 iconic (minimised), 0 withdrawn or none.
constexpr uint32_t kNormal = 1;
constexpr uint32_t kIconic = 3;
uint32_t WmState(X11Client& x, xcb_window_t window) {
    const std::vector<uint32_t> state = x.property(window, "WM_STATE");
    return state.empty() ? 0 : state[0];
}

bool NumLockOn() {
    X11Client x;
    xcb_query_pointer_reply_t* r =
        xcb_query_pointer_reply(x.connection(), xcb_query_pointer(x.connection(), x.root()), nullptr);
    const bool on = r && (r->mask & XCB_MOD_MASK_2);
    std::free(r);
    return on;
}

}  // namespace

class HideKeyTest : public QObject {
    Q_OBJECT

    std::unique_ptr<WindowManager> wm_;
    std::unique_ptr<FreshDataFiles> files_;
    std::unique_ptr<TForm1> form_;
    PressCounter counter_;

    TForm1& Form() { return *form_; }
    TWindowsMediaPlayer* Player() { return form_->WindowsMediaPlayer1(); }
    bool Muted() { return Player()->settings()->mute() != VARIANT_FALSE; }

    // Presses Home (or another key) once: the window and the sound change
    // once, and nothing more follows.
    void PressOnce(const QString& keys, bool expectVisible) {
        const int before = counter_.presses;
        const bool wasMuted = Muted();
        PressKeys(keys);
        QTRY_COMPARE(Form().isVisible(), expectVisible);
        QTRY_COMPARE(counter_.presses, before + 1);
        QTest::qWait(300);  // a second event for the same press would have come by now
        QCOMPARE(counter_.presses, before + 1);
        QCOMPARE(Muted(), !wasMuted);
    }

    // Hides with Home and shows again: the window comes back as it was
    // before the presses, normal, in front and active.
    void ShowAgain(bool windowManager, const QString& before) {
        if (!windowManager) {
            if (!wm_->ours()) QSKIP("a window manager of the display's own runs");
            wm_.reset();
            QTRY_VERIFY(!X11Client().windowManagerRuns());
            Form().activateWindow();
        }
        X11Client other;
        const QPoint where = Form().pos();
        const xcb_window_t ours = xcb_window_t(Form().winId());
        if (before == "own minimise, taskbar") {
            Form().bsBusinessSkinForm1->minimizeApplication();
            QTRY_COMPARE(WmState(other, ours), kIconic);
            other.bringForward(ours);
            QTRY_COMPARE(WmState(other, ours), kNormal);
            QTRY_VERIFY(Form().isActiveWindow());
        }
        const xcb_window_t theirs = other.showWindow("Another program");
        other.bringForward(theirs);
        QTRY_COMPARE(other.activeWindow(), theirs);
        QTRY_COMPARE(other.topWindow(), theirs);
        QTRY_VERIFY(!Form().isActiveWindow());
        if (before == "minimised") {
            Form().showMinimized();
            QTRY_VERIFY(Form().isMinimized());
        }

        PressOnce("Home", false);
        other.bringForward(theirs);  // the other program is used meanwhile
        QTRY_COMPARE(other.activeWindow(), theirs);
        PressOnce("Home", true);
        if (windowManager) QTRY_COMPARE(WmState(other, ours), kNormal);
        QTRY_COMPARE(other.activeWindow(), ours);
        QTRY_COMPARE(other.topWindow(), ours);
        QTRY_VERIFY(Form().isActiveWindow());
        QVERIFY(!Form().isMinimized());
        QCOMPARE(Form().windowState(), Qt::WindowNoState);
        QCOMPARE(Form().pos(), where);
    }

private slots:
    void initTestCase() {
        wm_ = std::make_unique<WindowManager>();
        QVERIFY(wm_->runs());
    }
    void cleanupTestCase() { wm_.reset(); }

    void init() {
        FailOnErrorBox();
        files_ = std::make_unique<FreshDataFiles>();
        form_ = std::make_unique<TForm1>();
        counter_.presses = 0;
        form_->installEventFilter(&counter_);
        form_->show();
        QVERIFY(WaitForExposed(form_.get()));
    }
    void cleanup() {
        form_.reset();
        files_.reset();
        App()->errorBoxHook = nullptr;
        if (!wm_) wm_ = std::make_unique<WindowManager>();
        if (NumLockOn()) PressKeys("Num_Lock");
    }

    void showingAgainBringsTheWindowBackNormalRaisedAndActive_data() {
        QTest::addColumn<QString>("before");
        QTest::newRow("behind another program") << "";
        QTest::newRow("minimised") << "minimised";
        // The frame's own Minimise, then the taskbar brings the window back
        // before the presses: hiding and showing leave that state alone.
        QTest::newRow("minimised with its own button, back from the taskbar") << "own minimise, taskbar";
    }
    void showingAgainBringsTheWindowBackNormalRaisedAndActive() {
        QFETCH(QString, before);
        ShowAgain(true, before);
    }

    void keypadHomeWithNumLockOffIsHome() {
        QVERIFY(!NumLockOn());
        PressOnce("KP_Home", false);
        PressOnce("KP_Home", true);
        // With NumLock on the same key is a 7 (pressed by its keycode: xdotool
        // would work the lock to reach a keysym).
        PressKeys("Num_Lock");
        QTRY_VERIFY(NumLockOn());
        PressKeys(QString::number(X11Client().keycode(0xff95)));
        QVERIFY(NumLockOn());
        QTest::qWait(500);
        QVERIFY(Form().isVisible());
        QCOMPARE(counter_.presses, 2);
        // Home itself does not care about NumLock.
        PressOnce("Home", false);
        PressOnce("Home", true);
    }

    void homeActsWhileAnotherProgramHoldsTheKeyboard() {
        X11Client other;
        QVERIFY(other.grabKeyboard());
        PressOnce("Home", false);
        PressOnce("Home", true);
        PressOnce("KP_Home", false);
        PressOnce("KP_Home", true);
        // Still a plain Home only.
        PressKeys("shift+Home");
        QTest::qWait(500);
        QVERIFY(Form().isVisible());
        other.releaseKeyboard();
    }

    void homeActsWhileThePlayersMenuIsOpen() {
        Form().findChild<QAbstractButton*>("bsSkinSpeedButton9")->click();  // "Sky News"
        QTRY_VERIFY(Player()->isVisible());
        QVERIFY(WaitForExposed(&Form()));
        const VideoView* view = Player()->findChild<VideoView*>();
        QVERIFY(view);
        const QPoint centre = view->mapToGlobal(view->rect().center());

        // The menu runs its own loop: the presses are made from inside it.
        bool menuSeen = false, hiddenWithMenu = false, shownWithMenu = false;
        int pressesInMenu = 0;
        QTimer poll;
        poll.setInterval(50);
        connect(&poll, &QTimer::timeout, this, [&] {
            // The menu goes when it closes, which hiding the window may do.
            QPointer<QMenu> menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu || menuSeen) return;
            menuSeen = true;
            poll.stop();
            const int before = counter_.presses;
            Xdotool({"key", "Home"});
            hiddenWithMenu = QTest::qWaitFor([&] { return !Form().isVisible(); }, 5000);
            Xdotool({"key", "Home"});
            shownWithMenu = QTest::qWaitFor([&] { return Form().isVisible(); }, 5000);
            QTest::qWait(300);
            pressesInMenu = counter_.presses - before;
            if (menu) menu->close();
        });
        poll.start();
        QCOMPARE(Xdotool({"mousemove", QString::number(centre.x()), QString::number(centre.y()), "click", "3"}), 0);
        QTRY_VERIFY_WITH_TIMEOUT(menuSeen, 10000);
        QTRY_VERIFY(!QApplication::activePopupWidget());
        QVERIFY(hiddenWithMenu);
        QVERIFY(shownWithMenu);
        QCOMPARE(pressesInMenu, 2);
    }

    // The same without a window manager; last, as it stops the one the
    // other tests use.
    void showingAgainWithoutAWindowManager() { ShowAgain(false, ""); }
};

int main(int argc, char** argv) {
    QApplication::setQuitOnLastWindowClosed(false);
    return RunGuiSuite<HideKeyTest>(argc, argv);
}

#include "hidekey_test.moc"
