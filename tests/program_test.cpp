// The built program file run as a user runs it, under a window manager
// (openbox): closing the main window ends it in every state, the catalogue
// lives beside the program file whatever bytes its folder's name holds, and
// the command line is ignored.
#include "programrun.h"
#include "x11client.h"

#include <QTest>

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

class ProgramTest : public QObject {
    Q_OBJECT

    std::unique_ptr<WindowManager> wm_;

private slots:
    void initTestCase() {
        wm_ = std::make_unique<WindowManager>();
        QVERIFY(wm_->runs());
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

    // A close request to a freshly shown window was once seen ignored in
    // about 7 of 17 first tries: each of these is a first try.
    void aCloseRequestRightAfterStartUpIsNeverIgnored() {
        for (int attempt = 0; attempt < 5; ++attempt) {
            const ProgramRun run = RunProgram({kProgram}, {"close"});
            QVERIFY2(run.started && run.exited, qPrintable(run.report));
            QCOMPARE(run.exitCode, 0);
        }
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
