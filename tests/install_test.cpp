// The program as installed (cmake --install into a staging folder): the
// layout, the desktop entry, icons and metainfo as the desktop's own tools
// read them, and the installed program run as a normal user, who may not
// write beside it.
#include "programrun.h"

#include <QCryptographicHash>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QTest>
#include <QXmlStreamReader>

namespace {

// The application id, used below to build the staged names of the desktop entry, the metainfo file
// and every icon, and compared with the ids those files declare.
const QString kAppId = KELVORA_APP_ID;

// An unreadable or missing file gives an empty array, so a comparison with expected non-empty
// content fails instead of erroring.
QByteArray Read(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

struct Result {
    int code = -1;
    QString out;
};

// Output and errors are merged into one text for failure messages. A run still going after 120 s
// is killed. A crash or kill gives CrashExit, which is reported as code -1 so it never passes as
// 0.
Result Run(const QString& program, const QStringList& args,
           const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    if (!p.waitForFinished(120000)) p.kill();
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAll())};
}

// Key=value lines of a desktop entry's main group.
QMap<QString, QString> DesktopEntry(const QString& path) {
    QMap<QString, QString> keys;
    for (const QByteArray& line : Read(path).split('\n')) {
        // Requiring '=' past the first byte skips blank lines, group headers such as [Desktop
        // Entry] and lines that start with '='. Keys from every group share one map, so a later
        // duplicate key replaces an earlier one. Localised keys such as Name[xx] stay separate
        // keys.
        const int eq = line.indexOf('=');
        if (eq > 0 && !line.startsWith('#'))
            keys.insert(QString::fromUtf8(line.left(eq)), QString::fromUtf8(line.mid(eq + 1)));
    }
    return keys;
}

// The transparent fill makes anything the SVG leaves unpainted read as alpha 0, which the
// "outside" probe expects. The renderer scales the drawing to the whole size-by-size image.
QImage RenderSvg(const QString& path, int size) {
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QSvgRenderer svg(path);
    QPainter painter(&image);
    svg.render(&painter);
    return image;
}

// Each colour channel must be within 39 steps and alpha within 59, which allows for antialiasing
// and PNG scaling. For example, 0x2a80d8 against 0x2f7fe0 differs by 5, 1 and 8, so it counts as
// near.
bool Near(QColor a, QColor b) {
    return qAbs(a.red() - b.red()) < 40 && qAbs(a.green() - b.green()) < 40 && qAbs(a.blue() - b.blue()) < 40 &&
           qAbs(a.alpha() - b.alpha()) < 60;
}

}  // namespace

class InstallTest : public QObject {
    Q_OBJECT

    QTemporaryDir stage_;

