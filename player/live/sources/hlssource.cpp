#include "player/live/sources/hlssource.h"

#include "player/live/liveconnection.h"
#include "player/live/mediaclock.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
}

#include <QDateTime>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

namespace {

constexpr int kPacket = 188;
constexpr size_t kStage = 64 * 1024;
constexpr double kDuePoll = 0.5;  // seconds between asks once a dated segment is due

// This machine's clock, which a playlist's dates are set against.
double WallSeconds() { return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0; }

// Where the answer came from, after redirects: relative addresses in it are
// relative to that.
QUrl Location(AVIOContext* io, const QString& asked) {
    uint8_t* location = nullptr;
    QUrl url(asked);
    if (av_opt_get(io, "location", AV_OPT_SEARCH_CHILDREN, &location) >= 0 && location) {
        const QUrl there(QString::fromUtf8(reinterpret_cast<const char*>(location)));
        if (there.isValid() && !there.isRelative()) url = there;
    }
    av_free(location);
    return url;
}

// The rest of a playlist's body, bounded.
int ReadBody(AVIOContext* io, QByteArray& body) {
    uint8_t buffer[16 * 1024];
    for (;;) {
        const int n = avio_read_partial(io, buffer, sizeof buffer);
        if (n > 0) {
            body.append(reinterpret_cast<const char*>(buffer), n);
            if (body.size() > Hls::kMaxPlaylistBytes) return AVERROR_INVALIDDATA;
            continue;
        }
        if (n == 0 && !avio_feof(io)) continue;
        return n == 0 || n == AVERROR_EOF ? 0 : n;
    }
}

// A whole segment, for later: not kept past `limit` bytes.
int FetchWhole(const QString& address, const Hls::Waits& waits, size_t limit, std::string& bytes) {
    AVIOContext* io = nullptr;
    int rc = OpenLiveConnection(&io, address, &waits.interrupt);
    if (rc < 0) return rc;
    uint8_t buffer[64 * 1024];
    for (;;) {
        const int n = avio_read_partial(io, buffer, sizeof buffer);
        if (n > 0) {
            if (waits.alive) waits.alive();
            bytes.append(reinterpret_cast<const char*>(buffer), size_t(n));
            if (bytes.size() > limit) {
                rc = AVERROR(EFBIG);
                break;
            }
            continue;
        }
        if (n == 0 && !avio_feof(io)) continue;
        rc = n == 0 || n == AVERROR_EOF ? 0 : n;
        break;
    }
    avio_closep(&io);
    return rc;
}

}  // namespace

int Hls::Fetch(const QString& address, const Waits& waits, Playlist& playlist) {
    AVIOContext* io = nullptr;
    int rc = OpenLiveConnection(&io, address, &waits.interrupt);
    if (rc < 0) return rc;
    QByteArray body;
    rc = ReadBody(io, body);
    if (rc >= 0) playlist = Parse(body, Location(io, address));
    avio_closep(&io);
    return rc;
}

std::unique_ptr<HlsSource> HlsSource::Start(AVIOContext* io, std::vector<uint8_t> first, const QString& address,
                                            Hls::Waits waits, QString& notOurs, int& error) {
    error = 0;
    const double began = SteadySeconds();
    QByteArray body(reinterpret_cast<const char*>(first.data()), qsizetype(first.size()));
    error = ReadBody(io, body);
    const QUrl base = Location(io, address);
    avio_closep(&io);
    if (error < 0) return nullptr;
    Hls::Playlist playlist = Hls::Parse(body, base);
    std::unique_ptr<HlsSource> source(new HlsSource(std::move(waits)));
    source->media_ = base.toString(QUrl::FullyEncoded);
    if (playlist.valid && playlist.master) {
        const int chosen = Hls::PickVariant(playlist.variants);
        if (chosen < 0) {
            notOurs = QStringLiteral("a playlist with no variant to play");
            return nullptr;
        }
        source->media_ = playlist.variants[size_t(chosen)].uri;
        error = Hls::Fetch(source->media_, source->waits_, playlist);
        if (error < 0) return nullptr;
        if (playlist.master) playlist.valid = false;  // a master naming a master
    }
    if (!playlist.valid)
        notOurs = QStringLiteral("not a playlist the live path reads");
    else if (!playlist.notForUs.isEmpty())
        notOurs = playlist.notForUs;
    // A whole recording can be sought in: libVLC's.
    else if (playlist.ended || playlist.recording)
        notOurs = QStringLiteral("a recording, not live");
    if (!notOurs.isEmpty()) return nullptr;
    source->take(playlist, began);
    if (!source->queue_.empty()) {
        const Hls::Segment& joined = source->queue_.front();
        source->joinOffset_ = JoinOffset(joined.programDate, joined.duration, source->target_, WallSeconds());
    }
    if (!playlist.map.isEmpty()) {
        // Every fragment needs the init section before it: fetched first, as a segment.
        source->map_ = playlist.map;
        source->queue_.push_front(Hls::Segment{-1, playlist.map, 0});
    }
    return source;
}

