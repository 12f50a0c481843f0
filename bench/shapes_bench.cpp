// Live shapes through the program's player and, in the same run, through
// libVLC and mpv at their defaults, each picture carrying its frame number:
//   - HLS: the demo server's HLS channels (with --faults), written live by
//     ffmpeg's own HLS muxer (2-s and 6-s MPEG-TS segments, 2-s fragmented
//     MP4 segments), the server saying which frame the encoder is at;
//   - MPEG-TS over UDP (udp://@127.0.0.1:PORT): ffmpeg started here sends the
//     HLS channels' picture and encoding, in a colour of its own, at its own
//     pace, as a head-end does;
//   - MMS (mms://127.0.0.1:PORT/): the same picture in WMV2 with WMA2 sound,
//     from ffmpeg through a pipe into VLC's stream output as the MMS server
//     (MMS over HTTP; run as nobody when we are root: VLC refuses root);
//   - plain HTTP MPEG-TS (/tv_streams/live/<id>.ts): a demo live channel, its
//     timeline joined where it is; back is to it after 5 s on another demo
//     channel, where the program has held it in.
// For UDP and MMS the encoder's frame is what ffmpeg reports (counted on at
// 25 a second; for MMS that includes what VLC's server holds back); for the
// demo channels it is the newest picture the server has sent (read off a
// connection of our own at the start: their timeline is the server's clock).
// Times, from the click:
//   first   - the first picture shown;
//   moving  - the first picture with another frame number shown;
//   behind  - how far behind the encoder the pictures shown are, the median
//             of ten looks over the next five seconds;
//   pict/s  - new pictures seen a second over those five seconds (the
//             picture looked at about every 10 ms in between);
//   back    - the first picture shown when the channel is clicked again
//             after 5 s on another one (the other HLS channel for HLS, another
//             demo channel for the rest).
// The floor for `behind` is a segment for HLS: nothing is published before it
// is whole. Each join is made a set time after the playlist names a new
// segment (HLS) or the encoder made a keyframe (the rest: one every 2 s),
// spread over the segment or the group of pictures, as clicks fall. Medians
// over the joins are printed in a table; "never" is no picture within the
// time limit, "—" a figure with nothing to measure.
// mpv (0.35) runs as a process of its own on the same display, started once
// and idle: --no-config (no user's settings), --idle=yes --force-window=yes
// (one window kept while the channel changes: each click is a loadfile over
// its IPC socket, timed from there, not mpv's own start), --geometry and
// --title (where its window is and how it is found), --input-ipc-server (the
// bench's remote control), --no-terminal (it leaves the bench's terminal
// alone), --ao=null (its own null sound output, which plays in real time as a
// card does: ALSA's null device, where the others' sound goes here, takes
// sound as fast as it comes, mpv's clock runs ahead with it and it drops
// nearly every picture). The rest is its defaults: here it passes over its
// GPU outputs on a software renderer and draws through SDL. Its pictures are
// read off the screen where its window is, looked at about every 10 ms, so
// its first and moving are up to that much later than painted.
// With --watch, a channel is then played that many minutes through the
// program's player, as a viewer leaves it on: new pictures a second, the gaps
// of more than 0.2 s without one (stalls), and how far behind the encoder at
// the start and the end.
// Needs the X display and the demo content server with --faults:
//   scripts/bench.sh --shapes [joins]
//   build/bench/shapes_bench [--joins N] [--only hls|ts|udp|mms] [--watch MINUTES] [--channel 2s|6s|fmp4]
#include "app/application.h"
#include "bench/libvlcpictures.h"
#include "bench/mpvplayer.h"
#include "player/channelplayback.h"
#include "player/twindowsmediaplayer.h"
#include "player/videosink.h"
#include "player/videoview.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUdpSocket>
#include <QWidget>

#include <vlc/vlc.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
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

// The frame an HLS channel's encoder is at now; -1 while it has not said.
double EncoderFrame(const QString& channel) {
    const QJsonValue frame =
        QJsonDocument::fromJson(Get("/hls/clock.json")).object().value(channel).toObject().value("frame");
    return frame.isDouble() ? frame.toDouble() : -1;
}

