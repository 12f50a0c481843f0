// The live decoder path on streams shaped as real channels send them: the
// demo server's test channels (/live/<name>.ts, with --faults), each a plain
// known colour and a steady tone, sent at their own pace. The player is read
// from outside: what its view paints, when it has a new picture, its status,
// and what the sound server plays (recorded from a PulseAudio null sink of the
// test's own: run under tests/with_pulse.sh).
#include "democonnections.h"
#include "forwarder.h"
#include "machinestalls.h"
#include "soundrecording.h"
#include "testsupport.h"

#include "player/channelplayback.h"
#include "player/held/heldchannel.h"
#include "player/live/mediaclock.h"
#include "player/live/sound/audiooutput.h"
#include "player/live/sound/stallmemory.h"
#include "player/live/tsprogram.h"
#include "player/twindowsmediaplayer.h"
#include "player/videoview.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QUdpSocket>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <ctime>

#include <functional>
#include <map>
#include <memory>
#include <ranges>

namespace {

const QString kServer = QStringLiteral("http://" KELVORA_CONTENT_SERVER);

// The longest stretch in which some CPU ran nothing that the sound card's
// buffer is sure to cover: it holds a tenth of a second and more of what is in hand.
constexpr double kCardCovers = 0.1;

// A test channel; `query` as "?join=keyframe" to start at its last keyframe.
QString LiveAddress(const QString& name, const QString& query = {}) {
    return kServer + "/live/" + name + ".ts" + query;
}

// A figure of this process from /proc/self/status ("VmRSS" in kB, "Threads").
long ProcessFigure(const char* key) {
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(QByteArray(key) + ':'))
            return line.mid(qstrlen(key) + 1).trimmed().split(' ').first().toLong();
    return -1;
}
double RssMb() { return double(ProcessFigure("VmRSS")) / 1024.0; }
long Threads() { return ProcessFigure("Threads"); }

// Waits until `done` holds, looking every `everyMs` while events are handled.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs, int everyMs = 50) {
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        if (done()) return true;
        if (clock.elapsed() > timeoutMs) return false;
        QTest::qWait(everyMs);
    }
}

// Stands this whole program still for `seconds`, as a machine whose host
// runs others for a while does; the sound server and the recorder go on.
void StandStill(double seconds) {
    const pid_t self = getpid();
    const pid_t child = fork();
    if (child == 0) {
        kill(self, SIGSTOP);
        timespec pause{time_t(seconds), long((seconds - double(time_t(seconds))) * 1e9)};
        nanosleep(&pause, nullptr);
        kill(self, SIGCONT);
        _exit(0);
    }
    if (child > 0) waitpid(child, nullptr, 0);
}

// Waits until `seconds` of sound from its onset are recorded; `onset` is
// where the sound began (-1 while none).
bool HeardFor(const SoundRecording& heard, double seconds, int timeoutMs, int everyMs, double& onset) {
    onset = -1;
    return WaitUntil(
        [&] {
            const ToneAnalysis sound = heard.analysis();
            onset = sound.onset().value_or(-1);
            return onset >= 0 && sound.seconds() >= onset + seconds;
        },
        timeoutMs, everyMs);
}

bool Near(QRgb seen, QRgb want, int tolerance) {
    return qAbs(qRed(seen) - qRed(want)) <= tolerance && qAbs(qGreen(seen) - qGreen(want)) <= tolerance &&
           qAbs(qBlue(seen) - qBlue(want)) <= tolerance;
}

// A part of a picture, in fractions of its width and height.
QRect Part(const QImage& picture, const QRectF& part) {
    return QRect(int(part.left() * picture.width()), int(part.top() * picture.height()),
                 qMax(1, int(part.width() * picture.width())), qMax(1, int(part.height() * picture.height())));
}

// The share of a part of the picture, in blocks of 4x4 pixels, that is off
// the colour: blocks where most pixels are not near it. A broken block of the
// picture shows so even when scaled down; a picture's noise, only as pixels
// here and there.
double OffColour(const QImage& picture, const QRectF& part, QRgb colour, int tolerance = 40) {
    if (picture.isNull()) return 1;
    const QRect r = Part(picture, part) & picture.rect();
    if (r.isEmpty()) return 1;
    long blocks = 0, offBlocks = 0;
    for (int top = r.top(); top <= r.bottom(); top += 4)
        for (int left = r.left(); left <= r.right(); left += 4) {
            const QRect block = QRect(left, top, 4, 4) & r;
            int off = 0;
            for (int y = block.top(); y <= block.bottom(); ++y) {
                const auto* line = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
                for (int x = block.left(); x <= block.right(); ++x) off += !Near(line[x], colour, tolerance);
            }
            ++blocks;
            offBlocks += 2 * off > block.width() * block.height();
        }
    return double(offBlocks) / double(blocks);
}

bool Shows(const QImage& picture, const QRectF& part, QRgb colour) { return OffColour(picture, part, colour) == 0; }

// Combing: where rows two apart agree (one field) and the row between them
// (the other field) stands off from both the same way, the two fields were
// woven together from different moments. The share of such pixels in a part.
double Combing(const QImage& picture, const QRectF& part) {
    if (picture.isNull()) return 0;
    const QImage grey = picture.convertToFormat(QImage::Format_Grayscale8);
    const QRect r = Part(grey, part) & grey.rect().adjusted(0, 1, 0, -1);
    long combed = 0, all = 0;
    for (int y = r.top(); y <= r.bottom(); ++y) {
        const uchar* above = grey.constScanLine(y - 1);
        const uchar* row = grey.constScanLine(y);
        const uchar* below = grey.constScanLine(y + 1);
        for (int x = r.left(); x <= r.right(); ++x, ++all) {
            const int a = above[x], b = row[x], c = below[x];
            if (qAbs(a - c) < 24 && (b - a) * (b - c) > 40 * 40) ++combed;
        }
    }
    return all ? double(combed) / double(all) : 0;
}

// How a test channel looks: its colour, the part of the picture that is
// plain colour, and where that part is when the channel changes.
struct Look {
    QRgb colour;
    QRectF plain;
};

// The channels' colours (as encoded, limited range: a player shows them within a few steps).
constexpr QRgb kBlue = 0x2050C0, kYellow = 0xD0C020, kRed = 0xC02020, kGreen = 0x20A040, kOrange = 0xE08020,
               kMagenta = 0xC030C0, kCyan = 0x20B0C0, kGrey = 0x808080;
// Below the frame-number strip of the top left: all plain colour.
const QRectF kBelowStrip(0.05, 0.2, 0.9, 0.75);

// One test channel's bytes, fetched from the demo server as they come, served
// again on loopback under a name that says another kind of file (".mpg"): the
// player hands such an address to libVLC, which finds the same MPEG-TS in it.
class Relay : public QObject {
public:
    explicit Relay(const QString& channel) : channel_(channel) {
        server_.listen(QHostAddress::LocalHost);
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* client = server_.nextPendingConnection()) serve(client);
        });
    }
    QString address() const { return QString("http://127.0.0.1:%1/%2.mpg").arg(server_.serverPort()).arg(channel_); }

private:
    void serve(QTcpSocket* client) {
        connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
        auto* source = new QTcpSocket(client);
        auto headersDone = std::make_shared<bool>(false);
        auto pending = std::make_shared<QByteArray>();
        connect(source, &QTcpSocket::connected, source, [source, this] {
            source->write("GET /live/" + channel_.toLatin1() +
                          ".ts HTTP/1.0\r\nHost: " KELVORA_CONTENT_SERVER "\r\n\r\n");
        });
        connect(source, &QTcpSocket::readyRead, client, [source, client, headersDone, pending] {
            if (*headersDone) {
                client->write(source->readAll());
                return;
            }
            pending->append(source->readAll());
            const qsizetype end = pending->indexOf("\r\n\r\n");
            if (end < 0) return;
            *headersDone = true;
            client->write("HTTP/1.0 200 OK\r\nContent-Type: video/mpeg\r\n\r\n");
            client->write(pending->mid(end + 4));
        });
        connect(source, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
        const QStringList hostPort = QStringLiteral(KELVORA_CONTENT_SERVER).split(':');
        source->connectToHost(hostPort.value(0), quint16(hostPort.value(1).toUInt()));
    }

    QString channel_;
    QTcpServer server_;
};

// Ends a test's own server process, if it runs.
void End(QProcess& process) {
    if (process.state() == QProcess::NotRunning) return;
    process.kill();
    process.waitForFinished(5000);
}

