#include "app/application.h"

#include "base/errorbox.h"
#include "platform/ansitext.h"
#include "platform/closerequest.h"
#include "platform/fonts.h"
#include "platform/hotkey.h"

#include <QMessageBox>
#include <QThread>

namespace {

// Settings that must be made before the application object exists.
int& BeforeConstruction(int& argc) {
    // The browser shares OpenGL contexts with the widgets.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    return argc;
}

}  // namespace

TApplication::TApplication(int& argc, char** argv) : QApplication(BeforeConstruction(argc), argv) {
    setApplicationName("Kelvora 2012");  // the application title, caption of the error box
    setDesktopFileName(KELVORA_APP_ID);  // ties the windows to the installed desktop entry and icon
    // Only the main form's closing ends the program: a main window hidden by
    // the hide key is not a reason to end when some other window closes, and
    // closing it while hidden still ends the program.
    setQuitOnLastWindowClosed(false);
    InstallFontFallbacks();
    // Shown where the desktop lists the shortcuts it keeps for programs.
    SetHotKeyDescription("Hide or show Kelvora and mute or unmute its sound");
}

bool TApplication::notify(QObject* receiver, QEvent* event) {
    try {
        const bool handled = QApplication::notify(receiver, event);
        if (event->type() == QEvent::Close && receiver == mainForm_ && event->isAccepted()) {
            mainFormClosed_ = true;
            QCoreApplication::exit(0);  // does nothing before the loop runs: run() looks at the flag
        }
        return handled;
    } catch (...) {
        HandleException(std::current_exception());
        return false;
    }
}

void TApplication::setMainForm(QWidget* form) {
    mainForm_ = form;
    KeepCloseRequests(form);
}

int TApplication::run() {
    if (mainFormClosed_) return 0;
    return exec();
}

void TApplication::HandleException(std::exception_ptr error) {
    // notify() runs on every thread that delivers events, the player's own
    // among them. Windows belong to this one: a box opened elsewhere would
    // block the main form (its close requests dropped) with nobody here to
    // end it, and that thread would sit in the box's loop.
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(
            this, [this, error] { HandleException(error); }, Qt::QueuedConnection);
        return;
    }
    std::string message;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        message = e.what();
    } catch (...) {
        message = "Unknown error";
    }
    const QString text = AnsiToText(ErrorBoxText(message));
    if (errorBoxHook) {
        errorBoxHook(text);
        return;
    }
    // Owned by no window, modal to the whole program: other windows take no
    // input while it is open, but timers and posted events go on.
    QMessageBox box(QMessageBox::Critical, applicationName(), text, QMessageBox::Ok);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}
