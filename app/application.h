#pragma once

#include <QApplication>
#include <exception>
#include <functional>
#include <string>

// Stands in for the form library's application object. An error that leaves
// a handler ends that handler only and is shown in the error box; the
// program keeps running. Handlers catch at their own edge (app/handler.h);
// notify() is the last net for anything that still reaches Qt's event code.
class TApplication : public QApplication {
    Q_OBJECT

public:
    TApplication(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;

    // The main form: once it has closed, the message loop ends, whatever state
    // the window was in (shown, hidden by the hide key, minimised, with the
    // player in full screen) and whatever other windows remain. A close
    // request reaches it also while the error box or a dialog is open.
    void setMainForm(QWidget* form);

    // Runs the message loop until the main form has closed. A close that
    // came before the loop began (start-up may handle events of its own)
    // ends it as soon as it starts.
    int run();

    // Shows the error box for an error caught at a handler's edge. An error
    // caught on another thread is shown by this one, from its event loop.
    void HandleException(std::exception_ptr error);

    // Tests look at what the error boxes said instead of clicking them away.
    std::function<void(const QString&)> errorBoxHook;

private:
    QWidget* mainForm_ = nullptr;
    bool mainFormClosed_ = false;
};

inline TApplication* App() { return static_cast<TApplication*>(QCoreApplication::instance()); }
