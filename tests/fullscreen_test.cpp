// The player in full screen, on the real window under Xvfb with a real
// stream: where it comes back to, how its picture is drawn, and the hide key
// taking it away with the main window and back.
#include "testsupport.h"
#include "x11client.h"

#include "player/channelplayback.h"
#include "player/twindowsmediaplayer.h"
#include "player/videosink.h"
#include "player/videoview.h"
#include "skin/tbsbusinessskinform.h"
#include "skin/tbsskinpanel.h"

#include <QAbstractButton>
#include <QProcess>
#include <QScreen>

namespace {

constexpr int kPlayTimeoutMs = 20000;
constexpr QRgb kLabelle = qRgb(0xB0, 0x30, 0x70);  // the channel of the seventh button

// In place a picture keeps its own size, and is only made smaller to fit.
QSize InPlace(const QSize& picture, const QSize& area) {
    return picture.width() <= area.width() && picture.height() <= area.height()
               ? picture
               : picture.scaled(area, Qt::KeepAspectRatio);
}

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
    TbsBusinessSkinForm* Frame() { return f_.form().bsBusinessSkinForm1; }
    // The picture's own size, as the stream gives it.
    QSize Stream() {
        const auto sink = Player()->findChild<ChannelPlayback*>()->videoSink();
        return sink ? sink->frame().size() : QSize();
    }

    // The seventh channel playing in place, its picture on screen.
    bool PlayInPlace() {
        if (!f_.showForm()) return false;
        QTest::mouseClick(f_.component<QAbstractButton>("bsSkinSpeedButton7"), Qt::LeftButton);
        return QTest::qWaitFor(
            [&] {
                return Near(View()->grab().toImage().pixelColor(View()->rect().center() - QPoint(0, 30)), kLabelle);
            },
            kPlayTimeoutMs);
    }
    bool EnterFullScreen() {
        QTest::mouseDClick(View(), Qt::LeftButton, {}, View()->rect().center());
        return QTest::qWaitFor([&] {
            return Player()->isWindow() && Player()->isFullScreen() && Player()->isVisible() &&
                   Player()->size() == Player()->screen()->size();
        });
    }

private slots:
    void init() { f_.setUp(); }
    void cleanup() { f_.tearDown(); }

    // Leaving full screen after the window changed size meanwhile: the player
    // takes the content area's bounds as they are now, covering the start page.
    void leavingFullScreenTakesTheContentAreasBoundsAsTheyAreNow_data() {
        QTest::addColumn<bool>("maximisedBefore");
        QTest::newRow("maximised meanwhile") << false;
        QTest::newRow("restored meanwhile") << true;
    }
    void leavingFullScreenTakesTheContentAreasBoundsAsTheyAreNow() {
        QFETCH(bool, maximisedBefore);
        QVERIFY(PlayInPlace());
        if (maximisedBefore) Frame()->maximize();
        QTRY_COMPARE(Player()->geometry(), ContentArea()->clientRect());
        const QRect before = Player()->geometry();
        QVERIFY(EnterFullScreen());
        maximisedBefore ? Frame()->restore() : Frame()->maximize();
        QTRY_VERIFY(ContentArea()->clientRect().size() != before.size());
        QTest::keyClick(Player(), Qt::Key_Escape);
        QTRY_VERIFY(!Player()->isWindow());
        QCOMPARE(Player()->parentWidget(), ContentArea());
        QTRY_COMPARE(Player()->geometry(), ContentArea()->clientRect());
        QVERIFY(Player()->isVisible());
    }

