// Prints what a burst of channel clicks and a long play leave behind: memory
// (RSS, and what is held on the C heap) and thread count of the program,
// against its own figures while one channel played before the burst, and
// how memory moves while the program only shows its start page, as the
// reference for the long play, measured in the same run.
// Needs the X display and the demo content server, as the tests do:
//   build/bench/burst_bench [minutes of play after the burst, default 10]
//                           [minutes with the start page only first, default 3]
//                           [an address to play those minutes instead of the last channel clicked,
//                            e.g. a damaged stream of the demo server: http://HOST/live/damaged-1e-3.ts]
#include "app/application.h"
#include "app/index.h"
#include "player/channelplayback.h"
#include "player/twindowsmediaplayer.h"
#include "player/videoview.h"

#include <QAbstractButton>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTest>

#include <cstdio>
#include <malloc.h>

namespace {

double RssMiB() {
    QFile f("/proc/self/status");
    if (!f.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    return 0;
}

int Threads() { return int(QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size()); }

// Bytes the program holds on the C heap: what grows here was allocated and
// kept; RSS growing without it is the allocator's or a library's own caching.
double HeapMiB() {
    const struct mallinfo2 m = mallinfo2();
    return double(m.uordblks + m.hblkhd) / (1024.0 * 1024.0);
}

struct Sample {
    double rss;
    double heap;
    int threads;
};

Sample Take() { return {RssMiB(), HeapMiB(), Threads()}; }

void Print(const char* when, const Sample& s, const Sample& base) {
    std::printf("%-34s RSS %7.1f MiB (%.2f x)   heap in use %6.1f MiB (%+.1f)   threads %3d (%+d)\n", when, s.rss,
                s.rss / base.rss, s.heap, s.heap - base.heap, s.threads, s.threads - base.threads);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    TApplication app(argc, argv);
    const int minutes = argc > 1 ? QByteArray(argv[1]).toInt() : 10;
    const int idleMinutes = argc > 2 ? QByteArray(argv[2]).toInt() : 3;
    const QString longPlay = argc > 3 ? QString::fromLocal8Bit(argv[3]) : QString();
    TForm1 form;
    form.show();
    if (!QTest::qWaitForWindowExposed(&form)) return 1;
    TWindowsMediaPlayer* player = form.WindowsMediaPlayer1();
    ChannelPlayback* engine = player->findChild<ChannelPlayback*>();
    VideoView* view = player->findChild<VideoView*>();
    auto button = [&](int row) {
        return form.findChild<QAbstractButton*>(QString("bsSkinSpeedButton%1").arg(row + 1));
    };
    auto playing = [&](int timeoutMs) {
        const int frames = view->framesPainted();
        return QTest::qWaitFor(
            [&] { return engine->state() == ChannelPlayback::State::Playing && view->framesPainted() > frames + 25; },
            timeoutMs);
    };

    if (idleMinutes > 0) {
        QTest::qWait(5000);
        const Sample idle = Take();
        Print("start page only", idle, idle);
        QTest::qWait(idleMinutes * 60000);
        Print(qPrintable(QString("start page only, %1 min later").arg(idleMinutes)), Take(), idle);
    }

    QTest::mouseClick(button(8), Qt::LeftButton);
    if (!playing(20000)) std::printf("the first channel did not play: %s\n", qPrintable(engine->statusText()));
    QTest::qWait(10000);
    const Sample base = Take();
    Print("one channel playing (reference)", base, base);

    QRandomGenerator random(20261212);
    int last = 8;
    QElapsedTimer burst;
    burst.start();
    for (int i = 0; i < 300; ++i) {
        last = int(random.bounded(10));
        QTest::mouseClick(button(last), Qt::LeftButton);
        QTest::qWait(int(random.bounded(100)));
    }
    std::printf("300 clicks in %.1f s\n", double(burst.elapsed()) / 1000.0);
    Print("right after the burst", Take(), base);
    const bool lastPlays = playing(20000);
    QTest::qWait(10000);
    std::printf("the last channel clicked (%d) %s\n", last + 1, lastPlays ? "plays" : "does not play");
    Print("10 s after the burst", Take(), base);
    if (!longPlay.isEmpty()) {
        player->setURL(longPlay);
        if (!playing(20000))
            std::printf("%s does not play: %s\n", qPrintable(longPlay), qPrintable(engine->statusText()));
        QTest::qWait(10000);
        std::printf("playing %s\n", qPrintable(longPlay));
        Print("10 s into it", Take(), base);
    }

    QElapsedTimer played;
    played.start();
    for (int minute = 1; minute <= minutes; ++minute) {
        const int frames = view->framesPainted();
        QTest::qWait(60000);
        std::printf("minute %2d: %5.1f frames/s, %s\n", minute, (view->framesPainted() - frames) / 60.0,
                    qPrintable(engine->statusText()));
        Print(qPrintable(QString("after %1 min of play").arg(minute)), Take(), base);
    }

    QElapsedTimer closing;
    closing.start();
    form.close();
    std::printf("closing the window: %lld ms\n", closing.elapsed());
    return 0;
}