// A live MPEG-TS sent over UDP to a port on this machine by ffmpeg, as a
// head-end sends it: a blue picture and a tone, at its own pace; bare, or in
// RTP packets as IPTV multicasts send it.
class UdpSender {
public:
    explicit UdpSender(bool rtp = false) : rtp_(rtp) {
        QUdpSocket probe;  // a port free now
        probe.bind(QHostAddress::LocalHost, 0);
        port_ = probe.localPort();
    }
    ~UdpSender() { stop(); }
    quint16 port() const { return port_; }
    bool start() {
        ffmpeg_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        ffmpeg_.start("ffmpeg", {"-hide_banner",
                                 "-loglevel",
                                 "error",
                                 "-re",
                                 "-f",
                                 "lavfi",
                                 "-i",
                                 "color=c=0x2050C0:s=640x360:r=25",
                                 "-f",
                                 "lavfi",
                                 "-i",
                                 "sine=frequency=1000:sample_rate=48000",
                                 "-c:v",
                                 "libx264",
                                 "-preset",
                                 "ultrafast",
                                 "-tune",
                                 "zerolatency",
                                 "-g",
                                 "25",
                                 "-pix_fmt",
                                 "yuv420p",
                                 "-c:a",
                                 "aac",
                                 "-b:a",
                                 "128k",
                                 "-f",
                                 rtp_ ? "rtp_mpegts" : "mpegts",
                                 rtp_ ? QString("rtp://127.0.0.1:%1?pkt_size=1328").arg(port_)
                                      : QString("udp://127.0.0.1:%1?pkt_size=1316").arg(port_)});
        return ffmpeg_.waitForStarted(5000);
    }
    void stop() { End(ffmpeg_); }

private:
    const bool rtp_;
    quint16 port_ = 0;
    QProcess ffmpeg_;
};

// VLC's stream output serving a clip that ffmpeg makes first (of `picture`,
// an ffmpeg source, and a 1000 Hz tone; `encode`: its options after the
// inputs, the clip's file name last), looped and sent at its own pace; `sout`
// has %1 for the port. VLC will not run as root: it runs as nobody then.
class VlcServer {
public:
    VlcServer(const QStringList& encode, const QString& sout,
              const QString& picture = QStringLiteral("color=c=0x2050C0:s=640x360:r=25"))
        : sout_(sout) {
        QTcpServer probe;  // a port free now
        probe.listen(QHostAddress::LocalHost);
        port_ = probe.serverPort();
        QFile::setPermissions(dir_.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther |
                                               QFile::ExeOther | QFile::ReadGroup | QFile::ExeGroup);
        clip_ = dir_.filePath(encode.last());
        QProcess ffmpeg;
        ffmpeg.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        ffmpeg.start("ffmpeg", QStringList{"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", picture, "-f",
                                           "lavfi", "-i", "sine=frequency=1000:sample_rate=44100", "-t", "20"} +
                                   encode.mid(0, encode.size() - 1) + QStringList{clip_});
        made_ = ffmpeg.waitForFinished(60000) && ffmpeg.exitCode() == 0;
        QFile::setPermissions(clip_, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther | QFile::ReadGroup);
    }
    ~VlcServer() { stop(); }
    quint16 port() const { return port_; }
    // Started, and answering.
    bool start() {
        if (!made_) return false;
        const QStringList vlc = {"cvlc", "--quiet", "-I", "dummy", "--loop", clip_, "--sout", sout_.arg(port_)};
        vlc_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        vlc_.setStandardOutputFile(QProcess::nullDevice());
        if (geteuid() == 0)
            vlc_.start(
                "setpriv",
                QStringList{"--reuid=nobody", "--regid=nogroup", "--clear-groups", "env", "HOME=" + dir_.path()} + vlc);
        else
            vlc_.start(vlc.first(), vlc.mid(1));
        if (!vlc_.waitForStarted(5000)) return false;
        return WaitUntil(
            [&] {
                QTcpSocket probe;
                probe.connectToHost(QHostAddress::LocalHost, port_);
                return probe.waitForConnected(200);
            },
            15000, 100);
    }
    void stop() { End(vlc_); }

private:
    QTemporaryDir dir_;
    const QString sout_;
    QString clip_;
    quint16 port_ = 0;
    bool made_ = false;
    QProcess vlc_;
};

// VLC as an MMS server (MMS over HTTP), as the radio and TV stations of its
// time ran Windows Media Services: a blue picture in WMV with a 1000 Hz tone
// in WMA, in ASF.
class MmsServer : public VlcServer {
public:
    MmsServer()
        : VlcServer({"-c:v", "wmv2", "-b:v", "600k", "-g", "25", "-c:a", "wmav2", "-b:a", "128k", "-ac", "2", "-f",
                     "asf", "clip.asf"},
                    "#std{access=mmsh,mux=asfh,dst=127.0.0.1:%1}") {}
};

// VLC's HTTP output of a thin live MPEG-TS (0.24 Mbit/s all told, as small
// stations stream: H.264 at 200 kbit/s with a keyframe every 2 s, AAC at 32),
// its keyframes large beside the other pictures (9 KB): each takes about
// a third of a second to come.
class ThinStreamServer : public VlcServer {
public:
    ThinStreamServer()
        : VlcServer({"-c:v",     "libx264", "-preset",      "veryfast",  "-b:v", "200k",   "-maxrate", "400k",
                     "-bufsize", "1000k",   "-x264-params", "ipratio=8", "-g",   "50",     "-pix_fmt", "yuv420p",
                     "-c:a",     "aac",     "-b:a",         "32k",       "-f",   "mpegts", "thin.ts"},
                    "#std{access=http,mux=ts,dst=127.0.0.1:%1/thin.ts}", "testsrc2=s=640x360:r=25") {}
};

// Watches an HTTP response's MPEG-TS go by: when the first H.264 keyframe
// had fully arrived (its last packet), which no player can show sooner.
class KeyframeWatch {
public:
    void feed(const QByteArray& bytes, double at) {
        pending_ += bytes;
        if (!headerDone_) {
            const qsizetype end = pending_.indexOf("\r\n\r\n");
            if (end < 0) return;
            pending_.remove(0, end + 4);
            headerDone_ = true;
        }
        qsizetype pos = 0;
        for (; pos + 188 <= pending_.size() && arrived_ == 0; pos += 188) packet(pending_.constData() + pos, at);
        pending_.remove(0, pos);
    }
    double arrived() const { return arrived_; }

private:
    void packet(const char* data, double at) {
        const auto* p = reinterpret_cast<const uchar*>(data);
        if (p[0] != 0x47) return;
        const int pid = (p[1] & 0x1F) << 8 | p[2];
        const bool start = p[1] & 0x40;
        int payload = 4;
        if (p[3] & 0x20) payload += 1 + p[4];
        if (!(p[3] & 0x10) || payload >= 188) return;
        const uchar* body = p + payload;
        const int size = 188 - payload;
        if (pid == 0 && start && size > 13) {  // the PAT: the first programme's table
            pmt_ = (body[1 + 10] & 0x1F) << 8 | body[1 + 11];
        } else if (pid == pmt_ && start && size > 13) {  // the PMT: the H.264 stream
            const uchar* t = body + 1;
            const int length = qMin((t[1] & 0x0F) << 8 | t[2], size - 4);
            const int infoLength = (t[10] & 0x0F) << 8 | t[11];
            for (int i = 12 + infoLength; i + 5 <= length - 1; i += 5 + ((t[i + 3] & 0x0F) << 8 | t[i + 4]))
                if (t[i] == 0x1B) video_ = (t[i + 1] & 0x1F) << 8 | t[i + 2];
        } else if (pid == video_) {
            if (start) {
                if (IsKeyframe(picture_)) arrived_ = lastAt_;
                picture_.clear();
            }
            picture_.append(reinterpret_cast<const char*>(body), size);
            lastAt_ = at;
        }
    }
    // An IDR slice's start code anywhere in a picture's PES.
    static bool IsKeyframe(const QByteArray& pes) {
        for (qsizetype i = pes.indexOf(QByteArray("\0\0\1", 3)); i >= 0 && i + 3 < pes.size();
             i = pes.indexOf(QByteArray("\0\0\1", 3), i + 3))
            if ((pes[i + 3] & 0x1F) == 5) return true;
        return false;
    }

    QByteArray pending_, picture_;
    bool headerDone_ = false;
    int pmt_ = -1, video_ = -1;
    double lastAt_ = 0, arrived_ = 0;
};

}  // namespace

class LivePathTest : public QObject {
    Q_OBJECT

    std::unique_ptr<TWindowsMediaPlayer> player_;
    QElapsedTimer clock_;
    std::vector<double> frames_;     // when each new picture was told (seconds on clock_)
    std::function<void()> onFrame_;  // what a test does at each new picture
    ChannelPlayback* Engine() { return player_->findChild<ChannelPlayback*>(); }
    VideoView* View() { return player_->findChild<VideoView*>(); }
    QString Status() { return Engine()->statusText(); }
    bool IsPlaying() { return Status().startsWith("Playing"); }
    double Now() const { return double(clock_.nsecsElapsed()) / 1e9; }

    // What the view paints now, the picture's part of it; null when it paints none.
    QImage Picture() {
        const QImage shot = View()->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QRect drawn = View()->pictureRect();  // of the paint just done
        return drawn.isEmpty() ? QImage() : shot.copy(drawn);
    }

    void Play(const QString& name, const QString& query = {}) { player_->setURL(LiveAddress(name, query)); }

    // Plays and waits until the view paints the channel's colour where it is plain.
    bool PlayUntilShown(const QString& name, const Look& look, int timeoutMs) {
        Play(name);
        return WaitUntil([&] { return Shows(Picture(), look.plain, look.colour); }, timeoutMs, 40);
    }

private slots:
    void init() {
        App()->errorBoxHook = nullptr;
        StallMemory::Forget();  // a stall in one test is no reason for a larger margin in the next
        player_ = std::make_unique<TWindowsMediaPlayer>();
        player_->resize(1104, 700);  // room for a 576-line picture at its own size
        player_->show();
        QVERIFY(WaitForExposed(player_.get()));
        frames_.clear();
        onFrame_ = nullptr;
        clock_.start();
        connect(Engine(), &ChannelPlayback::frameReady, this, [this] {
            frames_.push_back(Now());
            if (onFrame_) onFrame_();
        });
    }
    void cleanup() {
        onFrame_ = nullptr;
        player_.reset();
    }