// What a channel's pictures look like: its colour, and how many blocks of its
// frame number the strip at the top left holds (content/hls.py: 12;
// content/broadcast.py: 8, the number within its 200-frame loop).
struct Look {
    QRgb colour = 0;
    int bits = 12;

    // The frame number of a picture of this channel; -1: none, or another
    // channel's picture.
    int frame(const QImage& picture) const {
        if (picture.isNull()) return -1;
        const QRgb middle = picture.pixel(picture.width() / 2, picture.height() / 2);
        if (std::abs(qRed(middle) - qRed(colour)) > 32 || std::abs(qGreen(middle) - qGreen(colour)) > 32 ||
            std::abs(qBlue(middle) - qBlue(colour)) > 32)
            return -1;
        int n = 0;
        for (int bit = 0; bit < bits; ++bit) {
            const int grey = qGray(
                picture.pixel(int((38.0 + 40 * bit) / 640 * picture.width()), int(30.0 / 360 * picture.height())));
            if (grey > 160)
                n |= 1 << bit;
            else if (grey > 80)
                return -1;
        }
        return n;
    }
};

// The strip of blocks that shows the frame number, as an ffmpeg filter
// (content/hls.py draws the same).
QString NumberStrip() {
    QStringList filters{"drawbox=x=16:y=11:w=484:h=38:color=black:t=fill"};
    for (int bit = 0; bit < 12; ++bit)
        filters << QString("drawbox=x=%1:y=15:w=36:h=30:color=white:t=fill:enable='eq(mod(floor(n/%2),2),1)'")
                       .arg(20 + 40 * bit)
                       .arg(1 << bit);
    return filters.join(',');
}

// Ends a process of ours, if it runs.
void End(QProcess& process) {
    if (process.state() == QProcess::NotRunning) return;
    process.kill();
    process.waitForFinished(5000);
}

// ffmpeg making a live picture numbered as the HLS channels' are, at its own
// pace, and the frame its encoder is at (its progress reports, counted on at
// 25 a second, as content/hls.py counts).
class LiveEncoder {
public:
    ~LiveEncoder() { stop(); }
    QProcess& process() { return ffmpeg_; }
    LiveEncoder() {
        QObject::connect(&ffmpeg_, &QProcess::readyReadStandardError, [this] {
            while (ffmpeg_.canReadLine()) {
                const QByteArray line = ffmpeg_.readLine().trimmed();
                if (line.startsWith("frame=")) {
                    frame_ = line.mid(6).toDouble();
                    at_ = Now();
                } else if (!line.contains('=')) {
                    std::fprintf(stderr, "ffmpeg: %s\n", line.constData());
                }
            }
        });
        ffmpeg_.setReadChannel(QProcess::StandardError);
    }
    // `video` and `output`: ffmpeg's options for the picture's encoding and
    // where it goes; the sound is a 1000 Hz tone at `rate`.
    void start(const QString& colour, const QStringList& video, int rate, const QStringList& output) {
        ffmpeg_.start("ffmpeg", QStringList{"-hide_banner", "-loglevel", "error", "-nostdin", "-re", "-f", "lavfi",
                                            "-i", "color=c=0x" + colour + ":s=640x360:r=25", "-re", "-f", "lavfi", "-i",
                                            QString("sine=f=1000:r=%1").arg(rate), "-vf", NumberStrip()} +
                                    video + QStringList{"-progress", "pipe:2", "-stats_period", "0.2"} + output);
    }
    void stop() { End(ffmpeg_); }
    // The frame it is at now; -1 while it has not said.
    double frame() const { return at_ > 0 ? frame_ + (Now() - at_) * kFps : -1; }

private:
    QProcess ffmpeg_;
    double frame_ = 0, at_ = 0;
};

// A port on loopback free now.
quint16 FreeTcpPort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

