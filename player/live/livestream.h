#pragma once

#include "player/backendrelay.h"
#include "player/live/mediaclock.h"
#include "player/playbackbackend.h"

#include <QString>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

class AudioOutput;
class HeldChannel;
class PictureSink;

struct AvPacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct AvFrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using AvPacketPtr = std::unique_ptr<AVPacket, AvPacketFree>;
using AvFramePtr = std::unique_ptr<AVFrame, AvFrameFree>;

// What the reader found the pictures to be; the decoder sets itself up anew
// whenever `generation` moves on.
struct VideoSetup {
    unsigned generation = 0;
    AVCodecID codec = AV_CODEC_ID_NONE;
    AVRational timeBase{1, 90000};
    std::shared_ptr<const AVCodecParameters> parameters;  // extradata and the like, where known
};

// A packet of pictures on its way to the decoder.
struct VideoPacket {
    AvPacketPtr packet;
    unsigned setup = 0;   // the VideoSetup generation it belongs to
    bool redo = false;    // replaces the packet before it, which was cut short: decode again
    bool proven = false;  // its end was marked by a proven marker: it may show at once
    unsigned index = 0;   // packets of pictures read before it, and it
};

// A decoded picture on its way to the screen.
struct VideoFrame {
    AvFramePtr frame;
    double pts = 0;
    bool first = false;   // the picture a viewer joins at: shown at once
    bool proven = false;  // ... without waiting to be sure it was whole
    double decodedAt = 0;
    unsigned packet = 0;  // the index of the packet it came from
};

// What the threads of one live stream share: the reader fills the packet
// queue and the sound output, the decoder turns packets into pictures, the
// presenter shows them by the clock. One mutex guards the queues and flags.
struct LiveStream : std::enable_shared_from_this<LiveStream> {
    static constexpr size_t kMaxFrames = 4;         // decoded pictures held, at most
    static constexpr double kMaxPacketSeconds = 6;  // of pictures not yet decoded, at most
    static constexpr size_t kMaxPacketBytes = 96u << 20;

    quint64 ticket = 0;
    QString address;
    std::shared_ptr<PictureSink> sink;
    std::shared_ptr<BackendRelay> relay;
    std::shared_ptr<MediaClock> clock;
    std::unique_ptr<AudioOutput> audio;  // made by the backend, used by reader and presenter
    std::shared_ptr<HeldChannel> held;   // where not null: the connection, held in before, to read from

    std::atomic<bool> abort{false};
    std::atomic<double> readSince{0};    // when the read now waiting began; 0: none waiting
    std::atomic<double> firstByteAt{0};  // when the server's first byte came; 0: not yet
    std::atomic<bool> mute{false};
    std::atomic<int> volume{50};
    std::atomic<qint64> timeMs{0};
    std::atomic<bool> hasSound{false};  // the programme has sound we decode

    std::mutex mutex;
    std::condition_variable wake;  // anything changed for anyone
    VideoSetup setup;
    std::deque<VideoPacket> packets;
    size_t packetBytes = 0;
    unsigned packetsRead = 0;       // packets of pictures queued so far
    unsigned decodedUpTo = 0;       // the index of the last packet the decoder is through with
    std::deque<VideoFrame> frames;  // in showing order
    ArrivalLead videoLead, soundLead;
    bool readerDone = false;   // the stream ended or failed; what is queued still plays
    bool decoderIdle = false;  // the decoder has nothing more to give after readerDone
    QString failure;           // why the reader failed; empty when it ended
    bool refused = false;      // not to be played anywhere: failure says why
    bool handOver = false;     // pictures of a kind only libVLC may play
    bool paused = false;

    void post(BackendEvent::Type type, const QString& text = {}) { relay->post(ticket, {type, 0, text}); }
    double packetSeconds() const;
};