    // ---- sound ----------------------------------------------------------------------

    // Once the tone starts, it is heard without a break: sound that arrives with
    // less lead over the stream's clock than the pictures is played, not dropped.
    void allOfTheSoundIsHeard_data() {
        QTest::addColumn<QString>("channel");
        QTest::addColumn<double>("window");
        QTest::newRow("sound with less lead than the pictures") << "ordinary" << 10.0;
        QTest::newRow("sound 0.5 s later in the stream") << "audio-late" << 10.0;
        QTest::newRow("AC-3") << "ac3" << 10.0;
        QTest::newRow("E-AC-3") << "eac3" << 10.0;
        QTest::newRow("MPEG-1 Layer II") << "mp2" << 10.0;
        QTest::newRow("AAC 7.1, mixed down") << "surround71" << 10.0;
        QTest::newRow("AAC in LOAS/LATM, as DVB sends it") << "aac-latm" << 10.0;
        // A late packet is ridden out: neither cut nor heard as a jump in pitch.
        QTest::newRow("nothing sent for 0.1 s every 3 s") << "hiccup" << 10.0;
        // Long enough for the drift to pass the margin many times over: the
        // clock's speed takes it in, neither starved nor piling up.
        QTest::newRow("sent 0.3 % slower than its own clock") << "drift-slow" << 60.0;
        QTest::newRow("sent 0.3 % faster than its own clock") << "drift-fast" << 60.0;
        // A damaged time stamp is one picture's trouble, not the clock's.
        QTest::newRow("a picture's time stamp damaged every 3 s") << "bad-stamp" << 10.0;
        // Joined some way into the newest segment: the sound from the join point on.
        QTest::newRow("HLS, 2-s segments, dated") << "/hls/2s/index.m3u8" << 10.0;
    }
    // A radio service alone, sound and no pictures, is heard from its first
    // sound on, on this player: it is not handed on to libVLC for want of
    // pictures (which would open a second connection, after a silence).
    void aRadioServiceIsHeardAtOnce() {
        Forwarder server;
        SoundRecording heard;
        QVERIFY2(heard.error().isEmpty(), qPrintable(heard.error()));
        player_->setURL(server.address("/live/radio-only.ts"));
        double onset = -1;
        constexpr double kLonger = 10;  // than the wait before a stream that shows nothing is handed on
        const bool recorded = HeardFor(heard, kLonger, 40000, 200, onset);
        QVERIFY2(recorded, qPrintable(QString("%1 s of the tone not heard (%2 s recorded; status: %3)")
                                          .arg(kLonger)
                                          .arg(heard.seconds(), 0, 'f', 1)
                                          .arg(Status())));
        const ToneFigures f = heard.analysis().figures(onset, onset + kLonger);
        QVERIFY2(f.heardFraction > 0.98, qPrintable(QString("heard %1 of the time").arg(f.heardFraction)));
        QCOMPARE(server.connections(), 1);
        QVERIFY2(IsPlaying(), qPrintable(Status()));
    }

    // Every cut counts but one where the machine itself stood still for longer
    // than the card can cover; such a moment is named in the figures.
    void allOfTheSoundIsHeard() {
        QFETCH(QString, channel);
        QFETCH(double, window);
        const double kWindow = window;
        MachineStalls stalls(0.03);
        const bool playlist = channel.startsWith('/');
        if (playlist) {
            // Its packager started on a first play, so the one heard joins a playlist of segments.
            player_->setURL(kServer + channel);
            QVERIFY2(WaitUntil([&] { return IsPlaying(); }, 30000), qPrintable(Status()));
            player_->close();
            QVERIFY(WaitUntil([&] { return !IsPlaying(); }, 5000));
        }
        SoundRecording heard;
        QVERIFY2(heard.error().isEmpty(), qPrintable(heard.error()));
        if (playlist)
            player_->setURL(kServer + channel);
        else
            Play(channel);
        double onset = -1;
        const bool recorded = HeardFor(heard, kWindow + 0.1, int((kWindow + 25) * 1000), 500, onset);
        QVERIFY2(recorded, qPrintable(QString("%1 s of a tone from %2 s not recorded in time (%3 s recorded; "
                                              "status: %4; recorder: %5)")
                                          .arg(kWindow)
                                          .arg(onset)
                                          .arg(heard.seconds(), 0, 'f', 1)
                                          .arg(Status(), heard.error())));
        const ToneFigures f = heard.analysis().figures(onset, onset + kWindow);
        // The recording's start on the probes' clock: what is recorded is
        // what was played up to a moment ago.
        const double recordedFrom = SteadySeconds() - heard.seconds();
        QStringList cutsAt, stood;
        int cuts = 0;
        const std::vector<MachineStalls::Stall> stretches = stalls.stretches();
        for (double at : f.cutsAt) {
            const double when = recordedFrom + onset + at;
            QString cut = QString::number(at, 'f', 2);
            // A stall is heard at its end, when the sound server finds too
            // little in hand, or a little later, once the clock steps back.
            const auto still = std::ranges::find_if(stretches, [&](const MachineStalls::Stall& s) {
                return s.to - s.from >= kCardCovers && when >= s.from - 0.2 && when <= s.to + 0.6;
            });
            if (still != stretches.end())
                cut += QString(" (the machine stood still %1 s)").arg(still->to - still->from, 0, 'f', 2);
            else
                ++cuts;
            cutsAt << cut;
        }
        for (const MachineStalls::Stall& s : stalls.stalls())
            if (s.to >= recordedFrom + onset && s.from <= recordedFrom + onset + kWindow)
                stood << QString("%1 s on CPU %2 at %3 s")
                             .arg(s.to - s.from, 0, 'f', 2)
                             .arg(s.cpu)
                             .arg(s.from - recordedFrom - onset, 0, 'f', 2);
        QString figures = QString("heard %1 % of %2 s, %3 cuts, %4 Hz, %5 dBFS")
                              .arg(100 * f.heardFraction, 0, 'f', 1)
                              .arg(f.seconds, 0, 'f', 1)
                              .arg(cuts)
                              .arg(f.frequencyHz, 0, 'f', 1)
                              .arg(f.levelDbfs, 0, 'f', 1);
        if (!cutsAt.isEmpty()) figures += "; cut at " + cutsAt.join(", ");
        if (!stalls.watching()) figures += "; the machine's stalls not watched (no real-time scheduling)";
        if (!stood.isEmpty()) figures += "; the machine stood still " + stood.join(", ");
        qInfo().noquote() << channel << figures;
        QVERIFY2(f.heardFraction >= 0.98 && cuts == 0, qPrintable(figures));
        QVERIFY2(qAbs(f.frequencyHz - 1000) < 10, qPrintable(figures));
    }

    // The machine standing still longer than the card covers is heard once:
    // the margin behind the stream grows to cover such a stall, so that the
    // stalls after it are not heard again.
    void aStallOfTheMachineIsHeardOnlyOnce() {
        constexpr double kStill = 0.3;
        constexpr double kApart = 4;
        constexpr int kStalls = 3;
        SoundRecording heard;
        QVERIFY2(heard.error().isEmpty(), qPrintable(heard.error()));
        Play("ordinary");
        double onset = -1;
        QVERIFY2(HeardFor(heard, 2, 35000, 200, onset), qPrintable(Status()));
        // Where the recording stands on the steady clock, give or take the recorder's lag.
        const double recordedFrom = SteadySeconds() - heard.seconds();
        std::vector<double> stillAt;
        for (int i = 0; i < kStalls; ++i) {
            if (i > 0) QVERIFY(HeardFor(heard, stillAt.back() - recordedFrom - onset + kApart, 20000, 100, onset));
            stillAt.push_back(SteadySeconds());
            StandStill(kStill);
        }
        QVERIFY(HeardFor(heard, stillAt.back() - recordedFrom - onset + 2, 20000, 100, onset));
        const ToneAnalysis sound = heard.analysis();
        QStringList figures;
        int heardStalls = 0, heardAfterOne = 0;
        for (size_t i = 0; i < stillAt.size(); ++i) {
            const double from = stillAt[i] - recordedFrom - 0.3, to = stillAt[i] - recordedFrom + kStill + 1.2;
            const ToneFigures f = sound.figures(from, to);
            figures << QString("stall %1: %2 cuts, heard %3 %")
                           .arg(i + 1)
                           .arg(f.cuts)
                           .arg(100 * f.heardFraction, 0, 'f', 1);
            const bool cut = f.cuts > 0 || f.heardFraction < 0.98;
            if (cut && heardStalls > 0) ++heardAfterOne;
            if (cut) ++heardStalls;
        }
        qInfo().noquote() << figures.join("; ");
        QVERIFY2(heardAfterOne == 0, qPrintable(figures.join("; ")));
        QVERIFY2(IsPlaying(), qPrintable(Status()));
    }

