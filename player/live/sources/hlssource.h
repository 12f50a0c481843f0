#pragma once

#include "player/live/sources/bytesource.h"
#include "player/live/sources/hlsplaylist.h"

extern "C" {
#include <libavformat/avio.h>
}

#include <QString>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Hls {

// How a source waits: every wait and read asks `interrupt` (the player's abort
// and stall limit); `alive` is told each time the server answers a playlist
// request and while the source waits for the next reload by its own choice,
// so that only a server that does not answer counts as a stall, never a
// playlist that stays the same or a long target duration.
struct Waits {
    AVIOInterruptCB interrupt{};
    std::function<void()> alive;
    bool interrupted() const { return interrupt.callback && interrupt.callback(interrupt.opaque); }
};

// Fetches a playlist (http(s) only, at most kMaxPlaylistBytes): 0 or an FFmpeg error.
int Fetch(const QString& address, const Waits& waits, Playlist& playlist);

}  // namespace Hls

// A live HLS stream of MPEG-TS segments as one stream of TS packets: joined at
// the newest segment, so that the first picture comes as soon as that
// segment's first keyframe is in; then each segment after it in order as the
// playlist names it, reloaded at the pace its target duration asks. Where
// the playlist dates its segments, the join is a segment and a margin behind
// live (some way into the newest segment, joinOffset()), not wherever the
// newest began, and the playlist is asked for again as the next segment is
// due, then every half second until it is there. A
// segment that cannot be fetched is skipped; a playlist that stays the same is
// polled on while the server answers; a sequence that starts again is joined
// again at its newest. Only whole TS packets come out; of fragmented MP4
// segments, the init section first, then the segments as they are.
class HlsSource : public ByteSource {
public:
    // From the first playlist, whose bytes were read from `address` over `io`
    // (taken) beginning with `first`. Null with `notOurs` saying why (a
    // playlist the live path does not play: libVLC's) or `error` set.
    static std::unique_ptr<HlsSource> Start(AVIOContext* io, std::vector<uint8_t> first, const QString& address,
                                            Hls::Waits waits, QString& notOurs, int& error);
    ~HlsSource() override;
    HlsSource(const HlsSource&) = delete;
    HlsSource& operator=(const HlsSource&) = delete;

    int read(uint8_t* buffer, int size) override;
    double joinOffset() const override { return joinOffset_; }
    Container container() const override { return map_.isEmpty() ? Container::MpegTs : Container::Mp4; }

    // Behind live where the playlist dates its segments: the newest
    // segment's length and this much.
    static constexpr double kBehindASegment = 0.3;
    // Where to join a segment of `duration` dated `programDate` (the clock's
    // seconds since the epoch now `wallNow`): seconds into it. 0 where the
    // date is not told or cannot be right (ahead of this clock, or older
    // than a live playlist's newest segment can be).
    static double JoinOffset(double programDate, double duration, double target, double wallNow);

    // Held in, not played: the newest segment the playlist names is fetched
    // whole (when not above `limit` bytes; the init section too, once), the
    // older ones let go. Bytes fetched are added to `fetched`. 0, or the
    // error that ended it. Then the playlist is reloaded at its pace: the
    // wait, its fetch from mediaAddress() (which touches nothing here, so
    // that a take need not wait for the server), and what came taken in.
    int fetchAhead(size_t limit, quint64& fetched);
    int waitForReload();
    const QString& mediaAddress() const { return media_; }
    // 0, or AVERROR_INVALIDDATA where the address names another kind of playlist now.
    int reloaded(const Hls::Playlist& playlist, double began);
    // The newest segment is in hand: a join from here needs no request.
    bool newestInHand() const;
    // Taken over from a held read: from now on it waits as `waits` says, and
    // is joined afresh at the newest segment it knows (in hand where it was
    // fetched), as though its playlist had just been loaded.
    void rejoin(Hls::Waits waits);

private:
    explicit HlsSource(Hls::Waits waits) : waits_(std::move(waits)) {}
    void take(const Hls::Playlist& playlist, double loadedAt);
    int reload();

    Hls::Waits waits_;
    QString media_;  // the media playlist's address: the variant chosen stays chosen
    QString map_;    // fragmented MP4: the init section, handed out ahead of the first segment
    std::deque<Hls::Segment> queue_;
    std::optional<qint64> lastQueued_;
    std::optional<Hls::Segment> newest_;  // the newest the playlist named
    // While held: the init section and the newest segment fetched ahead.
    bool mapInHand_ = false;
    std::string mapBytes_;
    QString heldUri_;
    std::string heldBytes_;
    bool heldWhole_ = false;
    QString missed_;       // could not be fetched ahead: not tried again
    std::string reading_;  // once taken: what was fetched ahead, handed out from readingAt_
    size_t readingAt_ = 0;
    double target_ = 2;
    double joinOffset_ = 0;
    double newestEnd_ = NAN;  // the newest segment's date plus its length, where dated
    double newestLength_ = 0;
    double nextLoad_ = 0;  // steady seconds
    bool ended_ = false;
    AVIOContext* segment_ = nullptr;
    std::vector<uint8_t> staged_;  // read from the segment, not yet a whole packet handed out
    size_t stagedBytes_ = 0;
};
