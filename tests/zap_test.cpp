// Channel changes through the real window: the demo server's live channels
// play, and every picture painted is told apart by the channel's colour.
#include "democonnections.h"
#include "testsupport.h"

#include "player/channelplayback.h"
#include "player/twindowsmediaplayer.h"
#include "player/videosink.h"
#include "player/videoview.h"

#include <QAbstractButton>
#include <QRandomGenerator>
#include <QTimer>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace {

constexpr int kPlayTimeoutMs = 20000;

// The demo channels' colours, in button order.
const QRgb kColours[10] = {0x1E8C3A, 0x1F3FA0, 0xA0281E, 0xD08A10, 0x7A2A9A,
                           0x4E6E1C, 0xB03070, 0x1C7A8A, 0x2050C8, 0x8A5A2A};

// The button (1 to 10) whose channel a picture shows, from the mean colour
// of a patch of its background; 0 when it shows none of them.
int ChannelOf(const QImage& picture) {
    if (picture.isNull()) return 0;
    const QRect patch(picture.width() * 3 / 4 - 4, picture.height() / 2 - 4, 8, 8);
    int r = 0, g = 0, b = 0;
    for (int y = patch.top(); y <= patch.bottom(); ++y)
        for (int x = patch.left(); x <= patch.right(); ++x) {
            const QRgb p = picture.pixel(x, y);
            r += qRed(p), g += qGreen(p), b += qBlue(p);
        }
    const int n = patch.width() * patch.height();
    int best = 0, bestDistance = 24;
    for (int i = 0; i < 10; ++i) {
        const int d = std::max({std::abs(r / n - qRed(kColours[i])), std::abs(g / n - qGreen(kColours[i])),
                                std::abs(b / n - qBlue(kColours[i]))});
        if (d < bestDistance) best = i + 1, bestDistance = d;
    }
    return best;
}

}  // namespace

class ZapTest : public QObject {
    Q_OBJECT

    MainWindowFixture window_;
    std::vector<int> painted_;  // the channel of each picture painted, in order

    QAbstractButton* Button(int number) {
        return window_.component<QAbstractButton>(QString("bsSkinSpeedButton%1").arg(number).toLatin1().constData());
    }
    TWindowsMediaPlayer* Player() { return window_.component<TWindowsMediaPlayer>("WindowsMediaPlayer1"); }
    ChannelPlayback* Engine() { return Player()->findChild<ChannelPlayback*>(); }
    bool Painted(int channel) const { return std::find(painted_.begin(), painted_.end(), channel) != painted_.end(); }

    // Pictures painted since `channel` first was, that show another channel.
    std::vector<int> OthersAfterFirst(int channel) const {
        auto it = std::find(painted_.begin(), painted_.end(), channel);
        std::vector<int> others;
        for (; it != painted_.end(); ++it)
            if (*it != channel) others.push_back(*it);
        return others;
    }

private slots:
    void init() {
        window_.setUp();
        QVERIFY(window_.showForm());
        painted_.clear();
        auto* view = Player()->findChild<VideoView*>();
        connect(view, &VideoView::framePainted, this, [this] {
            const auto sink = Engine()->videoSink();  // each stream has its own
            int channel = 0;
            if (sink) sink->withFrame([&](const QImage& picture) { channel = ChannelOf(picture); });
            painted_.push_back(channel);
        });
    }
    void cleanup() { window_.tearDown(); }

