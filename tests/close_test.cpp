// A close request to the real program's main window ends the program,
// whatever it is doing: playing one of the demo server's hostile live
// streams, just showing its window, showing the offer dialog, or showing the
// error box after the player failed. Each start gets one request, a first
// try, and a request counts as lost when the program still runs 15 s later.
// Runs on the bare display and, as close_test_wm, under a window manager.
#include "programprocess.h"
#include "x11client.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QUrlQuery>

#include <xcb/xcb.h>

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <functional>
#include <iterator>
#include <vector>

namespace {

const QString kServer = QStringLiteral("http://" KELVORA_CONTENT_SERVER);
constexpr int kEndMs = 15000;  // a close not acted on by then is lost
constexpr int kWaitMs = 30000;

// Window-relative points of the main window, whose layout is fixed (718 x 471).
const QPoint kFirstChannel(102, 81);  // "Live Sports TV"
const QPoint kSecondChannel(102, 121);
const QPoint kVipTab(152, 41);
const QPoint kFirstNodeExpander(13, 61);
const QPoint kSecondRow(90, 81);
// In the picture of a 16:9 stream, away from its frame-number strip.
const QPoint kPicturePoints[] = {{600, 150}, {450, 300}, {650, 330}};

// Demo-server live channels that misbehave in ways that do not stop the
// picture: jumps in time, new programme tables, a codec or a size changing
// on the way, stuffing in mid-picture, a hiccup in the sending.
const char* const kHostileStreams[] = {
    "jump-back", "jump-forward", "jump-back-flagged", "pmt-change", "h264-to-hevc",    "h264-to-mpeg2", "size-change",
    "pts-wrap",  "hiccup",       "drift-fast",        "audio-late", "midpes-stuffing",
};

bool AskServer(const QString& path, const QUrlQuery& query = {}) {
    QUrl url(kServer + path);
    url.setQuery(query);
    QNetworkAccessManager net;
    QNetworkReply* reply = net.get(QNetworkRequest(url));
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
    const bool ok = reply->isFinished() && reply->error() == QNetworkReply::NoError;
    delete reply;
    return ok;
}

// Every demo channel's playlist leads to this live test channel (after
// entries that name local files, which the player skips).
bool PlayEverywhere(const QString& stream) {
    QUrlQuery query;
    query.addQueryItem("channel", "all");
    query.addQueryItem("mode", "local-entries");
    query.addQueryItem("path", QString::fromLatin1(QUrl::toPercentEncoding(kServer + "/live/" + stream + ".ts")));
    return AskServer("/faults/set", query);
}

// Viewable windows of the process, top-level or inside a window manager's frame.
void CollectViewable(X11Client& x, qint64 pid, xcb_window_t parent, int depth, std::vector<xcb_window_t>& found) {
    xcb_connection_t* c = x.connection();
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, parent), nullptr);
    if (!tree) return;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
        const std::vector<uint32_t> owner = x.property(children[i], "_NET_WM_PID");
        if (!owner.empty() && owner[0] == pid) {
            xcb_get_window_attributes_reply_t* a =
                xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, children[i]), nullptr);
            if (a && a->map_state == XCB_MAP_STATE_VIEWABLE) found.push_back(children[i]);
            std::free(a);
        } else if (depth > 1) {
            CollectViewable(x, pid, children[i], depth - 1, found);
        }
    }
    std::free(tree);
}

struct Colour {
    int red = 0, green = 0, blue = 0;
    int saturation() const { return qMax(red, qMax(green, blue)) - qMin(red, qMin(green, blue)); }
    bool near(const Colour& o) const {
        return qAbs(red - o.red) <= 40 && qAbs(green - o.green) <= 40 && qAbs(blue - o.blue) <= 40;
    }
};

// The colour the X server has at a point of the window.
Colour PixelOf(X11Client& x, xcb_window_t window, QPoint at) {
    xcb_connection_t* c = x.connection();
    xcb_get_image_reply_t* r = xcb_get_image_reply(
        c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, int16_t(at.x()), int16_t(at.y()), 1, 1, ~0u), nullptr);
    Colour colour;
    if (r && xcb_get_image_data_length(r) >= 4) {
        const uint8_t* p = xcb_get_image_data(r);  // blue, green, red, unused
        colour = {p[2], p[1], p[0]};
    }
    std::free(r);
    return colour;
}

// A stream's flat, saturated colour fills the picture; the start page there
// is dark, with grey text.
bool ShowsAPicture(X11Client& x, xcb_window_t window) {
    const Colour first = PixelOf(x, window, kPicturePoints[0]);
    for (const QPoint& at : kPicturePoints) {
        const Colour seen = PixelOf(x, window, at);
        if (seen.saturation() < 100 || !seen.near(first)) return false;
    }
    return true;
}

