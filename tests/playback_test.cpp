// Demo channels, the player and the hide key under Xvfb: the real libVLC
// plays live streams from the demo content server on loopback, audio goes to
// ALSA's null device, and the hide key is pressed through the X server.
#include "testsupport.h"
#include "x11client.h"

#include "platform/hotkey.h"
#include "player/channelplayback.h"
#include "player/twindowsmediaplayer.h"
#include "player/videoview.h"
#include "skin/tbsskinpagecontrol.h"
#include "skin/tbsskinpanel.h"

#include <QAbstractButton>
#include <QContextMenuEvent>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QScreen>
#include <QSignalSpy>
#include <QTimer>
#include <QToolButton>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <cstring>

namespace {

constexpr int kPlayTimeoutMs = 20000;

QAbstractButton* Button(TForm1& form, int number) {
    return form.findChild<QAbstractButton*>(QString("bsSkinSpeedButton%1").arg(number));
}

ChannelPlayback* EngineOf(TWindowsMediaPlayer* player) { return player->findChild<ChannelPlayback*>(); }
VideoView* ViewOf(TWindowsMediaPlayer* player) { return player->findChild<VideoView*>(); }

// True when the painted picture's background is close to the channel's colour.
bool ShowsColour(TWindowsMediaPlayer* player, QRgb expected) {
    VideoView* view = ViewOf(player);
    const QImage shot = view->grab().toImage();
    const QPoint probe = view->rect().center() - QPoint(0, 30);  // above the caption box
    const QColor seen = shot.pixelColor(probe);
    const QColor want(expected);
    return qAbs(seen.red() - want.red()) < 28 && qAbs(seen.green() - want.green()) < 28 &&
           qAbs(seen.blue() - want.blue()) < 28;
}

void PressKeys(const QString& keys) { QCOMPARE(Xdotool({"key", keys}), 0); }

// Another X client, to hold or probe the grab of plain Home.
using OtherClient = X11Client;

}  // namespace

class PlaybackTest : public QObject {
    Q_OBJECT

    std::unique_ptr<FreshDataFiles> files_;
    std::unique_ptr<TForm1> form_;

    TForm1& Form() { return *form_; }
    // Found once: in full screen the player is a window of its own, no child of the form.
    QPointer<TWindowsMediaPlayer> player_;
    TWindowsMediaPlayer* Player() { return player_; }
    ChannelPlayback* Engine() { return EngineOf(Player()); }
    VideoView* View() { return ViewOf(Player()); }
    void MakeForm() {
        form_ = std::make_unique<TForm1>();
        player_ = form_->findChild<TWindowsMediaPlayer*>("WindowsMediaPlayer1");
    }

private slots:
    void init() {
        App()->errorBoxHook = nullptr;
        files_ = std::make_unique<FreshDataFiles>();
        MakeForm();
        form_->show();
        QVERIFY(WaitForExposed(form_.get()));
    }
    void cleanup() {
        form_.reset();
        files_.reset();
    }

    void resizingBeforeAnyClickMakesNoCallOnThePlayer() {
        QSignalSpy shows(Player(), &TWindowsMediaPlayer::showRequested);
        QSignalSpy urls(Player(), &TWindowsMediaPlayer::urlSet);
        Form().findChild<QAbstractButton*>("MaximizeButton")->click();  // the window's one way to grow
        QTRY_COMPARE(Form().size(), Form().screen()->availableGeometry().size());
        QCOMPARE(shows.count(), 0);
        QCOMPARE(urls.count(), 0);
        QVERIFY(Player()->isHidden());
        QVERIFY(!Form().FPlaying);
    }

