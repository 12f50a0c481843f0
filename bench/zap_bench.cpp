// Channel change on live streams, through the real program window and, side
// by side in the same run, through libVLC at its default options.
//
// The demo server's channels are live MPEG-TS broadcasts (25 fps, a keyframe
// every 2 s, presentation 0.7 s ahead of the stream clock, real-time pace).
// Each join switches to another channel and times, from the moment the
// channel is asked for:
//   floor   - the next keyframe has fully arrived on a connection opened at
//             that moment (nothing can show a picture earlier);
//   first   - the first picture of the new channel painted;
//   moving  - the first different picture painted.
// Joins are made mid-way through a group of pictures (at spread phases) and
// at a keyframe (the server's "join=keyframe"). After the joins, 20 s of play
// are watched: painted frames per second, the largest gap between new
// pictures, pictures skipped. Medians are printed in a table.
//
// Picture against sound, as heard: the streams' sound is a tone that is
// louder for the first 50 ms of each second, with frames 0, 25, 50 ... So
// during those 20 s of play the sound server's output is recorded (a
// PulseAudio null sink that plays in real time; its monitor, each block
// dated by when the sink played it) and each beep is set against the paint
// of its picture. This is the program's own sound as it leaves for the
// speaker, beside a bare libVLC player at its defaults whose sound goes to
// the same sink. A last table follows the same libVLC player's sound through
// callbacks instead (when libVLC means each piece to be heard): a check on
// the recording, since both should agree for it. (Callbacks cannot see the
// program's sound, which it writes to the sound card itself.)
// A sink that plays in real time is also felt in the joins: libVLC plays out
// the sound it holds (over a second) before it leaves a channel. With
// --no-sync the sound goes to ALSA's null device, which takes it at once.
//
// Needs the X display, the demo content server and, for the sound, a
// PulseAudio server with ALSA's default pointing at it, as scripts/bench.sh
// sets them up:
//   build/bench/zap_bench [--runs N] [--sizes 360,720] [--watch S]
//                         [--lab "libVLC options"]   (a bare libVLC player with
//                                                     these options for ours)
//                         [--no-reference] [--no-sync]
#include "app/application.h"
#include "app/index.h"
#include "bench/beepdetector.h"
#include "bench/libvlcpictures.h"
#include "player/channelplayback.h"
#include "player/held/heldchannel.h"
#include "player/twindowsmediaplayer.h"
#include "player/videosink.h"
#include "player/videoview.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPainter>
#include <QTest>
#include <QUrl>

#include <vlc/vlc.h>

#ifdef KELVORA_HEAR_SOUND
#include "bench/soundmonitor.h"
#endif

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

struct Channel {
    const char* id;
    QRgb colour;
};
// The demo channels in button order, with the colours the server paints them in.
const Channel kChannels[10] = {{"b1699", 0x1E8C3A}, {"b3890", 0x1F3FA0}, {"b1636", 0xA0281E}, {"b5979", 0xD08A10},
                               {"b6048", 0x7A2A9A}, {"b4480", 0x4E6E1C}, {"b3344", 0xB03070}, {"b2360", 0x1C7A8A},
                               {"b3298", 0x2050C8}, {"b5280", 0x8A5A2A}};

constexpr double kGop = 2.0;
constexpr double kLoopSeconds = 8.0;  // the server's loop: frame numbers repeat after it
constexpr int kVideoPid = 0x100;

// The frame's number within the server's loop, from the row of blocks in its
// top left; -1 when the picture is not of the channel with this colour.
int FrameNumber(const QImage& image, QRgb colour) {
    const int w = image.width(), h = image.height();
    if (w < 64 || h < 36) return -1;
    const QColor seen = image.pixelColor(w * 3 / 4, h / 2);
    const QColor want(colour);
    if (std::abs(seen.red() - want.red()) > 40 || std::abs(seen.green() - want.green()) > 40 ||
        std::abs(seen.blue() - want.blue()) > 40)
        return -1;
    int number = 0;
    for (int bit = 0; bit < 8; ++bit) {
        const QColor block = image.pixelColor(w / 32 + bit * w / 16 + w / 32 - 2, h / 24 + h / 24);
        if (block.lightness() > 128) number |= 1 << bit;
    }
    return number;
}

