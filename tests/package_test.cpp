// The Debian package: made with cpack from this build, installed on this
// machine with apt-get as a user installs it, the installed program started
// as root and as a normal user, and removed again without a trace. A kelvora
// package that some earlier run of this test did not install is left alone.
#include "programrun.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>

namespace {

// Written just before the install; while it exists, an installed kelvora package counts as this
// test's own and may be removed. Without it, an installed package is left alone.
const QString kMarker = QDir::tempPath() + "/kelvora-package-test.installed";

struct Result {
    // -1 also when the process crashed or was killed.
    int code = -1;
    QString out;
};

// Runs a command, as root through sudo when the test is not root.
Result Run(QStringList command, bool asRoot = false) {
    // -n makes sudo fail at once instead of waiting for a password.
    if (asRoot && !RootRuns()) command = QStringList{"sudo", "-n"} + command;
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DEBIAN_FRONTEND", "noninteractive");
    p.setProcessEnvironment(env);
    // out holds stdout and stderr together, so failure reports carry the error text.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(command.takeFirst(), command);
    // After five minutes the process is killed; the crash exit status then yields code -1.
    if (!p.waitForFinished(300000)) p.kill();
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAll())};
}

// Only the exact dpkg status string counts; any other output, including an error for an unknown
// package, gives false.
bool Installed() { return Run({"dpkg-query", "-W", "-f=${Status}", "kelvora"}).out == "install ok installed"; }

}  // namespace

class PackageTest : public QObject {
    Q_OBJECT

    QTemporaryDir out_;
    QString deb_;
    QStringList files_;  // what the package puts on the machine, without the folders

    Result Remove() {
        // The purge also takes configuration files; the lock timeout lets apt wait for another apt
        // run instead of failing. The marker goes only on success, so a failed removal is retried
        // in cleanupTestCase.
        const Result r = Run({"apt-get", "remove", "--purge", "-y", "-o", "DPkg::Lock::Timeout=300", "kelvora"}, true);
        if (r.code == 0) QFile::remove(kMarker);
        return r;
    }

private slots:
    void initTestCase() {
        // Without root or passwordless sudo, the whole suite is skipped.
        if (!RootRuns() && Run({"sudo", "-n", "true"}).code != 0) QSKIP("installing a package needs root");
        if (Installed() && !QFile::exists(kMarker)) QSKIP("a kelvora package is installed on this machine: left alone");
        // QTemporaryDir creates the folder for its owner only; others get read and search access.
        QFile::setPermissions(out_.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther |
                                               QFile::ExeOther);  // apt reads the file as its own user
        const Result pack =
            Run({"cpack", "-G", "DEB", "--config", KELVORA_BUILD_DIR "/CPackConfig.cmake", "-B", out_.path()});
        QVERIFY2(pack.code == 0, qPrintable(pack.out));
        // The expected file name is built from the build's version.
        deb_ = out_.path() + "/kelvora_" KELVORA_VERSION "_amd64.deb";
        QVERIFY2(QFileInfo(deb_).isFile(), qPrintable(pack.out));
        const Result contents = Run({"dpkg-deb", "-c", deb_});
        // Lines of dpkg-deb -c: directory lines are skipped, and the path is the last field. For a
        // link such as "... ./usr/bin/kelvora -> /usr/lib/kelvora/kelvora", the part before the
        // arrow is taken, giving /usr/bin/kelvora.
        for (const QString& line : contents.out.split('\n', Qt::SkipEmptyParts)) {
            if (line.startsWith('d')) continue;
            QString path = line.section(' ', -1);
            if (line.startsWith('l')) path = line.section(" -> ", 0, 0).section(' ', -1);
            files_ << path.mid(1);  // "./usr/..." to "/usr/..."
        }
    }
    void cleanupTestCase() {
        // Removes the package only when this test installed it.
        if (QFile::exists(kMarker) && Installed()) QCOMPARE(Remove().code, 0);
    }

