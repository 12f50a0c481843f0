// The skinned frame of both windows, on the real windows under Xvfb, driven by
// real mouse and keyboard input through the X server. The suite runs twice:
// on a bare X display and on one where a window manager (Openbox) runs, which
// moves the window for us, keeps a work area smaller than the screen and
// minimises windows.
#include "testsupport.h"
#include "x11client.h"
#include "xinput.h"

#include "app/unit2.h"
#include "player/twindowsmediaplayer.h"
#include "skin/tbsbusinessskinform.h"
#include "skin/tbsskincaptionbutton.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QHash>
#include <QMenu>
#include <QPointer>
#include <QProcess>
#include <QScreen>
#include <QSignalSpy>
#include <QTextLayout>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

using Hit = TbsBusinessSkinForm::Hit;
using XInput::Centre;
using XInput::ShowAndSettle;

namespace {

// Fixed outer size of the main window; the client area inside it is 712 by 438, that is 718 − 3 −
// 3 wide and 471 − 30 − 3 high, and both the minimum and maximum sizes equal it.
const QSize kOuter(718, 471);
// A screenshot pixel of exactly this colour means the window shape lets the backdrop behind show
// through, so no tested window may paint this colour on its own.
const QColor kBackdrop(255, 0, 255);

// Looks only among the form's direct children and by object name; it gives null if nothing
// matches, and callers use the result without checking.
TbsBusinessSkinForm* Skin(QWidget* form) {
    return form->findChild<TbsBusinessSkinForm*>("bsBusinessSkinForm1", Qt::FindDirectChildrenOnly);
}

// Caption buttons are looked up by object name among direct children; the offer dialog has only
// "CloseButton", so the other names give null there.
TbsSkinCaptionButton* Button(QWidget* form, const char* name) {
    return form->findChild<TbsSkinCaptionButton*>(name, Qt::FindDirectChildrenOnly);
}

// XInput drives the X server's pointer in screen coordinates, so window-local points are mapped to
// global ones first.
QPoint At(QWidget* w, QPoint local) { return w->mapToGlobal(local); }

// Both Qt's idea of the geometry and the X server's must match, since either can lag behind the
// other after a move; false after 5 s without agreement.
bool Settled(QWidget* w, const QRect& bounds) {
    return QTest::qWaitFor([&] { return w->geometry() == bounds && XInput::ServerGeometry(w) == bounds; }, 5000);
}

// Null when no popup is open or the popup is not a QMenu; tests poll this with QTRY to wait for a
// menu to open or to close.
QMenu* OpenMenu() { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); }

// Separators become "-", so data rows can state a menu's layout as one string list.
QStringList Items(QMenu* menu) {
    QStringList items;
    for (QAction* a : menu->actions()) items << (a->isSeparator() ? QString("-") : a->text());
    return items;
}

// The brightest pixel of an area: what antialiased text on a dark ground
// shows in its strokes' middle.
QColor Brightest(const QImage& img, const QRect& area) {
    // Starts at black and replaces only on a strictly larger channel sum, so on ties the first
    // such pixel found wins; the area's bounds are inclusive.
    QColor best(0, 0, 0);
    // Rows and columns run from top to bottom and left to right inclusive, as QRect's bottom() and
    // right() are the last pixels inside.
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            // The area must lie inside the image.
            const QColor c = img.pixelColor(x, y);
            // Brightness is taken as red + green + blue, e.g. (133,142,148) sums to 423 and beats
            // (120,130,140) at 390.
            if (c.red() + c.green() + c.blue() > best.red() + best.green() + best.blue()) best = c;
        }
    return best;
}

// A full-screen window of one colour kept under everything else, to see
// through the cut corners.
class Backdrop : public QWidget {
public:
    // Frameless so no decoration of its own shows, and kept at the bottom of the stack so tested
    // windows stay above it.
    Backdrop() : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnBottomHint) {
        setAutoFillBackground(true);
        QPalette p = palette();
        p.setColor(QPalette::Window, kBackdrop);
        setPalette(p);
        // Covers the whole primary screen, so whatever lies behind any tested window's cut corner
        // is backdrop colour.
        setGeometry(QGuiApplication::primaryScreen()->geometry());
        show();
        // lower() also puts it beneath windows that were already shown before it.
        lower();
    }
};

// What the windows went through, with times, for a failure to tell: shown
// and hidden, states, focus, and the window manager's own idea (WM_STATE).
class WindowLog : public QObject {
public:
    // The widgets must already have native windows, as windowHandle() is used at once; the clock
    // starts here, so logged times count from the log's creation.
    explicit WindowLog(std::initializer_list<std::pair<QString, QWidget*>> windows) {
        // Every logged time is measured from this start.
        clock_.start();
        for (const auto& [name, w] : windows) {
            // The QWindow handle is the key, because the filter sees QWindow events, not widget
            // events.
            names_[w->windowHandle()] = name;
            w->windowHandle()->installEventFilter(this);
        }
    }
    // Joins the event lines in order and then adds each window's WM_STATE as the X server holds it
    // at the moment of the call.
    QString text() const {
        QString all = lines_.join("; ");
        for (auto it = names_.begin(); it != names_.end(); ++it)
            all += QString("; now %1: WM_STATE %2").arg(it.value()).arg(WmState(it.key()));
        return all;
    }

protected:
    // Only QWindows get this filter, so the static cast holds; it returns false in every case, so
    // logging never swallows an event.
    bool eventFilter(QObject* watched, QEvent* e) override {
        auto* window = static_cast<QWindow*>(watched);
        QString what;
        switch (e->type()) {
        // Expose events carry both directions, so isExposed() tells whether the window was shown
        // or taken away.
        case QEvent::Expose: what = window->isExposed() ? "exposed" : "not exposed"; break;
        // The states are logged as the integer of their flag combination.
        case QEvent::WindowStateChange: what = QString("state %1").arg(int(window->windowStates())); break;
        case QEvent::FocusIn: what = "focus in"; break;
        case QEvent::FocusOut: what = "focus out"; break;
        // Any other event type is left unlogged.
        default: return false;
        }
        // A line reads like "120 ms main focus out"; a window with no name gives an empty name.
        lines_ << QString("%1 ms %2 %3").arg(clock_.elapsed()).arg(names_.value(window), what);
        return false;
    }

private:
    // Reads the first 32-bit word of the window's WM_STATE property; -1 stands for the property
    // being absent, as when no window manager has set it.
    static int WmState(QWindow* w) {
        const std::vector<uint32_t> state = X11Client().property(xcb_window_t(w->winId()), "WM_STATE");
        return state.empty() ? -1 : int(state[0]);
    }
    // Measures from construction.
    QElapsedTimer clock_;
    QHash<QWindow*, QString> names_;
    QStringList lines_;
};

