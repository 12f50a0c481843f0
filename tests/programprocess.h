#pragma once
// The program file started as a launcher starts it: in a home and
// temporary-files folder of its own, its helpers (the web engine's) in a
// process group of its own that ends with it.
#include "x11client.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <unistd.h>

#include <csignal>

class ProgramProcess {
public:
    ProgramProcess() = default;
    ProgramProcess(const ProgramProcess&) = delete;
    ProgramProcess& operator=(const ProgramProcess&) = delete;
    ~ProgramProcess() { stop(); }

    // `bus`: the session bus address it is given ("disabled:" for none).
    void start(const QString& file, const QString& bus) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DBUS_SESSION_BUS_ADDRESS", bus);
        env.insert("HOME", home_.path());
        env.insert("TMPDIR", home_.path());
        process_.setProcessEnvironment(env);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.setStandardOutputFile(QProcess::nullDevice());
        process_.setChildProcessModifier([] { ::setpgid(0, 0); });  // its helpers in its group
        process_.start(file, {});
    }
    // Kills it, if it still runs, and waits for its helpers to end.
    void stop() {
        const qint64 group = process_.processId();
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished();
        }
        // The web engine's helpers end by themselves once the program has.
        if (group > 0 && !QTest::qWaitFor([&] { return ::kill(pid_t(-group), 0) != 0; }, 10000))
            ::kill(pid_t(-group), SIGKILL);
    }

    QString home() const { return home_.path(); }
    QProcess& process() { return process_; }
    const QProcess& process() const { return process_; }
    qint64 pid() const { return process_.processId(); }

    // The main window, the moment it is viewable. Without a window manager
    // the map is the moment; with one the frame's map is, found by looking
    // now and then. Looking also finds a window whose map went by unseen.
    xcb_window_t waitForWindow(X11Client& x, int ms) {
        if (!process_.waitForStarted()) return 0;
        const qint64 id = pid();
        QElapsedTimer clock;
        clock.start();
        for (int round = 0; clock.elapsed() < ms && process_.state() == QProcess::Running; ++round) {
            if (const xcb_window_t w = x.mappedWindowOf(id)) return w;
            if (round % 5 == 0)
                if (const xcb_window_t w = x.viewableWindowOf(id)) return w;
            QThread::msleep(1);
        }
        return 0;
    }

private:
    QTemporaryDir home_;
    QProcess process_;
};
