#pragma once

// Shared by the GUI tests: the application object as the program makes it,
// fresh data-file locations per test, file helpers.
#include "app/application.h"
#include "app/index.h"
#include "platform/programfile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QWidget>

#include <memory>
#include <string>

// The window system, the browser engine and the players answer in their own
// time, and a loaded machine makes it long: the waits give up only after
// 20 s instead of QtTest's 5. They end as soon as the condition holds.
constexpr int kTryTimeoutMs = 20000;
#undef QTRY_VERIFY
#undef QTRY_VERIFY2
#undef QTRY_COMPARE
#define QTRY_VERIFY(expr) QTRY_VERIFY_WITH_TIMEOUT(expr, kTryTimeoutMs)
#define QTRY_VERIFY2(expr, messageExpression) QTRY_VERIFY2_WITH_TIMEOUT(expr, messageExpression, kTryTimeoutMs)
#define QTRY_COMPARE(expr, expected) QTRY_COMPARE_WITH_TIMEOUT(expr, expected, kTryTimeoutMs)

// Shown and painted on the screen, however long the window system takes.
inline bool WaitForExposed(QWidget* window) { return QTest::qWaitForWindowExposed(window, kTryTimeoutMs); }

// Whether a stream plays on our own live path (its presenter's thread is
// there), not on libVLC.
inline bool LivePathRunning() {
    for (const QString& task : QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm("/proc/self/task/" + task + "/comm");
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "live presenter") return true;
    }
    return false;
}

inline std::string ReadBytes(const std::string& path) {
    QFile f(QString::fromStdString(path));
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QByteArray b = f.readAll();
    return std::string(b.constData(), size_t(b.size()));
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
    QFile f(QString::fromStdString(path));
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes.data(), qint64(bytes.size()));
}

// The catalogue lives beside the program file: here, beside the test binary.
inline std::string CataloguePath() { return ProgramDirectory() + "RizorurUVE.dat"; }

// A fresh temporary-files directory (TMPDIR) and no catalogue file. TMPDIR
// is set back when it goes, so the next one is made where this one was, not
// inside a folder that no longer exists.
struct FreshDataFiles {
    const QByteArray outerTmp = qgetenv("TMPDIR");
    const bool hadTmp = qEnvironmentVariableIsSet("TMPDIR");
    QTemporaryDir tmp;
    FreshDataFiles() {
        QVERIFY2(tmp.isValid(), qPrintable(tmp.errorString()));
        qputenv("TMPDIR", tmp.path().toLocal8Bit());
        QFile::remove(QString::fromStdString(CataloguePath()));
        QDir(QString::fromStdString(CataloguePath())).removeRecursively();
    }
    ~FreshDataFiles() {
        if (hadTmp)
            qputenv("TMPDIR", outerTmp);
        else
            qunsetenv("TMPDIR");
    }
    FreshDataFiles(const FreshDataFiles&) = delete;
    FreshDataFiles& operator=(const FreshDataFiles&) = delete;
    std::string promotionPath() const { return (tmp.path() + "/TvAds.ini").toStdString(); }
};

// For tests where no error box belongs: one that comes fails the test with
// its text, instead of waiting modally for a click nobody makes.
inline void FailOnErrorBox() {
    App()->errorBoxHook = [](const QString& text) {
        QTest::qFail(qPrintable("unexpected error box: " + text), __FILE__, __LINE__);
    };
}

// Fresh data files and, made on first use, the main window on them; a test
// may write the data files before it first asks for the window.
class MainWindowFixture {
public:
    void setUp() {
        App()->errorBoxHook = nullptr;
        files_ = std::make_unique<FreshDataFiles>();
    }
    void tearDown() {
        form_.reset();
        files_.reset();
        App()->errorBoxHook = nullptr;
    }
    FreshDataFiles& files() { return *files_; }
    TForm1& form() {
        if (!form_) form_ = std::make_unique<TForm1>();
        return *form_;
    }
    bool showForm() {
        form().show();
        return WaitForExposed(form_.get());
    }
    // A component of the window by its object name.
    template <typename T = QWidget>
    T* component(const char* name) {
        return form().findChild<T*>(QString::fromLatin1(name));
    }
    void destroyForm() { form_.reset(); }

private:
    std::unique_ptr<FreshDataFiles> files_;
    std::unique_ptr<TForm1> form_;
};

// A fake default-browser opener (xdg-open) first on PATH. It records every
// call: the number of arguments and the first one, byte for byte.
class FakeBrowser {
public:
    FakeBrowser() : oldPath_(qgetenv("PATH")) {
        const QString script = dir_.filePath("xdg-open");
        QFile f(script);
        if (f.open(QIODevice::WriteOnly))
            f.write("#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" >> '" + logPath().toLocal8Bit() + "'\n");
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);
        qputenv("PATH", dir_.path().toLocal8Bit() + ":" + oldPath_);
    }
    ~FakeBrowser() { qputenv("PATH", oldPath_); }

    // Waits until the opener has been called `count` times in all.
    bool waitForCalls(std::size_t count) const {
        return QTest::qWaitFor([&] { return opened().size() >= count; }, 10000);
    }

    // What the opener was given so far: the address when it got exactly
    // one argument, else "<n> arguments: <first>".
    std::vector<std::string> opened() const {
        std::vector<std::string> calls;
        const std::string log = ReadBytes(logPath().toStdString());
        for (std::size_t begin = 0, end; (end = log.find('\n', begin)) != std::string::npos; begin = end + 1) {
            const std::string line = log.substr(begin, end - begin);
            const std::size_t bar = line.find('|');
            const std::string count = line.substr(0, bar), first = line.substr(bar + 1);
            calls.push_back(count == "1" ? first : count + " arguments: " + first);
        }
        return calls;
    }

private:
    QString logPath() const { return dir_.filePath("opened.log"); }

    QTemporaryDir dir_;
    QByteArray oldPath_;
};

template <typename Suite>
int RunGuiSuite(int argc, char** argv) {
    TApplication app(argc, argv);
    Suite suite;
    return QTest::qExec(&suite, argc, argv);
}
