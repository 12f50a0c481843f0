#pragma once

// Runs a built or installed program file as a user would, through probe.py:
// on a session bus of its own with accessibility on, optionally as an
// unprivileged user, and reads back what it showed (error boxes, the rows of
// the catalogue tree), how the steps went and how it ended.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>

#include <pwd.h>
#include <unistd.h>

struct ProgramRun {
    bool started = false;     // the main window was seen
    QStringList alerts;       // texts of the error boxes that opened at start
    QStringList tree;         // rows of the catalogue tree
    QStringList failedSteps;  // steps that did not come about
    bool exited = false;      // ended by itself after the close request
    int exitCode = -1;
    QString output;  // all the probe and the program said
    QString report;  // the probe's findings, one per line, for failure messages
};

enum class RunAs { Me, NormalUser };

// A folder the unprivileged user owns: its home and temporary-files folder.
inline bool GiveToNormalUser(const QString& path) {
    if (::geteuid() != 0) return true;
    const passwd* nobody = ::getpwnam("nobody");
    return nobody && ::chown(QFile::encodeName(path).constData(), nobody->pw_uid, nobody->pw_gid) == 0;
}

inline bool RootRuns() { return ::geteuid() == 0; }

// program: the program file and arguments; steps: see probe.py.
inline ProgramRun RunProgram(const QStringList& program, const QStringList& steps = {}, RunAs who = RunAs::Me,
                             const QProcessEnvironment& extra = {}) {
    ProgramRun run;
    QTemporaryDir home;  // HOME and TMPDIR of the run; probe.py is copied here for any user to read
    home.setAutoRemove(true);
    QFile::setPermissions(home.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup |
                                           QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
    const QString probe = home.path() + "/probe.py";
    QFile::copy(KELVORA_TESTS_DIR "/probe.py", probe);
    QDir(home.path()).mkpath("runtime");
    QFile::copy(QDir::homePath() + "/.asoundrc", home.path() + "/.asoundrc");  // audio as the test script set it up
    QFile::setPermissions(home.path() + "/runtime", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    env.insert("TMPDIR", home.path());
    env.insert("XDG_RUNTIME_DIR", home.path() + "/runtime");
    for (const QString& key : extra.keys()) env.insert(key, extra.value(key));

    QStringList command = {"dbus-run-session", "--", "/usr/bin/python3", probe};
    command << program;
    if (!steps.isEmpty()) command << "--" << steps;
    if (who == RunAs::NormalUser && RootRuns()) {
        GiveToNormalUser(home.path());
        GiveToNormalUser(home.path() + "/runtime");
        // A normal user keeps WebEngine's sandbox.
        env.remove("QTWEBENGINE_DISABLE_SANDBOX");
        command = QStringList{"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"} + command;
    }

    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);  // the probe's own errors show in failure messages
    p.setWorkingDirectory(home.path());
    p.start(command.takeFirst(), command);
    if (!p.waitForFinished(180000)) {
        p.kill();
        p.waitForFinished();
    }
    run.output = QString::fromUtf8(p.readAll());
    for (const QString& line : run.output.split('\n', Qt::SkipEmptyParts)) {
        const QJsonObject o = QJsonDocument::fromJson(line.toUtf8()).object();
        if (!o.isEmpty() || line.startsWith("Traceback") || line.startsWith("  File") || line.contains("Error"))
            run.report += line + "\n";
        if (o.contains("window")) {
            run.started = !o["window"].isNull();
            for (const QJsonValue& v : o["alerts"].toArray()) run.alerts << v.toString();
            for (const QJsonValue& v : o["tree"].toArray()) run.tree << v.toString();
        } else if (o.contains("step")) {
            if (!o["ok"].toBool()) run.failedSteps << o["step"].toString();
        } else if (o.contains("exit")) {
            run.exited = !o["exit"].isNull();
            run.exitCode = o["exit"].toInt(-1);
        }
    }
    return run;
}

// The default catalogue file, byte for byte.
inline const char* const kDefaultCatalogue =
    "[Layer1]\r\nNew Channels=\r\nBusiness News=\r\nEducational=\r\nEntertainment=\r\nGovernment=\r\n"
    "Sports=\r\nKids=\r\nLifestyle=\r\nMovies=\r\nMusic=\r\nNews (Live)=\r\nNews (Vod)=\r\nWeather=\r\n"
    "Shopping=\r\nWebcam Streams=\r\n";

// The fifteen categories of the default catalogue, in their order.
inline QStringList DefaultCategories() {
    return {"New Channels", "Business News", "Educational", "Entertainment", "Government",
            "Sports",       "Kids",          "Lifestyle",   "Movies",        "Music",
            "News (Live)",  "News (Vod)",    "Weather",     "Shopping",      "Webcam Streams"};
}
