// Start-up time of the program against a bare Qt window with a web view on
// the same start page (startup_reference), started alternately: from exec to
// the window viewable on the X server, and to the start page's first paint
// on screen (its header's colour seen in the window). Prints each start, the
// medians and the program's ratio to the reference.
// Needs an X display without a window manager and the demo content server,
// as the tests do:
//   scripts/test.sh --run build/bench/startup_bench [starts of each, default 8]
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kDeadlineMs = 30000;
// The start page's header begins in this colour (content/www/TVAPIS.htm).
constexpr int kHeaderRgb[3] = {0x13, 0x26, 0x3f};

struct Candidate {
    const char* name;
    QString program;
    QStringList arguments;
    std::vector<double> viewable, painted;
};

struct Times {
    double viewableMs = -1;
    double paintedMs = -1;
};

template <typename T>
struct Freed {
    T* p;
    ~Freed() { std::free(p); }
    T* operator->() const { return p; }
    explicit operator bool() const { return p != nullptr; }
};

class Display {
public:
    Display() : c_(xcb_connect(nullptr, nullptr)) {
        if (xcb_connection_has_error(c_)) return;
        root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(c_, root_, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(c_);
        pidAtom_ = atom("_NET_WM_PID");
        protocols_ = atom("WM_PROTOCOLS");
        deleteWindow_ = atom("WM_DELETE_WINDOW");
    }
    ~Display() { xcb_disconnect(c_); }
    bool ok() const { return root_ != 0; }

    void drain() {
        while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) std::free(e);
    }

    // A top-level window of the process that has just been mapped, or 0.
    xcb_window_t mappedWindowOf(qint64 pid) {
        xcb_window_t found = 0;
        while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) {
            if ((e->response_type & 0x7f) == XCB_MAP_NOTIFY) {
                const auto* map = reinterpret_cast<xcb_map_notify_event_t*>(e);
                if (!found && map->event == root_ && pidOf(map->window) == pid) found = map->window;
            }
            std::free(e);
        }
        return found;
    }

    // Whether the start page's header shows in a column of the window, three
    // quarters across (the program's content area).
    bool showsStartPage(xcb_window_t window) {
        Freed<xcb_get_geometry_reply_t> g{xcb_get_geometry_reply(c_, xcb_get_geometry(c_, window), nullptr)};
        if (!g || g->height == 0) return false;
        const int16_t x = int16_t(g->width * 3 / 4);
        const uint16_t height = g->height;
        Freed<xcb_get_image_reply_t> img{xcb_get_image_reply(
            c_, xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, window, x, 0, 1, height, ~0u), nullptr)};
        if (!img || xcb_get_image_data_length(img.p) < int(height) * 4) return false;
        const uint8_t* px = xcb_get_image_data(img.p);  // B, G, R, pad on a 24-bit TrueColor display
        int matches = 0;
        for (int y = 0; y < height; ++y) {
            const uint8_t* p = px + y * 4;
            if (std::abs(p[2] - kHeaderRgb[0]) <= 4 && std::abs(p[1] - kHeaderRgb[1]) <= 4 &&
                std::abs(p[0] - kHeaderRgb[2]) <= 4)
                ++matches;
        }
        return matches >= 3;
    }

    void askToClose(xcb_window_t window) {
        xcb_client_message_event_t ev{};
        ev.response_type = XCB_CLIENT_MESSAGE;
        ev.format = 32;
        ev.window = window;
        ev.type = protocols_;
        ev.data.data32[0] = deleteWindow_;
        ev.data.data32[1] = XCB_CURRENT_TIME;
        xcb_send_event(c_, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ev));
        xcb_flush(c_);
    }

private:
    xcb_atom_t atom(const char* name) {
        Freed<xcb_intern_atom_reply_t> r{
            xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, uint16_t(std::strlen(name)), name), nullptr)};
        return r ? r->atom : 0;
    }
    qint64 pidOf(xcb_window_t window) {
        Freed<xcb_get_property_reply_t> r{
            xcb_get_property_reply(c_, xcb_get_property(c_, 0, window, pidAtom_, XCB_ATOM_CARDINAL, 0, 1), nullptr)};
        if (!r || xcb_get_property_value_length(r.p) != 4) return -1;
        return *static_cast<const uint32_t*>(xcb_get_property_value(r.p));
    }

    xcb_connection_t* c_;
    xcb_window_t root_ = 0;
    xcb_atom_t pidAtom_ = 0, protocols_ = 0, deleteWindow_ = 0;
};