// Runs checks while a dialog is shown modally, then closes it, so a failure
// never leaves the modal loop running.
void WhileModal(TForm2& dialog, const std::function<void()>& checks) {
    // A zero timeout fires once ShowModal's event loop runs; a QVERIFY failing inside checks only
    // leaves the lambda, so close() still runs and ends the modal loop.
    QTimer::singleShot(0, &dialog, [&] {
        // If the dialog never gets exposed the checks are skipped, and the dialog is still closed.
        if (WaitForExposed(&dialog)) checks();
        dialog.close();
    });
    // Blocks until close() in the timer above ends the modal loop, so the checks run inside it.
    dialog.ShowModal();
}

}  // namespace

// Every test gets a fresh data directory and a freshly built main window through init() and
// cleanup().
class FrameTest : public QObject {
    Q_OBJECT

    std::unique_ptr<FreshDataFiles> files_;
    // Owned here so cleanup() can destroy it before the data files it was created after.
    std::unique_ptr<TForm1> form_;
    TForm1& Form() { return *form_; }

private slots:
    // Guards against running the window-manager half of the suite on a bare display, or the
    // reverse: the detected state must equal what the environment says.
    void initTestCase() {
        // Only whether the variable is set counts, not its value.
        const bool expected = qEnvironmentVariableIsSet("KELVORA_EXPECT_WM");
        QCOMPARE(XInput::WindowManagerRuns(), expected);
    }

    // Clears the error box hook, then makes fresh data files before the window that is built after
    // them, and waits until that window is shown and settled.
    void init() {
        App()->errorBoxHook = nullptr;
        files_ = std::make_unique<FreshDataFiles>();
        form_ = std::make_unique<TForm1>();
        QVERIFY(ShowAndSettle(form_.get()));
    }

    // A popup left open by a failed test is closed, so the next test's OpenMenu() does not find
    // it; the window goes before its data files, and the pointer is parked at 5,5, away from where
    // the next window's buttons will be.
    void cleanup() {
        if (QWidget* popup = QApplication::activePopupWidget()) popup->close();
        form_.reset();
        files_.reset();
        XInput::MoveTo({5, 5});
    }

    // Checks size on both the Qt and X server sides, the frameless flag, the client area, centring
    // and title.
    void startsAt718By471CentredWithA712By438ClientArea() {
        QCOMPARE(Form().size(), kOuter);
        QCOMPARE(XInput::ServerGeometry(&Form()).size(), kOuter);
        QVERIFY(Form().windowFlags() & Qt::FramelessWindowHint);
        // A 3-pixel border on left, right and bottom and a 30-pixel title bar: 3 + 712 + 3 = 718
        // and 30 + 438 + 3 = 471.
        QCOMPARE(Form().contentsRect(), QRect(3, 30, 712, 438));
        const QRect desktop = Form().screen()->virtualGeometry();
        // Integer halves of the spare room, e.g. on a 1024 by 768 desktop (1024 − 718) / 2 = 153
        // and (768 − 471) / 2 = 148.
        const QPoint centred(desktop.x() + (desktop.width() - 718) / 2, desktop.y() + (desktop.height() - 471) / 2);
        // Taken from the X server, so a window manager's own placement would show here.
        QCOMPARE(XInput::ServerPosition(&Form()), centred);
        QCOMPARE(Form().windowTitle(), QString("Kelvora 2012 Demo"));

        // Minimise, Maximise, Close without gaps, flush with the top, the last
        // one ending 6 pixels from the right edge; nothing else in the title bar.
        QCOMPARE(Button(&Form(), "MinimizeButton")->geometry(), QRect(619, 0, 25, 30));
        // Starts where minimise ends: 619 + 25 = 644.
        QCOMPARE(Button(&Form(), "MaximizeButton")->geometry(), QRect(644, 0, 25, 30));
        // 669 + 43 = 712, which is 6 pixels short of the 718-wide window.
        QCOMPARE(Button(&Form(), "CloseButton")->geometry(), QRect(669, 0, 43, 30));
        // findChildren searches all descendants, so exactly three caption buttons exist in the
        // whole window.
        QCOMPARE(Form().findChildren<TbsSkinCaptionButton*>().size(), 3);
        // Rows 0, 14 and 29 cover the top, middle and last rows of the 30-pixel title bar; every
        // column left of the minimise button at x 619 must hold no child widget.
        for (int y : {0, 14, 29})
            for (int x = 0; x < 619; ++x) QCOMPARE(Form().childAt(x, y), nullptr);
    }

    // Points sit on the edges between regions: the top pixel row is caption, not border; x 714
    // lies right of the close button, which ends at 711; 2 and 715 are the last left and first
    // right border columns; 468 the first bottom border row; the client spans 3 to 714 by 30 to
    // 467.
    void hitTesting_data() {
        QTest::addColumn<QPoint>("point");
        QTest::addColumn<Hit>("hit");
        QTest::newRow("title bar") << QPoint(100, 15) << Hit::Caption;
        QTest::newRow("title bar, top-left pixel row") << QPoint(5, 0) << Hit::Caption;
        QTest::newRow("title bar right of the buttons") << QPoint(714, 10) << Hit::Caption;
        QTest::newRow("minimise button") << QPoint(620, 1) << Hit::Button;
        QTest::newRow("close button") << QPoint(711, 29) << Hit::Button;
        QTest::newRow("left border") << QPoint(2, 200) << Hit::Border;
        QTest::newRow("right border") << QPoint(715, 200) << Hit::Border;
        QTest::newRow("bottom border") << QPoint(300, 468) << Hit::Border;
        QTest::newRow("client, first pixel") << QPoint(3, 30) << Hit::Client;
        QTest::newRow("client, last pixel") << QPoint(714, 467) << Hit::Client;
    }
    void hitTesting() {
        QFETCH(QPoint, point);
        QFETCH(Hit, hit);
        // hitTest takes a point in window-local coordinates.
        QCOMPARE(Skin(&Form())->hitTest(point), hit);
    }