// MPEG-TS sent over UDP to a port on loopback: the HLS channels' encoding
// (x264 at zero latency, a keyframe every 2 s, AAC).
class UdpChannel {
public:
    static constexpr const char* kColour = "C04080";
    UdpChannel() {
        QUdpSocket probe;  // a port free now
        probe.bind(QHostAddress::LocalHost, 0);
        port_ = probe.localPort();
    }
    QString address() const { return QString("udp://@127.0.0.1:%1").arg(port_); }
    bool start() {
        encoder_.start(kColour, {"-c:v",        "libx264",  "-preset",       "ultrafast", "-tune",
                                 "zerolatency", "-pix_fmt", "yuv420p",       "-g",        "50",
                                 "-keyint_min", "50",       "-sc_threshold", "0",         "-b:v",
                                 "600k",        "-c:a",     "aac",           "-b:a",      "64k"},
                       48000, {"-f", "mpegts", QString("udp://127.0.0.1:%1?pkt_size=1316").arg(port_)});
        return QTest::qWaitFor([&] { return encoder_.frame() > 0; }, 15000);
    }
    void stop() { encoder_.stop(); }
    double frame() const { return encoder_.frame(); }

private:
    quint16 port_ = 0;
    LiveEncoder encoder_;
};

// VLC's stream output as an MMS server (MMS over HTTP), as stations of its
// time ran Windows Media Services, fed live by ffmpeg through a pipe: WMV2
// and WMA2 in ASF.
class MmsChannel {
public:
    static constexpr const char* kColour = "40B0B0";
    MmsChannel() : port_(FreeTcpPort()) {
        QFile::setPermissions(dir_.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther |
                                               QFile::ExeOther | QFile::ReadGroup | QFile::ExeGroup);
    }
    ~MmsChannel() { stop(); }
    QString address() const { return QString("mms://127.0.0.1:%1/").arg(port_); }
    // Started, and answering with the stream's header.
    bool start() {
        const QString sout = QString("#std{access=mmsh,mux=asfh,dst=127.0.0.1:%1}").arg(port_);
        const QStringList vlc = {"cvlc", "--quiet", "-I", "dummy", "-", "--sout", sout};  // "-": the pipe
        vlc_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        vlc_.setStandardOutputFile(QProcess::nullDevice());
        encoder_.process().setStandardOutputProcess(&vlc_);
        if (geteuid() == 0)
            vlc_.start("setpriv", QStringList{"--reuid=nobody", "--regid=nogroup", "--clear-groups", "env", "-u",
                                              "XDG_RUNTIME_DIR", "HOME=" + dir_.path()} +
                                      vlc);
        else
            vlc_.start(vlc.first(), vlc.mid(1));
        if (!vlc_.waitForStarted(5000)) return false;
        encoder_.start(kColour,
                       {"-c:v", "wmv2", "-b:v", "600k", "-g", "50", "-c:a", "wmav2", "-b:a", "128k", "-ac", "2"}, 44100,
                       {"-f", "asf", "pipe:1"});
        return QTest::qWaitFor([&] { return answers(); }, 20000);
    }
    void stop() {
        encoder_.stop();
        End(vlc_);
    }
    double frame() const { return encoder_.frame(); }

private:
    // The server sends the stream's header (an MMS "$H" chunk) when asked as
    // Windows Media Player asks.
    bool answers() {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, port_);
        if (!probe.waitForConnected(200)) return false;
        probe.write(
            "GET / HTTP/1.0\r\nAccept: */*\r\nUser-Agent: NSPlayer/4.1.0.3856\r\nPragma: no-cache,"
            "rate=1.000000,stream-time=0,stream-offset=0:0,request-context=1,max-duration=0\r\n\r\n");
        QByteArray answer;
        while (!answer.contains("\r\n\r\n$H") && probe.waitForReadyRead(500)) answer += probe.readAll();
        return answer.contains("\r\n\r\n$H");
    }

    const quint16 port_;
    QTemporaryDir dir_;
    QProcess vlc_;
    LiveEncoder encoder_;
};