    // A stream that leaves its sound out for a while: the pictures go on
    // meanwhile, and the sound comes back in step, the silence as long as the
    // sound left out.
    void picturesGoOnWhileTheSoundIsMissing() {
        constexpr double kLeftOut = 2.5;  // the channel's gap, 5.5 s after the connection
        SoundRecording heard;
        QVERIFY2(heard.error().isEmpty(), qPrintable(heard.error()));
        Play("sound-gap");
        double onset = -1;
        QVERIFY2(HeardFor(heard, 10.5, 40000, 200, onset), qPrintable(Status()));
        const ToneFigures f = heard.analysis().figures(onset, onset + 10.5);
        const double silent = (1 - f.heardFraction) * f.seconds;
        double stood = 0;
        for (size_t i = 5; i < frames_.size(); ++i) stood = std::max(stood, frames_[i] - frames_[i - 1]);
        const QString figures = QString("silent %1 s of %2 s left out, %3 cuts; the picture stood at most %4 s")
                                    .arg(silent, 0, 'f', 2)
                                    .arg(kLeftOut)
                                    .arg(f.cuts)
                                    .arg(stood, 0, 'f', 2);
        qInfo().noquote() << figures;
        // No longer than the sound left out: the sound is not late when it comes back.
        QVERIFY2(silent < kLeftOut + 0.3, qPrintable(figures));
        QVERIFY2(f.cuts <= 1, qPrintable(figures));  // the one where the sound comes back
        QVERIFY2(stood < 0.5, qPrintable(figures));
        QVERIFY2(IsPlaying(), qPrintable(Status()));
    }

    // Light damage, bits flipped at random as a weak signal does: a damaged
    // sound frame costs that frame, and a damaged picture is concealed or
    // waits for the next whole one, never smeared on for seconds.
    void lightDamageCostsLittle_data() {
        QTest::addColumn<QString>("channel");
        QTest::addColumn<double>("heardAtLeast");
        QTest::addColumn<double>("smearedAtMost");  // share of the pictures sampled
        QTest::newRow("one byte in 10 000") << "damaged-1e-4" << 0.9 << 0.1;
        // The sound heard varies from 50 to 85 % from run to run here, as with libVLC.
        QTest::newRow("one byte in 1 000") << "damaged-1e-3" << 0.45 << 0.25;
    }
    void lightDamageCostsLittle() {
        QFETCH(QString, channel);
        QFETCH(double, heardAtLeast);
        QFETCH(double, smearedAtMost);
        constexpr double kWindow = 12;
        // Seconds. A keyframe comes every second, and two in five are
        // damaged here: a smear that lasted until the next whole one would
        // stand for a second or two.
        constexpr double kLongestSmear = 0.5;
        SoundRecording heard;
        QVERIFY2(heard.error().isEmpty(), qPrintable(heard.error()));
        Play(channel);
        int sampled = 0, smeared = 0;
        QString trail;  // what was sampled, in order: '.' readable, 'X' smeared
        QElapsedTimer clock;
        clock.start();
        double smearSince = -1, longestSmear = 0;
        double onset = -1;
        const bool recorded = WaitUntil(
            [&] {
                const ToneAnalysis sound = heard.analysis();
                onset = sound.onset().value_or(-1);
                if (onset >= 0) {
                    ++sampled;
                    // Most of the plain part off its colour: no picture a viewer could read.
                    const bool bad = OffColour(Picture(), kBelowStrip, kBlue) > 0.5;
                    const double now = clock.elapsed() / 1000.0;
                    if (smearSince >= 0) longestSmear = std::max(longestSmear, now - smearSince);
                    if (bad) ++smeared;
                    if (!bad)
                        smearSince = -1;
                    else if (smearSince < 0)
                        smearSince = now;
                    trail += bad ? 'X' : '.';
                }
                return onset >= 0 && sound.seconds() >= onset + kWindow;
            },
            60000, 200);
        QVERIFY2(recorded, qPrintable(Status()));
        const ToneFigures f = heard.analysis().figures(onset, onset + kWindow);
        const double smear = sampled ? double(smeared) / sampled : 1;
        const QString figures =
            QString(
                "%1: heard %2 % of %3 s, %4 cuts; %5 of %6 pictures sampled smeared (%7), at most %8 s in a "
                "row; status: %9")
                .arg(channel)
                .arg(100 * f.heardFraction, 0, 'f', 1)
                .arg(kWindow)
                .arg(f.cuts)
                .arg(smeared)
                .arg(sampled)
                .arg(trail)
                .arg(longestSmear, 0, 'f', 1)
                .arg(Status());
        qInfo().noquote() << figures;
        QVERIFY2(f.heardFraction >= heardAtLeast, qPrintable(figures));
        QVERIFY2(smear <= smearedAtMost, qPrintable(figures));
        QVERIFY2(longestSmear <= kLongestSmear, qPrintable(figures));
        QVERIFY2(IsPlaying(), qPrintable(figures));
    }

    // A change of the clock's speed is heard as a glide, however much sound
    // the card took in one go before it (a playlist's segment brings seconds
    // of it at once): not as a step in pitch when that backlog runs out.
    void aChangeOfSpeedIsHeardAsAGlide() {
        SoundRecording heard;
        QVERIFY2(heard.error().isEmpty(), qPrintable(heard.error()));
        auto clock = std::make_shared<MediaClock>(SteadySeconds);
        AudioOutput out(clock, {});
        constexpr double kFirst = 10, kSeconds = 3.5;  // the tone in hand: less than the most kept
        constexpr long kChunk = AudioOutput::kRate / 50;
        std::vector<int16_t> chunk(size_t(kChunk) * AudioOutput::kChannels);
        for (long at = 0; at < long(kSeconds * AudioOutput::kRate); at += kChunk) {
            for (long i = 0; i < kChunk; ++i) {
                const auto v =
                    int16_t(std::lround(8000 * std::sin(2 * M_PI * 1000 * double(at + i) / AudioOutput::kRate)));
                chunk[size_t(2 * i)] = chunk[size_t(2 * i + 1)] = v;
            }
            out.push(kFirst + double(at) / AudioOutput::kRate, chunk.data(), kChunk);
        }
        clock->start(kFirst);
        double onset = -1;
        // Heard for a moment: the card holds all it takes of what is in hand.
        QVERIFY2(HeardFor(heard, 0.3, 10000, 20, onset), "the tone is not heard");
        clock->setSpeed(SpeedControl::kSlowest);
        QVERIFY2(HeardFor(heard, 3, 15000, 100, onset), "the tone is not heard on");
        const ToneFigures f = heard.analysis().figures(onset, onset + 3);
        QStringList cutsAt;
        for (double at : f.cutsAt) cutsAt << QString::number(at, 'f', 2);
        const QString figures = QString("heard %1 %, %2 cuts (at %3), %4 Hz")
                                    .arg(100 * f.heardFraction, 0, 'f', 1)
                                    .arg(f.cuts)
                                    .arg(cutsAt.join(", "))
                                    .arg(f.frequencyHz, 0, 'f', 1);
        qInfo().noquote() << figures;
        QVERIFY2(f.cuts == 0 && f.heardFraction > 0.99, qPrintable(figures));
    }

    // One volume on one scale whichever way a stream plays: the same stream at
    // the same volume setting is as loud on the live path as on libVLC.
    void theLivePathIsAsLoudAsLibVlc() {
        auto level = [&](const QString& address, double& dbfs) {
            SoundRecording heard;
            QVERIFY2(heard.error().isEmpty(), qPrintable(heard.error()));
            player_->setURL(address);
            double onset = -1;
            const bool recorded = HeardFor(heard, 3, 20000, 500, onset);
            QVERIFY2(recorded, qPrintable(QString("no tone heard from %1; status: %2").arg(address, Status())));
            dbfs = heard.analysis().figures(onset + 1, onset + 3).levelDbfs;
            player_->close();
        };
        Relay relay("ordinary");
        double live = 0, libVlc = 0;
        level(LiveAddress("ordinary"), live);
        if (QTest::currentTestFailed()) return;
        level(relay.address(), libVlc);
        if (QTest::currentTestFailed()) return;
        const QString figures = QString("at volume %1: live path %2 dBFS, libVLC %3 dBFS")
                                    .arg(player_->settings()->volume())
                                    .arg(live, 0, 'f', 1)
                                    .arg(libVlc, 0, 'f', 1);
        qInfo().noquote() << figures;
        QVERIFY2(qAbs(live - libVlc) <= 1, qPrintable(figures));
    }

    // ---- whole pictures -------------------------------------------------------------