// A second viewer of the stream, connected when the channel is asked for:
// tells when the first keyframe has fully arrived.
class StreamProbe {
public:
    StreamProbe(const QString& hostPort, const QString& path) {
        const QUrl url("http://" + hostPort);
        thread_ = std::thread([this, host = url.host().toStdString(), port = url.port(80), path = path.toStdString()] {
            run(host, port, path);
        });
    }
    ~StreamProbe() {
        stop_ = true;
        thread_.join();
    }
    // Wall time at which the keyframe had fully arrived, 0 if not (yet).
    double keyframeArrived() const { return arrived_; }

private:
    void run(const std::string& host, int port, const std::string& path) {
        const int s = socket(AF_INET, SOCK_STREAM, 0);
        timeval tv{0, 100000};
        setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(uint16_t(port));
        inet_pton(AF_INET, host.c_str(), &addr.sin_addr);
        if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            close(s);
            return;
        }
        const std::string request = "GET " + path + " HTTP/1.0\r\nHost: " + host + "\r\n\r\n";
        send(s, request.data(), request.size(), 0);
        std::string pending;
        bool headerDone = false, inKeyframe = false;
        double lastVideo = 0;
        const double give_up = Now() + 8;
        char buffer[65536];
        while (!stop_ && !arrived_ && Now() < give_up) {
            const ssize_t n = recv(s, buffer, sizeof buffer, 0);
            if (n == 0) break;
            if (n < 0) continue;
            const double at = Now();
            pending.append(buffer, size_t(n));
            if (!headerDone) {
                const size_t end = pending.find("\r\n\r\n");
                if (end == std::string::npos) continue;
                pending.erase(0, end + 4);
                headerDone = true;
            }
            size_t pos = 0;
            for (; pos + 188 <= pending.size(); pos += 188) {
                const auto* p = reinterpret_cast<const unsigned char*>(pending.data() + pos);
                if (((p[1] & 0x1F) << 8 | p[2]) != kVideoPid) continue;
                const bool start = p[1] & 0x40;
                const bool random = (p[3] & 0x20) && p[4] > 0 && (p[5] & 0x40);
                if (start && inKeyframe) {
                    arrived_ = lastVideo;
                    break;
                }
                if (start && random) inKeyframe = true;
                lastVideo = at;
            }
            pending.erase(0, pos);
        }
        close(s);
    }

    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<double> arrived_{0};
};

// Something that plays a channel address and reports the pictures it paints.
class Subject {
public:
    virtual ~Subject() = default;
    virtual void open(const QString& address) = 0;
    virtual void stop() = 0;
    // The pointer rests on the channel's button (or moves on), as a user's does before a click.
    virtual void rest(const QString&, bool) {}
    // When each of the sound's once-a-second beeps was heard: by default what
    // the sound server played; empty when nothing listens.
    virtual std::vector<double> beeps() const { return heard ? heard() : std::vector<double>{}; }
    static inline std::function<std::vector<double>()> heard;
    // Each picture libVLC handed over for showing (time, frame number), when followed.
    virtual std::vector<std::pair<double, int>> shown() const { return {}; }
    std::function<void(const QImage&)> painted;  // the picture just painted
};

// The program: its main window, as a user's click drives it.
class ProgramSubject : public Subject {
public:
    ProgramSubject() {
        form_.show();
        (void)QTest::qWaitForWindowExposed(&form_);
        player_ = form_.WindowsMediaPlayer1();
        view_ = player_->findChild<VideoView*>();
        ChannelPlayback* engine = player_->findChild<ChannelPlayback*>();
        // Read under the sink's lock: a copy of each picture would load the UI thread it measures.
        QObject::connect(view_, &VideoView::framePainted, view_, [this, engine] {
            if (const auto sink = engine->videoSink(); sink && painted)
                sink->withFrame([this](const QImage& picture) { painted(picture); });
        });
    }
    void open(const QString& address) override {
        // What a channel button's click does, with the address of the picture size wanted.
        player_->setVisible(true);
        player_->setURL(address);
        player_->ShowRequest();
    }
    void stop() override { player_->findChild<ChannelPlayback*>()->stop(); }
    void rest(const QString& address, bool on) override { player_->restOnChannel(address, on); }
    QSize videoSize() const { return view_->size(); }

private:
    TForm1 form_;
    TWindowsMediaPlayer* player_;
    VideoView* view_;
};

