#include "player/playbackroute.h"

#include "platform/filesandbox.h"
#include "player/held/heldread.h"
#include "player/live/livepath.h"
#include "player/playbackbackend.h"
#include "player/videosink.h"
#include "player/vlc/vlcbackend.h"

#include <QUrl>

namespace {

// What the players may open once their threads are fenced in: their libraries
// and data, the system's settings for sound, names, certificates and fonts, the
// sound devices. Nothing of the user's own files, no other device, no
// temporary folder: a server that redirects a stream to a local path gets
// nothing.
FileAccessRules PlayerFiles() {
    FileAccessRules rules;
    rules.read = {
        "/usr",
        "/lib",
        "/lib32",
        "/lib64",
        "/libx32",
        "/bin",
        "/sbin",
        "/proc",
        "/sys",
        "/etc/alsa",
        "/etc/asound.conf",
        "/etc/pulse",
        "/etc/pipewire",
        "/etc/fonts",
        "/etc/ssl",
        "/etc/ca-certificates",
        "/etc/gnutls",
        "/etc/pki",
        "/etc/crypto-policies",
        "/etc/resolv.conf",
        "/etc/hosts",
        "/etc/nsswitch.conf",
        "/etc/gai.conf",
        "/etc/host.conf",
        "/etc/services",
        "/etc/protocols",
        "/etc/localtime",
        "/etc/timezone",
        "/etc/machine-id",
        "/etc/ld.so.cache",
        "/etc/ld.so.conf",
        "/etc/ld.so.conf.d",
        "/etc/locale.alias",
        "/etc/mime.types",
        "/etc/drirc",
        "/etc/libva.conf",
        "/etc/vdpau_wrapper.cfg",
        "/run/systemd/resolve",
        "/var/lib/dbus/machine-id",
        "/var/cache/fontconfig",
        "/dev/urandom",
        "/dev/random",
    };
    rules.readWrite = {"/dev/snd", "/dev/shm", "/dev/null"};  // ALSA's null device writes to /dev/null
    const QString home = qEnvironmentVariable("HOME");
    if (!home.isEmpty()) {
        for (const char* file : {"/.asoundrc", "/.asoundrc.asoundconf", "/.pulse-cookie", "/.fonts",
                                 "/.local/share/fonts", "/.config/fontconfig", "/.config/pipewire"})
            rules.read.push_back((home + file).toStdString());
        for (const char* dir : {"/.config/pulse", "/.cache/fontconfig"})
            rules.readWrite.push_back((home + dir).toStdString());
    }
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty()) rules.readWrite.push_back((runtime + "/pulse").toStdString());
    return rules;
}

class ProgramMakers : public PlaybackRoute::Makers {
public:
    bool start() override {
        // The live path's module comes from the program's folder, which the fence shuts.
        LivePath::Load();
        // Before libVLC or a backend starts a thread: all of them inherit the fence.
        FenceThreadFileAccess(PlayerFiles());
        vlc_ = LibVlc::Start();
        return vlc_ != nullptr;
    }
    std::shared_ptr<LibVlc> library() const override { return vlc_; }
    std::unique_ptr<PlaybackBackend> live(quint64 ticket, std::shared_ptr<VideoSink> sink,
                                          std::shared_ptr<BackendRelay> relay,
                                          std::shared_ptr<HeldRead> held) override {
        return LivePath::Make(ticket, std::move(sink), std::move(relay), std::move(held));
    }
    std::unique_ptr<PlaybackBackend> libVlc(quint64 ticket, std::shared_ptr<VideoSink> sink,
                                            std::shared_ptr<BackendRelay> relay) override {
        return std::make_unique<VlcBackend>(vlc_, ticket, std::move(sink), std::move(relay));
    }

private:
    std::shared_ptr<LibVlc> vlc_;
};

}  // namespace

PlaybackRoute::PlaybackRoute(std::unique_ptr<Makers> makers) : makers_(std::move(makers)) {}

PlaybackRoute::~PlaybackRoute() = default;

std::unique_ptr<PlaybackRoute::Makers> PlaybackRoute::RealMakers() { return std::make_unique<ProgramMakers>(); }

PlaybackRoute::Way PlaybackRoute::make(Request r) {
    Way way;
    const bool live = r.choice == Choice::Live || (r.choice == Choice::ByAddress && LivePath::Suits(r.address));
    if (live) way.backend = makers_->live(r.ticket, r.sink, r.relay, std::move(r.held));
    way.holdable = way.backend != nullptr;
    // A held read the live path does not take ends here.
    if (!way.backend) way.backend = makers_->libVlc(r.ticket, std::move(r.sink), std::move(r.relay));
    return way;
}

bool PlaybackRoute::WorthTryingLive(const QString& address) {
    const QString scheme = QUrl(address).scheme().toLower();
    return (scheme == "http" || scheme == "https") && !LivePath::Suits(address);
}