    // Every picture painted is whole: the plain part of the picture keeps its
    // colour on every one sampled, with no block of another colour (a picture
    // decoded from part of its data, or from a broken one).
    void everyPictureIsWhole_data() {
        QTest::addColumn<QString>("channel");
        QTest::addColumn<QRgb>("colour");
        QTest::addColumn<QRectF>("plain");
        QTest::addColumn<QString>("join");
        QTest::addColumn<int>("pictures");  // to sample, about ten a second
        // Joined at a keyframe: the first picture is one of over 200 KiB.
        const QRectF band(0.03, 0.7, 0.94, 0.27);
        QTest::newRow("1080p at 8 Mbit/s, keyframes over 200 KiB")
            << "hd-8m" << kBlue << band << "?join=keyframe" << 100;
        QTest::newRow("1080p at 80 Mbit/s") << "hd-80m" << kBlue << band << "?join=keyframe" << 100;
        QTest::newRow("stuffing in the middle of each picture's PES")
            << "midpes-stuffing" << kOrange << kBelowStrip << "" << 50;
    }
    void everyPictureIsWhole() {
        QFETCH(QString, channel);
        QFETCH(QRgb, colour);
        QFETCH(QRectF, plain);
        QFETCH(QString, join);
        QFETCH(int, pictures);
        int checked = 0, broken = 0;
        double worst = 0, lastCheck = -1;
        // From the very first picture on, the one a viewer joins at included:
        // every one for the first second, then about ten a second.
        onFrame_ = [&] {
            if (checked > 25 && Now() - lastCheck < 0.08) return;
            lastCheck = Now();
            const double off = OffColour(Picture(), plain, colour);
            ++checked;
            if (off > 0) ++broken;
            worst = qMax(worst, off);
        };
        Play(channel, join);
        const bool done = WaitUntil([&] { return broken > 0 || checked >= pictures; }, 10000 + pictures * 150);
        onFrame_ = nullptr;
        const QString figures = QString(
                                    "%1 of %2 pictures sampled broken (at worst %3 % of the plain part off "
                                    "its colour); status: %4")
                                    .arg(broken)
                                    .arg(checked)
                                    .arg(100 * worst, 0, 'f', 1)
                                    .arg(Status());
        qInfo().noquote() << channel << figures;
        QVERIFY2(done && broken == 0, qPrintable(figures));
    }

    // A keyframe that comes with the very first bytes, and nothing after it for
    // a long while, is shown: the one picture there is, and on our path (a
    // stream with no picture 8 s after its first byte goes to libVLC).
    void aKeyframeAloneIsShown_data() {
        QTest::addColumn<QString>("channel");
        QTest::newRow("its PES of a stated length") << "key-then-wait";
        QTest::newRow("its PES unbounded") << "key-then-wait-unbounded";
    }
    void aKeyframeAloneIsShown() {
        QFETCH(QString, channel);
        const bool shown = PlayUntilShown(channel, {kGreen, kBelowStrip}, 7000);
        QVERIFY2(
            shown,
            qPrintable(
                QString("no green picture in 7 s (%1 pictures came); status: %2").arg(frames_.size()).arg(Status())));
    }

    // Pixels ten times as wide as high: the picture is shown, whole and as
    // wide as the view, keeping its shape (about 320:1).
    void aVeryWidePictureIsScaledToFit() {
        Play("wide-pixels");
        QImage picture;
        const bool shown = WaitUntil(
            [&] {
                picture = Picture();
                return !picture.isNull() && Shows(picture, QRectF(0.05, 0.5, 0.9, 0), kMagenta);
            },
            8000);
        const QRect drawn = View()->pictureRect();
        QVERIFY2(shown, qPrintable(QString("no magenta picture in 8 s (drawn %1x%2); status: %3")
                                       .arg(drawn.width())
                                       .arg(drawn.height())
                                       .arg(Status())));
        QVERIFY(View()->rect().contains(drawn));
        QVERIFY2(
            drawn.width() >= View()->width() * 9 / 10 && drawn.width() > 100 * drawn.height(),
            qPrintable(
                QString("drawn %1x%2 in a view %3 wide").arg(drawn.width()).arg(drawn.height()).arg(View()->width())));
        QVERIFY2(IsPlaying(), qPrintable(Status()));
    }

    // An 8192x8192 picture is refused with a status that says so, before
    // anything allocates for it; and refused is final: the address is not
    // asked for again until the user does.
    void aHugePictureIsRefusedAndSaysSo() {
        const double before = RssMb();
        double most = before;
        const QRegularExpression tooLarge("too (large|big)|larger than", QRegularExpression::CaseInsensitiveOption);
        QString told, playing;
        int after = 0;  // looks since the status first said so
        QStringList reconnects;
        QMetaObject::Connection watch = connect(Engine(), &ChannelPlayback::stateChanged, this,
                                                [&](ChannelPlayback::State state, const QString& text) {
                                                    if (state == ChannelPlayback::State::Reconnecting)
                                                        reconnects << text;
                                                });
        Play("huge-picture");
        // Until the status has said so, and for 2 s more, memory watched meanwhile.
        const bool done = WaitUntil(
            [&] {
                most = qMax(most, RssMb());
                const QString status = Status();
                if (told.isEmpty() && status.contains(tooLarge)) told = status;
                if (status.startsWith("Playing")) playing = status;
                return !told.isEmpty() && ++after > 20;
            },
            12000, 100);
        const QString figures = QString("status: %1; RSS %2 MB before, at most %3 MB")
                                    .arg(told.isEmpty() ? Status() : told)
                                    .arg(before, 0, 'f', 0)
                                    .arg(most, 0, 'f', 0);
        qInfo().noquote() << figures;
        disconnect(watch);
        QVERIFY2(done && playing.isEmpty(), qPrintable(figures));
        QVERIFY2(most - before < 600, qPrintable(figures));
        QVERIFY2(reconnects.isEmpty(), qPrintable(reconnects.join("; ")));
        QVERIFY2(Status().contains(tooLarge), qPrintable(Status()));
    }

    // Interlaced pictures are deinterlaced: in the moving stripes, rows next to
    // each other agree wherever the rows around them do.
    void interlacedPicturesShowNoCombing() {
        const QRectF stripes(0.02, 0.03, 0.96, 0.44), still(0.05, 0.55, 0.9, 0.4);
        const bool shown = PlayUntilShown("interlaced", {kGrey, still}, 10000);
        QVERIFY2(shown, qPrintable(QString("no picture in 10 s; status: %1").arg(Status())));
        int checked = 0;
        double worst = 0, lastCheck = 0;
        onFrame_ = [&] {
            if (Now() - lastCheck < 0.08) return;
            lastCheck = Now();
            worst = qMax(worst, Combing(Picture(), stripes));
            ++checked;
        };
        const bool done = WaitUntil([&] { return checked >= 20; }, 10000);
        onFrame_ = nullptr;
        const QString figures = QString("combing in %1 % of the moving part at worst, over %2 pictures; status: %3")
                                    .arg(100 * worst, 0, 'f', 2)
                                    .arg(checked)
                                    .arg(Status());
        qInfo().noquote() << figures;
        QVERIFY2(done && worst < 0.01, qPrintable(figures));
    }

    // ---- programmes ------------------------------------------------------------------

    // A multiplex whose first programme is a radio service: the TV programme
    // plays, its picture and its own sound.
    void theTvProgrammePlaysNotTheRadio() {
        SoundRecording heard;
        QVERIFY2(heard.error().isEmpty(), qPrintable(heard.error()));
        const bool shown = PlayUntilShown("radio-first", {kCyan, kBelowStrip}, 6000);
        const double shownAt = heard.seconds();
        // Two seconds of sound after the picture came.
        const bool recorded = WaitUntil([&] { return heard.seconds() >= shownAt + 2.5; }, 8000, 200);
        const ToneAnalysis sound = heard.analysis();
        const ToneFigures f = sound.figures(sound.seconds() - 2, sound.seconds());
        const QString figures = QString("picture %1; heard %2 Hz at %3 dBFS, %4 % of the last 2 s; status: %5")
                                    .arg(shown ? "cyan" : "not cyan in 6 s")
                                    .arg(f.frequencyHz, 0, 'f', 1)
                                    .arg(f.levelDbfs, 0, 'f', 1)
                                    .arg(100 * f.heardFraction, 0, 'f', 0)
                                    .arg(Status());
        QVERIFY2(shown && recorded, qPrintable(figures));
        QVERIFY2(qAbs(f.frequencyHz - 1000) < 10 && f.heardFraction > 0.9, qPrintable(figures));
    }

    // ---- discontinuities -------------------------------------------------------------

    // Time stamps that jump mid-stream (5 s after the viewer joined), or wrap
    // past 2^33 (10 s after): pictures keep coming at the stream's pace, with
    // no freeze over half a second.
    void picturesGoOnAfterATimestampJump_data() {
        QTest::addColumn<QString>("channel");
        QTest::addColumn<double>("jumpAt");
        QTest::newRow("3 s back") << "jump-back" << 5.0;
        QTest::newRow("30 s forward") << "jump-forward" << 5.0;
        QTest::newRow("3 s back, flagged as a discontinuity") << "jump-back-flagged" << 5.0;
        QTest::newRow("33-bit wrap") << "pts-wrap" << 10.0;
    }
    void picturesGoOnAfterATimestampJump() {
        QFETCH(QString, channel);
        QFETCH(double, jumpAt);
        const double opened = Now();
        const bool shown = PlayUntilShown(channel, {kBlue, kBelowStrip}, 6000);
        QVERIFY2(shown, qPrintable(QString("no picture in 6 s; status: %1").arg(Status())));
        // Three seconds' worth of pictures after the jump; the wait for a
        // picture measured from a second before it.
        auto afterJump = [&] {
            return std::count_if(frames_.begin(), frames_.end(), [&](double t) { return t > opened + jumpAt; });
        };
        const bool goesOn = WaitUntil([&] { return afterJump() >= 75; }, int(jumpAt * 1000) + 7000);
        double longest = 0, at = 0, previous = -1;
        for (double t : frames_) {
            if (t < opened + jumpAt - 1) continue;
            if (previous >= 0 && t - previous > longest) longest = t - previous, at = previous - opened;
            previous = t;
        }
        if (previous < 0) previous = opened + jumpAt - 1;
        if (Now() - previous > longest) longest = Now() - previous, at = previous - opened;  // still waiting
        const QString figures = QString(
                                    "longest wait for a picture %1 s, from %2 s after opening; %3 pictures "
                                    "after the jump; status: %4")
                                    .arg(longest, 0, 'f', 2)
                                    .arg(at, 0, 'f', 1)
                                    .arg(afterJump())
                                    .arg(Status());
        qInfo().noquote() << channel << figures;
        QVERIFY2(goesOn && longest <= 0.5 + 0.04, qPrintable(figures));
    }