// Where the demo channels' common timeline is (content/broadcast.py): a
// picture's number is its time on it at 25 a second, modulo the 200 of the
// loop, and the server sends each picture 0.7 s before it is due.
class DemoTimeline {
public:
    static constexpr int kCycle = 200;
    // Reads a demo channel for 3 s: how far the newest picture sent runs
    // ahead of our clock.
    bool calibrate(const QString& id) {
        QTcpSocket s;
        const QUrl url(kServer);
        s.connectToHost(url.host(), quint16(url.port(80)));
        if (!s.waitForConnected(5000)) return false;
        s.write("GET /tv_streams/live/" + id.toLatin1() + ".ts HTTP/1.0\r\n\r\n");
        QByteArray pending;
        bool headerDone = false;
        double firstAt = 0;
        const double deadline = Now() + 60;  // the server may make the channel's loop first
        while (Now() < deadline && (firstAt == 0 || Now() - firstAt < 3)) {
            if (!s.waitForReadyRead(500)) {
                if (s.state() != QAbstractSocket::ConnectedState) break;
                continue;
            }
            const double at = Now();
            pending += s.readAll();
            if (!headerDone) {
                const qsizetype end = pending.indexOf("\r\n\r\n");
                if (end < 0) continue;
                pending.remove(0, end + 4);
                headerDone = true;
            }
            qsizetype pos = 0;
            for (; pos + 188 <= pending.size(); pos += 188) {
                const auto* p = reinterpret_cast<const uchar*>(pending.constData() + pos);
                if (p[0] != 0x47 || ((p[1] & 0x1F) << 8 | p[2]) != 0x100 || !(p[1] & 0x40) || !(p[3] & 0x10)) continue;
                const int payload = 4 + (p[3] & 0x20 ? 1 + p[4] : 0);
                if (payload + 14 > 188) continue;
                const uchar* pes = p + payload;
                if (pes[0] != 0 || pes[1] != 0 || pes[2] != 1 || !(pes[7] & 0x80)) continue;
                const qint64 pts = qint64(pes[9] >> 1 & 7) << 30 | qint64(pes[10]) << 22 | qint64(pes[11] >> 1) << 15 |
                                   qint64(pes[12]) << 7 | pes[13] >> 1;
                // Ticks since the timeline began (BASE_TICKS, ten seconds, keeps stamps positive).
                const double seconds = double((pts - 10 * 90000) & ((qint64(1) << 33) - 1)) / 90000;
                lead_ = firstAt == 0 ? seconds - at : std::max(lead_, seconds - at);
                if (firstAt == 0) firstAt = at;
            }
            pending.remove(0, pos);
        }
        return firstAt > 0;
    }
    // The newest picture sent now, in pictures on the timeline.
    double frame() const { return (Now() + lead_) * kFps; }

private:
    double lead_ = 0;
};

// A channel as the bench plays it.
struct Channel {
    QString address;
    Look look;
    std::function<double()> encoder;  // the frame its encoder is at now, -1: not known
    int cycle = 4096;                 // frame numbers start again after this many
};

// Seconds from frame `shown` to the encoder's `now`, counted modulo `cycle`.
double Behind(double now, int shown, int cycle) {
    return std::fmod(std::fmod(now - shown, cycle) + cycle, cycle) / kFps;
}

// A player of an address whose pictures can be looked at.
class Subject {
public:
    virtual ~Subject() = default;
    // Opens an address whose pictures look like `look`.
    void open(const QString& address, const Look& look) {
        {
            std::lock_guard lock(lookMutex_);
            look_ = look;
        }
        first_ = 0;
        load(address);
    }
    virtual void stop() = 0;
    virtual QImage picture() = 0;
    // When the first picture of the address opened was painted, 0 if none
    // was (yet, or the player does not tell).
    double firstShownAt() const { return first_; }
    virtual bool tellsPaints() const { return true; }
    // What the player says it is doing, for one that shows nothing.
    virtual QString state() const { return {}; }

protected:
    virtual void load(const QString& address) = 0;
    // A picture painted: the first of the address opened if it is one of
    // its pictures (the last address's may still be painted a while).
    void painted(const QImage& picture) {
        if (first_ != 0) return;
        Look look;
        {
            std::lock_guard lock(lookMutex_);
            look = look_;
        }
        double none = 0;
        if (look.frame(picture) >= 0) first_.compare_exchange_strong(none, Now());
    }

private:
    std::mutex lookMutex_;  // libVLC paints on a thread of its own
    Look look_;
    std::atomic<double> first_{0};
};