    // Each row names the window whose corners are checked against the screen.
    void cornersAreCutOutOfTheWindowShape_data() {
        QTest::addColumn<QString>("window");
        QTest::newRow("main window") << "main";
        QTest::newRow("main window rolled up") << "rolled up";
        QTest::newRow("offer dialog") << "offer";
    }
    // Grabs the screen behind and inside a window's corners and checks which pixels show the
    // backdrop.
    void cornersAreCutOutOfTheWindowShape() {
        QFETCH(QString, window);
        // The backdrop is exposed first, so it already lies under the window when the grab is
        // taken.
        Backdrop backdrop;
        QVERIFY(WaitForExposed(&backdrop));
        // The dialog is created in every row but shown only in the "offer" row.
        TForm2 offer(&Form());
        QWidget* w = &Form();
        // Rolled up before show(), so the window appears already rolled up.
        if (window == "rolled up") Skin(w)->rollUp();
        if (window == "offer") {
            Form().hide();  // nothing but the backdrop behind the dialog
            // From here on w is the dialog, so the checks below apply to it.
            w = &offer;
            offer.move(200, 150);
        }
        // Shown and raised above the backdrop before waiting for it to settle.
        w->show();
        w->raise();
        QVERIFY(ShowAndSettle(w));
        const QRect g = w->geometry();
        // Rolled up leaves the 30-pixel title bar and 3-pixel bottom border, 33 in all.
        QCOMPARE(g.height(), window == "rolled up" ? 33 : window == "offer" ? 339 : 471);
        // Lets pending painting reach the screen before the grab.
        QTest::qWait(100);
        // Window 0 grabs from the root window, so pixels outside the window's shape show what lies
        // beneath, the backdrop.
        const QImage shot = w->screen()->grabWindow(0, g.x(), g.y(), g.width(), g.height()).toImage();
        QCOMPARE(shot.size(), g.size());
        // Row r from the top, and the same row from the bottom, has cut[r] see-through pixels at
        // each end: 4, 2, 1 and 1.
        const int cut[] = {4, 2, 1, 1};
        // Each of the four rows is checked at the top and mirrored at the bottom, and each x at
        // the left and mirrored at the right.
        for (int row = 0; row < 4; ++row)
            for (int y : {row, g.height() - 1 - row})
                for (int x = 0; x <= cut[row]; ++x)
                    for (int xx : {x, g.width() - 1 - x}) {
                        // x runs up to cut[row] inclusive, so the first solid pixel is checked
                        // too: in row 1, x 0 and 1 must show the backdrop and x 2 must not.
                        const bool seeThrough = x < cut[row];
                        // Only an exact match with the backdrop colour counts as see-through.
                        if ((shot.pixelColor(xx, y) == kBackdrop) != seeThrough)
                            QFAIL(qPrintable(QString("pixel %1,%2 of the %3 window").arg(xx).arg(y).arg(window)));
                    }
        // The real window shape says the same.
        QCOMPARE(w->mask(), TbsBusinessSkinForm::WindowShape(g.size()));
    }

    // Drags through real X input and expects an exact move, not one adjusted by the window
    // manager.
    void draggingTheTitleBarMovesTheWindow() {
        const QPoint start = Form().pos();
        // From (100,15) in the caption, by 60 right and 45 down.
        XInput::Drag(At(&Form(), {100, 15}), At(&Form(), {100, 15}) + QPoint(60, 45));
        // The size must stay kOuter while the position moves by exactly the drag.
        QVERIFY(Settled(&Form(), QRect(start + QPoint(60, 45), kOuter)));
        // Anywhere left of the buttons, and back.
        XInput::Drag(At(&Form(), {610, 28}), At(&Form(), {610, 28}) - QPoint(60, 45));
        // (610,28) is just left of the minimise button and in the title bar's last row, still
        // caption, and dragging by the opposite amount restores the start.
        QVERIFY(Settled(&Form(), QRect(start, kOuter)));
    }

    // Points on the border pixels and the bottom-right corner, each dragged outwards, plus a point
    // in the client for the Alt drag.
    void bordersAndResizeGesturesChangeNothing_data() {
        QTest::addColumn<QPoint>("from");
        QTest::addColumn<QPoint>("by");
        QTest::addColumn<bool>("altRightDrag");
        QTest::newRow("left border outwards") << QPoint(1, 200) << QPoint(-40, 10) << false;
        QTest::newRow("right border outwards") << QPoint(716, 200) << QPoint(50, -10) << false;
        QTest::newRow("bottom border down") << QPoint(300, 469) << QPoint(10, 60) << false;
        QTest::newRow("bottom-right corner") << QPoint(716, 469) << QPoint(40, 40) << false;
        // The window manager's own resize gesture.
        QTest::newRow("alt and right drag") << QPoint(600, 400) << QPoint(80, 60) << true;
    }
    // The window has a fixed size, so no drag on its edges or with Alt may change or move it.
    void bordersAndResizeGesturesChangeNothing() {
        QFETCH(QPoint, from);
        QFETCH(QPoint, by);
        QFETCH(bool, altRightDrag);
        const QRect before = Form().geometry();
        // Alt is held only for the drag with button 3, the right button, and released after.
        if (altRightDrag) XInput::KeyDown(XInput::kAltL);
        XInput::Drag(At(&Form(), from), At(&Form(), from) + by, altRightDrag ? 3 : 1);
        if (altRightDrag) XInput::KeyUp(XInput::kAltL);
        // There is no change to wait for, so a fixed pause lets any late move or resize arrive
        // before comparing.
        XInput::Settle(300);
        QCOMPARE(Form().geometry(), before);
        // Also checked at the X server, since a window manager could move the window without Qt
        // yet knowing.
        QCOMPARE(XInput::ServerPosition(&Form()), before.topLeft());
        QCOMPARE(Form().minimumSize(), kOuter);
        // Minimum and maximum both fix the size at 718 by 471.
        QCOMPARE(Form().maximumSize(), kOuter);
    }