    void firstClickCoversTheStartPageAndPlaysTheChannel() {
        QSignalSpy shows(Player(), &TWindowsMediaPlayer::showRequested);
        QWidget* tabs = Form().findChild<TbsSkinPageControl*>("bsSkinPageControl1")->tabBar();
        Form().activateWindow();
        tabs->setFocus();
        QTRY_VERIFY(tabs->hasFocus());
        QTest::mouseClick(Button(Form(), 9), Qt::LeftButton);  // "Sky News"
        QVERIFY(tabs->hasFocus());                             // the show request gave it back
        QCOMPARE(QApplication::activeWindow(), &Form());
        QVERIFY(Player()->isVisible());
        QVERIFY(Form().findChild<QWidget*>("EmbeddedWB2")->isVisible());  // underneath, never hidden
        QCOMPARE(Player()->URL(), TForm1::DemoChannelAddress(8));
        QVERIFY(Player()->URL().endsWith("/tv_streams/b3298.asx"));
        QVERIFY(Form().FPlaying);
        QCOMPARE(shows.count(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(ShowsColour(Player(), qRgb(0x20, 0x50, 0xC8)), kPlayTimeoutMs);
        QCOMPARE(Engine()->state(), ChannelPlayback::State::Playing);
        QVERIFY(View()->framesPainted() > 0);

        // Another channel: switches the stream, the player stays up.
        QTest::mouseClick(Button(Form(), 2), Qt::LeftButton);  // "Bloomberg"
        QVERIFY(Player()->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(ShowsColour(Player(), qRgb(0x1F, 0x3F, 0xA0)), kPlayTimeoutMs);
        QVERIFY(Engine()->statusText().startsWith("Playing"));
    }

    void doubleClickGoesFullScreenAndEscComesBack() {
        QTest::mouseClick(Button(Form(), 7), Qt::LeftButton);
        const QRect inPlace = Player()->geometry();
        QTest::mouseDClick(View(), Qt::LeftButton, {}, View()->rect().center());
        QTRY_VERIFY(Player()->isWindow() && Player()->isFullScreen());
        QTRY_VERIFY_WITH_TIMEOUT(ShowsColour(Player(), qRgb(0xB0, 0x30, 0x70)), kPlayTimeoutMs);
        QTest::keyClick(Player(), Qt::Key_Escape);
        QTRY_VERIFY(!Player()->isWindow());
        QCOMPARE(Player()->parentWidget(), Form().findChild<TbsSkinPanel*>("bsSkinPanel1"));
        QCOMPARE(Player()->geometry(), inPlace);
        QVERIFY(Player()->isVisible());
        const QObjectList& kids = Form().findChild<TbsSkinPanel*>("bsSkinPanel1")->children();
        QVERIFY(kids.indexOf(Player()) < kids.indexOf(Form().findChild<QWidget*>("Edit1")));  // still under the ticker
    }

    void sameButtonTwiceSetsTheAddressTwice() {
        QSignalSpy urls(Player(), &TWindowsMediaPlayer::urlSet);
        QTest::mouseClick(Button(Form(), 1), Qt::LeftButton);
        QTest::mouseClick(Button(Form(), 1), Qt::LeftButton);
        QCOMPARE(urls.count(), 2);
        QCOMPARE(urls.at(0).first().toString(), TForm1::DemoChannelAddress(0));
        QCOMPARE(urls.at(1).first().toString(), TForm1::DemoChannelAddress(0));
    }

    void afterAChannelStartedEveryResizeEndsWithAShowRequest() {
        QTest::mouseClick(Button(Form(), 3), Qt::LeftButton);
        QSignalSpy shows(Player(), &TWindowsMediaPlayer::showRequested);
        QRect tickerAtShow;
        connect(Player(), &TWindowsMediaPlayer::showRequested, this,
                [&] { tickerAtShow = Form().findChild<QWidget*>("Edit1")->geometry(); });

        // The window: the content area's handler, then the window's own.
        Form().findChild<QAbstractButton*>("MaximizeButton")->click();  // the window's one way to grow
        QTRY_COMPARE(shows.count(), 2);
        const QSize area = Form().findChild<TbsSkinPanel*>("bsSkinPanel1")->size();
        QCOMPARE(tickerAtShow, QRect(area.width() - 200, area.height() - 63, 120, 15));
        QCOMPARE(Player()->geometry(), Form().findChild<TbsSkinPanel*>("bsSkinPanel1")->clientRect());

        // The content area alone: the ticker is placed before the show request.
        shows.clear();
        Form().findChild<TbsSkinPanel*>("bsSkinPanel1")->resize(area.width() - 100, area.height() - 50);
        QCOMPARE(shows.count(), 1);
        QCOMPARE(tickerAtShow, QRect(area.width() - 100 - 200, area.height() - 50 - 63, 120, 15));
    }

    void failingStreamsAreToldInTheStatusAndNothingPopsUp_data() {
        QTest::addColumn<QString>("address");
        const QString server = QStringLiteral("http://" KELVORA_CONTENT_SERVER);
        QTest::newRow("missing playlist") << server + "/tv_streams/b0000.asx";
        QTest::newRow("garbage playlist") << server + "/tv_streams/test/garbage.asx";
        QTest::newRow("dead server") << "http://127.0.0.1:9/tv_streams/b3298.asx";
        QTest::newRow("not media") << server + "/images/tv.svg";
    }
    void failingStreamsAreToldInTheStatusAndNothingPopsUp() {
        QFETCH(QString, address);
        const int windowsBefore = QApplication::topLevelWidgets().size();
        Player()->show();
        Player()->setURL(address);
        using S = ChannelPlayback::State;
        QTRY_VERIFY_WITH_TIMEOUT(
            Engine()->state() == S::Error || Engine()->state() == S::Reconnecting || Engine()->state() == S::Ended,
            kPlayTimeoutMs);
        const QString status = Engine()->statusText();
        QVERIFY2(status.contains("fail", Qt::CaseInsensitive) || status.contains("Reconnecting") ||
                     status.contains("ended", Qt::CaseInsensitive),
                 qPrintable(status));
        QCOMPARE(View()->framesPainted(), 0);
        for (QWidget* w : QApplication::topLevelWidgets()) QVERIFY(!qobject_cast<QMessageBox*>(w) || !w->isVisible());
        QCOMPARE(QApplication::topLevelWidgets().size(), windowsBefore);
        // The program goes on: a demo channel still plays.
        QTest::mouseClick(Button(Form(), 9), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(ShowsColour(Player(), qRgb(0x20, 0x50, 0xC8)), kPlayTimeoutMs);
    }

    void aDroppedLiveStreamReconnectsByItself() {
        const QString server = QStringLiteral("http://" KELVORA_CONTENT_SERVER);
        Player()->show();
        Player()->setURL(server + "/tv_streams/live/b1699.ts?seconds=2");
        using S = ChannelPlayback::State;
        QTRY_COMPARE_WITH_TIMEOUT(Engine()->state(), S::Playing, kPlayTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(Engine()->state(), S::Reconnecting, kPlayTimeoutMs);
        QVERIFY2(Engine()->statusText().startsWith("Reconnecting in 1 s"), qPrintable(Engine()->statusText()));
        QTRY_COMPARE_WITH_TIMEOUT(Engine()->state(), S::Playing, kPlayTimeoutMs);
        // Dropped again soon after: still tried again within a second, for
        // the first minute of trouble.
        QTRY_COMPARE_WITH_TIMEOUT(Engine()->state(), S::Reconnecting, kPlayTimeoutMs);
        QVERIFY2(Engine()->statusText().startsWith("Reconnecting in 1 s"), qPrintable(Engine()->statusText()));
        QTRY_COMPARE_WITH_TIMEOUT(Engine()->state(), S::Playing, kPlayTimeoutMs);
        // Stopping ends the retries.
        Engine()->stop();
        QTest::qWait(3000);
        QCOMPARE(Engine()->state(), S::Stopped);
    }

    void muteIsThePlayersOwnSettingAndSurvivesChannelSwitches() {
        auto settings = Player()->settings();
        QCOMPARE(settings->mute(), VARIANT_FALSE);
        QCOMPARE(settings->volume(), 50);
        settings->setMute(VARIANT_TRUE);  // before any media exists
        QCOMPARE(Player()->settings()->mute(), VARIANT_TRUE);
        QTest::mouseClick(Button(Form(), 5), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(Engine()->state(), ChannelPlayback::State::Playing, kPlayTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(Engine()->outputMuted(), 1, 5000);
        QTest::mouseClick(Button(Form(), 6), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(ShowsColour(Player(), qRgb(0x4E, 0x6E, 0x1C)), kPlayTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(Engine()->outputMuted(), 1, 5000);
        settings->setMute(VARIANT_FALSE);
        QTRY_COMPARE_WITH_TIMEOUT(Engine()->outputMuted(), 0, 5000);
    }

    void homeHidesAndMutesAndASecondPressBringsBothBack() {
        QTest::mouseClick(Button(Form(), 9), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(Engine()->state(), ChannelPlayback::State::Playing, kPlayTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(Engine()->outputMuted(), 0, 5000);
        Form().move(Form().pos() + QPoint(37, -21));
        QTRY_VERIFY(Form().pos() != QPoint());
        const QPoint where = Form().pos();

        PressKeys("Home");
        QTRY_VERIFY(!Form().isVisible());
        QCOMPARE(Player()->settings()->mute(), VARIANT_TRUE);
        QTRY_COMPARE_WITH_TIMEOUT(Engine()->outputMuted(), 1, 5000);

        PressKeys("Home");
        QTRY_VERIFY(Form().isVisible());
        QCOMPARE(Form().pos(), where);
        QCOMPARE(Player()->settings()->mute(), VARIANT_FALSE);
        QTRY_COMPARE_WITH_TIMEOUT(Engine()->outputMuted(), 0, 5000);
    }

    void homeWithAModifierIsAnOrdinaryKey() {
        for (unsigned mod : {MOD_SHIFT, MOD_CONTROL, MOD_ALT, MOD_WIN}) {
            Form().WMHotKey(mod | (VK_HOME << 16));
            QVERIFY(Form().isVisible());
            QCOMPARE(Player()->settings()->mute(), VARIANT_FALSE);
        }
        Form().WMHotKey(0 | (0x23u << 16));  // End
        QVERIFY(Form().isVisible());
        PressKeys("shift+Home");
        PressKeys("ctrl+Home");
        QTest::qWait(500);
        QVERIFY(Form().isVisible());
        QCOMPARE(Player()->settings()->mute(), VARIANT_FALSE);
    }

    void homeBeforeAnyChannelMutesTheIdlePlayer() {
        QVERIFY(Player()->isHidden());
        PressKeys("Home");
        QTRY_VERIFY(!Form().isVisible());
        QCOMPARE(Player()->settings()->mute(), VARIANT_TRUE);
        PressKeys("Home");
        QTRY_VERIFY(Form().isVisible());
        QCOMPARE(Player()->settings()->mute(), VARIANT_FALSE);
    }

    void homeAfterMutingInTheControlBarTurnsTheSoundBackOn() {
        QTest::mouseClick(Button(Form(), 4), Qt::LeftButton);
        auto* muteButton = Player()->findChild<QToolButton*>(QString(), Qt::FindChildrenRecursively);
        for (QToolButton* b : Player()->findChildren<QToolButton*>())
            if (b->accessibleName() == "Mute") muteButton = b;
        QVERIFY(muteButton && muteButton->accessibleName() == "Mute");
        muteButton->click();
        QCOMPARE(Player()->settings()->mute(), VARIANT_TRUE);
        PressKeys("Home");
        QTRY_VERIFY(!Form().isVisible());
        QCOMPARE(Player()->settings()->mute(), VARIANT_FALSE);
        QVERIFY(!muteButton->isChecked());
        PressKeys("Home");
        QTRY_VERIFY(Form().isVisible());
    }

    void homeHeldByAnotherProgramLeavesUsWithoutAHideKey() {
        form_.reset();  // releases our grab
        OtherClient other;
        QVERIFY(other.grabHome());
        MakeForm();
        form_->show();
        QVERIFY(WaitForExposed(form_.get()));
        PressKeys("Home");
        QTest::qWait(500);
        QVERIFY(Form().isVisible());
        QCOMPARE(Player()->settings()->mute(), VARIANT_FALSE);
        other.releaseHome();
        // Never tried again: Home stays an ordinary key for this run.
        PressKeys("Home");
        QTest::qWait(500);
        QVERIFY(Form().isVisible());
    }

    void closingWhilePlayingReleasesTheKeyThenClosesAndDestroysThePlayer() {
        QTest::mouseClick(Button(Form(), 9), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(Engine()->state(), ChannelPlayback::State::Playing, kPlayTimeoutMs);
        QPointer<TWindowsMediaPlayer> player = Player();
        {
            OtherClient other;
            QVERIFY(!other.grabHome());  // ours while running
        }
        QVERIFY(Form().close());
        QVERIFY(player.isNull());
        QCOMPARE(Player(), nullptr);
        QVERIFY(!Form().isVisible());
        OtherClient other;
        QVERIFY(other.grabHome());  // released
        other.releaseHome();
        // Late events find no player and do no harm.
        QCoreApplication::postEvent(form_.get(), new HotKeyEvent(HotKeyId, 0, VK_HOME));
        QCoreApplication::processEvents();
        form_->findChild<QAbstractButton*>("MaximizeButton")->click();
        form_->FormResize();
        form_->bsSkinPanel1Resize();
        form_->bsSkinSpeedButton1Click();
    }

    void closingWithThePlayersMenuOpenDestroysBothCleanly() {
        QTest::mouseClick(Button(Form(), 9), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(Engine()->state(), ChannelPlayback::State::Playing, kPlayTimeoutMs);
        QPointer<TWindowsMediaPlayer> player = Player();
        QPointer<QWidget> menu;
        bool menuWasOpen = false;
        // The close comes while the menu is open, as a session manager's would.
        QTimer::singleShot(300, form_.get(), [&] {
            menu = QApplication::activePopupWidget();
            menuWasOpen = !menu.isNull();
            Form().close();
        });
        const QPoint at = player->rect().center();
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, player->mapToGlobal(at));
        QApplication::sendEvent(player, &event);
        QTRY_VERIFY(player.isNull());
        QVERIFY(menuWasOpen);
        QVERIFY(!Form().isVisible());
        QTRY_VERIFY(menu.isNull());
    }

    void closingTheRealProgramsWindowEndsTheProgram() {
        form_.reset();  // leave Home to the program under test
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TMPDIR", files_->tmp.path());
        program.setProcessEnvironment(env);
        program.start(KELVORA_BINARY, {});
        QVERIFY(program.waitForStarted());
        QString window;
        QVERIFY(QTest::qWaitFor(
            [&] {
                QProcess search;
                search.start("xdotool", {"search", "--onlyvisible", "--pid", QString::number(program.processId()),
                                         "--name", "Kelvora 2012 Demo"});
                search.waitForFinished();
                window = QString::fromLatin1(search.readAllStandardOutput()).split('\n').first().trimmed();
                return !window.isEmpty();
            },
            30000));
        // It holds the hide key while it runs.
        OtherClient other;
        QVERIFY(!other.grabHome());
        other.sendDeleteWindow(window.toUInt());
        QVERIFY(program.waitForFinished(15000));
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        QVERIFY(other.grabHome());
        other.releaseHome();
    }
};

int main(int argc, char** argv) {
    QApplication::setQuitOnLastWindowClosed(false);  // the suite outlives its windows
    return RunGuiSuite<PlaybackTest>(argc, argv);
}

#include "playback_test.moc"