class Program : public Subject {
public:
    TWindowsMediaPlayer& player() { return player_; }
    Program() {
        player_.resize(1104, 700);
        player_.show();
        (void)QTest::qWaitForWindowExposed(&player_);
        QObject::connect(player_.findChild<VideoView*>(), &VideoView::framePainted, &player_, [this] {
            if (firstShownAt() != 0) return;
            const std::shared_ptr<const VideoSink> sink = player_.findChild<ChannelPlayback*>()->videoSink();
            if (sink) sink->withFrame([this](const QImage& frame) { painted(frame); });
        });
    }
    void load(const QString& address) override { player_.setURL(address); }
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
        pictures_.onShown = [this](const QImage& picture) { painted(picture); };
    }
    ~LibVlcDefaults() override {
        if (mp_) {
            libvlc_media_player_stop(mp_);
            libvlc_media_player_release(mp_);
        }
        if (vlc_) libvlc_release(vlc_);
    }
    void load(const QString& address) override {
        if (!mp_) return;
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
    QString state() const override {
        if (!mp_) return "no player";
        switch (libvlc_media_player_get_state(mp_)) {
        case libvlc_Opening: return "still opening";
        case libvlc_Buffering: return "buffering";
        case libvlc_Playing: return "playing, no picture";
        case libvlc_Ended: return "ended";
        case libvlc_Error: return "error";
        default: return "stopped";
        }
    }

private:
    QWidget view_;  // told to repaint; never shown
    libvlc_instance_t* vlc_ = nullptr;
    libvlc_media_player_t* mp_ = nullptr;
    LibVlcPictures pictures_;
};

// mpv at its defaults in a process of its own (see the top of the file).
class MpvDefaults : public Subject {
public:
    bool start() {
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        // The screen's bottom right corner: the program's window takes the top left.
        return mpv_.start(QRect(screen.right() + 1 - 640, screen.bottom() + 1 - 360, 640, 360));
    }
    void load(const QString& address) override { mpv_.load(address); }
    void stop() override { mpv_.stop(); }
    QImage picture() override { return mpv_.picture(); }
    bool tellsPaints() const override { return false; }

private:
    MpvPlayer mpv_;
};

struct Join {
    double first = NAN;   // s from the click
    double moving = NAN;  // s from the click
    double behind = NAN;  // s, median of the looks
    double rate = NAN;    // new pictures seen a second over the looks
    double back = NAN;    // s from the click back
    QString state;        // what the player said when no picture came
};

// Opens a channel and waits for its first picture; the seconds from the
// click, NAN when none came within `limit` seconds.
double FirstPicture(Subject& subject, const Channel& channel, double limit) {
    // A player seen only on the screen may still show this channel's last
    // picture: the first is another one.
    const int stale = subject.tellsPaints() ? -1 : channel.look.frame(subject.picture());
    const double clicked = Now();
    subject.open(channel.address, channel.look);
    double seen = 0;
    if (!QTest::qWaitFor(
            [&] {
                if (subject.tellsPaints()) return subject.firstShownAt() != 0;
                const int shown = channel.look.frame(subject.picture());
                if (shown < 0 || shown == stale) return false;
                seen = Now();
                return true;
            },
            int(limit * 1000)))
        return NAN;
    return (subject.tellsPaints() ? subject.firstShownAt() : seen) - clicked;
}

