// Channels that misbehave on purpose, through the demo server's fault modes,
// against the real window and the real libVLC under Xvfb: the window never
// hangs, playlists that never play end in words, nothing on this machine is
// opened for a remote playlist, a burst of clicks ends on the last channel,
// and the program closes in every case.
#include "testsupport.h"
#include "x11client.h"

#include "player/channelplayback.h"
#include "player/twindowsmediaplayer.h"
#include "player/videoview.h"

#include <QAbstractButton>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPainter>
#include <QProcess>
#include <QRandomGenerator>
#include <QTimer>
#include <QUrlQuery>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/landlock.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr int kPlayTimeoutMs = 20000;
// A walk that never finds a stream gives up on its own; a stalled or silent
// one only when its time is up.
constexpr int kGiveUpTimeoutMs = 45000;

const QString kServer = QStringLiteral("http://" KELVORA_CONTENT_SERVER);

struct Channel {
    const char* id;
    QRgb colour;
};
const Channel kChannels[10] = {
    {"b1699", qRgb(0x1E, 0x8C, 0x3A)}, {"b3890", qRgb(0x1F, 0x3F, 0xA0)}, {"b1636", qRgb(0xA0, 0x28, 0x1E)},
    {"b5979", qRgb(0xD0, 0x8A, 0x10)}, {"b6048", qRgb(0x7A, 0x2A, 0x9A)}, {"b4480", qRgb(0x4E, 0x6E, 0x1C)},
    {"b3344", qRgb(0xB0, 0x30, 0x70)}, {"b2360", qRgb(0x1C, 0x7A, 0x8A)}, {"b3298", qRgb(0x20, 0x50, 0xC8)},
    {"b5280", qRgb(0x8A, 0x5A, 0x2A)},
};
constexpr int kFaulty = 0;  // the channel the faults are put on
constexpr int kGood = 8;    // "Sky News", never faulty here

// Fetches a page of the demo server, waiting at most timeoutMs; `ok` tells
// whether it came whole, the bytes are what did come.
struct Fetched {
    bool ok = false;
    QByteArray bytes;
};
Fetched Fetch(const QUrl& url, int timeoutMs) {
    QNetworkAccessManager net;
    QNetworkReply* reply = net.get(QNetworkRequest(url));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    Fetched fetched{reply->isFinished() && reply->error() == QNetworkReply::NoError, reply->readAll()};
    delete reply;
    return fetched;
}

bool AskServer(const QUrl& url) { return Fetch(url, 10000).ok; }

// Asks the demo server to make a channel misbehave ("all": every channel).
bool SetFault(const QString& channel, const QString& mode, const QStringList& paths = {}, bool good = false) {
    QUrlQuery query;
    query.addQueryItem("channel", channel);
    query.addQueryItem("mode", mode);
    for (const QString& p : paths) query.addQueryItem("path", QString::fromLatin1(QUrl::toPercentEncoding(p)));
    if (good) query.addQueryItem("good", "1");
    QUrl url(kServer + "/faults/set");
    url.setQuery(query);
    return AskServer(url);
}

bool ClearFaults() { return AskServer(QUrl(kServer + "/faults/clear")); }

QAbstractButton* Button(QWidget& form, int row) {
    return form.findChild<QAbstractButton*>(QString("bsSkinSpeedButton%1").arg(row + 1));
}

ChannelPlayback* EngineOf(TWindowsMediaPlayer* player) { return player->findChild<ChannelPlayback*>(); }
VideoView* ViewOf(TWindowsMediaPlayer* player) { return player->findChild<VideoView*>(); }

// True when the painted picture's background is close to the channel's colour.
bool ShowsColour(TWindowsMediaPlayer* player, QRgb expected) {
    VideoView* view = ViewOf(player);
    const QImage shot = view->grab().toImage();
    const QColor seen = shot.pixelColor(view->rect().center() - QPoint(0, 30));  // above the caption box
    const QColor want(expected);
    return qAbs(seen.red() - want.red()) < 28 && qAbs(seen.green() - want.green()) < 28 &&
           qAbs(seen.blue() - want.blue()) < 28;
}

