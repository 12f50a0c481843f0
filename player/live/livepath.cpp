#include "player/live/livepath.h"

#include "player/live/livemodule.h"

#include <QByteArray>
#include <QStringList>
#include <QUrl>
#include <QtDebug>

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <mutex>

// Present when the live path is linked into this program; the program itself
// loads it from the module.
extern "C" __attribute__((weak)) const LiveModule* KelvoraLiveModule2();

namespace LivePath {
namespace {

const LiveModule* entry = nullptr;

// The module's path: beside the program file, wherever it was started from.
QByteArray ModulePath() {
    char exe[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return {};
    QByteArray path(exe, int(n));
    return path.left(path.lastIndexOf('/') + 1) + "kelvora-live.so";
}

}  // namespace

bool Suits(const QString& address) {
    const QUrl url(address);
    const QString scheme = url.scheme().toLower();
    // MPEG-TS sent to a port of ours ("udp://@host:port" or "udp://host:port"),
    // bare or in RTP packets ("rtp://...").
    if (scheme == "udp" || scheme == "rtp") return true;
    // An MMS server's live ASF.
    if (scheme == "mms" || scheme == "mmsh" || scheme == "mmst") return true;
    if (scheme != "http" && scheme != "https") return false;
    // Names that say what they are and are not MPEG-TS go to libVLC directly.
    // HLS playlists (.m3u8) are tried here: the reader plays those of MPEG-TS
    // segments and hands the rest over.
    static const QStringList kOtherKinds = {"asx", "asf",  "wax", "wvx",  "wmv", "wma", "mp4",  "m4v",  "m4a",
                                            "mkv", "webm", "mp3", "ogg",  "oga", "ogv", "opus", "flac", "wav",
                                            "aac", "m3u",  "pls", "xspf", "flv", "avi", "mov",  "mpg",  "mpeg"};
    const QString path = url.path();
    const int dot = path.lastIndexOf('.');
    return dot < 0 || path.lastIndexOf('/') > dot || !kOtherKinds.contains(path.mid(dot + 1).toLower());
}

bool Load() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (KelvoraLiveModule2) {
            entry = KelvoraLiveModule2();
            return;
        }
        const QByteArray path = ModulePath();
        // Never closed: its threads and queued calls may outlive any one backend.
        void* module = path.isEmpty() ? nullptr : dlopen(path.constData(), RTLD_NOW | RTLD_LOCAL);
        if (module)
            if (auto table = reinterpret_cast<decltype(&KelvoraLiveModule2)>(dlsym(module, KELVORA_LIVE_ENTRY)))
                entry = table();
        if (!entry)
            qWarning("Kelvora: the live stream player (%s) is not there (%s): libVLC plays every stream",
                     path.constData(), module ? "no entry" : dlerror());
    });
    return entry != nullptr;
}

std::unique_ptr<PlaybackBackend> Make(quint64 ticket, std::shared_ptr<PictureSink> sink,
                                      std::shared_ptr<BackendRelay> relay, std::shared_ptr<HeldRead> from) {
    if (!Load()) return nullptr;
    return std::unique_ptr<PlaybackBackend>(entry->make(ticket, std::move(sink), std::move(relay), std::move(from)));
}

std::shared_ptr<HeldRead> Hold(const QString& address) {
    // Over HTTP only: a port of ours can be listened on only once.
    const QString scheme = QUrl(address).scheme().toLower();
    if (!Load() || !Suits(address) || (scheme != "http" && scheme != "https")) return nullptr;
    return std::shared_ptr<HeldRead>(entry->hold(address));
}

}  // namespace LivePath