// One join of `channel`, and back to it from `other` after 5 s there and
// `beforeBack`.
Join Measure(Subject& subject, const Channel& channel, const Channel& other, double limit,
             const std::function<void()>& beforeBack) {
    Join j;
    const double clicked = Now();
    j.first = FirstPicture(subject, channel, limit);
    if (std::isnan(j.first)) {
        j.state = subject.state();
        subject.stop();
        return j;
    }
    const int firstFrame = channel.look.frame(subject.picture());
    if (QTest::qWaitFor(
            [&] {
                const int shown = channel.look.frame(subject.picture());
                return shown >= 0 && shown != firstFrame;
            },
            5000))
        j.moving = Now() - clicked;
    // Ten looks at how far behind, half a second apart; in between, the
    // picture is looked at as often as the event loop comes round (about
    // every 10 ms), to count the new pictures shown.
    std::vector<double> behind;
    int last = -1, changes = 0;
    const auto count = [&](int shown) {
        if (shown >= 0 && shown != last) {
            changes += last >= 0;
            last = shown;
        }
    };
    const double from = Now();
    for (int look = 0; look < 10; ++look) {
        (void)QTest::qWaitFor(
            [&] {
                count(channel.look.frame(subject.picture()));
                return Now() - from >= 0.5 * (look + 1);
            },
            5000);
        const int shown = channel.look.frame(subject.picture());
        const double now = channel.encoder();
        count(shown);
        if (shown >= 0 && now >= 0) behind.push_back(Behind(now, shown, channel.cycle));
    }
    j.rate = changes / (Now() - from);
    if (!std::isnan(FirstPicture(subject, other, limit))) {
        QTest::qWait(5000);
        if (beforeBack) beforeBack();
        j.back = FirstPicture(subject, channel, limit);
    }
    subject.stop();
    if (!behind.empty()) {
        std::sort(behind.begin(), behind.end());
        j.behind = behind[behind.size() / 2];
    }
    return j;
}

// Waits until the encoder is `age` s past a keyframe (one every 50 pictures,
// as every channel here has them).
void AfterKeyframe(const std::function<double()>& encoder, double age) {
    const double now = encoder();
    if (now < 0) return;
    double at = std::floor(now / 50) * 50 + age * kFps;
    if (at < now) at += 50;
    (void)QTest::qWaitFor([&] { return encoder() >= at; }, 5000);
}

// Waits until an HLS channel's playlist names a new segment, then `age` s.
void AfterNewSegment(const QString& channel, double segment, double age) {
    const QString playlist = "/hls/" + channel + "/index.m3u8";
    const QByteArray before = Get(playlist);
    if (!QTest::qWaitFor([&] { return Get(playlist) != before; }, int(segment * 3000))) return;
    const double out = Now();
    (void)QTest::qWaitFor([&] { return Now() - out >= age; }, 20000);
}

