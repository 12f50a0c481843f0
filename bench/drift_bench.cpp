// Long play of live channels whose sender's clock runs off ours, through the
// program's player and, in the same run, through a bare libVLC player at its
// default options.
//
// The demo server's marked drift channels (content/driftbench.py) send their
// stream 0.3 % faster or slower than its own clock says, as a broadcast
// sender's clock does against a viewer's sound card. A player whose sound
// card paces the sound either lets the delay grow (fast) or runs dry (slow),
// unless it follows the sender's clock. The server's schedule is fixed from a
// start time it publishes, so the bench knows when the sender's clock reached
// any picture's time stamp: each picture shows its number as blocks, and the
// sound is a steady 1000 Hz tone with a mark (40 ms at 1500 Hz, the phase
// kept) at every whole second, in step with frames 0, 25, 50 ...
//
// The sound server's output is recorded (a PulseAudio null sink that plays
// in real time; its monitor, each block dated by when the sink played it)
// and followed as a tone: any cut, repeat or gap in the sound is a phase jump
// or a drop in level (ToneTracker). Per channel and player, over N minutes:
//   cuts         discontinuities in the tone after the first seconds, and
//                how long the tone was missing in all;
//   delay        the picture painted after the sender's clock reached its
//                time stamp: median over a window at the start and at the end,
//                the drift between them, and the spread of 10-s medians;
//   sound delay  the same for each mark as heard;
//   A/V          each mark heard against the paint of its frame (picture
//                after sound): median, worst, and how many are off by more
//                than 40 ms.
// DRIFT_LOG=1 prints when each cut was heard.
//
// Needs the X display, the demo content server with --faults, and a
// PulseAudio server with ALSA's default pointing at it, as
// "scripts/bench.sh --drift [minutes]" sets them up:
//   build/bench/drift_bench [--minutes N] [--channels fast,slow] [--players ours,libvlc]
#include "app/application.h"
#include "bench/libvlcpictures.h"
#include "bench/monitorrecorder.h"
#include "bench/tonetracker.h"
#include "player/channelplayback.h"
#include "player/twindowsmediaplayer.h"
#include "player/videosink.h"
#include "player/videoview.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QTest>
#include <QUrl>

#include <vlc/vlc.h>

#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// The bench's clock: CLOCK_MONOTONIC, as the server's time.monotonic().
double Now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }
double WallNow() { return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count(); }

double Median(std::vector<double> v) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The frame's number within the server's loop, from the row of blocks in its
// top left; -1 when there is no such picture.
int FrameNumber(const QImage& image, int loopFrames) {
    const int w = image.width(), h = image.height();
    if (w < 64 || h < 36) return -1;
    if (image.pixelColor(w * 3 / 4, h / 2).lightness() < 30) return -1;  // black: no picture yet
    int number = 0;
    for (int bit = 0; bit < 8; ++bit) {
        const QColor block = image.pixelColor(w / 32 + bit * w / 16 + w / 32 - 2, h / 24 + h / 24);
        if (block.lightness() > 128) number |= 1 << bit;
    }
    return number < loopFrames ? number : -1;
}