// A bare libVLC list player with the given options, painting as the program does.
class BareSubject : public Subject, public QWidget {
public:
    // With `followSound`, the sound comes to us instead of the sound card, with
    // the time each piece is due to be heard.
    BareSubject(const QStringList& options, QSize size, const QString& title, bool followSound = false) {
        std::vector<QByteArray> bytes;
        for (const QString& o : options) bytes.push_back(o.toUtf8());
        std::vector<const char*> args;
        for (const QByteArray& b : bytes) args.push_back(b.constData());
        vlc_ = libvlc_new(int(args.size()), args.data());
        mp_ = libvlc_media_player_new(vlc_);
        list_ = libvlc_media_list_player_new(vlc_);
        libvlc_media_list_player_set_media_player(list_, mp_);
        // ZAP_LOG=1: libVLC's debug messages with their time, to see where a join's time goes.
        if (qEnvironmentVariableIsSet("ZAP_LOG")) libvlc_log_set(vlc_, reinterpret_cast<libvlc_log_cb>(&Log), nullptr);
        pictures_.onShown = [this](const QImage& frame) {
            const int number = FrameNumber(frame, frame.pixel(frame.width() * 3 / 4, frame.height() / 2));
            std::lock_guard shownLock(soundMutex_);
            shown_.push_back({Now(), number});
        };
        pictures_.attach(mp_, this);
        followSound_ = followSound;
        if (followSound) {
            libvlc_audio_set_callbacks(mp_, &Sound, nullptr, nullptr, nullptr, nullptr, this);
            libvlc_audio_set_format(mp_, "S16N", kRate, 1);
        }
        setWindowTitle(title);
        resize(size);
        setAttribute(Qt::WA_OpaquePaintEvent);
        show();
        (void)QTest::qWaitForWindowExposed(this);
    }
    ~BareSubject() override {
        libvlc_media_list_player_stop(list_);
        libvlc_media_list_player_release(list_);
        libvlc_media_player_release(mp_);
        libvlc_release(vlc_);
    }
    void open(const QString& address) override {
        libvlc_media_t* media = libvlc_media_new_location(vlc_, address.toUtf8().constData());
        libvlc_media_list_t* list = libvlc_media_list_new(vlc_);
        libvlc_media_list_add_media(list, media);
        libvlc_media_release(media);
        libvlc_media_list_player_set_media_list(list_, list);
        libvlc_media_list_release(list);
        libvlc_media_list_player_play_item_at_index(list_, 0);
    }
    void stop() override { libvlc_media_list_player_stop(list_); }
    std::vector<double> beeps() const override {
        if (!followSound_) return Subject::beeps();
        std::lock_guard lock(soundMutex_);
        return beeps_;
    }
    std::vector<std::pair<double, int>> shown() const override {
        std::lock_guard lock(soundMutex_);
        return shown_;
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), Qt::black);
        pictures_.withNewest(false, [&](const QImage& frame) {
            QSize size = frame.size();
            if (size.width() > width() || size.height() > height()) size.scale(this->size(), Qt::KeepAspectRatio);
            QRect target(QPoint(0, 0), size);
            target.moveCenter(rect().center());
            p.setRenderHint(QPainter::SmoothPixmapTransform);
            p.drawImage(target, frame);
            if (painted) painted(frame);
        });
    }

private:
    static constexpr unsigned kRate = 48000;

    static void Sound(void* opaque, const void* samples, unsigned count, int64_t pts) {
        auto* self = static_cast<BareSubject*>(opaque);
        const double due = Now() + double(pts - libvlc_clock()) / 1e6;
        std::lock_guard lock(self->soundMutex_);
        self->detector_.feed(static_cast<const int16_t*>(samples), count, due, self->beeps_);
    }
    static void Log(void*, int level, const libvlc_log_t* ctx, const char* fmt, va_list args) {
        if (level < LIBVLC_DEBUG) return;
        char text[600];
        std::vsnprintf(text, sizeof text, fmt, args);
        const char* module = nullptr;
        libvlc_log_get_context(ctx, &module, nullptr, nullptr);
        std::fprintf(stderr, "%.3f %s: %s\n", std::fmod(Now(), 1000.0), module ? module : "?", text);
    }
    libvlc_instance_t* vlc_;
    libvlc_media_player_t* mp_;
    libvlc_media_list_player_t* list_;
    LibVlcPictures pictures_;
    mutable std::mutex soundMutex_;  // also guards shown_
    std::vector<double> beeps_;
    std::vector<std::pair<double, int>> shown_;
    BeepDetector detector_{kRate};
    bool followSound_ = false;
};

struct Paint {
    double at;
    int frame;
};