    // Maximising fills the work area, relayouts the frame, ignores title bar drags, and a second
    // click gives the earlier bounds back.
    void maximiseFillsTheWorkAreaAndRestoreGivesTheBoundsBack() {
        // A known position, so the restored bounds can be compared exactly.
        Form().move(123, 77);
        QVERIFY(Settled(&Form(), QRect(123, 77, 718, 471)));
        TbsSkinCaptionButton* maximise = Button(&Form(), "MaximizeButton");
        XInput::Click(Centre(maximise));
        // The available geometry is the work area, which a window manager may keep smaller than
        // the screen.
        const QRect workArea = Form().screen()->availableGeometry();
        QVERIFY(Settled(&Form(), workArea));
        // Only with a window manager is the work area required to differ from the screen.
        if (XInput::WindowManagerRuns()) QVERIFY(workArea != Form().screen()->geometry());  // its strip is left free
        QVERIFY(Skin(&Form())->isMaximized());
        // The same button changes sprite and accessible name to restore.
        QCOMPARE(maximise->sprite(), QString(":/images/frame/restore.svg"));
        QCOMPARE(maximise->accessibleName(), QString("Restore"));
        // In local coordinates the client is the work area less 3 at left, right and bottom and 30
        // at top.
        QCOMPARE(Form().contentsRect(), workArea.translated(-workArea.topLeft()).adjusted(3, 30, -3, -3));
        // At normal size this is 718 − 6 − 201 = 511 wide and 471 − 33 = 438 high, the same 511 by
        // 438 the roll-up test sees.
        QCOMPARE(Form().findChild<QWidget*>("bsSkinPanel1")->geometry(),
                 QRect(204, 30, workArea.width() - 6 - 201, workArea.height() - 33));
        // Stays 6 pixels from the right edge: 43 + 6 = 49.
        QCOMPARE(Button(&Form(), "CloseButton")->geometry(), QRect(workArea.width() - 49, 0, 43, 30));

        // While maximised the title bar does not move it.
        XInput::Drag(At(&Form(), {300, 15}), At(&Form(), {300, 15}) + QPoint(80, 90));
        // The drag should have no effect, so a fixed pause stands in for waiting on one.
        XInput::Settle(300);
        QCOMPARE(Form().geometry(), workArea);
        QCOMPARE(XInput::ServerPosition(&Form()), workArea.topLeft());

        // The second click on the same button restores.
        XInput::Click(Centre(maximise));
        // The bounds taken before maximising come back exactly.
        QVERIFY(Settled(&Form(), QRect(123, 77, 718, 471)));
        QVERIFY(!Skin(&Form())->isMaximized());
        QCOMPARE(maximise->sprite(), QString(":/images/frame/maximize.svg"));
        QCOMPARE(maximise->accessibleName(), QString("Maximise"));
    }

    // A double click on the caption rolls the window up to its frame and back, resizing the
    // content panel each way while a channel plays.
    void doubleClickRollsUpToTheFrameAndBack() {
        // A channel plays: every change of the content area makes the show request.
        QTest::mouseClick(Form().findChild<QAbstractButton*>("bsSkinSpeedButton1"), Qt::LeftButton);
        QVERIFY(Form().FPlaying);
        // Counts show requests from the player from here on.
        QSignalSpy shows(Form().WindowsMediaPlayer1(), &TWindowsMediaPlayer::showRequested);
        QWidget* content = Form().findChild<QWidget*>("bsSkinPanel1");
        QList<QSize> contentSizes;
        // Records every size the content panel is resized to, in order.
        struct Recorder : QObject {
            QList<QSize>* sizes;
            bool eventFilter(QObject* o, QEvent* e) override {
                if (e->type() == QEvent::Resize) *sizes << static_cast<QWidget*>(o)->size();
                return false;
            }
        } recorder;
        // The recorder lives on this stack frame, so it must be uninstalled or outlived by it;
        // both end with the test.
        recorder.sizes = &contentSizes;
        content->installEventFilter(&recorder);
        // Rolling up keeps the top-left corner.
        const QPoint at = Form().pos();
        XInput::DoubleClick(At(&Form(), {200, 12}));
        // 30 + 3 = 33 pixels tall once rolled up.
        QVERIFY(Settled(&Form(), QRect(at, QSize(718, 33))));
        QVERIFY(Skin(&Form())->isRolledUp());
        QVERIFY(!Skin(&Form())->isMaximized());  // a double click never maximises this window
        QCOMPARE(Form().contentsRect().height(), 0);
        // value() on an empty list gives an invalid QSize instead of failing, so a panel that was
        // never resized fails this compare.
        QCOMPARE(contentSizes.value(contentSizes.size() - 1), QSize(511, 0));
        QVERIFY(shows.count() >= 1);

        // Counted before rolling down, so the next check needs at least one more show request.
        const int showsBefore = int(shows.count());
        XInput::DoubleClick(At(&Form(), {200, 12}));
        QVERIFY(Settled(&Form(), QRect(at, kOuter)));
        QVERIFY(!Skin(&Form())->isRolledUp());
        // Back to the 511 by 438 of normal size.
        QCOMPARE(contentSizes.value(contentSizes.size() - 1), QSize(511, 438));
        QVERIFY(shows.count() > showsBefore);
        // The player sits inside the panel inset by 1 pixel on every side: 511 − 2 = 509 and 438 −
        // 2 = 436.
        QCOMPARE(Form().WindowsMediaPlayer1()->geometry(), QRect(1, 1, 509, 436));
    }

