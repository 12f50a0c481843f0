#pragma once

#include "player/backendrelay.h"
#include "player/live/framequeue.h"
#include "player/live/mediaclock.h"
#include "player/live/packetqueue.h"
#include "player/playbackbackend.h"

#include <QString>

#include <atomic>
#include <memory>
#include <mutex>

class AudioOutput;
class HeldChannel;
class HeldPlaylist;
class SpareConnection;
class PictureSink;

// How far the pictures and the sound arrive ahead of the time source: the
// reader writes it, the presenter paces the clock by it.
class Arrivals {
public:
    struct Leads {
        ArrivalLead video, sound;
    };
    void addVideo(double at, double pts);
    void addSound(double at, double pts);
    void clearVideo();
    void clearSound();
    Leads get() const;

private:
    mutable std::mutex mutex_;
    Leads leads_;
};

// How the stream ended for this player, where it has; the reader and the
// decoder write it, the presenter says it to the engine.
class Outcome {
public:
    struct State {
        bool readerDone = false;   // the stream ended or failed; what is queued still plays
        bool decoderIdle = false;  // the decoder has nothing more to give after readerDone
        QString failure;           // why the reader or decoder failed; empty when it ended
        bool refused = false;      // not to be played anywhere: failure says why
        bool handOver = false;     // pictures of a kind only libVLC may play
    };
    void readerDone(const QString& why);
    void decoderIdle();
    void failed(const QString& why, bool refuse);
    void handOver();
    State get() const;

private:
    mutable std::mutex mutex_;
    State state_;
};

// What the threads of one live stream share. The reader fills the packet
// queues; the picture decoder turns its packets into the frame queue and the
// sound decoder its packets into the sound output; the presenter shows the
// frames by the clock. Each hand-over has its own lock; the rest here is set
// once before the threads start, atomic, or locked on its own.
struct LiveStream : std::enable_shared_from_this<LiveStream> {
    static constexpr double kMaxPacketSeconds = 6;  // of pictures not yet decoded, at most
    static constexpr size_t kMaxPacketBytes = 96u << 20;
    static constexpr double kMaxSoundPacketSeconds = 8;  // of sound not yet decoded: more than pictures ever hold
    static constexpr size_t kMaxSoundPacketBytes = 8u << 20;

    quint64 ticket = 0;
    QString address;
    std::shared_ptr<PictureSink> sink;
    std::shared_ptr<BackendRelay> relay;
    std::shared_ptr<MediaClock> clock;
    std::unique_ptr<AudioOutput> audio;  // made by the backend before the threads start
    std::shared_ptr<HeldChannel> held;   // where not null: the connection, held in before, to read from (the reader's)
    std::shared_ptr<HeldPlaylist> heldPlaylist;  // or a playlist held in before, its newest segment in hand

    PacketQueue videoPackets{kMaxPacketSeconds, kMaxPacketBytes};
    PacketQueue soundPackets{kMaxSoundPacketSeconds, kMaxSoundPacketBytes};
    FrameQueue frames;
    Arrivals arrivals;
    Outcome outcome;

    std::atomic<bool> abort{false};
    std::atomic<bool> paused{false};
    std::atomic<double> readSince{0};  // when the read now waiting began; 0: none waiting
    // While a second connection is dialled for a stalled one: the wait on the
    // first ends once the second has settled, and not before.
    std::atomic<const SpareConnection*> spare{nullptr};
    std::atomic<double> firstByteAt{0};  // when the server's first byte came; 0: not yet
    std::atomic<qint64> timeMs{0};
    std::atomic<bool> hasSound{false};   // the programme has sound we decode
    std::atomic<bool> soundOnly{false};  // ... and no pictures: a radio service

    void post(BackendEvent::Type type, const QString& text = {}) { relay->post(ticket, {type, 0, text}); }
    // Ends every thread's wait for good.
    void stop() {
        abort = true;
        videoPackets.abort();
        soundPackets.abort();
        frames.abort();
    }
};
