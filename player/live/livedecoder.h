#pragma once

#include "player/live/deinterlacer.h"
#include "player/live/livestream.h"

struct AVCodecParserContext;

// Turns the queued packets of pictures into decoded pictures, on a thread
// of its own: waits for the first picture that decodes without those before
// it, shows that one at once from a decoder of its own, sets itself up again
// whenever the reader finds new pictures (a new programme table, another
// codec), makes interlaced pictures whole and refuses pictures too large to
// hold. Decoded pictures wait, at most a few, for the presenter.
class LiveDecoder {
public:
    // Decoders refuse pictures larger than this rather than allocate them.
    static constexpr int kMaxWidth = 4096, kMaxHeight = 4096;

    explicit LiveDecoder(LiveStream& s) : s_(s) {}
    ~LiveDecoder();
    LiveDecoder(const LiveDecoder&) = delete;
    LiveDecoder& operator=(const LiveDecoder&) = delete;

    void run();

private:
    void setUp();
    void decode(QueuedPacket& packet);
    void decodeWhole(AVPacket* packet, bool proven);
    bool sizeAllowed(AVPacket* packet);
    bool openMain(int width, int height);
    void receive(AVCodecContext* codec, bool first, bool proven);
    void queue(AVFrame* frame, double pts, bool first, bool proven);
    void failed(const QString& why, bool refuse);

    LiveStream& s_;
    std::shared_ptr<const StreamSetup> setup_;
    AVCodecContext* main_ = nullptr;
    AVCodecContext* preview_ = nullptr;  // for the picture a viewer joins at, drained at once
    AVCodecParserContext* parser_ = nullptr;
    AVCodecContext* parserCodec_ = nullptr;
    bool wholePackets_ = true;  // H.264 and HEVC come a picture a packet; others are cut by the parser
    bool keyframeSeen_ = false;
    // Since the decoder last started afresh: a whole keyframe has been had
    // to build on, and when that start was.
    bool based_ = false;
    double startedAt_ = 0;
    double previewPts_ = NAN;
    double showFrom_ = NAN;  // pictures stamped earlier are decoded, not shown
    double lastPts_ = NAN;
    int fruitless_ = 0;  // packets in a row that gave no picture
    bool gaveUp_ = false;
    Deinterlacer deinterlacer_;
    unsigned packetIndex_ = 0;  // of the packet being decoded
    AvFramePtr frame_{av_frame_alloc()};
};