    // The expected captions for each combination of maximised and rolled up.
    void windowMenuOffersTheItemsOfTheState_data() {
        QTest::addColumn<bool>("maximised");
        QTest::addColumn<bool>("rolledUp");
        QTest::addColumn<QStringList>("items");
        // Captions carry "&" mnemonics; the close caption carries its key as text after a tab.
        const QString min = "最小化(&N)", max = "最大化(&X)", restore = "恢复(&R)", roll = "卷起(&L)",
                      close = "关闭(&C)\tAlt+F4";
        // Normal offers roll up; rolled up has restore in its place; maximised and rolled up has
        // only one restore, so the list is one item shorter.
        QTest::newRow("normal") << false << false << QStringList({min, max, roll, "-", close});
        QTest::newRow("maximised") << true << false << QStringList({min, restore, roll, "-", close});
        QTest::newRow("rolled up") << false << true << QStringList({min, max, restore, "-", close});
        QTest::newRow("maximised and rolled up") << true << true << QStringList({min, restore, "-", close});
    }
    void windowMenuOffersTheItemsOfTheState() {
        QFETCH(bool, maximised);
        QFETCH(bool, rolledUp);
        QFETCH(QStringList, items);
        // States are set through the skin directly, not by input.
        if (maximised) Skin(&Form())->maximize();
        if (rolledUp) Skin(&Form())->rollUp();
        XInput::Settle(200);
        const QPoint pointer = At(&Form(), {150, 15});
        // Button 3, the right button, on the caption opens the window menu.
        XInput::Click(pointer, 3);
        QTRY_VERIFY(OpenMenu());
        QMenu* menu = OpenMenu();
        QCOMPARE(menu->objectName(), QString("WindowMenu"));
        QCOMPARE(Items(menu), items);
        // The menu's top-left corner is the pointer position.
        QCOMPARE(menu->pos(), pointer);                                       // at the mouse pointer
        for (QAction* a : menu->actions()) QVERIFY(a->shortcut().isEmpty());  // "Alt+F4" is text only
        // Escape closes the menu, and the wait makes sure it has closed before the test ends.
        XInput::Key(XInput::kEscape);
        QTRY_VERIFY(!OpenMenu());
    }

    // Each row gives the starting state, the action's object name and the state expected after.
    void windowMenuItemsAct_data() {
        QTest::addColumn<QString>("state");
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("after");
        QTest::newRow("maximise") << "normal"
                                  << "Maximize"
                                  << "maximised";
        QTest::newRow("restore a maximised window") << "maximised"
                                                    << "Restore"
                                                    << "normal";
        QTest::newRow("roll up") << "normal"
                                 << "RollUp"
                                 << "rolled up";
        QTest::newRow("restore rolls a rolled-up window down") << "rolled up"
                                                               << "Restore"
                                                               << "normal";
        // Restore on a maximised, rolled-up window only rolls it down, leaving it maximised.
        QTest::newRow("restore rolls a maximised one down, maximised still") << "maximised and rolled up"
                                                                             << "Restore"
                                                                             << "maximised";
        QTest::newRow("maximise a rolled-up window") << "rolled up"
                                                     << "Maximize"
                                                     << "maximised";
        QTest::newRow("roll up a maximised window") << "maximised"
                                                    << "RollUp"
                                                    << "maximised and rolled up";
        QTest::newRow("close") << "normal"
                               << "Close"
                               << "closed";
    }
    // Opens the window menu in a given state, clicks one item through X and checks the resulting
    // bounds and state.
    void windowMenuItemsAct() {
        QFETCH(QString, state);
        QFETCH(QString, item);
        QFETCH(QString, after);
        // Normal bounds and work area are taken before any state change, as the expected values.
        const QRect normal = Form().geometry();
        const QRect workArea = Form().screen()->availableGeometry();
        if (state.startsWith("maximised")) Skin(&Form())->maximize();
        if (state.endsWith("rolled up")) Skin(&Form())->rollUp();
        XInput::Settle(200);
        XInput::Click(At(&Form(), {150, 15}), 3);
        QTRY_VERIFY(OpenMenu());
        QMenu* menu = OpenMenu();
        // Actions are found by object name, which is not the caption text.
        QAction* action = menu->findChild<QAction*>(item);
        QVERIFY(action);
        // The action's centre in menu coordinates mapped to the screen, clicked as a user would.
        XInput::Click(menu->mapToGlobal(menu->actionGeometry(action).center()));
        QTRY_VERIFY(!OpenMenu());

        // A closed window has no bounds to check.
        if (after == "closed") {
            QTRY_VERIFY(!Form().isVisible());
            // The player accessor gives null once the closing handler has run.
            QVERIFY(!Form().WindowsMediaPlayer1());  // the closing handler ran
            return;
        }
        // Rolled up keeps the normal top-left at 718 by 33; maximised and rolled up keeps the work
        // area's top-left and width at height 33.
        const QRect expected = after == "normal"      ? normal
                               : after == "rolled up" ? QRect(normal.topLeft(), QSize(718, 33))
                               : after == "maximised" ? workArea
                                                      : QRect(workArea.topLeft(), QSize(workArea.width(), 33));
        QVERIFY(Settled(&Form(), expected));
        QCOMPARE(Skin(&Form())->isMaximized(), after.startsWith("maximised"));
        QCOMPARE(Skin(&Form())->isRolledUp(), after.endsWith("rolled up"));
    }