double HlsSource::JoinOffset(double programDate, double duration, double target, double wallNow) {
    if (std::isnan(programDate) || duration <= 0) return 0;
    const double age = wallNow - (programDate + duration);  // since the segment was whole
    if (age < -1 || age > duration + target) return 0;
    // Pictures to the end of the segment: a join later than that would wait for the next.
    return std::clamp(age - kBehindASegment, 0.0, duration - 0.5);
}

HlsSource::~HlsSource() { avio_closep(&segment_); }

void HlsSource::take(const Hls::Playlist& playlist, double loadedAt) {
    const std::vector<Hls::Segment> next = Hls::Following(playlist, lastQueued_);
    for (const Hls::Segment& s : next) queue_.push_back(s);
    if (!next.empty()) lastQueued_ = next.back().sequence;
    if (!playlist.segments.empty()) newest_ = playlist.segments.back();
    // However short the playlist says its segments are, it is not asked for
    // more than twice a second.
    if (playlist.targetDuration > 0) target_ = std::clamp(playlist.targetDuration, 1.0, 30.0);
    ended_ = playlist.ended;
    // A playlist that brought something new is asked for again after the
    // target duration, one that did not after half of it.
    double wait = next.empty() ? target_ / 2 : target_;
    if (!playlist.segments.empty() && !std::isnan(playlist.segments.back().programDate)) {
        newestEnd_ = playlist.segments.back().programDate + playlist.segments.back().duration;
        newestLength_ = playlist.segments.back().duration;
    }
    if (!std::isnan(newestEnd_)) {
        // Dated: asked for as the next segment is due (as long again as the
        // newest), then every half second until it is there, for at most
        // a target duration more.
        const double due = newestEnd_ + newestLength_ - WallSeconds();
        if (due > -target_) wait = std::clamp(due + 0.1, kDuePoll, wait);
    }
    nextLoad_ = loadedAt + wait;
}

int HlsSource::reload() {
    const int rc = waitForReload();
    if (rc < 0) return rc;
    const double began = SteadySeconds();
    Hls::Playlist playlist;
    const int fetched = Hls::Fetch(media_, waits_, playlist);
    return fetched < 0 ? fetched : reloaded(playlist, began);
}

int HlsSource::waitForReload() {
    while (SteadySeconds() < nextLoad_) {
        if (waits_.alive) waits_.alive();
        if (waits_.interrupted()) return AVERROR_EXIT;
        const double left = nextLoad_ - SteadySeconds();
        std::this_thread::sleep_for(std::chrono::duration<double>(std::clamp(left, 0.001, 0.02)));
    }
    return 0;
}

int HlsSource::reloaded(const Hls::Playlist& playlist, double began) {
    // Another kind of playlist at the same address now: not to be guessed at.
    if (!playlist.valid || playlist.master || !playlist.notForUs.isEmpty() || playlist.map != map_)
        return AVERROR_INVALIDDATA;
    if (waits_.alive) waits_.alive();
    take(playlist, began);
    return 0;
}

int HlsSource::fetchAhead(size_t limit, quint64& fetched) {
    // All a join needs: the init section (once), and the newest segment.
    if (!map_.isEmpty() && !mapInHand_) {
        std::string bytes;
        const int rc = FetchWhole(map_, waits_, limit, bytes);
        fetched += bytes.size();
        if (rc < 0) return rc;
        mapBytes_ = std::move(bytes);
        mapInHand_ = true;
    }
    if (newest_ && newest_->uri != heldUri_ && newest_->uri != missed_) {
        avio_closep(&segment_);
        heldUri_ = newest_->uri;
        heldBytes_.clear();
        heldWhole_ = false;
        const int rc = OpenLiveConnection(&segment_, heldUri_, &waits_.interrupt);
        if (rc == AVERROR_EXIT) return rc;
        if (rc < 0) missed_ = heldUri_;
    }
    uint8_t buffer[64 * 1024];
    while (segment_) {
        const int n = avio_read_partial(segment_, buffer, sizeof buffer);
        if (n > 0) {
            if (waits_.alive) waits_.alive();
            heldBytes_.append(reinterpret_cast<const char*>(buffer), size_t(n));
            fetched += quint64(n);
            if (heldBytes_.size() <= limit) continue;
        }
        if (n == 0 && !avio_feof(segment_)) continue;
        // Broken off: a take goes on reading it where it stood.
        if (n == AVERROR_EXIT) return n;
        avio_closep(&segment_);
        heldWhole_ = n == 0 || n == AVERROR_EOF;
        // One that is not there, or too big to keep, is fetched when it is joined.
        if (!heldWhole_) {
            missed_ = heldUri_;
            heldBytes_.clear();
        }
    }
    queue_.clear();
    return 0;
}

