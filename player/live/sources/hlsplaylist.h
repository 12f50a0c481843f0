#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <cmath>

#include <deque>
#include <optional>
#include <vector>

// HLS playlists as the live path reads them: what the server says, taken as
// hostile. Only http(s) addresses come out, resolved against the playlist's
// own; everything read is bounded.
namespace Hls {

constexpr qsizetype kMaxPlaylistBytes = 1 << 20;
constexpr qsizetype kMaxLineBytes = 8 * 1024;  // longer lines are skipped
constexpr size_t kMaxSegments = 1000;          // the newest are kept: a live client needs no more
constexpr size_t kMaxVariants = 64;

struct Variant {
    QString uri;
    qint64 bandwidth = 0;
    int width = 0, height = 0;  // 0: not said
};

struct Segment {
    qint64 sequence = 0;
    QString uri;
    double duration = 0;
    // When its first picture was made, in seconds since the epoch, where the
    // playlist says (#EXT-X-PROGRAM-DATE-TIME, or counted on from the one
    // before it); NaN where it does not.
    double programDate = NAN;
};

struct Playlist {
    bool valid = false;   // starts with #EXTM3U
    bool master = false;  // names variants, not segments
    std::vector<Variant> variants;
    std::deque<Segment> segments;  // in order; segments whose address is not http(s) are left out
    double targetDuration = 0;
    qint64 mediaSequence = 0;
    bool ended = false;      // #EXT-X-ENDLIST: no more segments come
    bool recording = false;  // a whole recording (VOD), not a live edge
    // Fragmented MP4 segments (CMAF): the init section every segment needs
    // before it (#EXT-X-MAP), fetched once ahead of the first; empty for MPEG-TS.
    QString map;
    QString notForUs;  // why the live path cannot play it (libVLC may); empty when it can
};

// A date and time as #EXT-X-PROGRAM-DATE-TIME writes it (ISO 8601, with a
// zone), in seconds since the epoch; NaN if it is not one.
double ProgramDate(const QByteArray& text);

// Reads a playlist fetched from `base` (bytes past kMaxPlaylistBytes are not read).
Playlist Parse(const QByteArray& text, const QUrl& base);

// The variant for a window of about 1280x720: the highest bandwidth of those
// not above 720 lines; -1 when there is none.
int PickVariant(const std::vector<Variant>& variants);

// The segments to fetch next from a fresh copy of the playlist: at the join
// (nothing fetched yet), or where the sequence started again (a packager
// restarted), the newest alone; else each one after `last`, in order.
std::vector<Segment> Following(const Playlist& playlist, std::optional<qint64> last);

}  // namespace Hls
