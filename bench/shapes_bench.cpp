// Live HLS, shape by shape, through the program's player and, in the same run,
// through libVLC at its defaults: the demo server's HLS channels (with
// --faults), written live by ffmpeg's own HLS muxer (2-s and 6-s MPEG-TS
// segments, 2-s fragmented MP4 segments), each picture carrying its frame
// number and the server saying which frame the encoder is at. Each join is
// made a set time after the playlist names a new segment (spread over the
// segment's length, as clicks fall), and times, from the click:
//   first   - the first picture shown;
//   moving  - the first picture with another frame number shown;
//   behind  - how far behind the encoder the pictures shown are, the median
//             of ten looks over the next five seconds;
//   back    - the first picture shown when the channel is clicked again
//             after 5 s on another one (the other HLS channel of the table).
// The floor for `behind` is a segment: nothing is published before it is
// whole. Medians over the joins are printed in a table.
// With --watch, a channel is then played that many minutes through the
// program's player, as a viewer leaves it on: new pictures a second, the gaps
// of more than 0.2 s without one (stalls), and how far behind the encoder at
// the start and the end.
// Needs the X display and the demo content server with --faults:
//   scripts/bench.sh --shapes [joins]
//   build/bench/shapes_bench [--joins N] [--watch MINUTES] [--channel 2s|6s|fmp4]
#include "app/application.h"
#include "bench/libvlcpictures.h"
#include "player/channelplayback.h"
#include "player/twindowsmediaplayer.h"
#include "player/videoview.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <vlc/vlc.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