bool Click(xcb_window_t window, QPoint at) {
    return Xdotool({"mousemove", "--window", QString::number(window), QString::number(at.x()), QString::number(at.y()),
                    "click", "1"}) == 0;
}

// A thread count the kernel holds a process to: a pids cgroup of its own.
// Root only, where the pids controller can be had.
class ThreadLimit {
public:
    explicit ThreadLimit(const QString& name) {
        if (::geteuid() != 0) return;
        for (const QString& base : {QStringLiteral("/sys/fs/cgroup/pids"), QStringLiteral("/sys/fs/cgroup")}) {
            if (!QFile::exists(base + "/cgroup.procs")) continue;
            if (base == "/sys/fs/cgroup") {
                QFile control(base + "/cgroup.subtree_control");
                if (!control.open(QIODevice::ReadOnly) || !control.readAll().contains("pids")) continue;
            }
            if (QDir(base).mkdir(name) && QFile::exists(base + "/" + name + "/pids.max")) {
                dir_ = base + "/" + name;
                return;
            }
            QDir(base).rmdir(name);
        }
    }
    ~ThreadLimit() {
        if (!dir_.isEmpty()) QDir().rmdir(dir_);
    }
    bool usable() const { return !dir_.isEmpty(); }
    bool take(qint64 pid) { return write("cgroup.procs", QByteArray::number(pid)); }
    // No new thread or process at all; those there are go on. (A limit at the
    // count of the moment lets a new one start as soon as another ends.)
    bool refuseNew() { return write("pids.max", "1"); }
    bool release() { return write("pids.max", "max"); }

private:
    bool write(const char* file, const QByteArray& value) const {
        QFile f(dir_ + "/" + file);
        return f.open(QIODevice::WriteOnly) && f.write(value + "\n") > 0 && f.flush();
    }
    QString dir_;
};

}  // namespace

// The program file started as a launcher starts it, with no session bus and
// in a home and temporary-files folder of its own.
class Program {
public:
    explicit Program(const QString& file = KELVORA_BINARY) {
        x.watchMaps();
        // Sound as the test script set it.
        QFile::copy(QDir::homePath() + "/.asoundrc", program_.home() + "/.asoundrc");
        program_.start(file, "disabled:");
    }
    qint64 pid() const { return program_.pid(); }

    // The main window, the moment it is viewable.
    xcb_window_t waitForWindow() { return program_.waitForWindow(x, kWaitMs); }
    // A viewable window of the program besides its main window (a dialog, the error box).
    xcb_window_t waitForOtherWindow(xcb_window_t main) {
        xcb_window_t other = 0;
        (void)QTest::qWaitFor(
            [&] {
                std::vector<xcb_window_t> found;
                CollectViewable(x, pid(), x.root(), 3, found);
                for (xcb_window_t w : found)
                    if (w != main) other = w;
                return other != 0 || !running();
            },
            kWaitMs);
        return other;
    }
    bool waitForPicture(xcb_window_t main) {
        return QTest::qWaitFor([&] { return ShowsAPicture(x, main) || !running(); }, kWaitMs) && running();
    }
    bool running() const { return program_.process().state() == QProcess::Running; }
    bool waitForEnd() { return program_.process().waitForFinished(kEndMs); }
    QString ending() const {
        if (running()) return "still running";
        if (program_.process().exitStatus() != QProcess::NormalExit) return "crashed";
        return QString("ended with %1").arg(program_.process().exitCode());
    }
    bool endedCleanly() const {
        return !running() && program_.process().exitStatus() == QProcess::NormalExit &&
               program_.process().exitCode() == 0;
    }

    X11Client x;

private:
    ProgramProcess program_;
};

class CloseTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY2(AskServer("/faults/clear"), "the demo content server does not answer"); }
    void cleanupTestCase() { AskServer("/faults/clear"); }

    // Two starts per stream: closed as its first picture shows, and once its
    // first timed trouble (a jump, a new table, a new codec or size, 5 s in)
    // has come.
    void aCloseRequestWhileAHostileStreamPlaysEndsTheProgram() {
        QString report;
        int lost = 0, closes = 0;
        for (int start = 0; start < 2 * int(std::size(kHostileStreams)); ++start) {
            const QString stream = kHostileStreams[start / 2];
            const bool afterTrouble = start % 2 == 1;
            QVERIFY(PlayEverywhere(stream));
            Program program;
            const xcb_window_t window = program.waitForWindow();
            QVERIFY2(window, qPrintable(stream + ": no window; " + program.ending()));
            QVERIFY(Click(window, kFirstChannel));
            QVERIFY2(program.waitForPicture(window), qPrintable(stream + ": no picture; " + program.ending()));
            if (afterTrouble) QTest::qWait(5500);
            QVERIFY2(program.running(), qPrintable(stream + ": " + program.ending() + " before the close"));
            program.x.sendDeleteWindow(window);
            ++closes;
            const bool ended = program.waitForEnd();
            report += QString("%1%2: %3\n").arg(stream, afterTrouble ? " (after 5.5 s)" : "", program.ending());
            if (!ended)
                ++lost;
            else
                QVERIFY2(program.endedCleanly(), qPrintable(report));
        }
        QVERIFY(closes >= 20);
        QVERIFY2(lost == 0, qPrintable(QString("%1 of %2 close requests lost:\n%3").arg(lost).arg(closes).arg(report)));
    }

    void aCloseRequestTheMomentTheWindowShowsEndsTheProgram() {
        QVERIFY(AskServer("/faults/clear"));
        QString report;
        int lost = 0;
        for (int start = 1; start <= 12; ++start) {
            Program program;
            const xcb_window_t window = program.waitForWindow();
            QVERIFY2(window, qPrintable(QString("start %1: no window; %2").arg(start).arg(program.ending())));
            program.x.sendDeleteWindow(window);
            if (!program.waitForEnd()) ++lost;
            report += QString("start %1: %2\n").arg(start).arg(program.ending());
        }
        QVERIFY2(lost == 0, qPrintable(report));
    }

    // The dialog is modal: until it closes, the main window takes no input,
    // but a request to close the main window still ends the program.
    void aCloseRequestWhileTheOfferDialogIsOpenEndsTheProgram() {
        QTemporaryDir dir;
        const QString file = dir.filePath("kelvora");
        QVERIFY(QFile::copy(KELVORA_BINARY, file));
        const QString module = QFileInfo(KELVORA_BINARY).dir().filePath("kelvora-live.so");
        QVERIFY(QFile::copy(module, dir.filePath("kelvora-live.so")));
        // A catalogue beside the program with one category and one channel in it.
        QFile catalogue(dir.filePath("RizorurUVE.dat"));
        QVERIFY(catalogue.open(QIODevice::WriteOnly));
        catalogue.write("[Layer1]\r\nNews=\r\n[Layer2]\r\nA channel=News\r\n");
        catalogue.close();
        for (int start = 1; start <= 3; ++start) {
            Program program(file);
            const xcb_window_t window = program.waitForWindow();
            QVERIFY(window);
            QVERIFY(Click(window, kVipTab));
            QVERIFY(Click(window, kFirstNodeExpander));
            QVERIFY(Click(window, kSecondRow));
            QVERIFY2(program.waitForOtherWindow(window), "the offer dialog did not open");
            program.x.sendDeleteWindow(window);
            QVERIFY2(program.waitForEnd(), qPrintable(QString("start %1: %2").arg(start).arg(program.ending())));
            QVERIFY(program.endedCleanly());
        }
    }

    // The player fails while a hostile stream plays: no thread can be made
    // for the next channel. The failure shows in the error box, and the
    // close request still ends the program.
    void aCloseRequestAfterThePlayerFailedEndsTheProgram() {
        {
            ThreadLimit probe(QString("kelvora-close-test-%1").arg(QCoreApplication::applicationPid()));
            if (!probe.usable()) QSKIP("needs root and a pids cgroup to hold the program's threads at a number");
        }
        QVERIFY(PlayEverywhere("jump-back"));
        for (int start = 1; start <= 3; ++start) {
            // Made first, gone last: a cgroup goes only once nothing is left in it.
            ThreadLimit limit(QString("kelvora-close-test-%1-%2").arg(QCoreApplication::applicationPid()).arg(start));
            QVERIFY(limit.usable());
            Program program;
            const xcb_window_t window = program.waitForWindow();
            QVERIFY(window);
            QVERIFY(Click(window, kFirstChannel));
            QVERIFY2(program.waitForPicture(window), qPrintable(program.ending()));
            QVERIFY(limit.take(program.pid()));
            QVERIFY(limit.refuseNew());
            QVERIFY(Click(window, kSecondChannel));
            const xcb_window_t box = program.waitForOtherWindow(window);
            QVERIFY(limit.release());
            QVERIFY2(box, qPrintable("no error box; " + program.ending()));
            program.x.sendDeleteWindow(window);
            QVERIFY2(program.waitForEnd(), qPrintable(QString("start %1: %2").arg(start).arg(program.ending())));
            QVERIFY(program.endedCleanly());
        }
    }
};

QTEST_GUILESS_MAIN(CloseTest)

#include "close_test.moc"