    void declaresWhatTheProgramNeedsAtRunTime_data() {
        QTest::addColumn<QString>("package");
        for (const char* p :
             {"libqt6widgets6", "libqt6webenginewidgets6", "libqt6webenginecore6-bin", "libqt6dbus6", "qt6-qpa-plugins",
              "libvlc5", "vlc-plugin-base", "libxcb-xinput0", "fonts-liberation", "fonts-dejavu-core", "fonts-wine",
              // the live stream player module beside the program
              "libavcodec59", "libavformat59", "libasound2"})
            QTest::newRow(p) << p;
    }
    void declaresWhatTheProgramNeedsAtRunTime() {
        QFETCH(QString, package);
        const QStringList depends = Run({"dpkg-deb", "-f", deb_, "Depends"}).out.split(',');
        // The name must start an entry and be followed by a space, "(" or the end, so that
        // libavcodec59 does not match libavcodec59-extra.
        const QRegularExpression name("^\\s*" + QRegularExpression::escape(package) + "(\\s|\\(|$)");
        QVERIFY2(
            std::any_of(depends.begin(), depends.end(), [&](const QString& d) { return name.match(d).hasMatch(); }),
            qPrintable(depends.join(',')));
    }

    void holdsTheInstallLayout() {
        for (const char* path :
             {"/usr/bin/kelvora", "/usr/lib/kelvora/kelvora", "/usr/lib/kelvora/kelvora-live.so",
              "/usr/lib/kelvora/RizorurUVE.dat", "/usr/share/applications/" KELVORA_APP_ID ".desktop",
              "/usr/share/metainfo/" KELVORA_APP_ID ".metainfo.xml",
              "/usr/share/icons/hicolor/48x48/apps/" KELVORA_APP_ID ".png",
              "/usr/share/icons/hicolor/scalable/apps/" KELVORA_APP_ID ".svg"})
            QVERIFY2(files_.contains(QString(path)), path);
    }

    void installsWithAptGet() {
        // The marker exists before the install, so even a half-done install is cleaned up.
        QFile marker(kMarker);
        QVERIFY(marker.open(QIODevice::WriteOnly));
        const Result install =
            Run({"apt-get", "install", "-y", "--no-install-recommends", "-o", "DPkg::Lock::Timeout=300", deb_}, true);
        QVERIFY2(install.code == 0, qPrintable(install.out));
        QVERIFY(Installed());
        for (const QString& path : files_)
            QVERIFY2(QFileInfo::exists(path) || QFileInfo(path).isSymLink(), qPrintable(path));
        QCOMPARE(QFile::symLinkTarget("/usr/bin/kelvora"), QString("/usr/lib/kelvora/kelvora"));
        const Result version = Run({"kelvora", "--version"});
        QCOMPARE(version.out, QString("Kelvora " KELVORA_VERSION "\n"));
    }

    void theInstalledProgramStarts_data() {
        QTest::addColumn<bool>("normalUser");
        QTest::newRow("as root") << false;
        QTest::newRow("as a normal user") << true;
    }
    void theInstalledProgramStarts() {
        QFETCH(bool, normalUser);
        if (!Installed()) QSKIP("not installed");
        if (!normalUser && !RootRuns()) QSKIP("the test runs as a normal user");
        // The root row runs as the current user, so it is skipped unless the test itself runs as
        // root.
        const ProgramRun run = RunProgram({"/usr/bin/kelvora"}, {}, normalUser ? RunAs::NormalUser : RunAs::Me);
        QVERIFY2(run.started, qPrintable(run.report));
        QCOMPARE(run.alerts, QStringList());
        QCOMPARE(run.tree, DefaultCategories());
        QVERIFY(run.exited);
        QCOMPARE(run.exitCode, 0);
        // After a run, the program folder still holds only its three installed files.
        QCOMPARE(QDir("/usr/lib/kelvora").entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList({"kelvora", "kelvora-live.so", "RizorurUVE.dat"}));
    }

    void removesWithoutATrace() {
        if (!Installed()) QSKIP("not installed");
        const Result remove = Remove();
        QVERIFY2(remove.code == 0, qPrintable(remove.out));
        QVERIFY(!Installed());
        for (const QString& path : files_)
            QVERIFY2(!QFileInfo::exists(path) && !QFileInfo(path).isSymLink(), qPrintable(path));
        // The folder itself is gone too, not only its files.
        QVERIFY(!QFileInfo::exists("/usr/lib/kelvora"));
    }
};

QTEST_GUILESS_MAIN(PackageTest)

#include "package_test.moc"