    // Checks the menu's background and text colours in a plain and a highlighted row, then that
    // every caption character has a glyph in the menu's font.
    void windowMenuIsDarkAndItsCaptionsHaveRealGlyphs() {
        XInput::Click(At(&Form(), {150, 15}), 3);
        QTRY_VERIFY(OpenMenu());
        QMenu* menu = OpenMenu();
        // The first two actions are minimise and maximise, as the menu's item order states.
        QAction* minimise = menu->actions().at(0);
        QAction* maximise = menu->actions().at(1);
        // Hovering makes maximise the highlighted row while minimise stays plain.
        XInput::MoveTo(menu->mapToGlobal(menu->actionGeometry(maximise).center()));
        QTRY_COMPARE(menu->activeAction(), maximise);
        // Gives the highlight time to paint before the grab.
        QTest::qWait(100);
        const QImage img = menu->grab().toImage();
        const QRect plain = menu->actionGeometry(minimise), hot = menu->actionGeometry(maximise);
        // A pixel 2 in from the row's left, on its middle line, shows the row's background.
        QCOMPARE(img.pixelColor(plain.left() + 2, plain.center().y()), QColor(16, 20, 28));
        // The brightest pixel of the row is the text's colour.
        QCOMPARE(Brightest(img, plain), QColor(133, 142, 148));
        QCOMPARE(img.pixelColor(hot.left() + 2, hot.center().y()), QColor(26, 58, 112));
        QCOMPARE(Brightest(img, hot), QColor(255, 255, 255));
        QStringList captions;
        for (QAction* a : menu->actions())
            if (!a->isSeparator()) captions << a->text();
        // Kept before Escape closes the menu.
        const QFont font = menu->font();
        XInput::Key(XInput::kEscape);

        // Every character of every caption has a glyph in the menu's font or
        // a fallback of it: none draws as a box.
        QVERIFY(QFontDatabase::families(QFontDatabase::SimplifiedChinese).size() > 0);
        // Separators are excluded, so four captions remain.
        QCOMPARE(captions.size(), 4);
        for (const QString& caption : captions) {
            // Without the "&" markers and with the tab as a space, only visible characters are
            // shaped.
            QTextLayout layout(QString(caption).remove('&').replace('\t', ' '), font);
            layout.beginLayout();
            // One line is laid out, so glyph runs exist for the whole caption.
            layout.createLine();
            layout.endLayout();
            // Glyph index 0 is a font's missing-glyph box; with font fallback each run uses the
            // font that has its characters, so 0 remains only when none has them.
            for (const QGlyphRun& run : layout.glyphRuns())
                for (quint32 glyph : run.glyphIndexes())
                    if (glyph == 0) QFAIL(qPrintable("no glyph in " + caption));
        }
    }

    // Title text is white while the window is active, silver while another window is, and a
    // too-long title is cut where the buttons start.
    void captionIsWhiteWhenActiveSilverWhenNotAndCutAtTheButtons() {
        const QRect caption = Skin(&Form())->captionRect();
        // Starts 8 pixels in and is 611 wide, so its last column is 618, just left of the minimise
        // button at 619.
        QCOMPARE(caption, QRect(8, 0, 611, 30));
        QTRY_VERIFY(Form().isActiveWindow());
        QCOMPARE(Brightest(Form().grab().toImage(), caption), QColor(255, 255, 255));

        // Showing another top-level window takes activation away from the form.
        QWidget other(nullptr, Qt::Window | Qt::FramelessWindowHint);
        other.setGeometry(20, 20, 100, 60);
        QVERIFY(ShowAndSettle(&other));
        QTRY_VERIFY(!Form().isActiveWindow());
        // QTRY, because the caption repaints only after the activation change arrives.
        QTRY_COMPARE(Brightest(Form().grab().toImage(), caption), QColor(192, 192, 192));
        other.close();

        // A caption too long for the title bar stops where the buttons begin.
        Form().setWindowTitle(QString("Kelvora 2012 Demo ").repeated(8));
        // Hidden buttons leave only the caption's bright pixels in the title bar.
        for (const char* name : {"MinimizeButton", "MaximizeButton", "CloseButton"}) Button(&Form(), name)->hide();
        const QImage img = Form().grab().toImage();
        // Rightmost column of any pixel in rows 0 to 28 with red at least 150.
        int lastBright = -1;
        for (int x = 0; x < img.width(); ++x)
            for (int y = 0; y < 29; ++y)
                if (img.pixelColor(x, y).red() >= 150) lastBright = x;
        // The text must reach the caption's last 12 pixels and not go past its right edge.
        QVERIFY(lastBright >= caption.right() - 12);
        QVERIFY(lastBright <= caption.right());
    }

    // One row for each of the three caption buttons.
    void buttonsShowTheirThreeStates_data() {
        QTest::addColumn<QString>("button");
        QTest::newRow("minimise") << "MinimizeButton";
        QTest::newRow("maximise") << "MaximizeButton";
        QTest::newRow("close") << "CloseButton";
    }
    // Moves, presses and moves away through real input, checking the button's state and sampling
    // its face colour in each state.
    void buttonsShowTheirThreeStates() {
        QFETCH(QString, button);
        TbsSkinCaptionButton* b = Button(&Form(), qPrintable(button));
        // Samples pixel (3,24) of the button's own grab, low on its left side.
        auto face = [b] { return b->grab().toImage().pixelColor(3, 24); };
        const bool close = button == "CloseButton";
        // Taken before the pointer comes near, while the button is at rest.
        const QColor rest = face();
        QCOMPARE(b->state(), TbsSkinCaptionButton::State::Rest);
        XInput::MoveTo(Centre(b));
        QTRY_COMPARE(b->state(), TbsSkinCaptionButton::State::Hot);
        const QColor hot = face();
        // The button goes Down on press, before any release.
        XInput::Press();
        QTRY_COMPARE(b->state(), TbsSkinCaptionButton::State::Down);
        const QColor down = face();
        // Away before letting go: no click.
        XInput::MoveTo(At(&Form(), {300, 200}));
        // Released away from the button, so it returns to rest without acting.
        XInput::Release();
        QTRY_COMPARE(b->state(), TbsSkinCaptionButton::State::Rest);
        // Neither closed nor maximised, so the press did not act.
        QVERIFY(Form().isVisible() && !Skin(&Form())->isMaximized());
        if (close) {
            // Dark orange-brown, bright red, a darker red pressed.
            QVERIFY2(rest.red() < 110 && rest.green() > rest.blue() && rest.red() > 2 * rest.green(),
                     qPrintable(rest.name()));
            // The hot close button's red must exceed 170 with green under 60.
            QVERIFY2(hot.red() > 170 && hot.green() < 60, qPrintable(hot.name()));
            QVERIFY2(down.red() > 110 && down.red() < 160 && down.green() < 40, qPrintable(down.name()));
        } else {
            // Dark blue, bright blue, a deeper blue pressed.
            QVERIFY2(rest.blue() < 100 && rest.blue() > rest.red() + 30, qPrintable(rest.name()));
            // The hot blue button's blue must exceed 150 and exceed its red by more than 100.
            QVERIFY2(hot.blue() > 150 && hot.blue() > hot.red() + 100, qPrintable(hot.name()));
            QVERIFY2(down.blue() > 100 && down.blue() < 150, qPrintable(down.name()));
        }
    }