bool HlsSource::newestInHand() const {
    return newest_ && heldUri_ == newest_->uri && heldWhole_ && (map_.isEmpty() || mapInHand_);
}

void HlsSource::rejoin(Hls::Waits waits) {
    waits_ = std::move(waits);
    queue_.clear();
    reading_.clear();
    readingAt_ = 0;
    stagedBytes_ = 0;
    joinOffset_ = 0;
    const bool fetching = segment_ && segment_->error == AVERROR_EXIT;
    const bool started = newest_ && heldUri_ == newest_->uri && (heldWhole_ || fetching);
    if (started && (map_.isEmpty() || mapInHand_)) {
        // What came of the newest segment is handed out first, then the rest of it as it comes.
        reading_ = mapBytes_ + heldBytes_;
        if (fetching) {
            segment_->error = 0;
            segment_->eof_reached = 0;
        }
    } else {
        avio_closep(&segment_);
        if (!map_.isEmpty()) queue_.push_back(Hls::Segment{-1, map_, 0});
        if (newest_) queue_.push_back(*newest_);
    }
    if (newest_) {
        lastQueued_ = newest_->sequence;
        joinOffset_ = JoinOffset(newest_->programDate, newest_->duration, target_, WallSeconds());
    }
    mapBytes_.clear();
    heldBytes_.clear();
    heldUri_.clear();
}

int HlsSource::read(uint8_t* buffer, int size) {
    staged_.resize(kStage);
    for (;;) {
        if (waits_.interrupted()) return AVERROR_EXIT;
        // MPEG-TS goes out in whole packets; fragmented MP4 as it comes.
        const size_t unit = map_.isEmpty() ? kPacket : 1;
        if (stagedBytes_ >= unit) {
            const size_t whole = stagedBytes_ / unit * unit;
            const size_t n = std::min(whole, size >= int(unit) ? size_t(size) / unit * unit : size_t(size));
            std::memcpy(buffer, staged_.data(), n);
            std::memmove(staged_.data(), staged_.data() + n, stagedBytes_ - n);
            stagedBytes_ -= n;
            return int(n);
        }
        if (readingAt_ < reading_.size()) {
            // A segment fetched while the channel was held.
            const size_t n = std::min(kStage - stagedBytes_, reading_.size() - readingAt_);
            std::memcpy(staged_.data() + stagedBytes_, reading_.data() + readingAt_, n);
            stagedBytes_ += n;
            readingAt_ += n;
            if (readingAt_ == reading_.size()) {
                reading_.clear();
                readingAt_ = 0;
                // A piece of a packet at its end is no packet, unless the segment goes on.
                if (!segment_) stagedBytes_ -= stagedBytes_ % unit;
            }
            continue;
        }
        if (segment_) {
            const int n = avio_read_partial(segment_, staged_.data() + stagedBytes_, int(kStage - stagedBytes_));
            if (n > 0) {
                stagedBytes_ += size_t(n);
                continue;
            }
            if (n == 0 && !avio_feof(segment_)) continue;
            if (n == AVERROR_EXIT) return n;
            // The segment's end, or the rest of it lost: on with the next. A
            // piece of a packet at its end is no packet.
            avio_closep(&segment_);
            if (unit > 1) stagedBytes_ = 0;
            continue;
        }
        if (!queue_.empty()) {
            const Hls::Segment next = queue_.front();
            queue_.pop_front();
            const int rc = OpenLiveConnection(&segment_, next.uri, &waits_.interrupt);
            if (rc == AVERROR_EXIT) return rc;
            // One that is not there (404) or will not come is skipped: the
            // next is a segment later, its time stamps a jump the reader takes out.
            if (rc < 0) segment_ = nullptr;
            continue;
        }
        if (ended_) return AVERROR_EOF;
        const int rc = reload();
        if (rc < 0) return rc;
    }
}