// Waits until every process of the group has gone (the web engine's helpers
// included), killing what is left at the deadline.
void WaitForGroupToEnd(pid_t group) {
    QElapsedTimer t;
    t.start();
    while (::kill(-group, 0) == 0 || errno != ESRCH) {
        if (t.elapsed() > 10000) ::kill(-group, SIGKILL);
        QThread::msleep(20);
    }
}

std::optional<Times> StartOnce(Display& display, const Candidate& c, const QProcessEnvironment& env) {
    display.drain();
    QProcess process;
    process.setProcessEnvironment(env);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.setChildProcessModifier([] { ::setpgid(0, 0); });  // a group of its own, to wait for its helpers
    QElapsedTimer clock;
    clock.start();
    process.start(c.program, c.arguments);
    if (!process.waitForStarted()) return std::nullopt;
    const qint64 pid = process.processId();

    Times times;
    xcb_window_t window = 0;
    while (clock.elapsed() < kDeadlineMs && process.state() == QProcess::Running) {
        if (!window) {
            window = display.mappedWindowOf(pid);
            if (window) times.viewableMs = double(clock.nsecsElapsed()) / 1e6;
        }
        if (window && display.showsStartPage(window)) {
            times.paintedMs = double(clock.nsecsElapsed()) / 1e6;
            break;
        }
        QThread::usleep(window ? 4000 : 1000);
    }
    if (window) display.askToClose(window);
    if (!process.waitForFinished(15000)) {
        process.kill();
        process.waitForFinished();
    }
    WaitForGroupToEnd(pid_t(pid));
    if (times.viewableMs < 0 || times.paintedMs < 0) return std::nullopt;
    return times;
}

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int starts = argc > 1 ? std::max(1, std::atoi(argv[1])) : 8;
    Display display;
    if (!display.ok()) {
        std::fprintf(stderr, "startup_bench: no X display\n");
        return 1;
    }

    // One session bus for all the starts, ended at the end: without one each
    // start would launch a bus of its own that outlives it.
    QProcess bus;
    bus.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
    if (!bus.waitForStarted() || !bus.waitForReadyRead(10000)) {
        std::fprintf(stderr, "startup_bench: no session bus\n");
        return 1;
    }
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromLocal8Bit(bus.readLine()).trimmed());
    env.insert("HOME", home.path());
    env.insert("TMPDIR", home.path());

    const QString startPage = QStringLiteral("http://" KELVORA_CONTENT_SERVER "/TVAPIS.htm");
    std::vector<Candidate> candidates = {
        {"Kelvora", KELVORA_BINARY, {}, {}, {}},
        {"bare Qt window + web view", STARTUP_REFERENCE, {startPage}, {}, {}},
    };
    // Caches warmed for both (the disk's, the web engine's, the server's).
    for (Candidate& c : candidates) (void)StartOnce(display, c, env);

    int failed = 0;
    std::printf("%-28s %5s %14s %16s\n", "", "start", "viewable (ms)", "page painted (ms)");
    for (int i = 0; i < starts; ++i)
        for (Candidate& c : candidates) {
            const std::optional<Times> t = StartOnce(display, c, env);
            if (!t) {
                ++failed;
                std::printf("%-28s %5d %14s %16s\n", c.name, i + 1, "-", "-");
                continue;
            }
            c.viewable.push_back(t->viewableMs);
            c.painted.push_back(t->paintedMs);
            std::printf("%-28s %5d %14.0f %16.0f\n", c.name, i + 1, t->viewableMs, t->paintedMs);
            std::fflush(stdout);
        }

    std::printf("\nmedians of %d starts each, started alternately\n", starts);
    std::printf("%-28s %14s %16s\n", "", "viewable (ms)", "page painted (ms)");
    for (const Candidate& c : candidates)
        std::printf("%-28s %14.0f %16.0f\n", c.name, Median(c.viewable), Median(c.painted));
    const Candidate &program = candidates[0], &reference = candidates[1];
    std::printf("%-28s %13.2fx %15.2fx\n", "ratio", Median(program.viewable) / Median(reference.viewable),
                Median(program.painted) / Median(reference.painted));
    if (failed) std::printf("%d starts saw no window or no start page within %d s\n", failed, kDeadlineMs / 1000);

    bus.terminate();
    bus.waitForFinished();
    return failed ? 1 : 0;
}
