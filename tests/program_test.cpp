// The built program file run as a user runs it, under a window manager
// (openbox): closing the main window ends it in every state, the catalogue
// lives beside the program file whatever bytes its folder's name holds, and
// the command line is ignored.
#include "programprocess.h"
#include "programrun.h"
#include "x11client.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <csignal>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

const QString kProgram = KELVORA_BINARY;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

}  // namespace

// The program file started directly, as a session manager or a launcher
// starts it, on a session bus and in a home of its own.
class StartedProgram {
public:
    StartedProgram() {
        x.watchMaps();
        bus_.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
        if (!bus_.waitForStarted() || !bus_.waitForReadyRead(10000)) return;
        program_.start(kProgram, QString::fromLocal8Bit(bus_.readLine()).trimmed());
    }
    ~StartedProgram() {
        program_.stop();
        bus_.terminate();
        bus_.waitForFinished();
    }

    // Waits for the main window to be viewable and answers at once.
    xcb_window_t waitForWindow() { return program_.waitForWindow(x, 60000); }
    bool waitForEnd(int ms) { return program_.process().waitForFinished(ms); }
    int exitCode() const {
        const QProcess& p = program_.process();
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }
    QString state() const {
        const QProcess& p = program_.process();
        return p.state() == QProcess::Running ? QString("running") : QString("ended with %1").arg(p.exitCode());
    }

    X11Client x;

private:
    QProcess bus_;
    ProgramProcess program_;
};

class ProgramTest : public QObject {
    Q_OBJECT

    std::unique_ptr<WindowManager> wm_;

    // The display's window manager for this case, or none.
    void UseWindowManager(bool on) {
        if (on) {
            if (!wm_) wm_ = std::make_unique<WindowManager>();
            QVERIFY(wm_->runs());
            return;
        }
        if (!wm_->ours()) QSKIP("a window manager of the display's own runs");
        wm_.reset();
        QVERIFY(!X11Client().windowManagerRuns());
    }

private slots:
    void initTestCase() {
        wm_ = std::make_unique<WindowManager>();
        QVERIFY(wm_->runs());
    }
    void init() {
        if (!wm_) wm_ = std::make_unique<WindowManager>();
    }
    void cleanupTestCase() { wm_.reset(); }

    void closingTheMainWindowEndsTheProgram_data() {
        QTest::addColumn<QStringList>("steps");
        const QStringList play = {"press:Sky News", "status:Playing"};
        QTest::newRow("shown") << QStringList();
        QTest::newRow("hidden") << QStringList{"key:Home", "hidden"};
        QTest::newRow("minimised") << QStringList{"minimise"};
        QTest::newRow("playing") << play;
        QTest::newRow("playing, hidden") << play + QStringList{"key:Home", "hidden"};
        QTest::newRow("playing, minimised") << play + QStringList{"minimise"};
        QTest::newRow("playing, full screen") << play + QStringList{"press:Full screen", "fullscreen"};
    }
    void closingTheMainWindowEndsTheProgram() {
        QFETCH(QStringList, steps);
        const ProgramRun run = RunProgram({kProgram}, steps + QStringList{"close"});
        QVERIFY2(run.started, qPrintable(run.report));
        QVERIFY2(run.failedSteps.isEmpty(), qPrintable(run.report));
        QVERIFY2(run.exited, qPrintable(run.report));
        QCOMPARE(run.exitCode, 0);
    }

    // A live channel plays on our own decoder path, loaded from its module
    // beside the program, and still plays (on libVLC) when the module is not
    // there.
    void aLiveChannelPlaysWithItsModuleAndWithout_data() {
        QTest::addColumn<bool>("moduleThere");
        QTest::newRow("module beside the program") << true;
        QTest::newRow("module missing") << false;
    }
    void aLiveChannelPlaysWithItsModuleAndWithout() {
        QFETCH(bool, moduleThere);
        QTemporaryDir dir;
        const QString program = dir.filePath("kelvora");
        QVERIFY(QFile::copy(kProgram, program));
        const QString module = QFileInfo(kProgram).dir().filePath("kelvora-live.so");
        QVERIFY(QFile::exists(module));
        if (moduleThere) QVERIFY(QFile::copy(module, dir.filePath("kelvora-live.so")));
        const QStringList steps = {"press:Sky News", "status:Playing",
                                   moduleThere ? "thread:live decoder" : "nothread:live decoder"};
        const ProgramRun run = RunProgram({program}, steps);
        QVERIFY2(run.started, qPrintable(run.report));
        QVERIFY2(run.failedSteps.isEmpty(), qPrintable(run.report));
        QCOMPARE(run.alerts, QStringList());
        QCOMPARE(run.exitCode, 0);
    }