    // The stream changes mid-way (5 s after the viewer joined): a new programme
    // table moving the streams to new PIDs, or a new codec on the same PID. A
    // picture of the new colour follows within a second of the last of the old
    // one, and nothing but whole pictures of either is painted while the status
    // says Playing.
    void aChangedStreamPlaysOnWithinASecond_data() {
        QTest::addColumn<QString>("channel");
        QTest::addColumn<QRgb>("after");
        QTest::newRow("programme table to new PIDs") << "pmt-change" << kYellow;
        QTest::newRow("H.264 to HEVC") << "h264-to-hevc" << kRed;
        QTest::newRow("H.264 to MPEG-2") << "h264-to-mpeg2" << kRed;
        QTest::newRow("picture size 640x360 to 1280x720") << "size-change" << kYellow;
    }
    void aChangedStreamPlaysOnWithinASecond() {
        QFETCH(QString, channel);
        QFETCH(QRgb, after);
        Play(channel);
        const double opened = Now();
        double lastOld = -1, firstNew = -1;
        int garbage = 0, afterChange = 0;
        QImage firstGarbage;
        onFrame_ = [&] {
            const QImage picture = Picture();
            const bool old = Shows(picture, kBelowStrip, kBlue), fresh = Shows(picture, kBelowStrip, after);
            if (old && firstNew < 0) lastOld = Now();
            if (fresh && firstNew < 0) firstNew = Now();
            if (firstNew >= 0) ++afterChange;
            if (!old && !fresh && IsPlaying() && !garbage++) firstGarbage = picture;
        };
        const bool changed = WaitUntil([&] { return afterChange >= 50; }, 14000);
        onFrame_ = nullptr;
        QString colour;
        if (!firstGarbage.isNull()) {
            const QRgb c = firstGarbage.pixel(Part(firstGarbage, kBelowStrip).center());
            colour = QString(" (the first: %1 in the middle)").arg(c & 0xFFFFFF, 6, 16, QChar('0'));
        }
        const QString figures = QString(
                                    "old colour last seen %1 s after opening, new first seen %2 s after; %3 "
                                    "pictures of neither under \"Playing\"%4; status: %5")
                                    .arg(lastOld < 0 ? -1 : lastOld - opened, 0, 'f', 2)
                                    .arg(firstNew < 0 ? -1 : firstNew - opened, 0, 'f', 2)
                                    .arg(garbage)
                                    .arg(colour, Status());
        qInfo().noquote() << channel << figures;
        QVERIFY2(changed && lastOld >= 0 && firstNew - lastOld <= 1.0, qPrintable(figures));
        QVERIFY2(garbage == 0, qPrintable(figures));
    }

    // ---- held channels --------------------------------------------------------------

    // A held channel taken over at any point of its group of pictures hands
    // out its programme tables first, then a keyframe: the player that takes
    // it shows a picture at once. What it held was also read in step: the
    // picture data runs on without a gap into what comes after.
    void aHeldChannelStartsWithItsTablesAndAKeyframe_data() {
        QTest::addColumn<int>("heldMs");
        QTest::newRow("taken once ready") << 0;
        QTest::newRow("taken 0.7 s later") << 700;
        QTest::newRow("taken 1.3 s later") << 1300;
    }
    void aHeldChannelStartsWithItsTablesAndAKeyframe() {
        QFETCH(int, heldMs);
        HeldChannel held(kServer + "/tv_streams/live/b3890.ts");
        QTRY_VERIFY_WITH_TIMEOUT(held.ready(), 10000);
        QTest::qWait(heldMs);  // a later point of the group of pictures
        held.take();
        QVERIFY(!held.ready());  // taken: not to be taken again

        std::vector<uint8_t> bytes;
        TsProgram program;
        int firstPid = -1, keyframes = 0, videoStarts = 0;
        bool firstVideoIsKey = false;
        std::map<int, int> counters;  // continuity counter last seen, by PID
        int gaps = 0;
        QElapsedTimer clock;
        clock.start();
        // 3 s of the stream: more than one group of pictures.
        while (clock.elapsed() < 3000) {
            uint8_t buffer[188 * 64];
            const int n = held.read(buffer, sizeof buffer, [] { return false; });
            QVERIFY2(n > 0, "the held stream ended");
            bytes.insert(bytes.end(), buffer, buffer + n);
        }
        for (size_t at = 0; at + 188 <= bytes.size(); at += 188) {
            const uint8_t* p = bytes.data() + at;
            QCOMPARE(int(p[0]), 0x47);
            const int pid = ((p[1] & 0x1f) << 8) | p[2];
            if (firstPid < 0) firstPid = pid;
            program.packet(p);
            if (p[3] & 0x10) {  // carries payload: its counter steps on by one
                const int cc = p[3] & 0x0f;
                if (counters.count(pid) && cc != ((counters[pid] + 1) & 0x0f)) ++gaps;
                counters[pid] = cc;
            }
            const TsProgram::Choice& c = program.choice();
            if (pid != c.videoPid || !(p[1] & 0x40)) continue;
            const bool key = HeldChannel::StartsKeyframe(p, c.videoType);
            if (videoStarts++ == 0) firstVideoIsKey = key;
            keyframes += key;
        }
        QCOMPARE(firstPid, 0);  // the PAT
        QVERIFY(firstVideoIsKey);
        QVERIFY2(keyframes >= 2, qPrintable(QString("%1 keyframes in 3 s").arg(keyframes)));
        QCOMPARE(gaps, 0);
    }

    // Channels held in are read, never heard: only the channel that plays is.
    // The demo channels' tones tell them apart: while 1047 Hz plays with the
    // channel left (440 Hz) and one rested on (784 Hz) held in, neither of
    // theirs is in the sound; gone back, 440 Hz plays and 1047 Hz is not heard.
    // Played from the held keyframe, the channel is behind live and catches
    // up by playing faster: its sound keeps its pitch all the while.
    void aHeldChannelIsNeverHeard() {
        const QString playing = "b5280", left = "b1699", rested = "b3344";
        const double toneOf[] = {1047, 440, 784};
        auto address = [](const QString& id) { return kServer + "/tv_streams/live/" + id + ".ts"; };
        // Seconds of sound heard once `ready` holds, the level of each tone in them, its frequency.
        double heardHz = 0;
        auto hear = [&](const std::function<bool()>& ready, double(&dbfs)[3]) {
            QVERIFY2(WaitUntil(ready, 15000), qPrintable("not held in; status: " + Status()));
            SoundRecording heard;
            QVERIFY2(heard.error().isEmpty(), qPrintable(heard.error()));
            // 3 s from half a second after the sound begins.
            double onset = -1;
            const bool recorded = HeardFor(heard, 3.5, 15000, 200, onset);
            QVERIFY2(recorded, qPrintable(QString("no sound heard (%1 s recorded; status: %2; recorder: %3)")
                                              .arg(heard.seconds(), 0, 'f', 1)
                                              .arg(Status(), heard.error())));
            const ToneAnalysis sound = heard.analysis();
            for (int i = 0; i < 3; ++i) dbfs[i] = sound.levelAt(toneOf[i], onset + 0.5, onset + 3.5);
            heardHz = sound.figures(onset + 0.5, onset + 3.5).frequencyHz;
        };
        // A connection opened after `opened` others is open and has brought a keyframe.
        auto heldIn = [](const QString& id, int opened) {
            const DemoConnections c = DemoConnectionsTo(id);
            return c.opened > opened && c.open == 1 && c.newestKeyframes >= 1;
        };
        auto figures = [&](const double(&dbfs)[3]) {
            return QString("heard %8 Hz; dBFS at %1 Hz %2, %3 Hz %4, %5 Hz %6; status: %7")
                .arg(toneOf[0])
                .arg(dbfs[0], 0, 'f', 1)
                .arg(toneOf[1])
                .arg(dbfs[1], 0, 'f', 1)
                .arg(toneOf[2])
                .arg(dbfs[2], 0, 'f', 1)
                .arg(Status())
                .arg(heardHz, 0, 'f', 1);
        };

        player_->setURL(address(left));
        QVERIFY2(WaitUntil([&] { return IsPlaying(); }, 15000), qPrintable(Status()));
        const int leftOpened = DemoConnectionsTo(left).opened, restedOpened = DemoConnectionsTo(rested).opened;
        player_->setURL(address(playing));
        player_->restOnChannel(address(rested), true);
        double dbfs[3];
        hear([&] { return IsPlaying() && heldIn(left, leftOpened) && heldIn(rested, restedOpened); }, dbfs);
        if (QTest::currentTestFailed()) return;
        qInfo().noquote() << "playing" << playing << figures(dbfs);
        QVERIFY2(dbfs[0] > -40, qPrintable(figures(dbfs)));  // the channel that plays is heard
        QVERIFY2(dbfs[1] < dbfs[0] - 30 && dbfs[2] < dbfs[0] - 30, qPrintable(figures(dbfs)));
        QVERIFY2(qAbs(heardHz / toneOf[0] - 1) < 0.01, qPrintable(figures(dbfs)));

        const int playingOpened = DemoConnectionsTo(playing).opened;
        player_->setURL(address(left));  // back: the held read plays, the one left is held in
        hear([&] { return IsPlaying() && heldIn(playing, playingOpened); }, dbfs);
        if (QTest::currentTestFailed()) return;
        qInfo().noquote() << "back on" << left << figures(dbfs);
        QVERIFY2(dbfs[1] > -40, qPrintable(figures(dbfs)));
        QVERIFY2(dbfs[0] < dbfs[1] - 30 && dbfs[2] < dbfs[1] - 30, qPrintable(figures(dbfs)));
        QVERIFY2(qAbs(heardHz / toneOf[1] - 1) < 0.01, qPrintable(figures(dbfs)));
        player_->restOnChannel(address(rested), false);
    }

