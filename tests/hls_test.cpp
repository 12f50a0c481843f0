// Live HLS on the live path: the demo server's HLS channels (/hls/..., with
// --faults), written live by ffmpeg's own HLS muxer into a folder the server
// serves. Each picture carries its frame number; the server says which frame
// the encoder is at, so how far behind live the player shows is measured.
#include "forwarder.h"
#include "testsupport.h"

#include "player/channelplayback.h"
#include "player/twindowsmediaplayer.h"
#include "player/videoview.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace {

const QString kServer = QStringLiteral("http://" KELVORA_CONTENT_SERVER);
constexpr double kFps = 25;
constexpr QRgb kBlue = 0x2050C0, kYellow = 0xD0C020, kGreen = 0x20A040;
const QRectF kPlain(0.05, 0.25, 0.9, 0.7);  // below the frame-number strip

bool WaitUntil(const std::function<bool()>& done, int timeoutMs, int everyMs = 50) {
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        if (done()) return true;
        if (clock.elapsed() > timeoutMs) return false;
        QTest::qWait(everyMs);
    }
}

QByteArray Get(const QString& path) {
    QNetworkAccessManager net;
    QNetworkReply* reply = net.get(QNetworkRequest(QUrl(kServer + path)));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(25000, &loop, &QEventLoop::quit);
    loop.exec();
    const QByteArray body = reply->readAll();
    delete reply;
    return body;
}

QJsonObject Clock() { return QJsonDocument::fromJson(Get("/hls/clock.json")).object(); }

// The frame a channel's encoder is at now; -1 while it has not said.
double EncoderFrame(const QString& channel) {
    const QJsonValue frame = Clock().value(channel).toObject().value("frame");
    return frame.isDouble() ? frame.toDouble() : -1;
}

bool Near(QRgb seen, QRgb want, int tolerance = 40) {
    return qAbs(qRed(seen) - qRed(want)) <= tolerance && qAbs(qGreen(seen) - qGreen(want)) <= tolerance &&
           qAbs(qBlue(seen) - qBlue(want)) <= tolerance;
}

bool Shows(const QImage& picture, QRgb colour) {
    if (picture.isNull()) return false;
    for (double y = kPlain.top(); y < kPlain.bottom(); y += 0.1)
        for (double x = kPlain.left(); x < kPlain.right(); x += 0.1)
            if (!Near(picture.pixel(int(x * picture.width()), int(y * picture.height())), colour)) return false;
    return true;
}

// The frame number in the strip: twelve blocks, 40 of 640 apart from x 20,
// 36 wide, y 15..44 of 360; white for 1, lowest bit on the left. -1: none.
int FrameNumber(const QImage& picture) {
    if (picture.isNull()) return -1;
    int n = 0;
    for (int bit = 0; bit < 12; ++bit) {
        const QRgb p =
            picture.pixel(int((38.0 + 40 * bit) / 640 * picture.width()), int(30.0 / 360 * picture.height()));
        const int grey = qGray(p);
        if (grey > 160)
            n |= 1 << bit;
        else if (grey > 80)
            return -1;  // neither black nor white: not the strip
    }
    return n;
}

// A media segment's address (TS or fragmented MP4, or its init section), not a playlist's.
bool IsSegment(const QString& path) { return path.endsWith(".ts") || path.endsWith(".m4s") || path.endsWith(".mp4"); }

// How far the encoder's frame `now` is ahead of `shown`, in seconds, the
// numbers counted modulo 4096.
double Behind(double now, int shown) {
    const double frames = std::fmod(std::fmod(now - shown, 4096.0) + 4096.0, 4096.0);
    return frames / kFps;
}

}  // namespace

class HlsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TWindowsMediaPlayer> player_;
    int sinks_ = 0;  // pictures the engine made: a second means the address went to libVLC
    ChannelPlayback* Engine() { return player_->findChild<ChannelPlayback*>(); }
    VideoView* View() { return player_->findChild<VideoView*>(); }
    QString Status() { return Engine()->statusText(); }
    bool IsPlaying() { return Status().startsWith("Playing"); }

    QImage Picture() {
        const QImage shot = View()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QRect drawn = View()->pictureRect();
        return drawn.isEmpty() ? QImage() : shot.copy(drawn);
    }

    // How far behind the encoder the pictures shown are: the median of ten
    // looks over five seconds; -1 when they are not seen moving.
    double MedianBehind(const QString& channel) {
        std::vector<double> behind;
        int first = -1, last = -1;
        WaitUntil(
            [&] {
                const int shown = FrameNumber(Picture());
                const double now = EncoderFrame(channel);
                if (shown >= 0 && now >= 0) {
                    behind.push_back(Behind(now, shown));
                    if (first < 0) first = shown;
                    last = shown;
                }
                return behind.size() >= 10;
            },
            60000, 500);
        if (behind.size() < 10 || first == last) return -1;
        std::sort(behind.begin(), behind.end());
        return behind[behind.size() / 2];
    }

    // The channel's packager running, its playlist naming a segment: the
    // figures then are the player's, not ffmpeg's start.
    static bool Warm(const QString& channel) {
        if (!Get("/hls/" + channel + "/index.m3u8").startsWith("#EXTM3U")) return false;
        return WaitUntil([&] { return EncoderFrame(channel) > 0; }, 20000, 200);
    }