    // Each caption button is an accessible button with a name and a press action, and pressing it
    // through accessibility acts as a click.
    void titleBarButtonsAreNamedAndPressableForAccessibility() {
        struct Row {
            const char* object;
            const char* name;
        };
        // Object name and the accessible name expected for it.
        for (const Row& row :
             {Row{"MinimizeButton", "Minimise"}, Row{"MaximizeButton", "Maximise"}, Row{"CloseButton", "Close"}}) {
            QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(Button(&Form(), row.object));
            QVERIFY(iface);
            QCOMPARE(iface->role(), QAccessible::Button);
            QCOMPARE(iface->text(QAccessible::Name), QString(row.name));
            QVERIFY(iface->actionInterface());
            QVERIFY(iface->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
        }
        QAccessibleInterface* maximise = QAccessible::queryAccessibleInterface(Button(&Form(), "MaximizeButton"));
        // Pressing through accessibility maximises, and the name then turns to "Restore".
        maximise->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QTRY_VERIFY(Skin(&Form())->isMaximized());
        QCOMPARE(maximise->text(QAccessible::Name), QString("Restore"));
        // A second press restores.
        maximise->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QTRY_VERIFY(!Skin(&Form())->isMaximized());

        // The window menu's items are menu items.
        XInput::Click(At(&Form(), {150, 15}), 3);
        QTRY_VERIFY(OpenMenu());
        // The open window menu's accessible role is a popup menu.
        QAccessibleInterface* menu = QAccessible::queryAccessibleInterface(OpenMenu());
        QCOMPARE(menu->role(), QAccessible::PopupMenu);
        QStringList names;
        // Only menu item children are counted, so separators are left out.
        for (int i = 0; i < menu->childCount(); ++i)
            if (menu->child(i)->role() == QAccessible::MenuItem) names << menu->child(i)->text(QAccessible::Name);
        QCOMPARE(names.size(), 4);
        // The accessible names drop the "&" of the mnemonic; startsWith allows for text after the
        // caption.
        QVERIFY(names[0].startsWith("最小化(N)"));
        QVERIFY(names[3].startsWith("关闭(C)"));
        XInput::Key(XInput::kEscape);
    }

    // Neither a lone Alt press nor Alt with Space may open a menu.
    void altAndAltSpaceOpenNoMenu() {
        QTRY_VERIFY(Form().isActiveWindow());
        XInput::Key(XInput::kAltL);
        // Space is pressed while Alt is held.
        XInput::Key(XInput::kSpace, {XInput::kAltL});
        // A fixed pause, as there is nothing that should appear to wait for.
        XInput::Settle(300);
        QVERIFY(!QApplication::activePopupWidget());
        // Also catches a visible menu window that is not the active popup.
        for (QWidget* w : QApplication::topLevelWidgets())
            QVERIFY2(!(qobject_cast<QMenu*>(w) && w->isVisible()), qPrintable(w->objectName()));
    }

    // Minimising is tried from each of the three states.
    void minimiseTakesTheApplicationAwayAndTheTaskbarBringsItBack_data() {
        QTest::addColumn<QString>("state");
        QTest::newRow("normal") << "normal";
        QTest::newRow("maximised") << "maximised";
        QTest::newRow("rolled up") << "rolled up";
    }
    // After minimising, the window is unexposed and minimised, and the taskbar brings it back with
    // the same bounds and state.
    void minimiseTakesTheApplicationAwayAndTheTaskbarBringsItBack() {
        if (!XInput::WindowManagerRuns()) QSKIP("minimising is the window manager's: none runs on this display");
        QFETCH(QString, state);
        if (state == "maximised") Skin(&Form())->maximize();
        if (state == "rolled up") Skin(&Form())->rollUp();
        XInput::Settle(200);
        // Bounds in the chosen state, to compare after coming back.
        const QRect before = Form().geometry();
        XInput::Click(Centre(Button(&Form(), "MinimizeButton")));
        // Minimised windows are no longer exposed.
        QTRY_VERIFY(!Form().windowHandle()->isExposed());
        QVERIFY(Form().windowHandle()->windowStates() & Qt::WindowMinimized);

        // Brought back through the window manager's taskbar.
        XInput::ActivateFromTaskbar(&Form());
        QTRY_VERIFY(Form().windowHandle()->isExposed());
        QVERIFY(Settled(&Form(), before));
        QCOMPARE(Skin(&Form())->isMaximized(), state == "maximised");
        // Rolled up and maximised come back as they were.
        QCOMPARE(Skin(&Form())->isRolledUp(), state == "rolled up");
    }

    // Whichever window the X server has the keyboard focus in as the minimise
    // comes: the main window's losing it as it goes must not call the
    // dialog, and with it the main window, back.
    void minimiseTakesAnOpenOfferDialogAlong_data() {
        // One row with the dialog focused, and five identical rows that run the
        // main-window-focused case five times.
        QTest::addColumn<bool>("mainWindowFocused");
        QTest::newRow("the dialog focused") << false;
        for (int i = 1; i <= 5; ++i) QTest::newRow(qPrintable(QString("the main window focused, %1").arg(i))) << true;
    }
    // Minimising the main window while the modal offer dialog is open must take both away, and the
    // taskbar must bring both back.
    void minimiseTakesAnOpenOfferDialogAlong() {
        if (!XInput::WindowManagerRuns()) QSKIP("minimising is the window manager's: none runs on this display");
        QFETCH(bool, mainWindowFocused);
        // The dialog's parent is the main window.
        TForm2 offer(&Form());
        // Results are kept and checked only after WhileModal returns, once the dialog has closed.
        bool bothGone = false, bothBack = false;
        QString seen;
        std::unique_ptr<WindowLog> log;
        // Calls log->text(), so it may be used only once the log exists.
        auto states = [&] {
            return QString("main window %1, offer %2 (%3)")
                .arg(Form().windowHandle()->isExposed() ? "exposed" : "not exposed",
                     offer.windowHandle()->isExposed() ? "exposed" : "not exposed", log->text());
        };
        WhileModal(offer, [&] {
            // Once the window manager has given the dialog the focus, as a
            // user sees it: not while that focus change is still on its way.
            QTest::qWaitFor([&] { return offer.isActiveWindow(); }, 5000);
            if (mainWindowFocused) {
                // As a focus change of the window manager's own might leave it.
                xcb_set_input_focus(XInput::Connection(), XCB_INPUT_FOCUS_PARENT, xcb_window_t(Form().winId()),
                                    XCB_CURRENT_TIME);
                // Sends the request to the server at once rather than with later traffic.
                xcb_flush(XInput::Connection());
            }
            // Made after the focus moves, so the log holds only what the minimise brings.
            log = std::make_unique<WindowLog>(
                std::initializer_list<std::pair<QString, QWidget*>>{{"main", &Form()}, {"offer", &offer}});
            // Input to the main window is blocked: the minimise action itself.
            Button(&Form(), "MinimizeButton")->click();
            // Both windows must stop being exposed within 20 s.
            bothGone = QTest::qWaitFor(
                [&] { return !Form().windowHandle()->isExposed() && !offer.windowHandle()->isExposed(); }, 20000);
            // A snapshot of both windows and the log, taken whether or not they went.
            seen = states();
            // Brought back through the taskbar entry.
            XInput::ActivateFromTaskbar(&Form());
            bothBack = QTest::qWaitFor(
                [&] { return Form().windowHandle()->isExposed() && offer.windowHandle()->isExposed(); }, 20000);
            // Refreshed only when both had gone, so a failure to go keeps the earlier snapshot.
            if (bothGone) seen = states();
        });
        QVERIFY2(bothGone, qPrintable(seen));
        QVERIFY2(bothBack, qPrintable(seen));
    }

    // Starts the real program in its own process, clicks its close button through X and expects a
    // normal exit with code 0.
    void closeButtonEndsTheProgramWithExitCodeZero() {
        form_.reset();  // the real program holds the hide key
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // TMPDIR points the program at this test's fresh data directory.
        env.insert("TMPDIR", files_->tmp.path());
        program.setProcessEnvironment(env);
        program.start(KELVORA_BINARY, {});
        QVERIFY(program.waitForStarted());
        xcb_window_t window = 0;
        // Polls xdotool for up to 30 s; empty output parses as 0, so polling goes on until a
        // visible window with that title appears.
        QVERIFY(QTest::qWaitFor(
            [&] {
                QProcess search;
                search.start("xdotool", {"search", "--onlyvisible", "--pid", QString::number(program.processId()),
                                         "--name", "Kelvora 2012 Demo"});
                search.waitForFinished();
                // Only the first matching window id is used.
                window = QString::fromLatin1(search.readAllStandardOutput()).split('\n').first().trimmed().toUInt();
                return window != 0;
            },
            30000));
        QTest::qWait(500);
        // Translates the window's origin to root coordinates; the reply is allocated by xcb and
        // must be freed with free().
        xcb_translate_coordinates_reply_t* r = xcb_translate_coordinates_reply(
            XInput::Connection(), xcb_translate_coordinates(XInput::Connection(), window, XInput::Root(), 0, 0),
            nullptr);
        QVERIFY(r);
        const QPoint origin(r->dst_x, r->dst_y);
        free(r);
        // 718 − 6 − 21 = 691 lies within the close button's 669 to 711, at mid-height of the title
        // bar.
        XInput::Click(origin + QPoint(718 - 6 - 21, 15));
        // The program may already have ended before this check.
        QVERIFY(program.state() == QProcess::NotRunning || program.waitForFinished(15000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
    }

    // The offer dialog shows only a close button, ignores a double click, moves by its title bar,
    // and its window menu's single Close item ends it.
    void offerDialogHasOneCloseButtonAndDoesNotRollUp() {
        TForm2 offer(&Form());
        // Gathered inside the modal loop and compared after it, with the dialog closed.
        QRect shown, afterDoubleClick, afterDrag;
        QStringList buttons, items;
        WhileModal(offer, [&] {
            shown = offer.geometry();
            for (auto* b : offer.findChildren<TbsSkinCaptionButton*>()) buttons << b->objectName();
            // A double click on the dialog's caption must leave its bounds unchanged.
            XInput::DoubleClick(At(&offer, {60, 12}));
            afterDoubleClick = offer.geometry();
            XInput::Drag(At(&offer, {60, 12}), At(&offer, {60, 12}) + QPoint(-30, 25));
            XInput::Settle(200);
            afterDrag = offer.geometry();
            XInput::Click(At(&offer, {60, 12}), 3);
            // With no menu the checks stop early; WhileModal still closes the dialog and the empty
            // item list fails its compare.
            if (!QTest::qWaitFor([] { return OpenMenu() != nullptr; }, 5000)) return;
            items = Items(OpenMenu());
            // Found by object name, not by its caption.
            QAction* close = OpenMenu()->findChild<QAction*>("Close");
            XInput::Click(OpenMenu()->mapToGlobal(OpenMenu()->actionGeometry(close).center()));
            (void)QTest::qWaitFor([&] { return !offer.isVisible(); }, 5000);
        });
        QCOMPARE(offer.windowTitle(), QString("Kelvora"));
        // 292 by 339, with the same 3-pixel borders and 30-pixel title bar: 292 − 6 = 286 and 339
        // − 33 = 306.
        QCOMPARE(shown.size(), QSize(292, 339));
        QCOMPARE(offer.contentsRect(), QRect(3, 30, 286, 306));
        QCOMPARE(buttons, QStringList({"CloseButton"}));
        // 6 pixels from the right edge, as on the main window: 292 − 49 = 243.
        QCOMPARE(Button(&offer, "CloseButton")->geometry(), QRect(292 - 49, 0, 43, 30));
        QCOMPARE(afterDoubleClick, shown);
        QCOMPARE(afterDrag, shown.translated(-30, 25));
        // Only the close caption, with its tab and key text.
        QCOMPARE(items, QStringList({"关闭(&C)\tAlt+F4"}));
        QVERIFY(!offer.isVisible());  // its menu's Close ended it
    }
};

int main(int argc, char** argv) {
    QApplication::setQuitOnLastWindowClosed(false);  // the suite outlives its windows
    return RunGuiSuite<FrameTest>(argc, argv);
}

#include "frame_test.moc"
