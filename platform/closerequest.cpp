#include "platform/closerequest.h"
#include "platform/x11atom.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

namespace {

// Sees the X events before Qt does; a child of the window, so it goes with it.
class CloseRequestWatcher : public QObject, public QAbstractNativeEventFilter {
public:
    CloseRequestWatcher(QWidget* window, xcb_connection_t* c)
        : QObject(window),
          window_(window),
          protocols_(InternAtom(c, "WM_PROTOCOLS")),
          deleteWindow_(InternAtom(c, "WM_DELETE_WINDOW")) {
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    ~CloseRequestWatcher() override { QCoreApplication::instance()->removeNativeEventFilter(this); }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
        if (eventType != "xcb_generic_event_t" || !window_) return false;
        auto* ev = static_cast<xcb_generic_event_t*>(message);
        if ((ev->response_type & 0x7f) != XCB_CLIENT_MESSAGE) return false;
        auto* cm = reinterpret_cast<xcb_client_message_event_t*>(ev);
        if (cm->format != 32 || cm->type != protocols_ || cm->data.data32[0] != deleteWindow_) return false;
        if (!window_->internalWinId() || cm->window != xcb_window_t(window_->internalWinId())) return false;
        // Unblocked, Qt delivers it as usual.
        const QWindow* modal = QGuiApplication::modalWindow();
        if (!modal || modal == window_->windowHandle()) return false;
        // Queued: this runs inside Qt's reading of the X events, and closing
        // ends the modal window's loop from under it.
        QMetaObject::invokeMethod(
            window_, [w = window_] { w->close(); }, Qt::QueuedConnection);
        return true;
    }

private:
    QPointer<QWidget> window_;
    const xcb_atom_t protocols_;
    const xcb_atom_t deleteWindow_;
};

}  // namespace

void KeepCloseRequests(QWidget* window) {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!window || !x11) return;
    new CloseRequestWatcher(window, x11->connection());
}