    // ---- a server that goes away ------------------------------------------------------

    // A channel whose server goes away for a while (connections reset, then
    // refused) comes back by itself once the server does: the last picture
    // stays meanwhile under "Reconnecting", the channel is never given up,
    // and its stream is asked for again straight, not through its playlist.
    void aChannelComesBackByItselfAfterItsServerWasAway_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QRgb>("colour");
        QTest::newRow("demo channel (playlist, live MPEG-TS)") << "/tv_streams/b1699.asx" << QRgb(0x1E8C3A);
        QTest::newRow("live MPEG-TS") << "/live/ordinary.ts" << kBlue;
    }
    void aChannelComesBackByItselfAfterItsServerWasAway() {
        QFETCH(QString, path);
        QFETCH(QRgb, colour);
        const QRectF plain(0.70, 0.40, 0.10, 0.10);  // right of any caption, below the strip
        Forwarder server;
        player_->setURL(server.address(path));
        QVERIFY2(WaitUntil([&] { return Shows(Picture(), plain, colour) && IsPlaying(); }, 10000),
                 qPrintable(Status()));

        QStringList states;
        int picturesLost = 0;  // looks while reconnecting that found no picture of the channel
        QMetaObject::Connection watch = connect(Engine(), &ChannelPlayback::stateChanged, this,
                                                [&](ChannelPlayback::State, const QString& text) { states << text; });
        server.goAway();
        QVERIFY2(WaitUntil([&] { return Status().startsWith("Reconnecting"); }, 15000), qPrintable(Status()));
        // Away for 5 s, looked at all the while.
        QElapsedTimer away;
        away.start();
        while (away.elapsed() < 5000) {
            if (!Shows(Picture(), plain, colour)) ++picturesLost;
            QTest::qWait(100);
        }
        QVERIFY(server.comeBack());
        QElapsedTimer back;
        back.start();
        const bool playing = WaitUntil([&] { return Shows(Picture(), plain, colour) && IsPlaying(); }, 15000);
        const qint64 backMs = back.elapsed();
        disconnect(watch);
        qInfo().noquote() << QString("%1: playing again %2 ms after the server came back; states: %3")
                                 .arg(path)
                                 .arg(backMs)
                                 .arg(states.join(" | "));
        QVERIFY2(playing, qPrintable(QString("not playing 15 s after the server came back: %1").arg(Status())));
        QVERIFY2(picturesLost == 0, qPrintable(QString("%1 looks without the last picture").arg(picturesLost)));
        for (const QString& state : states)
            QVERIFY2(!state.startsWith("This channel's playlist has no stream"), qPrintable(states.join(" | ")));
    }

    // A connection whose bytes are held up on the way (a network that
    // stalls) is not lost when they come at last, even as the watchdog gives
    // up on it: the picture stays meanwhile and moves again soon after the
    // bytes' return or the watchdog's 10 s, whichever comes first, brought by
    // the old connection or by a new one.
    void aStalledConnectionPlaysOnOnceItsBytesCome_data() {
        QTest::addColumn<double>("stall");
        QTest::addColumn<double>("within");  // seconds, to ten pictures
        QTest::newRow("5 s") << 5.0 << 1.0;
        QTest::newRow("10 s, as long as the watchdog waits") << 10.0 << 1.0;
        // The old connection is dropped for a new one, which joins the stream
        // at its next keyframe (up to a second on): moving before the old
        // connection's bytes would have come.
        QTest::newRow("13 s") << 13.0 << 2.5;
    }
    void aStalledConnectionPlaysOnOnceItsBytesCome() {
        QFETCH(double, stall);
        QFETCH(double, within);
        constexpr double kWatchdog = 10;
        const QRectF plain(0.70, 0.40, 0.10, 0.10);
        Forwarder server;
        player_->setURL(server.address("/live/ordinary.ts"));
        QVERIFY2(WaitUntil([&] { return Shows(Picture(), plain, kBlue) && IsPlaying(); }, 10000), qPrintable(Status()));
        QStringList states;
        QMetaObject::Connection watch = connect(Engine(), &ChannelPlayback::stateChanged, this,
                                                [&](ChannelPlayback::State, const QString& text) { states << text; });
        server.stall();
        const double stalledAt = Now();
        int picturesLost = 0;
        while (Now() - stalledAt < stall) {
            if (!Shows(Picture(), plain, kBlue)) ++picturesLost;
            QTest::qWait(50);
        }
        server.resume();
        const double backFrom = stalledAt + std::min(stall, kWatchdog);
        // Moving: ten pictures since.
        const auto since = [&] { return std::ranges::count_if(frames_, [&](double t) { return t > backFrom; }); };
        const bool moving = WaitUntil([&] { return since() >= 10 && IsPlaying(); }, 15000, 20);
        disconnect(watch);
        std::vector<double> after;
        std::ranges::copy_if(frames_, std::back_inserter(after), [&](double t) { return t > backFrom; });
        const QString figures = QString(
                                    "stalled %1 s: from %2 s on, the first picture %3 s after, moving %4 s after; "
                                    "%5 connections; states: %6")
                                    .arg(stall, 0, 'f', 1)
                                    .arg(backFrom - stalledAt, 0, 'f', 1)
                                    .arg(after.empty() ? -1 : after.front() - backFrom, 0, 'f', 2)
                                    .arg(after.size() < 10 ? -1 : after[9] - backFrom, 0, 'f', 2)
                                    .arg(server.connections())
                                    .arg(states.join(" | "));
        qInfo().noquote() << figures;
        QVERIFY2(moving, qPrintable(figures + "; status: " + Status()));
        QVERIFY2(after[9] - backFrom <= within, qPrintable(figures));
        QVERIFY2(picturesLost == 0, qPrintable(QString("%1 looks without the last picture").arg(picturesLost)));
    }

    // A live stream sent to a port of ours over UDP, bare or in RTP packets,
    // plays on this player in either way of writing its address, and once its
    // sender stops and starts again it comes back by itself.
    void aStreamSentOverUdpPlaysAndComesBack_data() {
        QTest::addColumn<QString>("form");
        QTest::addColumn<bool>("rtp");
        QTest::newRow("udp://@host:port") << "udp://@127.0.0.1:%1" << false;
        QTest::newRow("udp://host:port") << "udp://127.0.0.1:%1" << false;
        QTest::newRow("rtp://@host:port, in RTP packets") << "rtp://@127.0.0.1:%1" << true;
        QTest::newRow("rtp://host:port, in RTP packets") << "rtp://127.0.0.1:%1" << true;
    }
    void aStreamSentOverUdpPlaysAndComesBack() {
        QFETCH(QString, form);
        QFETCH(bool, rtp);
        const QRectF plain(0.70, 0.40, 0.10, 0.10);
        UdpSender sender(rtp);
        QVERIFY(sender.start());
        const QString address = form.arg(sender.port());
        player_->setURL(address);
        QVERIFY2(WaitUntil([&] { return Shows(Picture(), plain, kBlue) && IsPlaying(); }, 15000), qPrintable(Status()));
        QVERIFY2(LivePathRunning(), "not on the live path");
        sender.stop();
        QVERIFY2(WaitUntil([&] { return !IsPlaying(); }, 30000), qPrintable(Status()));
        QVERIFY(sender.start());
        QElapsedTimer back;
        back.start();
        const size_t framesBefore = frames_.size();
        const bool playing = WaitUntil([&] { return IsPlaying() && frames_.size() > framesBefore + 25; }, 30000);
        qInfo().noquote() << QString("%1: playing again %2 ms after the sender started again")
                                 .arg(address, QString::number(back.elapsed()));
        QVERIFY2(playing, qPrintable(Status()));
        QVERIFY(Shows(Picture(), plain, kBlue));
    }

    // An "mms://" address, as the playlists of its time name their streams,
    // or an "http://" one to the same server, plays on this player from an
    // MMS server over HTTP, picture and sound, and once the server stops and
    // starts again it comes back by itself.
    void anMmsStreamPlaysAndComesBack_data() {
        QTest::addColumn<QString>("form");
        QTest::newRow("mms://") << "mms://127.0.0.1:%1/";
        QTest::newRow("http://, the server answering as MMS") << "http://127.0.0.1:%1/";
    }
    void anMmsStreamPlaysAndComesBack() {
        QFETCH(QString, form);
        const QRectF plain(0.70, 0.40, 0.10, 0.10);
        MmsServer server;
        QVERIFY(server.start());
        SoundRecording heard;
        QVERIFY2(heard.error().isEmpty(), qPrintable(heard.error()));
        player_->setURL(form.arg(server.port()));
        QVERIFY2(WaitUntil([&] { return Shows(Picture(), plain, kBlue) && IsPlaying(); }, 15000), qPrintable(Status()));
        QVERIFY2(LivePathRunning(), "not on the live path");
        double onset = -1;
        QVERIFY2(HeardFor(heard, 3, 15000, 200, onset), qPrintable(Status()));
        const ToneFigures f = heard.analysis().figures(onset, onset + 3);
        QVERIFY2(qAbs(f.frequencyHz - 1000) < 10 && f.heardFraction > 0.95,
                 qPrintable(QString("%1 Hz, heard %2").arg(f.frequencyHz).arg(f.heardFraction)));
        server.stop();
        QVERIFY2(WaitUntil([&] { return !IsPlaying(); }, 30000), qPrintable(Status()));
        QVERIFY(server.start());
        QElapsedTimer back;
        back.start();
        const size_t framesBefore = frames_.size();
        const bool playing = WaitUntil([&] { return IsPlaying() && frames_.size() > framesBefore + 25; }, 30000);
        qInfo().noquote() << QString("playing again %1 ms after the server started again").arg(back.elapsed());
        QVERIFY2(playing, qPrintable(Status()));
        QVERIFY(Shows(Picture(), plain, kBlue));
    }

    // A thin stream (0.24 Mbit/s, from VLC's HTTP output) shows its first
    // picture as its keyframe comes, as a thick one does: opening waits for
    // no bytes the keyframe does not need.
    void aThinStreamShowsItsKeyframeAsItComes() {
        ThinStreamServer server;
        QVERIFY(server.start());
        for (int join = 0; join < 3; ++join) {
            Forwarder relay(QString("127.0.0.1:%1").arg(server.port()));
            KeyframeWatch watch;
            relay.passed = [&](const QByteArray& bytes) { watch.feed(bytes, Now()); };
            frames_.clear();
            const double asked = Now();
            player_->setURL(relay.address("/thin.ts"));
            QVERIFY2(WaitUntil([&] { return !frames_.empty() && watch.arrived() > 0; }, 15000, 10),
                     qPrintable(Status()));
            const QString figures = QString("join %1: the keyframe in %2 s after the click, the first picture %3 s")
                                        .arg(join)
                                        .arg(watch.arrived() - asked, 0, 'f', 3)
                                        .arg(frames_.front() - asked, 0, 'f', 3);
            qInfo().noquote() << figures;
            QVERIFY2(frames_.front() - watch.arrived() <= 0.3, qPrintable(figures));
            player_->close();
            QVERIFY(WaitUntil([&] { return !IsPlaying(); }, 5000));
        }
    }

    // ---- the sound device -----------------------------------------------------------

    // A sound device whose open never returns: the picture plays regardless and
    // the status says what is wrong with the sound; clicking through channels
    // leaves no thread and no memory behind per click.
    void soundDeviceWhoseOpenNeverReturns() {
        if (!qEnvironmentVariableIsSet("KELVORA_TEST_STUCK_SOUND_DEVICE"))
            QSKIP("runs as a test of its own, livepath_test_stuck_sound_device");
        // The demo channels' own live streams, on the live path; their colours.
        const std::pair<const char*, QRgb> channels[] = {
            {"b1699", 0x1E8C3A}, {"b3890", 0x1F3FA0}, {"b1636", 0xA0281E}, {"b5979", 0xD08A10}};
        const QRectF plain(0.70, 0.40, 0.10, 0.10);  // right of the caption
        auto address = [&](int i) { return kServer + "/tv_streams/live/" + channels[i % 4].first + ".ts"; };
        auto showsChannel = [&](int i) { return Shows(Picture(), plain, channels[i % 4].second); };
        auto soundTold = [&] {
            return Status().contains(QRegularExpression("sound|audio", QRegularExpression::CaseInsensitiveOption));
        };

        player_->setURL(address(0));
        const bool shown = WaitUntil([&] { return showsChannel(0) && soundTold(); }, 6000);
        QVERIFY2(
            shown,
            qPrintable(
                QString("picture %1, status \"%2\" after 6 s").arg(showsChannel(0) ? "shown" : "not shown", Status())));
        // Settled on a second channel before counting.
        player_->setURL(address(1));
        QVERIFY2(WaitUntil([&] { return showsChannel(1); }, 6000), qPrintable(Status()));
        const long threadsBefore = Threads();
        const double rssBefore = RssMb();

        for (int click = 2; click < 22; ++click) {
            player_->setURL(address(click));
            QTest::qWait(150);
        }
        QVERIFY2(WaitUntil([&] { return showsChannel(21) && soundTold(); }, 6000), qPrintable(Status()));
        // Threads of the channels left behind may take a moment to end.
        const bool settled = WaitUntil([&] { return Threads() <= threadsBefore + 4; }, 10000, 200);
        qInfo().noquote() << QString(
                                 "threads %1 and RSS %2 MB before 20 channel changes, %3 and %4 MB after; status: %5")
                                 .arg(threadsBefore)
                                 .arg(rssBefore, 0, 'f', 0)
                                 .arg(Threads())
                                 .arg(RssMb(), 0, 'f', 0)
                                 .arg(Status());
        QVERIFY2(
            settled,
            qPrintable(QString("threads %1 before 20 channel changes, %2 after").arg(threadsBefore).arg(Threads())));
        QVERIFY2(RssMb() < rssBefore + 150,
                 qPrintable(QString("RSS %1 MB before 20 channel changes, %2 MB after").arg(rssBefore).arg(RssMb())));
    }

    // A sound server that takes the connection and never answers: the demo
    // channels, whose playlists libVLC reads, still play their pictures at
    // once, and the status says the sound is what is wrong.
    void soundServerThatNeverAnswers() {
        if (!qEnvironmentVariableIsSet("KELVORA_TEST_SILENT_SOUND_SERVER"))
            QSKIP("runs as a test of its own, livepath_test_silent_sound_server");
        const std::pair<const char*, QRgb> channels[] = {{"b1699", 0x1E8C3A}, {"b3890", 0x1F3FA0}};
        const QRectF plain(0.70, 0.40, 0.10, 0.10);  // right of the caption
        for (const auto& [id, colour] : channels) {
            QElapsedTimer clicked;
            clicked.start();
            player_->setURL(kServer + "/tv_streams/" + id + ".asx");
            const bool shown = WaitUntil(
                [&] {
                    return Shows(Picture(), plain, colour) &&
                           Status().contains(QRegularExpression("sound", QRegularExpression::CaseInsensitiveOption));
                },
                8000);
            qInfo("%s: %s after %lld ms, status \"%s\"", id, shown ? "shown" : "not shown", clicked.elapsed(),
                  qPrintable(Status()));
            QVERIFY2(shown, qPrintable(QString("%1: status \"%2\"").arg(id, Status())));
        }
    }
};

