#pragma once

// mpv as a viewer runs it: a process of its own on the same X display, one
// window kept while the channel changes, each channel loaded into it over its
// IPC socket. mpv hands no pictures out, so what it shows is read off the
// screen where its window is.
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QPixmap>
#include <QProcess>
#include <QRect>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

class MpvPlayer {
public:
    ~MpvPlayer() { end(); }

    // Starts mpv idle, its window at `where` on the screen; false when it did
    // not come up (not installed, no socket, no window).
    bool start(const QRect& where) {
        where_ = where;
        const QString socket = dir_.filePath("ipc");
        process_.setStandardOutputFile(QProcess::nullDevice());
        process_.setStandardErrorFile(QProcess::nullDevice());
        process_.start(
            "mpv",
            {"--no-config", "--no-terminal", "--idle=yes", "--force-window=yes",
             QString("--geometry=%1x%2+%3+%4").arg(where.width()).arg(where.height()).arg(where.x()).arg(where.y()),
             "--title=" + QString(kTitle), "--input-ipc-server=" + socket, "--ao=null"});
        if (!process_.waitForStarted(5000)) return false;
        if (!QTest::qWaitFor(
                [&] {
                    if (process_.state() != QProcess::Running) return true;
                    ipc_.connectToServer(socket);
                    return ipc_.waitForConnected(100);
                },
                15000) ||
            process_.state() != QProcess::Running)
            return false;
        return QTest::qWaitFor([&] { return (window_ = findWindow()) != 0; }, 15000);
    }

    // Loads an address in place of what plays.
    void load(const QString& address) {
        command({"loadfile", address});
        window_ = findWindow();
        raise();
    }
    void stop() { command({"stop"}); }

    // What its window shows now.
    QImage picture() {
        QScreen* screen = QGuiApplication::primaryScreen();
        if (!screen) return {};
        return screen->grabWindow(0, where_.x(), where_.y(), where_.width(), where_.height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    }

    void end() {
        if (process_.state() == QProcess::NotRunning) return;
        command({"quit"});
        if (!process_.waitForFinished(3000)) {
            process_.kill();
            process_.waitForFinished(3000);
        }
    }

private:
    static constexpr const char* kTitle = "shapes_bench mpv";

    void command(const QStringList& words) {
        if (ipc_.state() != QLocalSocket::ConnectedState) return;
        const QJsonObject message{{"command", QJsonArray::fromStringList(words)}};
        ipc_.write(QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n');
        ipc_.flush();
    }

    static xcb_connection_t* Connection() {
        return qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
    }

    // Its window, found by its title among the top-level ones; 0 if none yet.
    xcb_window_t findWindow() {
        xcb_connection_t* c = Connection();
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, root), nullptr);
        if (!tree) return 0;
        xcb_window_t found = 0;
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i) {
            xcb_get_property_reply_t* name = xcb_get_property_reply(
                c, xcb_get_property(c, 0, children[i], XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 64), nullptr);
            if (name && xcb_get_property_value_length(name) == int(std::strlen(kTitle)) &&
                std::memcmp(xcb_get_property_value(name), kTitle, std::strlen(kTitle)) == 0)
                found = children[i];
            std::free(name);
        }
        std::free(tree);
        return found;
    }

    // Its window on top, so that the screen there is its own.
    void raise() {
        if (!window_) return;
        const uint32_t above = XCB_STACK_MODE_ABOVE;
        xcb_configure_window(Connection(), window_, XCB_CONFIG_WINDOW_STACK_MODE, &above);
        xcb_flush(Connection());
    }

    QRect where_;
    QTemporaryDir dir_;
    QProcess process_;
    QLocalSocket ipc_;
    xcb_window_t window_ = 0;
};