private slots:
    void initTestCase() {
        QVERIFY2(Warm("2s"), "the 2-s HLS channel does not start (ffmpeg with libx264?)");
        QVERIFY2(Warm("6s"), "the 6-s HLS channel does not start");
    }
    void init() {
        App()->errorBoxHook = nullptr;
        player_ = std::make_unique<TWindowsMediaPlayer>();
        player_->resize(1104, 700);
        player_->show();
        QVERIFY(WaitForExposed(player_.get()));
        sinks_ = 0;
        connect(Engine(), &ChannelPlayback::videoSinkChanged, this, [this] {
            if (Engine()->videoSink()) ++sinks_;
        });
    }
    void cleanup() { player_.reset(); }

    // Joined at the newest segment, where live is less a segment (the
    // playlist dates its segments): the first picture comes as soon as that
    // segment is in, and it plays about a segment behind the encoder however
    // long the newest segment had been out at the click.
    void aLivePlaylistPlaysOnTheLivePathNearLive_data() {
        QTest::addColumn<QString>("channel");
        QTest::addColumn<QRgb>("colour");
        QTest::addColumn<double>("segment");
        QTest::addColumn<double>("age");  // of the newest segment at the click
        QTest::newRow("2-s segments, the newest out 0.5 s") << "2s" << kBlue << 2.0 << 0.5;
        QTest::newRow("2-s segments, the newest out 1.5 s") << "2s" << kBlue << 2.0 << 1.5;
        QTest::newRow("6-s segments, the newest out 1 s") << "6s" << kYellow << 6.0 << 1.0;
        QTest::newRow("6-s segments, the newest out 3 s") << "6s" << kYellow << 6.0 << 3.0;
        QTest::newRow("6-s segments, the newest out 5 s") << "6s" << kYellow << 6.0 << 5.0;
        QTest::newRow("fragmented MP4, 2-s segments, the newest out 1 s") << "fmp4" << kGreen << 2.0 << 1.0;
    }
    void aLivePlaylistPlaysOnTheLivePathNearLive() {
        QFETCH(QString, channel);
        QFETCH(QRgb, colour);
        QFETCH(double, segment);
        QFETCH(double, age);
        QVERIFY2(Warm(channel), qPrintable(channel));
        // The click `age` seconds after the playlist names a new segment.
        const QString playlist = "/hls/" + channel + "/index.m3u8";
        const QByteArray before = Get(playlist);
        QVERIFY2(WaitUntil([&] { return Get(playlist) != before; }, int(segment * 3000), 20), "no new segment");
        QElapsedTimer out;
        out.start();
        QVERIFY(WaitUntil([&] { return out.elapsed() >= qint64(age * 1000); }, 20000, 10));
        QElapsedTimer clicked;
        clicked.start();
        player_->setURL(kServer + playlist);
        QVERIFY2(WaitUntil([&] { return Shows(Picture(), colour); }, 20000, 20), qPrintable(Status()));
        const qint64 firstMs = clicked.elapsed();
        QVERIFY2(LivePathRunning(), "no live presenter thread: not on the live path");
        // Behind the encoder, seen over the next segment and more.
        std::vector<double> behind;
        int firstFrame = -1, lastFrame = -1;
        const int looks = int(2 * segment) + 6;
        const bool seen = WaitUntil(
            [&] {
                const int shown = FrameNumber(Picture());
                const double now = EncoderFrame(channel);
                if (shown < 0 || now < 0) return false;
                if (firstFrame < 0) firstFrame = shown;
                lastFrame = shown;
                behind.push_back(Behind(now, shown));
                return int(behind.size()) >= looks;
            },
            60000, 500);
        std::vector<double> sorted = behind;
        std::sort(sorted.begin(), sorted.end());
        const double median = sorted.empty() ? -1 : sorted[sorted.size() / 2];
        const QString figures =
            QString(
                "%1, joined %2 s after a segment came out: first picture %3 ms after the click; behind the encoder "
                "%4 s (median; %5 .. %6 s) with %7-s segments; frames %8 .. %9; status %10")
                .arg(channel)
                .arg(age)
                .arg(firstMs)
                .arg(median, 0, 'f', 2)
                .arg(sorted.empty() ? -1 : sorted.front(), 0, 'f', 2)
                .arg(sorted.empty() ? -1 : sorted.back(), 0, 'f', 2)
                .arg(segment)
                .arg(firstFrame)
                .arg(lastFrame)
                .arg(Status());
        qInfo().noquote() << figures;
        QVERIFY2(seen, qPrintable(figures));
        QVERIFY2(sinks_ == 1, qPrintable(QString("%1 pictures made: handed over to libVLC").arg(sinks_)));
        QVERIFY2(IsPlaying(), qPrintable(figures));
        QVERIFY2(lastFrame != firstFrame, qPrintable(figures));
        // A segment behind, and a second at most for the way.
        QVERIFY2(median <= segment + 1, qPrintable(figures));
    }

    // A master playlist plays the variant for the window: not above 720
    // lines (the 640x360 one, blue), not the 1080-line one (yellow).
    void aMasterPlaylistPlaysTheVariantForTheWindow() {
        player_->setURL(kServer + "/hls/master.m3u8");
        QVERIFY2(WaitUntil([&] { return Shows(Picture(), kBlue); }, 20000), qPrintable(Status()));
        QVERIFY2(LivePathRunning(), "not on the live path");
        QVERIFY2(WaitUntil([&] { return IsPlaying(); }, 10000), qPrintable(Status()));
        QCOMPARE(sinks_, 1);
    }

    // An HLS playlist behind a Windows Media name and type (".asx", as a
    // server set up for those answers it): libVLC, going by the name, finds
    // no stream in it; the live path, going by what came, plays it.
    void aPlaylistUnderAWindowsMediaNamePlays() {
        player_->setURL(kServer + "/hls/2s/channel.asx");
        QVERIFY2(WaitUntil([&] { return Shows(Picture(), kBlue) && IsPlaying(); }, 20000), qPrintable(Status()));
        QVERIFY2(LivePathRunning(), "not on the live path");
        const int first = FrameNumber(Picture());
        const bool moves = WaitUntil(
            [&] {
                const int shown = FrameNumber(Picture());
                return first >= 0 && shown >= 0 && (shown - first + 4096) % 4096 > 0;
            },
            5000);
        QVERIFY2(moves, qPrintable(Status()));
    }

    // A segment that answers 404 is skipped: the channel plays on past it,
    // without a reconnect.
    void aMissingSegmentIsSkipped() {
        const int missingBefore = Clock().value("missing_asked").toInt();
        QStringList states;
        connect(Engine(), &ChannelPlayback::stateChanged, this,
                [&](ChannelPlayback::State, const QString& text) { states << text; });
        player_->setURL(kServer + "/hls/gap/index.m3u8");
        QVERIFY2(WaitUntil([&] { return Shows(Picture(), kBlue) && IsPlaying(); }, 20000), qPrintable(Status()));
        // Two segments missed, and two seconds of pictures after the second.
        QVERIFY2(WaitUntil([&] { return Clock().value("missing_asked").toInt() >= missingBefore + 2; }, 30000, 200),
                 qPrintable(Status()));
        const int atSkip = FrameNumber(Picture());
        const bool onPast = WaitUntil(
            [&] {
                const int shown = FrameNumber(Picture());
                return shown >= 0 && atSkip >= 0 && (shown - atSkip + 4096) % 4096 > 2 * int(kFps);
            },
            20000);
        const QString figures = QString("frame at the second skip %1, now %2; states: %3")
                                    .arg(atSkip)
                                    .arg(FrameNumber(Picture()))
                                    .arg(states.join(" | "));
        qInfo().noquote() << figures;
        QVERIFY2(onPast && IsPlaying(), qPrintable(figures));
        for (const QString& state : states) QVERIFY2(!state.startsWith("Reconnecting"), qPrintable(figures));
    }

    // A channel left for another is held in: going back to it joins at its
    // newest segment as afresh, from the segment fetched while it was held,
    // so no segment is asked for before its picture shows. Through a far
    // server (each request answered half a second late), where a fresh join
    // waits for the playlist and then the segment.
    void goingBackToAPlaylistHeldInAsksForNoSegment_data() {
        QTest::addColumn<QString>("channel");
        QTest::addColumn<QRgb>("colour");
        QTest::newRow("2-s TS segments") << "2s" << kBlue;
        QTest::newRow("fragmented MP4: the init section held too") << "fmp4" << kGreen;
    }
    void goingBackToAPlaylistHeldInAsksForNoSegment() {
        QFETCH(QString, channel);
        QFETCH(QRgb, colour);
        QVERIFY2(Warm(channel), qPrintable(channel));
        Forwarder far;
        far.latencyMs = 500;
        const QString left = far.address("/hls/" + channel + "/index.m3u8");
        QElapsedTimer clicked;
        clicked.start();
        player_->setURL(left);
        QVERIFY2(WaitUntil([&] { return Shows(Picture(), colour); }, 30000, 20), qPrintable(Status()));
        const qint64 freshMs = clicked.elapsed();
        const double freshBehind = MedianBehind(channel);
        player_->setURL(kServer + "/hls/6s/index.m3u8");
        QVERIFY2(WaitUntil([&] { return Shows(Picture(), kYellow); }, 20000, 20), qPrintable(Status()));
        // Held: once its newest segment is in hand, it asks for the playlist
        // again; the click comes while that answer is on its way.
        const qsizetype whileHeld = far.requests().size();
        const bool inHand = WaitUntil(
            [&] {
                const QStringList& r = far.requests();
                return r.size() >= whileHeld + 2 && r.back().endsWith(".m3u8") && IsSegment(r[r.size() - 2]);
            },
            20000, 20);
        QVERIFY2(inHand, qPrintable("the channel left is not held: " + far.requests().mid(whileHeld).join(", ")));
        const qsizetype atClick = far.requests().size();
        clicked.restart();
        player_->setURL(left);
        QVERIFY2(WaitUntil([&] { return Shows(Picture(), colour); }, 30000, 5), qPrintable(Status()));
        const qint64 backMs = clicked.elapsed();
        const QStringList asked = far.requests().mid(atClick);
        const double backBehind = MedianBehind(channel);
        const QString figures = QString(
                                    "through a server half a second late: first picture %1 ms fresh, %2 ms back to the "
                                    "channel held in; asked for before that picture: %3; behind the encoder "
                                    "%4 s fresh, %5 s back (medians)")
                                    .arg(freshMs)
                                    .arg(backMs)
                                    .arg(asked.join(", "))
                                    .arg(freshBehind, 0, 'f', 2)
                                    .arg(backBehind, 0, 'f', 2);
        qInfo().noquote() << figures;
        for (const QString& path : asked) QVERIFY2(!IsSegment(path), qPrintable(figures));
        QVERIFY2(freshBehind > 0 && backBehind > 0 && IsPlaying(), qPrintable(figures));
        QVERIFY2(LivePathRunning(), "not on the live path");
        // Joined as afresh, as far into its newest segment as the playlist
        // held allows: not from that segment's start, nor a segment further back.
        QVERIFY2(backBehind <= freshBehind + 1, qPrintable(figures));
    }

    // The server away for a few seconds (connections reset, then refused):
    // the channel comes back by itself once the server does.
    void aChannelComesBackByItselfAfterItsServerWasAway() {
        Forwarder server;
        player_->setURL(server.address("/hls/2s/index.m3u8"));
        QVERIFY2(WaitUntil([&] { return Shows(Picture(), kBlue) && IsPlaying(); }, 20000), qPrintable(Status()));
        server.goAway();
        QVERIFY2(WaitUntil([&] { return Status().startsWith("Reconnecting"); }, 20000), qPrintable(Status()));
        const int before = FrameNumber(Picture());
        QElapsedTimer away;
        away.start();
        while (away.elapsed() < 4000) QTest::qWait(100);
        QVERIFY(server.comeBack());
        QElapsedTimer back;
        back.start();
        const bool playing = WaitUntil(
            [&] {
                const int shown = FrameNumber(Picture());
                return IsPlaying() && shown >= 0 && before >= 0 && (shown - before + 4096) % 4096 > int(kFps);
            },
            20000);
        qInfo().noquote() << QString("playing again %1 ms after the server came back").arg(back.elapsed());
        QVERIFY2(playing, qPrintable(Status()));
        QVERIFY2(LivePathRunning(), "not on the live path");
    }
};

int main(int argc, char** argv) {
    QApplication::setQuitOnLastWindowClosed(false);
    return RunGuiSuite<HlsTest>(argc, argv);
}

#include "hls_test.moc"