    void aSwitchShowsTheNewChannelAndNeverTheOldOneAfterIt_data() {
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        QTest::newRow("Live Sports TV to Bloomberg") << 1 << 2;
        QTest::newRow("Sky News to Labelle TV") << 9 << 7;
        QTest::newRow("Bloomberg to Sky News (close colours)") << 2 << 9;
    }
    void aSwitchShowsTheNewChannelAndNeverTheOldOneAfterIt() {
        QFETCH(int, from);
        QFETCH(int, to);
        QTest::mouseClick(Button(from), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(Painted(from), kPlayTimeoutMs);
        QTest::qWait(500);  // playing, not just the first picture
        painted_.clear();
        QTest::mouseClick(Button(to), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(Painted(to), kPlayTimeoutMs);
        QTest::qWait(1500);
        QCOMPARE(OthersAfterFirst(to), std::vector<int>());
        QVERIFY(painted_.size() > 20);  // it went on playing
        QCOMPARE(Engine()->state(), ChannelPlayback::State::Playing);
    }

    void tenSwitchesInARowEndOnTheLastChannel_data() {
        QTest::addColumn<int>("gapMs");
        QTest::newRow("as fast as clicks come") << 0;
        QTest::newRow("a click every 150 ms") << 150;
        QTest::newRow("a click every 600 ms") << 600;
    }
    void tenSwitchesInARowEndOnTheLastChannel() {
        QFETCH(int, gapMs);
        QTest::mouseClick(Button(4), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(Painted(4), kPlayTimeoutMs);
        const int order[10] = {3, 5, 6, 7, 9, 10, 1, 2, 4, 8};  // ends on one not asked for before
        for (int button : order) {
            QTest::mouseClick(Button(button), Qt::LeftButton);
            if (gapMs) QTest::qWait(gapMs);
        }
        painted_.clear();
        QTRY_VERIFY_WITH_TIMEOUT(Painted(8), kPlayTimeoutMs);
        QTest::qWait(2000);
        QCOMPARE(OthersAfterFirst(8), std::vector<int>());
        QVERIFY(Player()->URL().endsWith("/tv_streams/b2360.asx"));
        QCOMPARE(Engine()->state(), ChannelPlayback::State::Playing);
    }

    // The channel left stays in on a connection of its own: going back plays
    // from it (the server sees no new connection at the click), and hiding
    // the window ends it.
    void goingBackPlaysTheChannelHeldInAndHidingEndsIt() {
        QTest::mouseClick(Button(3), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(Painted(3), kPlayTimeoutMs);
        const QString left = QUrl(Player()->URL()).fileName().section('.', 0, 0);
        QTest::mouseClick(Button(5), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(Painted(5), kPlayTimeoutMs);
        const QString other = QUrl(Player()->URL()).fileName().section('.', 0, 0);
        // Held in: one connection open, and a keyframe has come on it.
        QTRY_VERIFY_WITH_TIMEOUT(DemoConnectionsTo(left).open == 1 && DemoConnectionsTo(left).newestKeyframes >= 1,
                                 10000);
        const int opened = DemoConnectionsTo(left).opened;

        painted_.clear();
        QTest::mouseClick(Button(3), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(Painted(3), kPlayTimeoutMs);
        QTest::qWait(1500);
        QCOMPARE(OthersAfterFirst(3), std::vector<int>());
        QCOMPARE(Engine()->state(), ChannelPlayback::State::Playing);
        const DemoConnections now = DemoConnectionsTo(left);
        QCOMPARE(now.opened, opened);  // the held connection plays; none was opened at the click
        QCOMPARE(now.open, 1);

        // Now the other is held; hiding the window lets go of it.
        QTRY_COMPARE_WITH_TIMEOUT(DemoConnectionsTo(other).open, 1, 10000);
        window_.form().hide();
        QTRY_COMPARE_WITH_TIMEOUT(DemoConnectionsTo(other).open, 0, 10000);
        QCOMPARE(DemoConnectionsTo(left).open, 1);  // the channel that plays goes on
        window_.form().show();
    }

    // The pointer resting on a channel's button lets the channel come in:
    // the click plays that connection (none opened at it). Moved on, the
    // read ends a while later.
    void aChannelThePointerRestsOnComesInBeforeItsClick() {
        QTest::mouseClick(Button(4), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(Painted(4), kPlayTimeoutMs);
        const QString id = "b3344";  // button 7's channel
        const int before = DemoConnectionsTo(id).opened;
        QTest::mouseMove(Button(7));
        QTRY_VERIFY_WITH_TIMEOUT(
            DemoConnectionsTo(id).opened == before + 1 && DemoConnectionsTo(id).newestKeyframes >= 1, 10000);
        painted_.clear();
        QTest::mouseClick(Button(7), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(Painted(7), kPlayTimeoutMs);
        QTest::qWait(1000);
        QCOMPARE(OthersAfterFirst(7), std::vector<int>());
        QCOMPARE(DemoConnectionsTo(id).opened, before + 1);  // the held connection plays

        // Resting on another, then moving on: its read ends once the pointer has been gone a while.
        const QString next = "b2360";  // button 8's
        QTest::mouseMove(Button(8));
        QTRY_COMPARE_WITH_TIMEOUT(DemoConnectionsTo(next).open, 1, 10000);
        QTest::mouseMove(Player(), Player()->rect().center());
        QTRY_COMPARE_WITH_TIMEOUT(DemoConnectionsTo(next).open, 0, 20000);
        QCOMPARE(DemoConnectionsTo(id).open, 1);  // what plays goes on
    }

    // Clicks and rests at random, fast: afterwards no more reads than the
    // limits allow stay open, and hiding the window leaves only what plays.
    void randomClicksAndRestsLeaveNoReadBeyondTheLimits() {
        QRandomGenerator random(20261213);
        for (int i = 0; i < 300; ++i) {
            QAbstractButton* b = Button(1 + int(random.bounded(10)));
            switch (random.bounded(4)) {
            case 0: QTest::mouseClick(b, Qt::LeftButton); break;
            case 1: b->setFocus(); break;
            default: QTest::mouseMove(b); break;
            }
            QTest::qWait(int(random.bounded(400)));
        }
        QTest::mouseMove(Player(), Player()->rect().center());
        if (QWidget* focused = QApplication::focusWidget()) focused->clearFocus();
        // Playing, two channels left and none rested on: once the rests have run out.
        QTRY_VERIFY_WITH_TIMEOUT(DemoOpenConnections() <= 3, 20000);
        window_.form().hide();
        QTRY_COMPARE_WITH_TIMEOUT(DemoOpenConnections(), 1, 10000);
        window_.form().show();
    }

    // A paused live channel keeps its picture; playing again moves it on.
    void pausingHoldsThePictureAndPlayingMovesItOn() {
        QTest::mouseClick(Button(6), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(Painted(6), kPlayTimeoutMs);
        QTest::qWait(500);
        Engine()->pause();
        QTRY_COMPARE_WITH_TIMEOUT(Engine()->state(), ChannelPlayback::State::Paused, 5000);
        QTest::qWait(200);  // a picture already on its way may still land
        const QImage held = Engine()->videoSink()->frame();
        QTest::qWait(1000);
        QVERIFY2(Engine()->videoSink()->frame() == held, "the picture moved while paused");

        Engine()->play();
        QTRY_COMPARE_WITH_TIMEOUT(Engine()->state(), ChannelPlayback::State::Playing, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(Engine()->videoSink()->frame() != held, 5000);
        painted_.clear();
        QTest::qWait(1000);
        QVERIFY2(painted_.size() > 15,
                 qPrintable(QString("%1 pictures in 1 s after playing again").arg(painted_.size())));
        QCOMPARE(OthersAfterFirst(6), std::vector<int>());
    }

    // A slow paint must not hold up the stream: libVLC drops a picture it
    // could not show in time, so the decoder goes on into other buffers
    // while a picture is held, and never into the held one.
    void aHeldPictureNeitherStopsTheStreamNorChanges() {
        QTest::mouseClick(Button(4), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(Painted(4), kPlayTimeoutMs);
        QTest::qWait(500);
        const auto sink = Engine()->videoSink();
        QImage before, after, newest;
        std::future<QImage> reader;
        std::future_status newestRead = std::future_status::deferred;
        QVERIFY(sink->withFrame([&](const QImage& held) {
            before = held.copy();
            // Another reader, 600 ms (15 pictures) into the hold.
            reader = std::async(std::launch::async, [&sink] {
                std::this_thread::sleep_for(std::chrono::milliseconds(600));
                return sink->frame();
            });
            newestRead = reader.wait_for(std::chrono::seconds(3));
            after = held.copy();
        }));
        newest = reader.get();
        QCOMPARE(newestRead, std::future_status::ready);
        QCOMPARE(ChannelOf(newest), 4);
        QVERIFY2(newest != before, "no newer picture was shown while one was held");
        QVERIFY2(after == before, "the held picture was written into");
    }
};

int main(int argc, char** argv) {
    QApplication::setQuitOnLastWindowClosed(false);
    return RunGuiSuite<ZapTest>(argc, argv);
}

#include "zap_test.moc"
