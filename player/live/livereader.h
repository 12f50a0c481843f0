#pragma once

#include "player/live/joinpoint.h"
#include "player/live/livestream.h"
#include "player/live/pesendmarker.h"
#include "player/live/sources/bytesource.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <cmath>
#include <memory>
#include <vector>

// Reads a live MPEG-TS for one stream: its source (a connection, an HLS
// playlist's segments, or a held read), the
// demuxer, the choice of programme (TsProgram, through the marker), time
// stamps made continuous, packets of pictures and of sound queued for their
// decoders. Runs on a thread of its own until the
// stream ends, fails or is given up.
class LiveReader {
public:
    explicit LiveReader(LiveStream& s) : s_(s) {}
    ~LiveReader();
    LiveReader(const LiveReader&) = delete;
    LiveReader& operator=(const LiveReader&) = delete;

    void run();

private:
    // Keeps a stream's time stamps continuous: counted on across the 33-bit
    // wrap, and a jump either way (an encoder restart, a splice) taken out,
    // so the pictures and the sound go on as though nothing happened.
    class Continuity {
    public:
        // (pts, dts) in ticks of the stream's base; either may be AV_NOPTS_VALUE.
        // `other`: the stream's other kind (sound for pictures and back). A
        // stream left out for a while (the sound, while the pictures go on)
        // comes back stamped later by the time it was away, where it stands
        // to the other as it stood before: no jump.
        void map(int64_t& pts, int64_t& dts, AVRational base, int wrapBits, const Continuity& other);
        void reset() { last_ = AV_NOPTS_VALUE; }

    private:
        int64_t unwrap(int64_t raw, int wrapBits);
        int64_t lastRaw_ = AV_NOPTS_VALUE;
        int64_t total_ = 0;
        int64_t offset_ = 0;
        int64_t last_ = AV_NOPTS_VALUE;  // the last mapped decoding time
        int64_t step_ = 0;               // between the last two
        double seconds_ = NAN;           // the last mapped decoding time, in seconds
        double toOther_ = NAN;           // seconds after the other's at the last
    };

    bool open(QString& unreachable);
    QString readAll();
    void choose();
    void chooseFromHeader();
    void choosePictures(int video, AVCodecID codec);
    void chooseSound(int sound, int streamType);
    void onVideo(AVPacket* packet);
    void queueVideo(AvPacketPtr packet, bool redo);
    void sendVideo(AvPacketPtr packet, bool redo);
    void onSound(AVPacket* packet);
    int readSome();  // into chunk_
    int readRacingSpare();
    void startAfresh();
    static int readMarked(void* opaque, uint8_t* buffer, int size);

    LiveStream& s_;
    std::unique_ptr<ByteSource> source_;  // the stream's bytes, whatever its shape on the wire
    AVIOContext* io_ = nullptr;           // what the demuxer reads: the connection's bytes, marked
    AVFormatContext* format_ = nullptr;
    PesEndMarker marker_;
    JoinPoint join_;
    std::vector<uint8_t> chunk_, marked_;
    size_t offset_ = 0;  // into marked_

    bool ts_ = true;               // MPEG-TS, marked; else ASF, whole packets
    unsigned chosen_ = ~0u;        // the tracker's generation last acted on in full
    bool found_ = false;           // pictures or sound found: said once
    int video_ = -1, sound_ = -1;  // stream indexes
    std::shared_ptr<const StreamSetup> videoSetup_, soundSetup_;
    unsigned serial_ = 0;
    Continuity videoTime_, soundTime_;
    AvPacketPtr held_;        // a piece of a picture the demuxer cut at its size limit
    AvPacketPtr lastSent_;    // the last picture queued, in case its end was marked wrongly
    double lastSoundAt_ = 0;  // when the demuxer last gave sound
    bool afresh_ = false;     // the bytes come from a new connection now
};