bool KernelFencesThreads() {
    return syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION) >= 1;
}

// A few seconds of a channel's own stream, as a file that would play.
QByteArray StreamBytes(const char* channel) {
    return Fetch(QUrl(kServer + QString("/tv_streams/live/%1.ts?seconds=3").arg(channel)), 20000).bytes;
}

int ThreadCount() { return int(QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size()); }

// A small window repainted every 50 ms: its paints show whether the UI
// thread is running.
class Heartbeat : public QWidget {
public:
    Heartbeat() {
        setWindowFlags(Qt::Tool | Qt::FramelessWindowHint);
        setGeometry(0, 0, 8, 8);
        connect(&timer_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
        timer_.start(50);
        show();
        clock_.start();
    }
    int paints() const { return paints_; }
    qint64 longestGapMs() const { return longest_; }
    void restart() {
        paints_ = 0;
        longest_ = 0;
        last_ = clock_.elapsed();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(rect(), paints_ % 2 ? Qt::red : Qt::blue);
        const qint64 now = clock_.elapsed();
        longest_ = qMax(longest_, now - last_);
        last_ = now;
        ++paints_;
    }

private:
    QTimer timer_;
    QElapsedTimer clock_;
    int paints_ = 0;
    qint64 longest_ = 0, last_ = 0;
};

// Everything that opens, reads or lists the watched paths, seen by the kernel.
class OpenWatch {
public:
    OpenWatch() : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
    ~OpenWatch() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool watch(const QString& path) {
        return inotify_add_watch(fd_, QFile::encodeName(path).constData(), IN_OPEN | IN_ACCESS) >= 0;
    }
    // Events so far, as "path-name: what"; empty when nothing touched them.
    QStringList events() {
        QStringList seen;
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0) break;
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
                seen << QString("%1 %2").arg(e->len ? QString::fromLocal8Bit(e->name) : QString("(watched path)"),
                                             e->mask & IN_OPEN ? "opened" : "read");
                at += ssize_t(sizeof(inotify_event) + e->len);
            }
        }
        return seen;
    }

private:
    int fd_;
};

// A FIFO that records whether anyone opened it for reading: its write end can
// only be opened without blocking while a reader holds it.
class ProbedFifo {
public:
    explicit ProbedFifo(const QString& path) : path_(path) {
        ok_ = mkfifo(QFile::encodeName(path).constData(), 0644) == 0;
        connect();
    }
    bool ok() const { return ok_; }
    bool everOpened() const { return opened_; }
    void probe() {
        const int fd = ::open(QFile::encodeName(path_).constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            opened_ = true;
            ::close(fd);
        }
    }

private:
    void connect() {
        QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] { probe(); });
        timer_.start(20);
    }
    QString path_;
    bool ok_ = false;
    bool opened_ = false;
    QTimer timer_;
};

QString XdotoolOutput(const QStringList& args) {
    QProcess p;
    p.start("xdotool", args);
    p.waitForFinished(10000);
    return QString::fromLatin1(p.readAllStandardOutput()).trimmed();
}

}  // namespace

class FaultsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<FreshDataFiles> files_;
    std::unique_ptr<TForm1> form_;
    QTemporaryDir local_;  // a file, a folder and a FIFO that local entries name

    TForm1& Form() { return *form_; }
    QStringList LocalPaths() const {
        return {local_.filePath("clip.ts"), local_.filePath("folder"), local_.filePath("pipe")};
    }
    bool SetChannelFault(const QString& mode) {
        return SetFault(kChannels[kFaulty].id, mode, mode == "local-entries" ? LocalPaths() : QStringList());
    }
    TWindowsMediaPlayer* Player() { return form_->WindowsMediaPlayer1(); }
    ChannelPlayback* Engine() { return EngineOf(Player()); }
    void Click(int row) { QTest::mouseClick(Button(Form(), row), Qt::LeftButton); }

    static void FaultRows() {
        QTest::addColumn<QString>("mode");
        for (const char* mode : {"self-naming", "nesting", "dead-entries", "local-entries", "stall", "no-answer"})
            QTest::newRow(mode) << QString(mode);
    }