// `minutes` of an HLS channel through the program's player, left on.
void WatchLong(Program& program, const QString& channel, const Look& look, double minutes) {
    const auto frame = [&] { return look.frame(program.picture()); };
    std::vector<double> painted;
    QObject::connect(program.player().findChild<VideoView*>(), &VideoView::framePainted, &program.player(),
                     [&] { painted.push_back(Now()); });
    const auto behindNow = [&] {
        const int shown = frame();
        const double now = EncoderFrame(channel);
        return shown >= 0 && now >= 0 ? Behind(now, shown, 4096) : NAN;
    };
    program.open(kServer + "/hls/" + channel + "/index.m3u8", look);
    if (!QTest::qWaitFor([&] { return frame() >= 0; }, 30000)) {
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

// A figure for the table: `none` where there is none.
QString Cell(double v, int decimals, const QString& none = QStringLiteral("—")) {
    return std::isnan(v) ? none : QString::number(v, 'f', decimals);
}

void PrintRow(const QStringList& cells) {
    const int widths[] = {-26, -16, 7, 7, 7, 13, 7, 7};
    QString line;
    for (int i = 0; i < cells.size(); ++i) {
        const int w = widths[i];
        line += (w < 0 ? cells[i].leftJustified(-w) : cells[i].rightJustified(w)) + ' ';
    }
    std::printf("%s\n", line.trimmed().toUtf8().constData());
    std::fflush(stdout);
}

QRgb Rgb(const char* hex) { return QRgb(QByteArray(hex).toUInt(nullptr, 16)) | 0xFF000000; }

}  // namespace

int main(int argc, char** argv) {
    TApplication app(argc, argv);
    int joins = 3;
    double watch = 0;
    QString watched = "6s";
    QString only;  // hls, ts, udp or mms: those rows alone
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == "--joins")
            joins = std::max(1, args[++i].toInt());
        else if (args[i] == "--watch")
            watch = args[++i].toDouble();
        else if (args[i] == "--channel")
            watched = args[++i];
        else if (args[i] == "--only")
            only = args[++i];
    }

    // The HLS channels (content/hls.py), each packager started, and run a
    // while, before any join.
    struct Hls {
        QString name;
        const char* colour;
        double segment;
    };
    const Hls hls[] = {{"2s", "2050C0", 2}, {"6s", "D0C020", 6}, {"fmp4", "20A040", 2}};
    const auto hlsChannel = [&](const Hls& h) {
        return Channel{kServer + "/hls/" + h.name + "/index.m3u8", {Rgb(h.colour)}, [name = h.name] {
                           return EncoderFrame(name);
                       }};
    };
    for (const Hls& h : hls) {
        (void)Get("/hls/" + h.name + "/index.m3u8");
        if (!QTest::qWaitFor([&] { return EncoderFrame(h.name) > 0; }, 30000)) {
            std::printf("the %s channel does not start (ffmpeg with libx264?)\n", qPrintable(h.name));
            return 1;
        }
    }
    // Demo channels (content/server.py) of colours far apart: each join of
    // the held row takes a pair, the first to join and come back to.
    struct Demo {
        const char* id;
        const char* colour;
    };
    const Demo demos[] = {{"b1699", "1E8C3A"}, {"b1636", "A0281E"}, {"b5979", "D08A10"},
                          {"b6048", "7A2A9A"}, {"b2360", "1C7A8A"}, {"b5280", "8A5A2A"}};
    DemoTimeline timeline;
    if (!timeline.calibrate(demos[0].id)) {
        std::printf("the demo channel %s does not come\n", demos[0].id);
        return 1;
    }
    const auto demoChannel = [&](const Demo& d) {
        return Channel{kServer + "/tv_streams/live/" + d.id + ".ts",
                       {Rgb(d.colour), 8},
                       [&timeline] { return timeline.frame(); },
                       DemoTimeline::kCycle};
    };
    for (const Demo& d : demos) (void)Get("/tv_streams/live/" + QString(d.id) + ".ts?seconds=0.1");
    UdpChannel udp;
    MmsChannel mms;

    // A row of the table: a shape, its channel and the one clicked before
    // coming back, for each join.
    struct Shape {
        QString kind;  // for --only
        QString label;
        std::function<Channel(int)> channel, other;
        std::function<void(int)> beforeClick;  // HLS: the click lands a set time into a segment
        std::function<bool()> start;           // a sender of ours, started for the row
        std::function<void()> stop;
        double limit = 15;  // s without a picture that count as never
    };
    std::vector<Shape> shapes;
    const char* hlsLabels[] = {"HLS, 2-s TS segments", "HLS, 6-s TS segments", "HLS, 2-s fMP4 segments"};
    for (int i = 0; i < 3; ++i) {
        const Hls& h = hls[i];
        // Back from the 2-s channel, or to it from the 6-s one.
        const Hls& other = h.name == "2s" ? hls[1] : hls[0];
        shapes.push_back({"hls", hlsLabels[i], [&, h](int) { return hlsChannel(h); },
                          [&, other](int) { return hlsChannel(other); },
                          [h, joins](int j) { AfterNewSegment(h.name, h.segment, h.segment * (j + 0.5) / joins); },
                          nullptr, nullptr, 30});
    }
    const int pairs = int(std::size(demos)) / 2;
    shapes.push_back({"ts", "HTTP MPEG-TS, held", [&](int j) { return demoChannel(demos[2 * (j % pairs)]); },
                      [&](int j) { return demoChannel(demos[2 * (j % pairs) + 1]); }, nullptr, nullptr, nullptr});
    shapes.push_back({"udp", "MPEG-TS over UDP",
                      [&](int) {
                          return Channel{udp.address(), {Rgb(UdpChannel::kColour)}, [&udp] { return udp.frame(); }};
                      },
                      [&](int) { return demoChannel(demos[1]); }, nullptr, [&udp] { return udp.start(); },
                      [&udp] { udp.stop(); }});
    shapes.push_back({"mms", "MMS (over HTTP)",
                      [&](int) {
                          return Channel{mms.address(), {Rgb(MmsChannel::kColour)}, [&mms] { return mms.frame(); }};
                      },
                      [&](int) { return demoChannel(demos[1]); }, nullptr, [&mms] { return mms.start(); },
                      [&mms] { mms.stop(); }});

    std::vector<std::unique_ptr<Subject>> subjects;
    std::vector<QString> names;
    subjects.push_back(std::make_unique<Program>());
    names.push_back("Kelvora");
    subjects.push_back(std::make_unique<LibVlcDefaults>());
    names.push_back("libVLC defaults");
    if (!QStandardPaths::findExecutable("mpv").isEmpty()) {
        auto mpv = std::make_unique<MpvDefaults>();
        if (mpv->start()) {
            subjects.push_back(std::move(mpv));
            names.push_back("mpv defaults");
        } else {
            std::printf("mpv did not start: no mpv rows\n");
        }
    } else {
        std::printf("mpv is not installed: no mpv rows\n");
    }

    std::printf(
        "Live shapes on loopback, %d joins a shape, each a set time after a new segment (HLS) or a keyframe\n"
        "(spread over the segment or the 2-s group of pictures). first: s from the click to the first picture;\n"
        "moving: to the first picture after it; behind: s behind the encoder (the floor is one segment for\n"
        "HLS); pict/s: new pictures seen a second over the 5 s after; back: s from the click to the first\n"
        "picture, back from 5 s on another channel. Medians; each join's figures on stderr.\n\n",
        joins);
    PrintRow({"shape", "player", "first", "moving", "behind", "behind range", "pict/s", "back"});
    for (const Shape& s : shapes) {
        if (!only.isEmpty() && s.kind != only) continue;
        if (s.start && !s.start()) {
            std::printf("%s: the sender does not start\n", qPrintable(s.label));
            if (s.stop) s.stop();
            continue;
        }
        for (size_t who = 0; who < subjects.size(); ++who) {
            std::vector<double> first, moving, behind, rate, back;
            Subject& subject = *subjects[who];
            for (int j = 0; j < joins; ++j) {
                const Channel channel = s.channel(j);
                // mpv's window may still show the channel from the join before.
                if (!subject.tellsPaints())
                    (void)QTest::qWaitFor([&] { return channel.look.frame(subject.picture()) < 0; }, 5000);
                // The clicks spread over a segment (HLS) or a group of pictures
                // (the rest, where the click back is too: else it lands where
                // the first picture of the other channel put it).
                const auto phase = [&] { AfterKeyframe(channel.encoder, 2.0 * (j + 0.5) / joins); };
                if (s.beforeClick)
                    s.beforeClick(j);
                else
                    phase();
                const Join r =
                    Measure(subject, channel, s.other(j), s.limit, s.beforeClick ? std::function<void()>() : phase);
                std::fprintf(stderr,
                             "%s %s, join %d: first %.3f s, moving %.3f s, behind %.2f s, %.1f pictures a second, "
                             "back %.3f s\n",
                             qPrintable(s.label), qPrintable(names[who]), j + 1, r.first, r.moving, r.behind, r.rate,
                             r.back);
                first.push_back(r.first);
                moving.push_back(r.moving);
                behind.push_back(r.behind);
                rate.push_back(r.rate);
                back.push_back(r.back);
                if (std::isnan(r.first)) {
                    // Not once in the time limit: the next join would take as long to say the same.
                    std::fprintf(stderr, "  no picture in %.0f s (%s); not joined again\n", s.limit,
                                 qPrintable(r.state.isEmpty() ? "no word" : r.state));
                    break;
                }
            }
            std::vector<double> seen = behind;
            std::erase_if(seen, [](double x) { return std::isnan(x); });
            const auto [low, high] = std::minmax_element(seen.begin(), seen.end());
            PrintRow({s.label, names[who], Cell(Median(first), 3, "never"), Cell(Median(moving), 3),
                      Cell(Median(behind), 2),
                      seen.empty() ? QStringLiteral("—") : Cell(*low, 2) + ".." + Cell(*high, 2), Cell(Median(rate), 1),
                      Cell(Median(back), 3)});
        }
        if (s.stop) s.stop();
    }
    if (watch > 0)
        for (const Hls& h : hls)
            if (h.name == watched) WatchLong(static_cast<Program&>(*subjects[0]), h.name, {Rgb(h.colour)}, watch);
    return 0;
}
