#include "player/held/heldchannel.h"

#include "player/live/keyframes.h"
#include "player/live/liveconnection.h"
#include "player/live/mediaclock.h"
#include "player/live/tsprogram.h"

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
}

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr size_t kPacket = 188;
constexpr double kStallSeconds = 10;  // a connection that brings nothing this long has failed
constexpr size_t kNone = std::string::npos;
std::atomic<quint64> bytesWhileHeld{0};

}  // namespace

struct HeldChannel::State {
    QString address;
    std::atomic<bool> abort{false};
    std::atomic<double> lastByteAt{0};

    mutable std::mutex mutex;
    std::condition_variable wake;
    int ended = 0;  // 0 while reading; then AVERROR_EOF or the connection's error
    bool taken = false;
    // Until taken: whole packets from the programme tables before the last keyframe on.
    bool keyframe = false;
    std::string held;
    size_t patAt = kNone;  // where in `held` the newest PAT starts
    std::string carry;     // the start of a packet not yet whole
    TsProgram program;
    // Once taken: what the player has not read yet, from `queueAt` on.
    std::string queue;
    size_t queueAt = 0;

    void scan(const uint8_t* data, size_t size);
    void packet(const uint8_t* p);
};

void HeldChannel::State::scan(const uint8_t* data, size_t size) {
    carry.append(reinterpret_cast<const char*>(data), size);
    size_t at = 0;
    while (carry.size() - at >= kPacket) {
        const auto* p = reinterpret_cast<const uint8_t*>(carry.data()) + at;
        if (p[0] != 0x47) {  // out of step: on to the next sync byte
            ++at;
            continue;
        }
        packet(p);
        at += kPacket;
    }
    carry.erase(0, at);
}

void HeldChannel::State::packet(const uint8_t* p) {
    program.packet(p);
    const int pid = ((p[1] & 0x1f) << 8) | p[2];
    const bool start = p[1] & 0x40;
    if (start && pid == 0) patAt = held.size();
    const TsProgram::Choice& c = program.choice();
    if (start && pid == c.videoPid && patAt != kNone && StartsKeyframe(p, c.videoType)) {
        held.erase(0, patAt);
        patAt = 0;
        keyframe = true;
    }
    held.append(reinterpret_cast<const char*>(p), kPacket);
    if (held.size() > kMaxHeld) {
        held.clear();
        patAt = kNone;
        keyframe = false;
    }
}

bool HeldChannel::StartsKeyframe(const uint8_t* p, int streamType) {
    const int control = (p[3] >> 4) & 3;
    size_t at = 4;
    if (control & 2) {
        const size_t length = p[4];
        if (length > 0 && (p[5] & 0x40)) return true;  // random_access_indicator
        at = 5 + length;
    }
    if (!(control & 1) || at + 9 > kPacket) return false;
    const uint8_t* pes = p + at;
    if (pes[0] != 0 || pes[1] != 0 || pes[2] != 1) return false;
    // The elementary stream's first bytes, after the PES header: all of the picture this packet holds.
    const size_t es = at + 9 + pes[8];
    if (es >= kPacket) return false;
    return Keyframes::StartsPictures(p + es, int(kPacket - es), Keyframes::VideoCodec(streamType), false);
}

HeldChannel::HeldChannel(const QString& address) : s_(std::make_shared<State>()) {
    s_->address = address;
    s_->lastByteAt = SteadySeconds();
    // The thread owns what it reads into; it ends on its own once told, so
    // letting go of a read never waits on a server.
    std::thread([s = s_] {
        pthread_setname_np(pthread_self(), "held read");
        Run(s);
    }).detach();
}

HeldChannel::~HeldChannel() {
    std::lock_guard lock(s_->mutex);
    s_->abort = true;
    s_->wake.notify_all();
}

void HeldChannel::Run(const std::shared_ptr<State>& s) {
    const AVIOInterruptCB interrupt{[](void* opaque) {
                                        auto* s = static_cast<State*>(opaque);
                                        return s->abort || SteadySeconds() - s->lastByteAt > kStallSeconds ? 1 : 0;
                                    },
                                    s.get()};
    AVIOContext* io = nullptr;
    int rc = OpenLiveConnection(&io, s->address, &interrupt);
    std::vector<uint8_t> chunk(64 * 1024);
    while (rc >= 0) {
        const int n = avio_read_partial(io, chunk.data(), int(chunk.size()));
        if (n < 0) {
            rc = n;
            break;
        }
        if (n == 0) {
            if (avio_feof(io)) rc = AVERROR_EOF;
            continue;
        }
        std::unique_lock lock(s->mutex);
        if (s->taken) {
            // The player reads slower than the server sends (it is paused): the connection waits.
            s->wake.wait(lock, [&] { return s->abort || s->queue.size() - s->queueAt < kMaxQueued; });
            if (s->abort) break;
            s->queue.append(reinterpret_cast<const char*>(chunk.data()), size_t(n));
            s->wake.notify_all();
        } else {
            s->scan(chunk.data(), size_t(n));
            CountBytesWhileHeld(quint64(n));
        }
        s->lastByteAt = SteadySeconds();
    }
    avio_closep(&io);
    std::lock_guard lock(s->mutex);
    s->ended = rc < 0 ? rc : AVERROR_EOF;
    s->wake.notify_all();
}

QString HeldChannel::address() const { return s_->address; }

bool HeldChannel::ready() const {
    std::lock_guard lock(s_->mutex);
    return s_->keyframe && s_->ended == 0 && !s_->taken;
}

bool HeldChannel::alive() const {
    std::lock_guard lock(s_->mutex);
    return s_->ended == 0 && !s_->taken;
}

quint64 HeldChannel::BytesWhileHeld() { return bytesWhileHeld; }

void HeldChannel::CountBytesWhileHeld(quint64 bytes) { bytesWhileHeld += bytes; }

void HeldChannel::take() {
    std::lock_guard lock(s_->mutex);
    if (s_->taken) return;
    s_->taken = true;
    if (!s_->keyframe) {
        // No keyframe in yet: what came before the newest tables is of no
        // use to the player, and all at once it would set its clock back.
        if (s_->patAt != kNone)
            s_->held.erase(0, s_->patAt);
        else
            s_->held.clear();
    }
    s_->queue = std::move(s_->held);
    s_->queue += s_->carry;
    s_->held.clear();
    s_->carry.clear();
    s_->wake.notify_all();
}

int HeldChannel::read(uint8_t* buffer, int size, const std::function<bool()>& interrupted) {
    std::unique_lock lock(s_->mutex);
    while (s_->queue.size() == s_->queueAt) {
        if (s_->ended != 0) return s_->ended;
        if (interrupted()) return AVERROR_EXIT;
        s_->wake.wait_for(lock, std::chrono::milliseconds(50));
    }
    const size_t n = std::min(size_t(size), s_->queue.size() - s_->queueAt);
    std::memcpy(buffer, s_->queue.data() + s_->queueAt, n);
    s_->queueAt += n;
    // What was read goes once it is the larger part.
    if (s_->queueAt > (1u << 20) && s_->queueAt * 2 > s_->queue.size()) {
        s_->queue.erase(0, s_->queueAt);
        s_->queueAt = 0;
    }
    s_->wake.notify_all();
    return int(n);
}