private slots:
    void initTestCase() {
        QVERIFY2(ClearFaults(), "the demo content server does not answer");
        WriteBytes(local_.filePath("clip.ts").toStdString(), std::string(188 * 50, '\x47'));
        QVERIFY(QDir().mkpath(local_.filePath("folder")));
        QCOMPARE(mkfifo(QFile::encodeName(local_.filePath("pipe")).constData(), 0644), 0);
    }
    void init() {
        QVERIFY(ClearFaults());
        App()->errorBoxHook = nullptr;
        files_ = std::make_unique<FreshDataFiles>();
        form_ = std::make_unique<TForm1>();
        form_->show();
        QVERIFY(WaitForExposed(form_.get()));
    }
    void cleanup() {
        form_.reset();
        files_.reset();
        QVERIFY(ClearFaults());
    }

    // The window goes on painting while a faulty channel churns, and the next
    // channel clicked comes up.
    void aFaultyChannelNeverHoldsTheWindow_data() { FaultRows(); }
    void aFaultyChannelNeverHoldsTheWindow() {
        QFETCH(QString, mode);
        QVERIFY(SetChannelFault(mode));
        Heartbeat heartbeat;
        QVERIFY(WaitForExposed(&heartbeat));
        Click(kFaulty);
        heartbeat.restart();
        QTest::qWait(5000);
        qInfo("%s: %d paints in 5 s, longest gap %lld ms", qPrintable(mode), heartbeat.paints(),
              heartbeat.longestGapMs());
        QVERIFY2(heartbeat.paints() >= 10, qPrintable(QString("only %1 paints").arg(heartbeat.paints())));

        Click(kGood);
        QTRY_VERIFY_WITH_TIMEOUT(ShowsColour(Player(), kChannels[kGood].colour), kPlayTimeoutMs);
        QCOMPARE(Engine()->state(), ChannelPlayback::State::Playing);
        QVERIFY(heartbeat.paints() >= 10);
    }

    // A channel whose playlist leads to no stream that plays stops trying and
    // says so.
    void aPlaylistWithoutAPlayableStreamEndsInWords_data() { FaultRows(); }
    void aPlaylistWithoutAPlayableStreamEndsInWords() {
        QFETCH(QString, mode);
        QVERIFY(SetChannelFault(mode));
        Click(kFaulty);
        QTRY_COMPARE_WITH_TIMEOUT(Engine()->state(), ChannelPlayback::State::NoStream, kGiveUpTimeoutMs);
        const QString status = Engine()->statusText();
        QVERIFY2(status.startsWith("This channel's playlist has no stream that plays"), qPrintable(status));
        qInfo("%s: %s", qPrintable(mode), qPrintable(status));
        // It stays given up: no churn, no reconnecting.
        QTest::qWait(3000);
        QCOMPARE(Engine()->state(), ChannelPlayback::State::NoStream);
        QCOMPARE(ViewOf(Player())->framesPainted(), 0);
    }

    // Entries of a remote playlist that name files, devices or bare paths are
    // skipped before anything opens them; a network entry after them plays.
    void localEntriesAreSkippedAndNeverOpened() {
        QTemporaryDir dir;
        const QString files = dir.filePath("files");  // watched; the FIFO sits beside it, probed
        const QString secretTs = files + "/secret.ts";
        const QString passwd = files + "/passwd";
        const QString folder = files + "/folder";
        QVERIFY(QDir().mkpath(folder));
        WriteBytes(secretTs.toStdString(), std::string(188 * 50, '\x47'));
        QVERIFY(QFile::copy("/etc/passwd", passwd));
        ProbedFifo fifo(dir.filePath("pipe"));
        QVERIFY(fifo.ok());
        OpenWatch watch;
        for (const QString& path : {files, secretTs, passwd, folder}) QVERIFY(watch.watch(path));
        const QStringList paths{secretTs, passwd, folder, dir.filePath("pipe")};

        QVERIFY(SetFault(kChannels[kFaulty].id, "local-entries", paths));
        Click(kFaulty);
        QTRY_COMPARE_WITH_TIMEOUT(Engine()->state(), ChannelPlayback::State::NoStream, kGiveUpTimeoutMs);
        const QString status = Engine()->statusText();
        QVERIFY2(status.contains("not a network stream"), qPrintable(status));

        // With the channel's own stream after the local entries: that one plays.
        QVERIFY(SetFault(kChannels[kFaulty].id, "local-entries", paths, true));
        Click(kFaulty);
        QTRY_VERIFY_WITH_TIMEOUT(ShowsColour(Player(), kChannels[kFaulty].colour), kPlayTimeoutMs);
        QCOMPARE(Engine()->state(), ChannelPlayback::State::Playing);

        fifo.probe();
        QVERIFY2(!fifo.everOpened(), "the FIFO was opened");
        const QStringList touched = watch.events();
        QVERIFY2(touched.isEmpty(), qPrintable(touched.join(", ")));
    }

    // A server that redirects the channel to a file on this machine gets
    // nothing: the threads that play are fenced off the user's files.
    void aRedirectToALocalFileOpensNothing() {
        if (!KernelFencesThreads()) QSKIP("this kernel has no Landlock: a redirect is not fenced here");
        QTemporaryDir dir;
        const QString clip = dir.filePath("clip.ts");
        const QByteArray bytes = StreamBytes(kChannels[kGood].id);
        QVERIFY(bytes.size() > 10000);
        WriteBytes(clip.toStdString(), bytes.toStdString());
        OpenWatch watch;
        QVERIFY(watch.watch(dir.path()));
        QVERIFY(watch.watch(clip));

        QVERIFY(SetFault(kChannels[kFaulty].id, "redirect-local", {clip}));
        Click(kFaulty);
        using S = ChannelPlayback::State;
        QTRY_VERIFY_WITH_TIMEOUT(Engine()->state() == S::Reconnecting, kPlayTimeoutMs);
        QVERIFY2(Engine()->statusText().startsWith("Reconnecting"), qPrintable(Engine()->statusText()));
        QTest::qWait(3000);  // and a second try
        const QStringList touched = watch.events();
        QVERIFY2(touched.isEmpty(), qPrintable(touched.join(", ")));
        QCOMPARE(ViewOf(Player())->framesPainted(), 0);
    }

    // A stream that played and then stalls, its connection still open, is
    // taken for a drop: the player says so and connects again.
    void aStreamThatStallsAfterPlayingReconnects() {
        QVERIFY(SetFault(kChannels[kFaulty].id, "stall-later"));
        Click(kFaulty);
        using S = ChannelPlayback::State;
        QTRY_VERIFY_WITH_TIMEOUT(ShowsColour(Player(), kChannels[kFaulty].colour), kPlayTimeoutMs);
        QCOMPARE(Engine()->state(), S::Playing);
        QTRY_COMPARE_WITH_TIMEOUT(Engine()->state(), S::Reconnecting, 30000);
        QVERIFY2(Engine()->statusText().contains("stalled"), qPrintable(Engine()->statusText()));
        QTRY_COMPARE_WITH_TIMEOUT(Engine()->state(), S::Playing, kPlayTimeoutMs);  // the stream again
    }

    // A healthy live channel plays on: neither the limits nor the watch for a
    // stalled stream take it for a fault.
    void aHealthyChannelPlaysOnWithoutInterruption() {
        QList<ChannelPlayback::State> states;
        Click(kGood);
        QTRY_COMPARE_WITH_TIMEOUT(Engine()->state(), ChannelPlayback::State::Playing, kPlayTimeoutMs);
        connect(Engine(), &ChannelPlayback::stateChanged, this, [&](ChannelPlayback::State s) { states << s; });
        const int frames = ViewOf(Player())->framesPainted();
        QTest::qWait(25000);
        QVERIFY2(states.isEmpty(), qPrintable(Engine()->statusText()));
        QVERIFY(ViewOf(Player())->framesPainted() > frames + 100);
        QVERIFY(ShowsColour(Player(), kChannels[kGood].colour));
    }

    // Clicks in any rhythm: the program lives, plays the last channel clicked,
    // and its threads come back to their number.
    void aBurstOf300ClicksEndsPlayingTheLastChannel() {
        Click(kGood);
        QTRY_VERIFY_WITH_TIMEOUT(ShowsColour(Player(), kChannels[kGood].colour), kPlayTimeoutMs);
        QTest::qWait(2000);
        const int threadsBefore = ThreadCount();

        QRandomGenerator random(20261212);
        int last = kGood;
        QElapsedTimer burst;
        burst.start();
        for (int i = 0; i < 300; ++i) {
            last = int(random.bounded(10));
            Click(last);
            QTest::qWait(int(random.bounded(100)));
        }
        qInfo("300 clicks in %lld ms, threads %d before, %d right after", burst.elapsed(), threadsBefore,
              ThreadCount());
        QTRY_VERIFY_WITH_TIMEOUT(ShowsColour(Player(), kChannels[last].colour), kPlayTimeoutMs);
        QCOMPARE(Engine()->state(), ChannelPlayback::State::Playing);
        QVERIFY(Player()->URL().endsWith(QString("/tv_streams/%1.asx").arg(kChannels[last].id)));
        // Players retired by the burst are released by then.
        QTRY_VERIFY_WITH_TIMEOUT(ThreadCount() <= threadsBefore + 2, 20000);
        qInfo("threads settled at %d", ThreadCount());
    }

    // Closing the real program's window while a channel misbehaves ends it.
    void closingDuringAFaultEndsTheProgram_data() { FaultRows(); }
    void closingDuringAFaultEndsTheProgram() {
        QFETCH(QString, mode);
        const QPoint button = Button(Form(), kFaulty)->mapTo(&Form(), Button(Form(), kFaulty)->rect().center());
        form_.reset();  // leave Home to the program under test
        QVERIFY(SetFault("all", mode, mode == "local-entries" ? LocalPaths() : QStringList()));

        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("TMPDIR", files_->tmp.path());
        env.insert("DBUS_SESSION_BUS_ADDRESS", "disabled:");  // no bus daemon started for it
        program.setProcessEnvironment(env);
        program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        program.start(KELVORA_BINARY, {});
        QVERIFY(program.waitForStarted());
        QString window;
        QVERIFY(QTest::qWaitFor(
            [&] {
                window = XdotoolOutput({"search", "--onlyvisible", "--pid", QString::number(program.processId()),
                                        "--name", "Kelvora 2012 Demo"})
                             .split('\n')
                             .first();
                return !window.isEmpty();
            },
            30000));
        QTest::qWait(1000);
        XdotoolOutput(
            {"mousemove", "--window", window, QString::number(button.x()), QString::number(button.y()), "click", "1"});
        QTest::qWait(4000);  // the fault is under way

        QElapsedTimer closing;
        closing.start();
        X11Client().sendDeleteWindow(window.toUInt());
        const bool ended = program.waitForFinished(15000);
        qInfo("%s: closed in %lld ms", qPrintable(mode), closing.elapsed());
        if (!ended) program.kill();
        QVERIFY(ended);
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
    }
};

int main(int argc, char** argv) {
    QApplication::setQuitOnLastWindowClosed(false);  // the suite outlives its windows
    return RunGuiSuite<FaultsTest>(argc, argv);
}

#include "faults_test.moc"