    // In place the picture keeps its own size; in full screen it fills the
    // screen keeping its aspect, with black above and below.
    void thePictureFillsTheScreenOnlyInFullScreen_data() {
        QTest::addColumn<QString>("where");
        QTest::newRow("in place") << "in place";
        QTest::newRow("in place, maximised") << "maximised";
        QTest::newRow("full screen") << "full screen";
    }
    void thePictureFillsTheScreenOnlyInFullScreen() {
        QFETCH(QString, where);
        QVERIFY(PlayInPlace());
        if (where == "maximised") {
            Frame()->maximize();
            // A window manager answers in its own time: the bounds have
            // settled once the X server has them too.
            const QRect work = f_.form().screen()->availableGeometry();
            QTRY_COMPARE(f_.form().geometry(), work);
            QTRY_COMPARE(X11Client().geometry(xcb_window_t(f_.form().winId())), work);
        }
        if (where == "full screen") QVERIFY(EnterFullScreen());
        QTRY_VERIFY(Stream().isValid());
        QTRY_COMPARE(View()->size(), Player()->size() - QSize(0, 30));  // the control bar below
        const QSize area = View()->size();
        const QSize expected =
            where == "full screen" ? Stream().scaled(area, Qt::KeepAspectRatio) : InPlace(Stream(), area);
        QTRY_COMPARE(View()->pictureRect().size(), expected);
        QCOMPARE(View()->pictureRect().center(), View()->rect().center());
        if (where == "maximised") QVERIFY(area.width() > Stream().width() && area.height() > Stream().height());
        if (where == "full screen") QCOMPARE(expected.width(), area.width());

        // What is on screen: the picture's colour out to its edges, black
        // beyond, once a picture of the new size has been painted.
        QString seen;
        const bool painted = QTest::qWaitFor(
            [&] {
                const QImage shot = View()->grab().toImage();
                const QRect picture = View()->pictureRect();
                const int y = picture.top() + picture.height() * 2 / 3;  // below the bars of the test picture
                const QColor left = shot.pixelColor(picture.left() + 2, y);
                const QColor right = shot.pixelColor(picture.right() - 2, y);
                const QColor above =
                    picture.top() > 2 ? shot.pixelColor(area.width() / 2, picture.top() - 2) : Qt::black;
                const QColor beside = picture.left() > 2 ? shot.pixelColor(picture.left() - 2, y) : Qt::black;
                seen = QString("picture %1,%2 %3x%4: left %5, right %6, above %7, beside %8")
                           .arg(picture.x())
                           .arg(picture.y())
                           .arg(picture.width())
                           .arg(picture.height())
                           .arg(left.name(), right.name(), above.name(), beside.name());
                return Near(left, kLabelle) && Near(right, kLabelle) && Near(above, qRgb(0, 0, 0)) &&
                       Near(beside, qRgb(0, 0, 0));
            },
            10000);
        QVERIFY2(painted, qPrintable(seen));
    }

    // The hide key leaves nothing of the main window's content on screen: a
    // full-screen player goes with the window and comes back with it. (The
    // suite runs on the bare display and on the window manager's.)
    void theHideKeyTakesAFullScreenPlayerAwayAndBack() {
        QCOMPARE(X11Client().windowManagerRuns(), qEnvironmentVariableIsSet("KELVORA_EXPECT_WM"));
        QVERIFY(PlayInPlace());
        QVERIFY(EnterFullScreen());
        const xcb_window_t playerWindow = xcb_window_t(Player()->winId());

        QCOMPARE(Xdotool({"key", "Home"}), 0);
        QTRY_VERIFY(!f_.form().isVisible());
        QTRY_VERIFY(!Player()->isVisible());
        QTRY_VERIFY(!Viewable(playerWindow));  // gone from the screen, not only from Qt's books
        QCOMPARE(Player()->settings()->mute(), VARIANT_TRUE);

        QCOMPARE(Xdotool({"key", "Home"}), 0);
        QTRY_VERIFY(f_.form().isVisible());
        QTRY_VERIFY(Player()->isVisible() && Player()->isWindow() && Player()->isFullScreen());
        QTRY_VERIFY(Viewable(xcb_window_t(Player()->winId())));
        // What the user saw before: the full-screen picture in front of the
        // main window, with the keyboard.
        QTRY_COMPARE(X11Client().topWindow(), xcb_window_t(Player()->winId()));
        QTRY_COMPARE(X11Client().activeWindow(), xcb_window_t(Player()->winId()));
        QCOMPARE(Player()->settings()->mute(), VARIANT_FALSE);
        QTRY_COMPARE(View()->pictureRect().size(), Stream().scaled(View()->size(), Qt::KeepAspectRatio));

        // And back in place from there, as usual.
        QTest::keyClick(Player(), Qt::Key_Escape);
        QTRY_VERIFY(!Player()->isWindow());
        QTRY_COMPARE(Player()->geometry(), ContentArea()->clientRect());
        QTRY_COMPARE(View()->pictureRect().size(), InPlace(Stream(), View()->size()));
    }
};

int main(int argc, char** argv) {
    QApplication::setQuitOnLastWindowClosed(false);  // the suite outlives its windows
    return RunGuiSuite<FullScreenTest>(argc, argv);
}

#include "fullscreen_test.moc"