    QString Staged(const QString& path) const { return stage_.path() + "/" + path; }

private slots:
    void initTestCase() {
        // QTemporaryDir creates its folder for the owner only. Widening it to 0755 lets other
        // users traverse into the installed tree.
        QVERIFY(stage_.isValid());
        // The staging folder must be reachable by the normal user who runs the program from it.
        QFile::setPermissions(stage_.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                                 QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
        // The install goes into the temporary prefix, so every later check reads only what cmake
        // staged there.
        const Result install = Run("cmake", {"--install", KELVORA_BUILD_DIR, "--prefix", stage_.path()});
        QVERIFY2(install.code == 0, qPrintable(install.out));
    }

    void layout_data() {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("executable");
        // Only the program itself must be executable by others. Libraries, data and desktop files
        // must be readable but not executable.
        QTest::newRow("program") << "lib/kelvora/kelvora" << true;
        QTest::newRow("live stream player beside it") << "lib/kelvora/kelvora-live.so" << false;
        QTest::newRow("catalogue beside it") << "lib/kelvora/RizorurUVE.dat" << false;
        QTest::newRow("desktop entry") << "share/applications/" + kAppId + ".desktop" << false;
        QTest::newRow("metainfo") << "share/metainfo/" + kAppId + ".metainfo.xml" << false;
        for (int size : {16, 32, 48})
            QTest::newRow(qPrintable(QString("icon %1").arg(size)))
                << QString("share/icons/hicolor/%1x%1/apps/%2.png").arg(size).arg(kAppId) << false;
        QTest::newRow("scalable icon") << "share/icons/hicolor/scalable/apps/" + kAppId + ".svg" << false;
    }
    void layout() {
        QFETCH(QString, path);
        QFETCH(bool, executable);
        const QFileInfo file(Staged(path));
        // A symlink is rejected, so each listed path must be a real file inside the stage.
        QVERIFY2(file.isFile() && !file.isSymLink(), qPrintable(path));
        QVERIFY(file.permissions() & QFile::ReadOther);
        QCOMPARE(bool(file.permissions() & QFile::ExeOther), executable);
    }

    // Comparing the canonical target proves the link resolves to the program, and readlink proves
    // its stored text is relative, so the tree still works after being moved.
    void theCommandIsARelativeLinkToTheProgram() {
        const QFileInfo link(Staged("bin/kelvora"));
        QVERIFY(link.isSymLink());
        QCOMPARE(QFile::symLinkTarget(Staged("bin/kelvora")),
                 QFileInfo(Staged("lib/kelvora/kelvora")).canonicalFilePath());
        char target[256] = {};
        // One byte is kept back so the zero-filled buffer stays terminated. On failure n is -1,
        // and the empty text this produces fails the comparison.
        const ssize_t n = ::readlink(QFile::encodeName(Staged("bin/kelvora")).constData(), target, sizeof target - 1);
        QCOMPARE(QString::fromUtf8(target, int(n)), QString("../lib/kelvora/kelvora"));
    }

    void theInstalledCatalogueHoldsTheDefaults() {
        QCOMPARE(Read(Staged("lib/kelvora/RizorurUVE.dat")), QByteArray(kDefaultCatalogue));
    }

    void theInstalledCatalogueHoldsTheBytesTheProgramWrites() {
        // The installed program, copied to a folder without a catalogue, writes its own.
        QTemporaryDir dir;
        // Other users may traverse and read here, matching the 0755 stage.
        QFile::setPermissions(
            dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);
        QVERIFY(QFile::copy(Staged("lib/kelvora/kelvora"), dir.path() + "/kelvora"));
        const ProgramRun run = RunProgram({dir.path() + "/kelvora"});
        QVERIFY2(run.started && run.alerts.isEmpty(), qPrintable(run.report));
        QCOMPARE(run.tree, DefaultCategories());
        // The catalogue the program writes for itself must be byte for byte the one installed next
        // to it.
        QCOMPARE(Read(dir.path() + "/RizorurUVE.dat"), Read(Staged("lib/kelvora/RizorurUVE.dat")));
    }

    void aNormalUserRunsTheInstalledProgramWithoutAnErrorBox() {
        const QString folder = Staged("lib/kelvora");
        const QByteArray before = Read(folder + "/RizorurUVE.dat");
        const QDateTime modified = QFileInfo(folder + "/RizorurUVE.dat").lastModified();
        // As root the folder is root's already; as anyone else it is made read-only.
        if (!RootRuns())
            QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);
        // The folder is made read-only before the run and writable again straight after, before
        // any check can fail and return early. Without that, the stage could not be cleaned up.
        const ProgramRun run = RunProgram({Staged("bin/kelvora")}, {}, RunAs::NormalUser);
        if (!RootRuns())
            QFile::setPermissions(
                folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);
        QVERIFY2(run.started, qPrintable(run.report));
        QCOMPARE(run.alerts, QStringList());
        QCOMPARE(run.tree, DefaultCategories());
        QVERIFY(run.exited);
        QCOMPARE(run.exitCode, 0);
        // Unchanged bytes, an unchanged modification time and no extra entries show the program
        // neither rewrote the catalogue nor left temporary files beside it.
        QCOMPARE(Read(folder + "/RizorurUVE.dat"), before);
        QCOMPARE(QFileInfo(folder + "/RizorurUVE.dat").lastModified(), modified);
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList({"kelvora", "kelvora-live.so", "RizorurUVE.dat"}));
    }

    void versionAndHelpAnswerWithoutAWindow_data() {
        QTest::addColumn<QString>("option");
        QTest::addColumn<QString>("start");
        QTest::newRow("version") << "--version"
                                 << "Kelvora " KELVORA_VERSION "\n";
        QTest::newRow("help") << "--help"
                              << "Usage: kelvora";
        // A Qt option placed before --version must be consumed without changing the answer. The
        // expected start is the same as for --version itself.
        QTest::newRow("among others") << "-style"
                                      << "Kelvora " KELVORA_VERSION "\n";
    }
    void versionAndHelpAnswerWithoutAWindow() {
        QFETCH(QString, option);
        QFETCH(QString, start);
        // No display at all: opening a window would fail.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // With both display variables removed, any attempt to open a window would fail, so exit
        // code 0 proves the answer came before the GUI.
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        const QStringList args =
            option == "-style" ? QStringList{"-style", "fusion", "--version"} : QStringList{option};
        const Result r = Run(Staged("bin/kelvora"), args, env);
        QCOMPARE(r.code, 0);
        QVERIFY2(r.out.startsWith(start), qPrintable(r.out));
        // Only the bare --version output must match exactly. Help text and the -style case need
        // only start as expected.
        if (option == "--version") QCOMPARE(r.out, start);
    }

    void theDesktopEntryIsValid() {
        const QString path = Staged("share/applications/" + kAppId + ".desktop");
        const Result check = Run("desktop-file-validate", {path});
        QCOMPARE(check.code, 0);
        // Requiring empty output also fails the test on warnings, which the validator prints
        // without a non-zero exit.
        QCOMPARE(check.out, QString());
        const QMap<QString, QString> entry = DesktopEntry(path);
        QCOMPARE(entry["Type"], QString("Application"));
        QCOMPARE(entry["Name"], QString("Kelvora"));
        QVERIFY(!entry["GenericName"].isEmpty());
        QVERIFY(!entry["Comment"].isEmpty());
        QCOMPARE(entry["Categories"], QString("AudioVideo;Video;TV;Player;"));
        QCOMPARE(entry["Icon"], kAppId);
        QCOMPARE(entry["Exec"], QString("kelvora"));
        // Exec is resolved under the staged bin folder, so it must name the installed command
        // link.
        QVERIFY(QFileInfo(Staged("bin/" + entry["Exec"])).isExecutable());
    }

    void theMetainfoIsValid() {
        const QString path = Staged("share/metainfo/" + kAppId + ".metainfo.xml");
        const Result check = Run("appstreamcli", {"validate", "--no-net", path});
        QVERIFY2(check.code == 0, qPrintable(check.out));
        QMap<QString, QString> found;
        QXmlStreamReader xml(Read(path));
        while (!xml.atEnd()) {
            // Elements not matched here are stepped into, so nested id or summary elements are
            // still found. A later occurrence replaces an earlier one.
            if (xml.readNext() != QXmlStreamReader::StartElement) continue;
            const QString name = xml.name().toString();
            if (name == "id" || name == "launchable" || name == "image" || name == "summary")
                found[name] = xml.readElementText();
            else if (name == "description")
                found[name] = xml.readElementText(QXmlStreamReader::IncludeChildElements).simplified();
        }
        QVERIFY(!xml.hasError());
        QCOMPARE(found["id"], kAppId);
        QCOMPARE(found["launchable"], kAppId + ".desktop");
        QVERIFY(found["description"].contains("Home"));
        QVERIFY(found["image"].startsWith("https://"));
        QVERIFY(!found["summary"].isEmpty());
    }

    void theIconsShowTheSameScreenAtEverySize_data() {
        QTest::addColumn<int>("size");
        QTest::newRow("16") << 16;
        QTest::newRow("32") << 32;
        QTest::newRow("48") << 48;
    }
    void theIconsShowTheSameScreenAtEverySize() {
        QFETCH(int, size);
        // A missing or unreadable PNG loads as a null image of size 0x0 and fails the size check.
        const QImage png(Staged(QString("share/icons/hicolor/%1x%1/apps/%2.png").arg(size).arg(kAppId)));
        QCOMPARE(png.size(), QSize(size, size));
        const QImage svg = RenderSvg(Staged("share/icons/hicolor/scalable/apps/" + kAppId + ".svg"), size);
        // Points on the 48-unit grid: the screen, its highlight, the bezel, the stand's foot, outside.
        const struct {
            const char* what;
            QPointF at;
            QColor colour;
        } probes[] = {
            {"screen", {32, 26}, QColor(0x2f, 0x7f, 0xe0)}, {"highlight", {12, 12}, QColor(0x9f, 0xd0, 0xff)},
            {"bezel", {4, 22}, QColor(0x30, 0x34, 0x38)},   {"foot", {24, 44}, QColor(0x50, 0x54, 0x58)},
            {"outside", {1, 1}, QColor(0, 0, 0, 0)},
        };
        for (const auto& p : probes) {
            // Probe points are scaled from the 48-unit grid and truncated. At size 16 the screen
            // probe (32, 26) becomes pixel (10, 8).
            const QPoint px(int(p.at.x() * size / 48), int(p.at.y() * size / 48));
            QVERIFY2(Near(png.pixelColor(px), p.colour), p.what);
            QVERIFY2(Near(svg.pixelColor(px), p.colour), p.what);
        }
    }
};

// This generates main(), which runs initTestCase, and with it the install, before every other
// slot.
QTEST_MAIN(InstallTest)

#include "install_test.moc"