namespace {

const QString kServer = QStringLiteral("http://" KELVORA_CONTENT_SERVER);
constexpr double kFps = 25;

double Now() {
    static QElapsedTimer clock;
    if (!clock.isValid()) clock.start();
    return double(clock.nsecsElapsed()) / 1e9;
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

// The frame a channel's encoder is at now; -1 while it has not said.
double EncoderFrame(const QString& channel) {
    const QJsonValue frame =
        QJsonDocument::fromJson(Get("/hls/clock.json")).object().value(channel).toObject().value("frame");
    return frame.isDouble() ? frame.toDouble() : -1;
}

// The frame number in the picture's strip (see content/hls.py); -1: none.
int FrameNumber(const QImage& picture) {
    if (picture.isNull()) return -1;
    int n = 0;
    for (int bit = 0; bit < 12; ++bit) {
        const int grey =
            qGray(picture.pixel(int((38.0 + 40 * bit) / 640 * picture.width()), int(30.0 / 360 * picture.height())));
        if (grey > 160)
            n |= 1 << bit;
        else if (grey > 80)
            return -1;
    }
    return n;
}

// Seconds from frame `shown` to the encoder's `now`, counted modulo 4096.
double Behind(double now, int shown) { return std::fmod(std::fmod(now - shown, 4096.0) + 4096.0, 4096.0) / kFps; }

// A player of an address whose pictures can be looked at.
class Subject {
public:
    virtual ~Subject() = default;
    virtual void open(const QString& address) = 0;
    virtual void stop() = 0;
    virtual QImage picture() = 0;
    double firstShownAt() const { return first_; }

protected:
    void shown() {
        double none = 0;
        first_.compare_exchange_strong(none, Now());
    }
    std::atomic<double> first_{0};
};

class Program : public Subject {
public:
    TWindowsMediaPlayer& player() { return player_; }
    Program() {
        player_.resize(1104, 700);
        player_.show();
        (void)QTest::qWaitForWindowExposed(&player_);
        QObject::connect(player_.findChild<VideoView*>(), &VideoView::framePainted, &player_, [this] { shown(); });
    }
    void open(const QString& address) override {
        first_ = 0;
        player_.setURL(address);
    }
    void stop() override { player_.findChild<ChannelPlayback*>()->close(); }
    QImage picture() override {
        VideoView* view = player_.findChild<VideoView*>();
        const QImage shot = view->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QRect drawn = view->pictureRect();
        return drawn.isEmpty() ? QImage() : shot.copy(drawn);
    }

private:
    TWindowsMediaPlayer player_;
};

// libVLC at its defaults, its pictures handed over as RV32.
class LibVlcDefaults : public Subject {
public:
    LibVlcDefaults() {
        vlc_ = libvlc_new(0, nullptr);
        if (vlc_) mp_ = libvlc_media_player_new(vlc_);
        if (mp_) pictures_.attach(mp_, &view_);
        pictures_.onShown = [this](const QImage&) { shown(); };
    }
    ~LibVlcDefaults() override {
        if (mp_) {
            libvlc_media_player_stop(mp_);
            libvlc_media_player_release(mp_);
        }
        if (vlc_) libvlc_release(vlc_);
    }
    void open(const QString& address) override {
        if (!mp_) return;
        first_ = 0;
        libvlc_media_t* media = libvlc_media_new_location(vlc_, address.toUtf8().constData());
        libvlc_media_player_set_media(mp_, media);
        libvlc_media_release(media);
        libvlc_media_player_play(mp_);
    }
    void stop() override {
        if (mp_) libvlc_media_player_stop(mp_);
    }
    QImage picture() override {
        QImage copy;
        pictures_.withNewest(false, [&](const QImage& frame) { copy = frame.copy(); });
        return copy;
    }

private:
    QWidget view_;  // told to repaint; never shown
    libvlc_instance_t* vlc_ = nullptr;
    libvlc_media_player_t* mp_ = nullptr;
    LibVlcPictures pictures_;
};

struct Join {
    double first = NAN;   // s from the click
    double moving = NAN;  // s from the click
    double behind = NAN;  // s, median of the looks
    double back = NAN;    // s from the click back
};

// Opens an address and waits for its first picture with a frame number; the
// seconds from the click, NAN when none came.
double FirstPicture(Subject& subject, const QString& address) {
    const double clicked = Now();
    subject.open(address);
    if (!QTest::qWaitFor([&] { return subject.firstShownAt() > 0 && FrameNumber(subject.picture()) >= 0; }, 30000))
        return NAN;
    return subject.firstShownAt() - clicked;
}

// One join of `channel`, `age` s after its playlist names a new segment, and
// back to it from `other`.
Join Measure(Subject& subject, const QString& channel, const QString& other, double segment, double age) {
    Join j;
    const QString playlist = "/hls/" + channel + "/index.m3u8";
    const QByteArray before = Get(playlist);
    if (!QTest::qWaitFor([&] { return Get(playlist) != before; }, int(segment * 3000))) return j;
    const double out = Now();
    (void)QTest::qWaitFor([&] { return Now() - out >= age; }, 20000);
    const double clicked = Now();
    j.first = FirstPicture(subject, kServer + playlist);
    if (std::isnan(j.first)) {
        subject.stop();
        return j;
    }
    const int firstFrame = FrameNumber(subject.picture());
    if (QTest::qWaitFor(
            [&] {
                const int shown = FrameNumber(subject.picture());
                return shown >= 0 && shown != firstFrame;
            },
            5000))
        j.moving = Now() - clicked;
    std::vector<double> behind;
    const double from = Now();
    for (int look = 0; look < 10; ++look) {
        (void)QTest::qWaitFor([&] { return Now() - from >= 0.5 * (look + 1); }, 5000);
        const int shown = FrameNumber(subject.picture());
        const double now = EncoderFrame(channel);
        if (shown >= 0 && now >= 0) behind.push_back(Behind(now, shown));
    }
    if (!std::isnan(FirstPicture(subject, kServer + "/hls/" + other + "/index.m3u8"))) {
        QTest::qWait(5000);
        j.back = FirstPicture(subject, kServer + playlist);
    }
    subject.stop();
    if (!behind.empty()) {
        std::sort(behind.begin(), behind.end());
        j.behind = behind[behind.size() / 2];
    }
    return j;
}

// `minutes` of a channel through the program's player, left on.
void WatchLong(Program& program, const QString& channel, double minutes) {
    std::vector<double> painted;
    QObject::connect(program.player().findChild<VideoView*>(), &VideoView::framePainted, &program.player(),
                     [&] { painted.push_back(Now()); });
    const auto behindNow = [&] {
        const int shown = FrameNumber(program.picture());
        const double now = EncoderFrame(channel);
        return shown >= 0 && now >= 0 ? Behind(now, shown) : NAN;
    };
    program.open(kServer + "/hls/" + channel + "/index.m3u8");
    if (!QTest::qWaitFor([&] { return FrameNumber(program.picture()) >= 0; }, 30000)) {
        std::printf("\n%s: nothing shown\n", qPrintable(channel));
        return;
    }
    QTest::qWait(3000);  // past the join
    const double behindFirst = behindNow(), from = Now();
    painted.clear();
    while (Now() - from < minutes * 60) QTest::qWait(200);
    const double behindLast = behindNow(), to = Now();
    program.stop();
    int stalls = 0;
    double longest = 0;
    for (size_t i = 1; i < painted.size(); ++i) {
        const double gap = painted[i] - painted[i - 1];
        longest = std::max(longest, gap);
        stalls += gap > 0.2;
    }
    std::printf(
        "\n%s through Kelvora for %.1f min: %.1f new pictures a second, %d gaps over 0.2 s (the longest "
        "%.2f s), behind the encoder %.2f s at the start and %.2f s at the end\n",
        qPrintable(channel), minutes, double(painted.size()) / (to - from), stalls, longest, behindFirst, behindLast);
}

double Median(std::vector<double> v) {
    std::erase_if(v, [](double x) { return std::isnan(x); });
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    TApplication app(argc, argv);
    int joins = 3;
    double watch = 0;
    QString watched = "6s";
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == "--joins")
            joins = std::max(1, args[++i].toInt());
        else if (args[i] == "--watch")
            watch = args[++i].toDouble();
        else if (args[i] == "--channel")
            watched = args[++i];
    }
    struct Shape {
        const char* label;
        QString channel;
        double segment;
    };
    const Shape shapes[] = {
        {"HLS, 2-s TS segments", "2s", 2}, {"HLS, 6-s TS segments", "6s", 6}, {"HLS, 2-s fMP4 segments", "fmp4", 2}};
    // Each packager started, and run a while, before any join.
    for (const Shape& s : shapes) {
        (void)Get("/hls/" + s.channel + "/index.m3u8");
        if (!QTest::qWaitFor([&] { return EncoderFrame(s.channel) > 0; }, 30000)) {
            std::printf("the %s channel does not start (ffmpeg with libx264?)\n", qPrintable(s.channel));
            return 1;
        }
    }
    std::printf(
        "Live HLS from ffmpeg's HLS muxer on loopback, %d joins a shape, each a set time after a new segment\n"
        "(spread over the segment). first: s from the click to the first picture; moving: to the first\n"
        "picture after it; behind: s behind the encoder (the floor is one segment); back: s from the click\n"
        "to the first picture, back from 5 s on the other HLS channel. Medians; each join's figures on stderr.\n\n",
        joins);
    std::printf("%-24s %-16s %7s %7s %7s %12s %7s\n", "shape", "player", "first", "moving", "behind", "behind range",
                "back");
    std::unique_ptr<Subject> subjects[2];
    subjects[0] = std::make_unique<Program>();
    subjects[1] = std::make_unique<LibVlcDefaults>();
    const char* names[2] = {"Kelvora", "libVLC defaults"};
    for (const Shape& s : shapes)
        for (int who = 0; who < 2; ++who) {
            std::vector<double> first, moving, behind, back;
            // Back from the 2-s channel, or to it from the 6-s one.
            const QString other = s.channel == "2s" ? "6s" : "2s";
            for (int j = 0; j < joins; ++j) {
                const double age = s.segment * (j + 0.5) / joins;
                const Join r = Measure(*subjects[who], s.channel, other, s.segment, age);
                std::fprintf(stderr,
                             "%s %s, joined %.1f s after a segment: first %.3f s, moving %.3f s, behind %.2f s, "
                             "back %.3f s\n",
                             s.label, names[who], age, r.first, r.moving, r.behind, r.back);
                first.push_back(r.first);
                moving.push_back(r.moving);
                behind.push_back(r.behind);
                back.push_back(r.back);
            }
            std::vector<double> seen = behind;
            std::erase_if(seen, [](double x) { return std::isnan(x); });
            const auto [low, high] = std::minmax_element(seen.begin(), seen.end());
            std::printf("%-24s %-16s %7.3f %7.3f %7.2f %5.2f..%-5.2f %7.3f\n", s.label, names[who], Median(first),
                        Median(moving), Median(behind), seen.empty() ? NAN : *low, seen.empty() ? NAN : *high,
                        Median(back));
            std::fflush(stdout);
        }
    if (watch > 0) WatchLong(static_cast<Program&>(*subjects[0]), watched, watch);
    return 0;
}
