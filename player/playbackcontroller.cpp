#include "player/playbackcontroller.h"

#include "platform/filesandbox.h"
#include "player/backendrelay.h"
#include "player/held/heldchannels.h"
#include "player/held/heldread.h"
#include "player/live/livepath.h"
#include "player/videosink.h"
#include "player/vlc/vlcbackend.h"

#include <QThread>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

constexpr int kPollMs = 500;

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

}  // namespace

// Counts the backends being stopped and deleted on their own threads.
struct PlaybackController::Reaper {
    std::mutex mutex;
    std::condition_variable idle;
    int busy = 0;
};

PlaybackController::PlaybackController(std::shared_ptr<BackendRelay> relay,
                                       std::shared_ptr<std::atomic<quint64>> newestTicket)
    : relay_(std::move(relay)),
      newestTicket_(std::move(newestTicket)),
      reaper_(std::make_shared<Reaper>()),
      held_(std::make_unique<HeldChannels>(this)) {}

PlaybackController::~PlaybackController() { retireCurrent(); }

void PlaybackController::start() {
    if (started_) return;
    started_ = true;
    // The live path's module comes from the program's folder, which the fence shuts.
    LivePath::Load();
    // Before libVLC or a backend starts a thread: all of them inherit the fence.
    FenceThreadFileAccess(PlayerFiles());
    vlc_ = LibVlc::Start();
    held_->setLibVlc(vlc_);
    pollTimer_ = new QTimer(this);
    pollTimer_->setInterval(kPollMs);
    connect(pollTimer_, &QTimer::timeout, this, &PlaybackController::poll);
    pollTimer_->start();
    emit started(vlc_ != nullptr);
}

void PlaybackController::open(quint64 ticket, const QString& address, const std::shared_ptr<VideoSink>& sink,
                              bool viaLibVlc) {
    start();
    const QString left = currentAddress_;
    retireCurrent();
    std::shared_ptr<HeldRead> from = held_->take(address);
    // The live channel just left stays in a while, on a connection of its own.
    if (left != address) held_->left(left);
    // A later address is already on its way: this one would only be retired.
    if (ticket < newestTicket_->load()) return;
    if (!viaLibVlc && LivePath::Suits(address)) current_ = LivePath::Make(ticket, sink, relay_, std::move(from));
    if (current_) currentAddress_ = address;
    if (!current_) current_ = std::make_unique<VlcBackend>(vlc_, ticket, sink, relay_);
    current_->setAudio(mute_, volume_);
    current_->open(address);
}

void PlaybackController::stop() {
    held_->clear();
    retireCurrent();
}

void PlaybackController::setHolding(bool on) { held_->setAllowed(on); }

void PlaybackController::rest(const QString& channel, bool resting) {
    if (started_) held_->rest(channel, resting, currentAddress_);
}

void PlaybackController::retireCurrent() {
    currentAddress_.clear();
    if (!current_) return;
    {
        std::lock_guard lock(reaper_->mutex);
        ++reaper_->busy;
    }
    std::thread([backend = std::move(current_), reaper = reaper_]() mutable {
        backend->stop();
        backend.reset();
        std::lock_guard lock(reaper->mutex);
        if (--reaper->busy == 0) reaper->idle.notify_all();
    }).detach();
}

void PlaybackController::setPause(bool on) {
    if (current_) current_->setPause(on);
}

void PlaybackController::setAudio(bool mute, int volume) {
    mute_ = mute;
    volume_ = volume;
    if (current_) current_->setAudio(mute_, volume_);
}

void PlaybackController::seek(float position) {
    if (current_) current_->seek(position);
}

void PlaybackController::poll() {
    held_->expire();
    if (!current_) return;
    const PlaybackBackend::Status s = current_->status();
    emit polled(s.outputMuted, s.seekable, s.position, s.timeMs);
}

void PlaybackController::shutdown(int waitMs) {
    if (pollTimer_) pollTimer_->stop();
    held_->clear();
    retireCurrent();
    vlc_.reset();  // the backends still being retired hold the library until they are gone
    {
        std::unique_lock lock(reaper_->mutex);
        reaper_->idle.wait_for(lock, std::chrono::milliseconds(waitMs), [this] { return reaper_->busy == 0; });
    }
    QThread::currentThread()->quit();
}