int main(int argc, char** argv) {
    QApplication::setQuitOnLastWindowClosed(false);
    // ALSA's default device as a file plugin writing into a FIFO that nobody
    // reads: opening it never returns. Set up before anything reads ALSA's
    // settings; the FIFO where the player's threads may write (shared memory,
    // as ALSA's own plugins use).
    QTemporaryDir stuckHome, stuckFifo("/dev/shm/kelvora-test-XXXXXX");
    if (qEnvironmentVariableIsSet("KELVORA_TEST_STUCK_SOUND_DEVICE")) {
        const QByteArray fifo = QFile::encodeName(stuckFifo.filePath("nobody-reads"));
        if (mkfifo(fifo.constData(), 0600) != 0) return 2;
        QFile asoundrc(stuckHome.filePath(".asoundrc"));
        if (!asoundrc.open(QIODevice::WriteOnly)) return 2;
        asoundrc.write("pcm.!default { type file slave.pcm \"null\" file \"" + fifo + "\" format \"raw\" }\n");
        asoundrc.close();
        qputenv("HOME", QFile::encodeName(stuckHome.path()));
    }
    // A PulseAudio server that takes connections and never says a word: a
    // socket that listens and never accepts (the system completes the
    // connection all the same). Both libVLC and ALSA's default are sent to it.
    QTemporaryDir silentHome;
    int silentServer = -1;
    if (qEnvironmentVariableIsSet("KELVORA_TEST_SILENT_SOUND_SERVER")) {
        const QByteArray path = QFile::encodeName(silentHome.filePath("pulse-native"));
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (size_t(path.size()) >= sizeof address.sun_path) return 2;
        memcpy(address.sun_path, path.constData(), size_t(path.size()));
        silentServer = socket(AF_UNIX, SOCK_STREAM, 0);
        if (silentServer < 0 || bind(silentServer, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(silentServer, 64) != 0)
            return 2;
        QFile asoundrc(silentHome.filePath(".asoundrc"));
        if (!asoundrc.open(QIODevice::WriteOnly)) return 2;
        asoundrc.write("pcm.!default { type pulse }\nctl.!default { type pulse }\n");
        asoundrc.close();
        qputenv("HOME", QFile::encodeName(silentHome.path()));
        qputenv("PULSE_SERVER", "unix:" + path);
    }
    const int result = RunGuiSuite<LivePathTest>(argc, argv);
    if (silentServer >= 0) close(silentServer);
    return result;
}

#include "livepath_test.moc"