// GET of a small document from the demo server; empty on failure.
QByteArray Fetch(const QString& path, int timeoutSeconds) {
    const QUrl url("http://" KELVORA_CONTENT_SERVER);
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    timeval tv{timeoutSeconds, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(uint16_t(url.port(80)));
    inet_pton(AF_INET, url.host().toLatin1().constData(), &addr.sin_addr);
    QByteArray reply;
    if (connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        const QByteArray request =
            "GET " + path.toLatin1() + " HTTP/1.0\r\nHost: " + url.authority().toLatin1() + "\r\n\r\n";
        send(s, request.constData(), size_t(request.size()), 0);
        char buffer[4096];
        ssize_t n;
        while ((n = recv(s, buffer, sizeof buffer, 0)) > 0) reply.append(buffer, n);
    }
    close(s);
    const int body = reply.indexOf("\r\n\r\n");
    if (!reply.startsWith("HTTP/1.0 200") && !reply.startsWith("HTTP/1.1 200")) return {};
    return body < 0 ? QByteArray() : reply.mid(body + 4);
}

// What the sound server plays (MonitorRecorder), followed as the drift
// channels' tone.
class Listener {
public:
    std::string error() const { return recorder_.error(); }
    std::vector<ToneTracker::Event> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    int holes() const {
        std::lock_guard lock(mutex_);
        return holes_;
    }

private:
    void heard(const int16_t* samples, size_t count, double at) {
        if (!samples) {
            tracker_.reset();
            std::lock_guard lock(mutex_);
            ++holes_;
            return;
        }
        std::vector<ToneTracker::Event> found;
        tracker_.feed(samples, count, at, found);
        if (found.empty()) return;
        std::lock_guard lock(mutex_);
        events_.insert(events_.end(), found.begin(), found.end());
    }

    ToneTracker tracker_;  // on the recorder's thread only
    mutable std::mutex mutex_;
    std::vector<ToneTracker::Event> events_;
    int holes_ = 0;
    // Last: it starts calling heard() as it is made, and stops before the rest goes.
    MonitorRecorder recorder_{"drift_bench", ToneTracker::kRate,
                              [this](const int16_t* samples, size_t count, double at) { heard(samples, count, at); }};
};

// Something that plays an address and reports each picture it paints.
class Subject {
public:
    virtual ~Subject() = default;
    virtual void open(const QString& address) = 0;
    virtual QString status() const { return {}; }
    std::function<void(const QImage&)> painted;
};

// The program's player, as the main window drives it.
class ProgramSubject : public Subject {
public:
    ProgramSubject() {
        player_.resize(640, 420);
        player_.setWindowTitle("ours");
        player_.show();
        (void)QTest::qWaitForWindowExposed(&player_);
        auto* view = player_.findChild<VideoView*>();
        engine_ = player_.findChild<ChannelPlayback*>();
        // Read under the sink's lock: a copy of each picture would load the UI thread it measures.
        QObject::connect(view, &VideoView::framePainted, view, [this] {
            if (const auto sink = engine_->videoSink(); sink && painted)
                sink->withFrame([this](const QImage& picture) { painted(picture); });
        });
    }
    ~ProgramSubject() override { engine_->stop(); }
    void open(const QString& address) override {
        player_.setURL(address);
        player_.ShowRequest();
    }
    QString status() const override { return engine_->statusText(); }

private:
    TWindowsMediaPlayer player_;
    ChannelPlayback* engine_;
};

// A bare libVLC media player at its default options, painting as the program does.
class BareSubject : public Subject, public QWidget {
public:
    BareSubject() {
        vlc_ = libvlc_new(0, nullptr);
        // Its messages (a converter tried and dropped before ours is taken) would bury the figures.
        libvlc_log_set(
            vlc_, [](void*, int, const libvlc_log_t*, const char*, va_list) {}, nullptr);
        mp_ = libvlc_media_player_new(vlc_);
        pictures_.attach(mp_, this);
        setWindowTitle("libVLC defaults");
        resize(640, 360);
        setAttribute(Qt::WA_OpaquePaintEvent);
        show();
        (void)QTest::qWaitForWindowExposed(this);
    }
    ~BareSubject() override {
        libvlc_media_player_stop(mp_);
        libvlc_media_player_release(mp_);
        libvlc_release(vlc_);
    }
    void open(const QString& address) override {
        libvlc_media_t* media = libvlc_media_new_location(vlc_, address.toUtf8().constData());
        libvlc_media_player_set_media(mp_, media);
        libvlc_media_release(media);
        libvlc_media_player_play(mp_);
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
            p.drawImage(target, frame);
            if (painted) painted(frame);
        });
    }

private:
    libvlc_instance_t* vlc_;
    libvlc_media_player_t* mp_;
    LibVlcPictures pictures_;
};

// The server's fixed schedule: the sender's clock reads (t - epoch) * rate
// seconds at our time t; picture N (since the epoch) is stamped N / fps.
struct Schedule {
    double epoch = 0, fps = 25;
    int loopFrames = 200;
};

struct Result {
    bool played = false;
    QString status;
    int cuts = 0;
    double missing = 0;  // s of tone missing after the start
    double delayStart = NAN, delayEnd = NAN, delaySpread = NAN;
    double soundStart = NAN, soundEnd = NAN;
    double avMedian = NAN, avWorst = NAN;
    int marks = 0, matched = 0, avOver = 0;  // avOver: marks off their frame by more than 40 ms
};

// Medians of the points (time, value) within [from, to).
double WindowMedian(const std::vector<std::pair<double, double>>& points, double from, double to) {
    std::vector<double> v;
    for (const auto& [t, x] : points)
        if (t >= from && t < to) v.push_back(x);
    return Median(v);
}

