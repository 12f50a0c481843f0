#pragma once

#include <QAbstractNativeEventFilter>
#include <QList>
#include <QPointer>
#include <QWidget>

// Keeps the X server's focus news (FocusIn, FocusOut) about some windows
// from Qt for as long as it lives: dropped, not delivered later. Qt answers such news about a window a
// modal dialog blocks by asking the window manager to activate the dialog;
// while the application's windows are on their way to being minimised, that
// request reaches the window manager after the minimise and brings the
// dialog, and with it its owner, straight back. Nothing is held back where
// the windows are not X11 ones.
class FocusNewsHold : public QAbstractNativeEventFilter {
public:
    explicit FocusNewsHold(const QList<QPointer<QWidget>>& windows);
    ~FocusNewsHold() override;
    FocusNewsHold(const FocusNewsHold&) = delete;
    FocusNewsHold& operator=(const FocusNewsHold&) = delete;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    QList<WId> windows_;
};