    // A close request sent the moment the window is viewable (a session
    // manager, a quick user) is never lost, whatever start-up is doing then;
    // and the window takes the keyboard when it first shows. Each start is a
    // first try; without a window manager the window is viewable as soon as
    // it is mapped.
    void aCloseRequestTheMomentTheWindowShowsIsNeverLost_data() {
        QTest::addColumn<bool>("windowManager");
        QTest::newRow("no window manager") << false;
        QTest::newRow("window manager") << true;
    }
    void aCloseRequestTheMomentTheWindowShowsIsNeverLost() {
        QFETCH(bool, windowManager);
        UseWindowManager(windowManager);
        QString report;
        int lost = 0;
        for (int start = 1; start <= 12; ++start) {
            StartedProgram program;
            const xcb_window_t window = program.waitForWindow();
            QVERIFY2(window, qPrintable(QString("start %1: no window; %2").arg(start).arg(program.state())));
            program.x.sendDeleteWindow(window);
            const bool ended = program.waitForEnd(20000);
            report += QString("start %1: %2\n").arg(start).arg(ended ? "ended" : "still running");
            if (!ended)
                ++lost;
            else
                QCOMPARE(program.exitCode(), 0);
        }
        QVERIFY2(lost == 0, qPrintable(report));
    }
    void theWindowTakesTheKeyboardWhenItFirstShows_data() {
        QTest::addColumn<bool>("windowManager");
        QTest::newRow("no window manager") << false;
        QTest::newRow("window manager") << true;
    }
    void theWindowTakesTheKeyboardWhenItFirstShows() {
        QFETCH(bool, windowManager);
        UseWindowManager(windowManager);
        StartedProgram program;
        const xcb_window_t window = program.waitForWindow();
        QVERIFY(window);
        QTRY_COMPARE(program.x.activeWindow(), window);
        program.x.sendDeleteWindow(window);
        QVERIFY(program.waitForEnd(20000));
    }

    void theCatalogueLivesBesideTheProgramWhateverItsFolderIsCalled_data() {
        QTest::addColumn<QByteArray>("folder");
        QTest::addColumn<bool>("normalUser");
        const struct {
            const char* name;
            QByteArray folder;
        } folders[] = {
            {"plain", "kelvora"},
            {"spaces", "my tv programs"},
            {"UTF-8",
             "caf\xC3\xA9"
             "dir"},
            {"Latin-1 byte",
             "caf\xE9"
             "dir"},
            {"Latin-1 byte in a parent folder", "caf\xE9/bin"},
        };
        for (const auto& f : folders) {
            QTest::newRow(qPrintable(QString("%1, missing, root").arg(f.name))) << f.folder << false;
            QTest::newRow(qPrintable(QString("%1, present, normal user").arg(f.name))) << f.folder << true;
        }
    }
    void theCatalogueLivesBesideTheProgramWhateverItsFolderIsCalled() {
        QFETCH(QByteArray, folder);
        QFETCH(bool, normalUser);
        if (!normalUser && !RootRuns()) QSKIP("a normal user's run is the other row");
        namespace fs = std::filesystem;
        QTemporaryDir base;
        const std::string root = QFile::encodeName(base.path()).toStdString();
        struct RemoveAll {  // names that are not UTF-8 are beyond QTemporaryDir
            std::string path;
            ~RemoveAll() { std::filesystem::remove_all(path); }
        } removeAll{root};
        const std::string dir = root + "/" + folder.toStdString();
        fs::create_directories(dir);
        fs::copy_file(QFile::encodeName(kProgram).toStdString(), dir + "/kelvora");
        // Started through a plain link, as bin/kelvora is; the program file's own path holds the bytes.
        fs::create_directories(root + "/run");
        fs::create_symlink(dir + "/kelvora", root + "/run/kelvora");
        const bool strayBefore = fs::exists("/RizorurUVE.dat");
        const std::string catalogue = dir + "/RizorurUVE.dat";
        const std::string own = "[Layer1]\r\nBeside the program=\r\nSecond=\r\n[Layer2]\r\nA channel=Second\r\n";
        if (normalUser) {
            WriteFile(catalogue, own);
            fs::permissions(root, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
        }

        const ProgramRun run =
            RunProgram({base.path() + "/run/kelvora"}, {}, normalUser ? RunAs::NormalUser : RunAs::Me);
        if (!strayBefore && fs::exists("/RizorurUVE.dat")) {
            fs::remove("/RizorurUVE.dat");
            QFAIL("the catalogue was written at the file-system root");
        }
        QVERIFY2(run.started, qPrintable(run.report));
        QCOMPARE(run.alerts, QStringList());
        if (normalUser) {
            QCOMPARE(run.tree, QStringList({"Beside the program", "Second"}));
            QCOMPARE(ReadFile(catalogue), own);  // read, never written
        } else {
            QCOMPARE(run.tree, DefaultCategories());
            QCOMPARE(ReadFile(catalogue), std::string(kDefaultCatalogue));
        }
        QCOMPARE(run.exitCode, 0);
    }

    void theCommandLineIsIgnored() {
        // Qt's own options would put the window elsewhere (-platform), mirror
        // it (-reverse) or restyle it; the window shows on this display all the same.
        const ProgramRun run = RunProgram(
            {kProgram, "-platform", "offscreen", "-reverse", "-style", "windows", "--bogus", "file:///etc/passwd"},
            {"key:Home", "hidden", "key:Home", "shown"});
        QVERIFY2(run.started, qPrintable(run.report));
        QVERIFY2(run.failedSteps.isEmpty(), qPrintable(run.report));
        QCOMPARE(run.tree, DefaultCategories());
        QCOMPARE(run.exitCode, 0);
    }
};

QTEST_GUILESS_MAIN(ProgramTest)

#include "program_test.moc"