Result Play(Subject& subject, const QString& address, double rate, const Schedule& schedule, double minutes,
            const Listener& listener, const char* label) {
    struct Paint {
        double at;
        int frame;
    };
    std::vector<Paint> paints;
    subject.painted = [&paints, &schedule](const QImage& image) {
        const int n = FrameNumber(image, schedule.loopFrames);
        if (n >= 0 && (paints.empty() || paints.back().frame != n)) paints.push_back({Now(), n});
    };
    const double opened = Now();
    subject.open(address);
    Result r;
    if (!QTest::qWaitFor([&] { return !paints.empty(); }, 20000)) {
        subject.painted = nullptr;
        r.status = subject.status();
        return r;
    }
    r.played = true;
    const double first = paints.front().at, end = first + minutes * 60;
    const double settle = std::min(10.0, minutes * 5), window = std::min(30.0, minutes * 10);
    for (int minute = 1; Now() < end; ++minute) {
        const double until = std::min(end, first + minute * 60.0);
        while (Now() < until) QTest::qWait(int(std::ceil((until - Now()) * 1000)) + 1);
        int cuts = 0;
        for (const auto& e : listener.events())
            cuts += e.kind == ToneTracker::Event::Cut && e.at >= first + settle && e.at < Now();
        std::fprintf(stderr, "%s: %d min, %zu pictures, %d cuts\n", label, minute, paints.size(), cuts);
    }
    subject.painted = nullptr;
    r.status = subject.status();

    // Each new picture's delay behind the sender's clock; its number known
    // within the loop, the loop it belongs to taken as the one nearest the
    // delay before.
    const double perFrame = 1.0 / (schedule.fps * rate);
    std::vector<std::pair<double, double>> delays;
    std::map<long, double> paintOf;  // picture number since the epoch -> paint time
    double guess = 0.5;
    for (const Paint& p : paints) {
        if (p.at > end) break;
        const double sinceEpoch = (p.at - guess - schedule.epoch) / perFrame;
        const long loops = std::lround((sinceEpoch - p.frame) / schedule.loopFrames);
        const long n = p.frame + loops * schedule.loopFrames;
        const double delay = p.at - (schedule.epoch + double(n) * perFrame);
        delays.push_back({p.at, delay});
        paintOf.emplace(n, p.at);
        guess = delay;
    }
    r.delayStart = WindowMedian(delays, first + settle, first + settle + window);
    r.delayEnd = WindowMedian(delays, end - window, end);
    double low = INFINITY, high = -INFINITY;
    for (double t = first + settle; t + 10 <= end; t += 10) {
        const double m = WindowMedian(delays, t, t + 10);
        if (std::isnan(m)) continue;
        low = std::min(low, m);
        high = std::max(high, m);
    }
    if (high >= low) r.delaySpread = high - low;

    // The sound: cuts and gaps after settling; each mark's second on the
    // sender's clock taken as the one nearest the picture's delay then.
    std::vector<std::pair<double, double>> soundDelays;
    std::vector<double> av;
    double cutAt = NAN;
    for (const auto& e : listener.events()) {
        if (e.at < opened || e.at > end) continue;
        const bool counted = e.at >= first + settle;
        if (e.kind == ToneTracker::Event::Cut) {
            if (counted) ++r.cuts;
            if (qEnvironmentVariableIsSet("DRIFT_LOG"))
                std::fprintf(stderr, "%s: cut at %.3f s\n", label, e.at - first);
            cutAt = e.at;
        } else if (e.kind == ToneTracker::Event::Resumed && !std::isnan(cutAt)) {
            r.missing += std::max(0.0, e.at - std::max(cutAt, first + settle));
            cutAt = NAN;
        } else if (e.kind == ToneTracker::Event::Mark && counted) {
            ++r.marks;
            double near = NAN;
            for (const auto& [t, d] : delays)
                if (t >= e.at - 1) {
                    near = d;
                    break;
                }
            if (std::isnan(near)) near = 0.5;
            const long second = std::lround((e.at - near - schedule.epoch) * rate);
            const double soundDelay = e.at - (schedule.epoch + double(second) / rate);
            soundDelays.push_back({e.at, soundDelay});
            const auto painted = paintOf.find(second * long(schedule.fps));
            if (painted != paintOf.end()) {
                av.push_back(painted->second - e.at);
                r.avOver += std::abs(av.back()) > 0.040;
            }
        }
    }
    if (!std::isnan(cutAt)) r.missing += std::max(0.0, end - std::max(cutAt, first + settle));
    r.soundStart = WindowMedian(soundDelays, first + settle, first + settle + window);
    r.soundEnd = WindowMedian(soundDelays, end - window, end);
    r.matched = int(av.size());
    if (!av.empty()) {
        r.avMedian = Median(av);
        r.avWorst = 0;
        for (double x : av) r.avWorst = std::max(r.avWorst, std::abs(x));
    }
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    TApplication app(argc, argv);
    double minutes = 10;
    QStringList channels{"fast", "slow"}, players{"ours", "libvlc"};
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == "--minutes")
            minutes = args[++i].toDouble();
        else if (args[i] == "--channels")
            channels = args[++i].split(',');
        else if (args[i] == "--players")
            players = args[++i].split(',');
    }
    if (!(minutes > 0)) minutes = 10;

    Listener listener;
    if (!listener.error().empty()) {
        std::printf("no sound server to listen to (%s); scripts/bench.sh --drift sets one up\n",
                    listener.error().c_str());
        return 1;
    }
    // Made on first demand: the server encodes the loops before it answers.
    const QJsonObject info = QJsonDocument::fromJson(Fetch("/live/drift-marked.json", 300)).object();
    if (info.isEmpty()) {
        std::printf("no drift channels at %s (the demo server runs them with --faults)\n", KELVORA_CONTENT_SERVER);
        return 1;
    }
    Schedule schedule;
    schedule.fps = info["fps"].toDouble(25);
    schedule.loopFrames = info["loop_frames"].toInt(200);
    // The server's monotonic clock is ours when it runs here; its wall clock says so.
    schedule.epoch = info["epoch_monotonic"].toDouble();
    const double fromWall = info["epoch_wall"].toDouble() - (WallNow() - Now());
    if (std::abs(fromWall - schedule.epoch) > 0.02) schedule.epoch = fromWall;
    const QJsonObject channelInfo = info["channels"].toObject();

    struct Row {
        QString channel, player;
        double rate;
        Result r;
    };
    std::vector<Row> rows;
    for (const QString& channel : channels) {
        const QJsonObject c = channelInfo["drift-" + channel + "-marked"].toObject();
        if (c.isEmpty()) {
            std::printf("no channel drift-%s-marked\n", qPrintable(channel));
            return 1;
        }
        const double rate = c["rate"].toDouble();
        const QString address = "http://" KELVORA_CONTENT_SERVER + c["path"].toString();
        for (const QString& player : players) {
            std::unique_ptr<Subject> subject;
            if (player == "ours")
                subject = std::make_unique<ProgramSubject>();
            else
                subject = std::make_unique<BareSubject>();
            const QByteArray label = (channel + " " + player).toUtf8();
            std::fprintf(stderr, "%s: %s for %.1f min\n", label.constData(), qPrintable(address), minutes);
            rows.push_back({channel, player == "ours" ? "ours" : "libVLC", rate,
                            Play(*subject, address, rate, schedule, minutes, listener, label.constData())});
            subject.reset();
            QTest::qWait(3000);  // the last sound played out
        }
    }

    const double settle = std::min(10.0, minutes * 5), window = std::min(30.0, minutes * 10);
    std::printf(
        "\nDrift: live H.264 + AAC TS (640x360, 25 fps, stamps 0.7 s ahead of the clock) sent at 1.003x (fast)\n"
        "and 0.997x (slow) of its own clock, %g min per player; the sound server's output recorded (a PulseAudio\n"
        "null sink that plays in real time).\n"
        "cuts: phase jumps and gaps in the stream's steady tone after the first %.0f s; gone: tone missing, s.\n"
        "delay: the picture painted after the sender's clock reached its time stamp, s (below 0: shown before,\n"
        "out of the 0.7 s the stream comes ahead), median of the first %.0f s (after %.0f s) and of the last %.0f s;\n"
        "drift: end - start; spread: largest - smallest 10-s median. sound: the same for each second's mark\n"
        "as heard. A/V: picture after sound, each mark against the paint of its frame, ms: median, worst,\n"
        "marks off by more than 40 ms, marks matched of marks heard.\n\n",
        minutes, settle, window, settle, window);
    std::printf("%-5s %-7s %5s %6s | %7s %7s %7s %7s | %7s %7s | %6s %6s %5s %9s\n", "chan", "player", "cuts", "gone",
                "start", "end", "drift", "spread", "start", "end", "A/V", "worst", ">40", "marks");
    for (const Row& row : rows) {
        const Result& r = row.r;
        if (!r.played) {
            std::printf("%-5s %-7s no picture in 20 s (%s)\n", qPrintable(row.channel), qPrintable(row.player),
                        qPrintable(r.status));
            continue;
        }
        std::printf("%-5s %-7s %5d %6.2f | %7.3f %7.3f %+7.3f %7.3f | %7.3f %7.3f | %+6.0f %6.0f %5d %4d/%-4d\n",
                    qPrintable(row.channel), qPrintable(row.player), r.cuts, r.missing, r.delayStart, r.delayEnd,
                    r.delayEnd - r.delayStart, r.delaySpread, r.soundStart, r.soundEnd, r.avMedian * 1000,
                    r.avWorst * 1000, r.avOver, r.matched, r.marks);
    }
    std::printf("%-13s %5s %6s | %7s %7s %7s %7s | %7s %7s | %6s %6s %5s\n", "goal", "0", "0", "", "", "<0.100",
                "<0.100", "", "", "<40", "<40", "0");
    for (const Row& row : rows)
        if (row.player == "ours" && row.r.played)
            std::printf("\nours on %s: status at the end \"%s\"", qPrintable(row.channel), qPrintable(row.r.status));
    std::printf("\n");
    if (listener.holes())
        std::printf("the recording had %d holes (the tone judged afresh after each)\n", listener.holes());
    return 0;
}
