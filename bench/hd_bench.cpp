// What playing 1080p50 costs: the demo server's "hd-50fps" test channel
// (1920x1080, 50 pictures a second, H.264 at 8 Mbit/s, sent at its own pace)
// through the program's player, on its live path, beside libVLC at its
// defaults handing its pictures to a view of the same size that paints them
// as the program does, in the same run, one after the other. For each:
// pictures painted a second, the longest gap
// between two, and the CPU this process takes (% of one core; 200 % is the
// whole of a 2-core machine).
// Needs the X display and the demo content server with --faults:
//   scripts/bench.sh --hd [seconds]
//   build/bench/hd_bench [--seconds N] [--runs N] [--channel NAME]
#include "app/application.h"
#include "bench/libvlcpictures.h"
#include "player/channelplayback.h"
#include "player/twindowsmediaplayer.h"
#include "player/videoview.h"

#include <QElapsedTimer>
#include <QPainter>
#include <QTest>
#include <QWidget>

#include <vlc/vlc.h>

#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

namespace {

constexpr QSize kViewSize(1280, 720);

double CpuSeconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double Now() {
    static QElapsedTimer clock;
    if (!clock.isValid()) clock.start();
    return double(clock.nsecsElapsed()) / 1e9;
}

struct Figures {
    double firstPicture = NAN;  // seconds from the open
    double fps = NAN;           // pictures shown a second while watched
    double longestGap = NAN;    // seconds between two pictures shown, while watched (where seen)
    double cpu = NAN;           // % of one core, while watched
};

// Watches a player for `seconds` once it has shown a picture and played on
// for a few: `shownSoFar` counts the pictures it has shown; with `eachSeen`,
// every change of the count is a picture and the gaps between them count.
Figures Watch(const std::function<long()>& shownSoFar, double openedAt, double seconds, bool eachSeen) {
    Figures f;
    if (!QTest::qWaitFor([&] { return shownSoFar() > 0; }, 240000)) return f;  // the first open encodes the loop
    f.firstPicture = Now() - openedAt;
    QTest::qWait(3000);  // past the join and its catch-up
    double lastAt = Now();
    long last = shownSoFar();
    const long first = last;
    const double cpu0 = CpuSeconds(), t0 = Now();
    f.longestGap = eachSeen ? 0 : NAN;
    while (Now() - t0 < seconds) {
        QTest::qWait(eachSeen ? 1 : 100);
        const long n = shownSoFar();
        if (n != last) {
            if (eachSeen) f.longestGap = std::max(f.longestGap, Now() - lastAt);
            lastAt = Now(), last = n;
        }
    }
    const double t1 = Now();
    f.cpu = (CpuSeconds() - cpu0) / (t1 - t0) * 100;
    f.fps = double(shownSoFar() - first) / (t1 - t0);
    return f;
}

// The program's player, as a channel click drives it; each paint of a new
// picture counts.
Figures WatchProgram(const QString& address, double seconds) {
    TWindowsMediaPlayer player;
    player.resize(kViewSize);
    player.show();
    (void)QTest::qWaitForWindowExposed(&player);
    long painted = 0;
    QObject::connect(player.findChild<VideoView*>(), &VideoView::framePainted, &player, [&] { ++painted; });
    const double openedAt = Now();
    player.setURL(address);
    const Figures f = Watch([&] { return painted; }, openedAt, seconds, true);
    player.findChild<ChannelPlayback*>()->close();
    return f;
}

// libVLC at its defaults, its pictures handed over as RV32 and painted scaled
// into a widget as the program paints its own (libVLC's own window outputs
// are not installed here); each paint of a new picture counts.
class LibVlcView : public QWidget {
public:
    LibVlcView() {
        resize(kViewSize);
        setAttribute(Qt::WA_OpaquePaintEvent);
        show();
        (void)QTest::qWaitForWindowExposed(this);
        vlc_ = libvlc_new(0, nullptr);
        if (!vlc_) return;
        mp_ = libvlc_media_player_new(vlc_);
        pictures_.attach(mp_, this);
    }
    ~LibVlcView() override {
        if (mp_) {
            libvlc_media_player_stop(mp_);
            libvlc_media_player_release(mp_);
        }
        if (vlc_) libvlc_release(vlc_);
    }
    bool play(const QString& address) {
        if (!mp_) return false;
        libvlc_media_t* media = libvlc_media_new_location(vlc_, address.toUtf8().constData());
        libvlc_media_player_set_media(mp_, media);
        libvlc_media_release(media);
        return libvlc_media_player_play(mp_) == 0;
    }
    long painted = 0;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), Qt::black);
        pictures_.withNewest(true, [&](const QImage& frame) {
            QSize size = frame.size();
            size.scale(this->size(), Qt::KeepAspectRatio);
            QRect target(QPoint(0, 0), size);
            target.moveCenter(rect().center());
            p.setRenderHint(QPainter::SmoothPixmapTransform);
            p.drawImage(target, frame);
            ++painted;
        });
    }

private:
    libvlc_instance_t* vlc_ = nullptr;
    libvlc_media_player_t* mp_ = nullptr;
    LibVlcPictures pictures_;
};

Figures WatchLibVlc(const QString& address, double seconds) {
    LibVlcView view;
    const double openedAt = Now();
    if (!view.play(address)) return {};
    return Watch([&] { return view.painted; }, openedAt, seconds, true);
}

void Print(const char* player, int run, const Figures& f) {
    std::printf("%-30s %3d %8.2f %6.1f %8.0f %7.0f\n", player, run, f.firstPicture, f.fps, f.longestGap * 1000, f.cpu);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    TApplication app(argc, argv);
    double seconds = 30;
    int runs = 2;
    QString channel = "hd-50fps";
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == "--seconds")
            seconds = args[++i].toDouble();
        else if (args[i] == "--runs")
            runs = args[++i].toInt();
        else if (args[i] == "--channel")
            channel = args[++i];
    }
    const QString address = "http://" KELVORA_CONTENT_SERVER "/live/" + channel + ".ts";
    std::printf("%s: %.0f s watched a run, views %dx%d.\n", qPrintable(address), seconds, kViewSize.width(),
                kViewSize.height());
    std::printf(
        "first: s from the open to the first picture; fps: pictures painted a second; gap: the longest\n"
        "between two (ms); CPU: this process, %% of one core.\n\n");
    std::printf("%-30s %3s %8s %6s %8s %7s\n", "player", "run", "first", "fps", "gap", "CPU");
    for (int run = 1; run <= runs; ++run) {
        Print("Kelvora (live path)", run, WatchProgram(address, seconds));
        Print("libVLC defaults", run, WatchLibVlc(address, seconds));
    }
    return 0;
}
