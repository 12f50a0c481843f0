// The player in full screen, on the real window under Xvfb with a real
// stream (320 x 180): where it comes back to, how its picture is drawn, and
// the hide key taking it away with the main window and back.
#include "testsupport.h"
#include "x11client.h"

#include "player/playerengine.h"
#include "player/twindowsmediaplayer.h"
#include "player/videoview.h"
#include "skin/tbsskinpanel.h"

#include <QAbstractButton>
#include <QProcess>
#include <QScreen>

namespace {

constexpr int kPlayTimeoutMs = 20000;
constexpr QRgb kLabelle = qRgb(0xB0, 0x30, 0x70);  // the channel of the seventh button
const QSize kStream(320, 180);

// Whether the X server shows the window (it and every ancestor mapped).
bool Viewable(xcb_window_t window) {
    X11Client x;
    xcb_get_window_attributes_reply_t* r =
        xcb_get_window_attributes_reply(x.connection(), xcb_get_window_attributes(x.connection(), window), nullptr);
    const bool viewable = r && r->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(r);
    return viewable;
}

bool Near(const QColor& seen, QRgb expected) {
    const QColor want(expected);
    return qAbs(seen.red() - want.red()) < 28 && qAbs(seen.green() - want.green()) < 28 &&
           qAbs(seen.blue() - want.blue()) < 28;
}

}  // namespace

class FullScreenTest : public QObject {
    Q_OBJECT

    MainWindowFixture f_;

    TWindowsMediaPlayer* Player() { return f_.form().WindowsMediaPlayer1(); }
    VideoView* View() { return Player()->findChild<VideoView*>(); }
    TbsSkinPanel* ContentArea() { return f_.component<TbsSkinPanel>("bsSkinPanel1"); }

    // The seventh channel playing in place, its picture on screen.
    void PlayInPlace() {
        QVERIFY(f_.showForm());
        QTest::mouseClick(f_.component<QAbstractButton>("bsSkinSpeedButton7"), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(Near(View()->grab().toImage().pixelColor(View()->rect().center() - QPoint(0, 30)),
                                      kLabelle),
                                 kPlayTimeoutMs);
    }
    void EnterFullScreen() {
        QTest::mouseDClick(View(), Qt::LeftButton, {}, View()->rect().center());
        QTRY_VERIFY(Player()->isWindow() && Player()->isFullScreen() && Player()->isVisible());
        QTRY_COMPARE(Player()->size(), Player()->screen()->size());
    }

private slots:
    void init() { f_.setUp(); }
    void cleanup() { f_.tearDown(); }

    // Leaving full screen after the window changed size: the player takes the
    // content area's bounds as they are now, covering the start page.
    void leavingFullScreenTakesTheContentAreasBoundsAsTheyAreNow() {
        PlayInPlace();
        EnterFullScreen();
        f_.form().resize(900, 600);
        QTRY_COMPARE(f_.form().size(), QSize(900, 600));
        QTest::keyClick(Player(), Qt::Key_Escape);
        QTRY_VERIFY(!Player()->isWindow());
        QCOMPARE(Player()->parentWidget(), ContentArea());
        QTRY_COMPARE(Player()->geometry(), ContentArea()->clientRect());
        QCOMPARE(Player()->geometry().size(), QSize(900 - 201 - 2, 600 - 2));
        QVERIFY(Player()->isVisible());
    }

    // In place the picture keeps its own size; in full screen it fills the
    // screen keeping its aspect, with black above and below.
    void thePictureFillsTheScreenOnlyInFullScreen_data() {
        QTest::addColumn<bool>("fullScreen");
        QTest::newRow("in place") << false;
        QTest::newRow("full screen") << true;
    }
    void thePictureFillsTheScreenOnlyInFullScreen() {
        QFETCH(bool, fullScreen);
        PlayInPlace();
        if (fullScreen) EnterFullScreen();
        const QSize area = View()->size();
        const QSize expected = fullScreen ? kStream.scaled(area, Qt::KeepAspectRatio) : kStream;
        QTRY_COMPARE(View()->pictureRect().size(), expected);
        QCOMPARE(View()->pictureRect().center(), View()->rect().center());
        if (fullScreen) QCOMPARE(expected.width(), area.width());

        // What is on screen: the picture's colour out to its edges, black beyond.
        const QImage shot = View()->grab().toImage();
        const QRect picture = View()->pictureRect();
        const int y = picture.top() + picture.height() / 3;  // above the caption box
        QVERIFY(Near(shot.pixelColor(picture.left() + 2, y), kLabelle));
        QVERIFY(Near(shot.pixelColor(picture.right() - 2, y), kLabelle));
        if (picture.top() > 2) QVERIFY(Near(shot.pixelColor(area.width() / 2, picture.top() - 2), qRgb(0, 0, 0)));
        if (picture.left() > 2) QVERIFY(Near(shot.pixelColor(picture.left() - 2, y), qRgb(0, 0, 0)));
    }

    // The hide key leaves nothing of the main window's content on screen: a
    // full-screen player goes with the window and comes back with it, with
    // and without a window manager.
    void theHideKeyTakesAFullScreenPlayerAwayAndBack_data() {
        QTest::addColumn<bool>("windowManager");
        QTest::newRow("bare X server") << false;
        QTest::newRow("window manager") << true;
    }
    void theHideKeyTakesAFullScreenPlayerAwayAndBack() {
        QFETCH(bool, windowManager);
        std::unique_ptr<WindowManager> wm;
        if (windowManager) {
            wm = std::make_unique<WindowManager>();
            QVERIFY(wm->runs());
        } else if (X11Client().windowManagerRuns()) {
            QSKIP("a window manager runs on this display");
        }
        PlayInPlace();
        EnterFullScreen();
        const xcb_window_t playerWindow = xcb_window_t(Player()->winId());

        QCOMPARE(QProcess::execute("xdotool", {"key", "Home"}), 0);
        QTRY_VERIFY(!f_.form().isVisible());
        QTRY_VERIFY(!Player()->isVisible());
        QTRY_VERIFY(!Viewable(playerWindow));  // gone from the screen, not only from Qt's books
        QCOMPARE(Player()->settings()->mute(), VARIANT_TRUE);

        QCOMPARE(QProcess::execute("xdotool", {"key", "Home"}), 0);
        QTRY_VERIFY(f_.form().isVisible());
        QTRY_VERIFY(Player()->isVisible() && Player()->isWindow() && Player()->isFullScreen());
        QTRY_VERIFY(Viewable(xcb_window_t(Player()->winId())));
        QCOMPARE(Player()->settings()->mute(), VARIANT_FALSE);
        QTRY_COMPARE(View()->pictureRect().size(), kStream.scaled(View()->size(), Qt::KeepAspectRatio));

        // And back in place from there, as usual.
        QTest::keyClick(Player(), Qt::Key_Escape);
        QTRY_VERIFY(!Player()->isWindow());
        QTRY_COMPARE(Player()->geometry(), ContentArea()->clientRect());
        QTRY_COMPARE(View()->pictureRect().size(), kStream);
    }
};

int main(int argc, char** argv) {
    QApplication::setQuitOnLastWindowClosed(false);  // the suite outlives its windows
    return RunGuiSuite<FullScreenTest>(argc, argv);
}

#include "fullscreen_test.moc"