struct JoinResult {
    double floor = NAN, first = NAN, moving = NAN;  // from the click
    double clickedAt = 0;
};

struct WatchResult {
    double fps = NAN, largestGap = NAN;
    int skipped = 0, repeatedGaps = 0;
    double cpu = NAN;
    double avMedian = NAN, avWorst = NAN;   // picture after sound, s
    int beeps = 0;                          // beeps set against their picture
    double shownFps = NAN, shownGap = NAN;  // as libVLC handed pictures over
    int shownSkipped = 0;
};

std::vector<pid_t> ProcessTree(pid_t root) {
    std::vector<pid_t> tree{root};
    for (std::size_t i = 0; i < tree.size(); ++i) {
        for (const QString& entry : QDir("/proc").entryList(QDir::Dirs)) {
            bool ok = false;
            const pid_t pid = entry.toInt(&ok);
            if (!ok) continue;
            QFile f(QString("/proc/%1/stat").arg(pid));
            if (!f.open(QIODevice::ReadOnly)) continue;
            const QList<QByteArray> fields = f.readAll().split(')').last().split(' ');
            if (fields.value(2).toInt() == tree[i]) tree.push_back(pid);
        }
    }
    return tree;
}

double RssMiB(pid_t pid) {
    QFile f(QString("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return 0;
}

double CpuSeconds() {
    QFile f("/proc/self/stat");
    if (!f.open(QIODevice::ReadOnly)) return 0;
    const QList<QByteArray> fields = f.readAll().split(')').last().split(' ');
    return (fields.value(12).toDouble() + fields.value(13).toDouble()) / double(sysconf(_SC_CLK_TCK));
}

double Median(std::vector<double> v);

class Bench {
public:
    explicit Bench(double keyframePhase) : phase_(keyframePhase) {}

    // Switches `subject` to a channel and times the join.
    // `restFirst`: the pointer rests on the channel's button this long before the click.
    JoinResult join(Subject& subject, int channel, const QString& size, bool atKeyframe, double lead,
                    double restFirst = 0) {
        const Channel& c = kChannels[channel];
        const QString query = "?res=" + size + (atKeyframe ? "&join=keyframe" : "");
        const QString address = "http://" KELVORA_CONTENT_SERVER "/tv_streams/" + QString(c.id) + ".asx" + query;
        if (restFirst > 0) {
            // The rest begins so that the click lands where it would without one.
            const double now = Now();
            const double click = phase_ + std::ceil((now + 0.3 + restFirst + lead - phase_) / kGop) * kGop - lead;
            while (Now() < click - restFirst) QTest::qWait(5);
            subject.rest(address, true);
        }
        if (!atKeyframe) {
            // Ask `lead` seconds before the next keyframe goes out.
            const double now = Now();
            double when = phase_ + std::ceil((now + 0.3 + lead - phase_) / kGop) * kGop - lead;
            while (Now() < when - 0.01) QTest::qWait(int((when - Now()) * 1000) / 2);
            while (Now() < when) std::this_thread::yield();
        }
        paints_.clear();
        colour_ = c.colour;
        subject.painted = [this](const QImage& image) { record(image); };
        const double t0 = Now();
        if (qEnvironmentVariableIsSet("ZAP_LOG")) std::fprintf(stderr, "%.3f CLICK\n", std::fmod(t0, 1000.0));
        StreamProbe probe(KELVORA_CONTENT_SERVER, "/tv_streams/live/" + QString(c.id) + ".ts" + query);
        subject.open(address);
        if (restFirst > 0) subject.rest(address, false);
        JoinResult r;
        r.clickedAt = t0;
        (void)QTest::qWaitFor([&] { return moving() > 0; }, 12000);
        (void)QTest::qWaitFor([&] { return probe.keyframeArrived() > 0; }, 3000);
        if (probe.keyframeArrived() > 0) r.floor = probe.keyframeArrived() - t0;
        if (!paints_.empty()) r.first = paints_.front().at - t0;
        if (moving() > 0) r.moving = moving() - t0;
        return r;
    }

    // Watches the channel that plays for `seconds`.
    WatchResult watch(Subject& subject, double seconds) {
        paints_.clear();
        const double cpu0 = CpuSeconds(), t0 = Now();
        QTest::qWait(int(seconds * 1000));
        // Each beep against the picture of the same second (frames 0, 25, 50 ...).
        std::vector<double> offsets;
        for (double beep : subject.beeps()) {
            if (beep < t0 || beep > Now()) continue;
            double best = NAN;
            for (const Paint& p : paints_)
                if (p.frame % 25 == 0 && std::abs(p.at - beep) < 0.5 && !(std::abs(p.at - beep) >= std::abs(best)))
                    best = p.at - beep;
            if (!std::isnan(best)) offsets.push_back(best);
        }
        const double cpu1 = CpuSeconds(), t1 = Now();
        WatchResult r;
        r.cpu = (cpu1 - cpu0) / (t1 - t0) * 100;
        std::vector<Paint> handed;
        for (const auto& [at, frame] : subject.shown())
            if (at >= t0 && at <= t1 && frame >= 0 && (handed.empty() || frame != handed.back().frame))
                handed.push_back({at, frame});
        if (handed.size() > 1) {
            r.shownFps = double(handed.size() - 1) / (handed.back().at - handed.front().at);
            r.shownGap = 0;
            for (size_t i = 1; i < handed.size(); ++i) {
                r.shownGap = std::max(r.shownGap, handed[i].at - handed[i - 1].at);
                const int step = (handed[i].frame - handed[i - 1].frame + 200) % 200;
                if (step > 1) r.shownSkipped += step - 1;
            }
        }
        r.beeps = int(offsets.size());
        if (!offsets.empty()) {
            r.avMedian = Median(offsets);
            r.avWorst = 0;
            for (double o : offsets) r.avWorst = std::max(r.avWorst, std::abs(o));
        }
        std::vector<Paint> fresh;  // paints that show a new picture
        for (const Paint& p : paints_)
            if (fresh.empty() || p.frame != fresh.back().frame) fresh.push_back(p);
        if (fresh.size() < 2) return r;
        r.fps = double(fresh.size() - 1) / (fresh.back().at - fresh.front().at);
        r.largestGap = 0;
        for (size_t i = 1; i < fresh.size(); ++i) {
            r.largestGap = std::max(r.largestGap, fresh[i].at - fresh[i - 1].at);
            const int step = (fresh[i].frame - fresh[i - 1].frame + 200) % 200;
            if (step > 1) r.skipped += step - 1;
            if (fresh[i].at - fresh[i - 1].at > 0.1) ++r.repeatedGaps;
        }
        return r;
    }

    // How far behind the stream the pictures painted between `from` and `to`
    // run: paint time less the frame's place in the loop, median; only
    // differences of two (Behind) mean anything. NAN without pictures.
    double lag(double from, double to) const {
        std::vector<double> v;
        for (const Paint& p : paints_)
            if (p.at >= from && p.at < to) {
                const double x = p.at - p.frame / 25.0;
                v.push_back(v.empty() ? x : v.front() + Wrap(x - v.front()));
            }
        return v.empty() ? NAN : Median(v);
    }
    // Seconds that lag `a` runs behind lag `b`.
    static double Behind(double a, double b) { return Wrap(a - b); }

private:
    static double Wrap(double d) { return d - kLoopSeconds * std::floor(d / kLoopSeconds + 0.5); }

    void record(const QImage& image) {
        const int frame = FrameNumber(image, colour_);
        if (frame < 0) return;
        paints_.push_back({Now(), frame});
        if (paints_.size() < 4 && qEnvironmentVariableIsSet("ZAP_LOG"))
            std::fprintf(stderr, "%.3f PAINTED %d\n", std::fmod(paints_.back().at, 1000.0), frame);
    }
    double moving() const {
        for (const Paint& p : paints_)
            if (p.frame != paints_.front().frame) return p.at;
        return 0;
    }

    double phase_;
    QRgb colour_ = 0;
    std::vector<Paint> paints_;
};

// Asks for each channel's stream head, so that the server has made its loops.
void WarmUp(const QStringList& sizes) {
    for (const QString& size : sizes)
        for (const Channel& c : kChannels) {
            const int s = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            const QUrl url("http://" KELVORA_CONTENT_SERVER);
            addr.sin_port = htons(uint16_t(url.port(80)));
            inet_pton(AF_INET, url.host().toLatin1().constData(), &addr.sin_addr);
            if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
                const QByteArray request =
                    "HEAD /tv_streams/live/" + QByteArray(c.id) + ".ts?res=" + size.toLatin1() + " HTTP/1.0\r\n\r\n";
                send(s, request.constData(), size_t(request.size()), 0);
                char buffer[1024];
                while (recv(s, buffer, sizeof buffer, 0) > 0) {}
            }
            close(s);
        }
}

// When keyframes go out on the server's timeline (the same for every channel).
double KeyframePhase() {
    StreamProbe probe(KELVORA_CONTENT_SERVER, "/tv_streams/live/b1699.ts");
    (void)QTest::qWaitFor([&] { return probe.keyframeArrived() > 0; }, 5000);
    return probe.keyframeArrived();
}

double Median(std::vector<double> v) {
    v.erase(std::remove_if(v.begin(), v.end(), [](double x) { return std::isnan(x); }), v.end());
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    TApplication app(argc, argv);
    int runs = 9;
    double watchSeconds = 20;
    QStringList sizes{"720", "360"};
    QString lab;
    bool withReference = true, withSync = true;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        if (args[i] == "--no-reference") withReference = false;
        if (args[i] == "--no-sync") withSync = false;
        if (i + 1 == args.size()) break;
        if (args[i] == "--runs")
            runs = args[++i].toInt();
        else if (args[i] == "--sizes")
            sizes = args[++i].split(',');
        else if (args[i] == "--watch")
            watchSeconds = args[++i].toDouble();
        else if (args[i] == "--lab")
            lab = args[++i];
    }

    // Listening from the start: whatever plays is heard.
#ifdef KELVORA_HEAR_SOUND
    std::unique_ptr<SoundMonitor> monitor;
    if (withSync) {
        monitor = std::make_unique<SoundMonitor>();
        if (monitor->error().empty())
            Subject::heard = [m = monitor.get()] { return m->beeps(); };
        else
            std::fprintf(stderr, "no sound server to listen to (%s): sound as heard not measured\n",
                         monitor->error().c_str());
    }
#else
    if (withSync) std::fprintf(stderr, "built without PulseAudio's library: sound as heard not measured\n");
#endif

    std::unique_ptr<Subject> ours;
    QSize videoSize(640, 480);
    if (lab.isEmpty()) {
        auto program = std::make_unique<ProgramSubject>();
        QTest::qWait(2000);  // let the start page settle
        videoSize = program->videoSize();
        ours = std::move(program);
    } else {
        ours = std::make_unique<BareSubject>(lab.split(' ', Qt::SkipEmptyParts), videoSize, "lab");
    }
    auto reference = std::make_unique<BareSubject>(QStringList{}, videoSize, "libVLC defaults");

    WarmUp(sizes);
    const double phase = KeyframePhase();
    if (phase <= 0) {
        std::printf("no keyframe from the demo server at %s\n", KELVORA_CONTENT_SERVER);
        return 1;
    }
    Bench bench(phase);
    struct Row {
        QString label;
        std::vector<JoinResult> ours, reference;
    };
    struct WatchRow {
        QString label;
        WatchResult ours, reference;
    };
    std::vector<Row> rows;
    std::vector<WatchRow> watches;
    int channel = 0;
    for (const QString& size : sizes) {
        for (bool atKeyframe : {false, true}) {
            Row row{size + "p " + (atKeyframe ? "keyframe" : "mid-GOP"), {}, {}};
            // Each player zaps through its runs from a playing channel, then stops for the other.
            for (int who = 0; who < (withReference ? 2 : 1); ++who) {
                Subject& s = who == 0 ? *ours : *reference;
                for (int i = 0; i < runs; ++i) {
                    // Mid-GOP: the next keyframe goes out 0.4 to 1.8 s after the click.
                    const double lead = 0.3 + 1.6 * (i + 0.5) / runs;
                    channel = (channel + 1) % 10;
                    const JoinResult r = bench.join(s, channel, size, atKeyframe, lead);
                    (who == 0 ? row.ours : row.reference).push_back(r);
                    std::fprintf(stderr, "%s %s: floor %.3f first %.3f moving %.3f\n", qPrintable(row.label),
                                 who == 0 ? "ours" : "libVLC", r.floor, r.first, r.moving);
                }
                if (!atKeyframe) {
                    WatchRow& w = who == 0 ? watches.emplace_back(WatchRow{size + "p", {}, {}}) : watches.back();
                    (who == 0 ? w.ours : w.reference) = bench.watch(s, watchSeconds);
                }
                s.stop();
            }
            rows.push_back(row);
        }
    }

    // A click after the pointer rested 1 s on the channel's button, mid-GOP:
    // ours has let the channel come in meanwhile.
    {
        const QString size = sizes.back();
        Row row{size + "p rested 1 s", {}, {}};
        for (int who = 0; who < (withReference ? 2 : 1); ++who) {
            Subject& s = who == 0 ? *ours : *reference;
            for (int i = 0; i < runs; ++i) {
                const double lead = 0.3 + 1.6 * (i + 0.5) / runs;
                channel = (channel + 1) % 10;
                const JoinResult r = bench.join(s, channel, size, false, lead, 1.0);
                (who == 0 ? row.ours : row.reference).push_back(r);
                std::fprintf(stderr, "%s %s: floor %.3f first %.3f moving %.3f\n", qPrintable(row.label),
                             who == 0 ? "ours" : "libVLC", r.floor, r.first, r.moving);
            }
            s.stop();
        }
        rows.push_back(row);
    }

    // Back to the channel left 5 s before, mid-GOP: ours has held it in since
    // (its last keyframe shows at once), libVLC joins it as any other. Then,
    // for ours, how far behind live it runs 1 s and 20 s after the click,
    // against a cold join of the same channel just before; and what the held
    // reads cost in bytes.
    const QString backSize = sizes.back();
    Row backRow{backSize + "p back after 5 s", {}, {}};
    std::vector<double> behindAfter1, behindAfter20;
    const int backRuns = std::max(1, runs / 2);
    double heldMiBPerMinute = 0;
    for (int who = 0; who < (withReference ? 2 : 1); ++who) {
        Subject& s = who == 0 ? *ours : *reference;
        const quint64 heldBytes0 = HeldChannel::BytesWhileHeld();
        const double t0 = Now();
        for (int i = 0; i < backRuns; ++i) {
            const double lead = 0.3 + 1.6 * (i + 0.5) / backRuns;
            const int a = (channel + 1) % 10, b = (channel + 2) % 10;
            channel = b;
            bench.join(s, a, backSize, false, lead);
            QTest::qWait(3000);
            const double cold = bench.lag(Now() - 1.5, Now());
            bench.join(s, b, backSize, false, lead);
            QTest::qWait(5000);
            const JoinResult r = bench.join(s, a, backSize, false, lead);
            (who == 0 ? backRow.ours : backRow.reference).push_back(r);
            std::fprintf(stderr, "%s %s: floor %.3f first %.3f moving %.3f\n", qPrintable(backRow.label),
                         who == 0 ? "ours" : "libVLC", r.floor, r.first, r.moving);
            if (who != 0 || !(r.first > 0)) continue;
            const double click = r.clickedAt;
            QTest::qWait(int((click + 1.5 - Now()) * 1000));
            behindAfter1.push_back(Bench::Behind(bench.lag(click + 0.5, click + 1.5), cold));
            QTest::qWait(int((click + 20.5 - Now()) * 1000));
            behindAfter20.push_back(Bench::Behind(bench.lag(click + 19.5, click + 20.5), cold));
            std::fprintf(stderr, "  behind a cold join: %.3f s after 1 s, %.3f s after 20 s\n", behindAfter1.back(),
                         behindAfter20.back());
        }
        if (who == 0)
            heldMiBPerMinute = double(HeldChannel::BytesWhileHeld() - heldBytes0) / (1 << 20) / ((Now() - t0) / 60);
        s.stop();
    }
    rows.push_back(backRow);

    // Memory while a channel plays (the last watched), before the players go.
    double treeMiB = 0;
    const auto tree = ProcessTree(getpid());
    for (pid_t pid : tree) treeMiB += RssMiB(pid);
    const double selfMiB = RssMiB(getpid());

    // The check on the recording: libVLC at its defaults, its sound followed
    // through callbacks, with the time libVLC means each piece to be heard.
    std::vector<std::pair<QString, WatchResult>> check;
    if (withSync) {
        ours.reset();
        reference.reset();
        for (const QString& size : sizes) {
            BareSubject s(QStringList{}, videoSize, "sound", true);
            channel = (channel + 1) % 10;
            bench.join(s, channel, size, false, 1.0);
            check.push_back({size + "p", bench.watch(s, watchSeconds)});
        }
    }

    auto col = [](const std::vector<JoinResult>& v, auto field) {
        std::vector<double> x;
        for (const JoinResult& r : v) x.push_back(field(r));
        return Median(x);
    };
    std::printf(
        "\nChannel change on live H.264 TS (25 fps, keyframe every 2 s, PTS 0.7 s ahead of PCR),\n"
        "seconds from the click, medians of %d joins. floor: the next keyframe fully arrived.\n\n",
        runs);
    std::printf("%-17s %-8s %7s %7s %9s %7s %7s %9s\n", "join", "player", "floor", "first", "first-fl", "moving",
                "mov-fl", "frozen");
    for (const Row& row : rows) {
        for (int who = 0; who < 2; ++who) {
            const auto& v = who == 0 ? row.ours : row.reference;
            std::printf("%-17s %-8s %7.3f %7.3f %+9.3f %7.3f %+7.3f %9.3f\n", who == 0 ? qPrintable(row.label) : "",
                        who == 0 ? (lab.isEmpty() ? "ours" : "lab") : "libVLC",
                        col(v, [](const JoinResult& r) { return r.floor; }),
                        col(v, [](const JoinResult& r) { return r.first; }),
                        col(v, [](const JoinResult& r) { return r.first - r.floor; }),
                        col(v, [](const JoinResult& r) { return r.moving; }),
                        col(v, [](const JoinResult& r) { return r.moving - r.floor; }),
                        col(v, [](const JoinResult& r) { return r.moving - r.first; }));
        }
    }
    std::printf(
        "\nBack after 5 s (ours): behind a cold join of the same channel, 1 s after the click %.3f s,\n"
        "20 s after %.3f s (medians of %zu); held reads brought in %.1f MiB a minute beyond the streams played.\n",
        Median(behindAfter1), Median(behindAfter20), behindAfter1.size(), heldMiBPerMinute);
    std::printf(
        "\nThen %.0f s of play: new pictures painted per second (stream: 25), largest gap,\n"
        "gaps over 100 ms, pictures skipped, CPU of this process (%% of a core).\n\n",
        watchSeconds);
    std::printf("%-6s %-8s %7s %9s %8s %8s %6s\n", "size", "player", "fps", "max gap", ">100ms", "skipped", "CPU");
    for (const WatchRow& w : watches) {
        for (int who = 0; who < 2; ++who) {
            const WatchResult& r = who == 0 ? w.ours : w.reference;
            std::printf("%-6s %-8s %7.2f %9.3f %8d %8d %6.1f\n", who == 0 ? qPrintable(w.label) : "",
                        who == 0 ? (lab.isEmpty() ? "ours" : "lab") : "libVLC", r.fps, r.largestGap, r.repeatedGaps,
                        r.skipped, r.cpu);
        }
    }
    std::printf(
        "\nMemory (RSS) after the joins, page loaded: this process %.0f MiB, with its %zu helper processes %.0f MiB\n",
        selfMiB, tree.size() - 1, treeMiB);
    if (withSync) {
        std::printf(
            "\nPicture against sound as heard, over those %.0f s of play: the sound server's output\n"
            "recorded (a PulseAudio null sink playing in real time), each beep against the paint of\n"
            "its picture; picture after sound (median, worst) in ms, beeps matched.\n\n",
            watchSeconds);
        std::printf("%-6s %-8s %8s %8s %6s\n", "size", "player", "A/V", "worst", "beeps");
        for (const WatchRow& w : watches)
            for (int who = 0; who < 2; ++who) {
                const WatchResult& r = who == 0 ? w.ours : w.reference;
                std::printf("%-6s %-8s %+8.0f %8.0f %6d\n", who == 0 ? qPrintable(w.label) : "",
                            who == 0 ? (lab.isEmpty() ? "ours" : "lab") : "libVLC", r.avMedian * 1000, r.avWorst * 1000,
                            r.beeps);
            }
        std::printf(
            "\nCheck on the recording: libVLC at its defaults again, %.0f s, its sound through callbacks\n"
            "(when libVLC means each beep to be heard); A/V should agree with libVLC's above.\n\n",
            watchSeconds);
        std::printf("%-6s %7s %9s %8s %8s %6s  |  handed over by libVLC: %7s %9s %8s\n", "size", "fps", "max gap",
                    "A/V", "worst", "beeps", "fps", "max gap", "skipped");
        for (const auto& [label, r] : check)
            std::printf("%-6s %7.2f %9.3f %+8.0f %8.0f %6d  |  %23s %7.2f %9.3f %8d\n", qPrintable(label), r.fps,
                        r.largestGap, r.avMedian * 1000, r.avWorst * 1000, r.beeps, "", r.shownFps, r.shownGap,
                        r.shownSkipped);
    }
    return 0;
}
