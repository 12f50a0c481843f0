/*
 * Parses a fetched HLS playlist line by line into a Playlist. Addresses are resolved against the
 * playlist's own, sizes are bounded, and anything the live path will not play is flagged. Tags set
 * state that the next address line consumes: #EXT-X-STREAM-INF waits for its variant's address,
 * while #EXTINF and #EXT-X-PROGRAM-DATE-TIME wait for their segment's. Segment numbers count on
 * from the media sequence, and dates carry forward by adding durations until a discontinuity
 * clears them. PickVariant chooses among a master playlist's variants, and Following chooses which
 * segments to fetch by comparing sequence numbers with the last one queued.
 */
#include "player/live/sources/hlsplaylist.h"

#include <QDateTime>
#include <QList>
#include <QRegularExpression>

#include <algorithm>

namespace Hls {
namespace {

// Only http(s); anything else (file://, data:, a bare path that resolves to
// another scheme) is not fetched.
QString Resolve(const QUrl& base, const QByteArray& reference) {
    const QUrl url = base.resolved(QUrl(QString::fromUtf8(reference)));
    const QString scheme = url.scheme().toLower();
    // An empty result means rejected; callers drop the variant or segment that carries it.
    if (!url.isValid() || (scheme != "http" && scheme != "https") || url.host().isEmpty()) return {};
    return url.toString(QUrl::FullyEncoded);
}

// NAME=value,NAME="quoted, value" as the tags carry them.
QByteArray Attribute(const QByteArray& list, const QByteArray& name) {
    // Walks the NAME=value pairs from the left. A quoted value is taken as it stands up to the
    // next quote, commas included; an unquoted one runs to the next comma and is trimmed. For
    // example, RESOLUTION in BANDWIDTH=800000,RESOLUTION=640x360 gives "640x360". A missing name
    // or an unclosed quote gives an empty result.
    qsizetype at = 0;
    while (at < list.size()) {
        const qsizetype equals = list.indexOf('=', at);
        if (equals < 0) return {};
        const QByteArray key = list.mid(at, equals - at).trimmed();
        qsizetype end;
        QByteArray value;
        if (equals + 1 < list.size() && list[equals + 1] == '"') {
            const qsizetype close = list.indexOf('"', equals + 2);
            if (close < 0) return {};
            value = list.mid(equals + 2, close - equals - 2);
            end = list.indexOf(',', close);
        } else {
            end = list.indexOf(',', equals);
            value = list.mid(equals + 1, end < 0 ? -1 : end - equals - 1).trimmed();
        }
        if (key == name) return value;
        if (end < 0) return {};
        at = end + 1;
    }
    return {};
}

// With no colon, indexOf gives -1 and the whole line is returned.
QByteArray TagValue(const QByteArray& line) { return line.mid(line.indexOf(':') + 1); }

}  // namespace

double ProgramDate(const QByteArray& text) {
    QString s = QString::fromLatin1(text.trimmed().left(64));
    // "+0000" as some packagers write the zone, for "+00:00".
    static const QRegularExpression compactZone(QStringLiteral("([+-]\\d\\d)(\\d\\d)$"));
    // Only a value with a time part is touched, and "+0530" at its end becomes "+05:30".
    if (s.contains('T')) s.replace(compactZone, QStringLiteral("\\1:\\2"));
    // Without a zone the time is nobody's in particular: not trusted.
    static const QRegularExpression zone(QStringLiteral("(Z|[+-]\\d\\d:\\d\\d)$"));
    const QDateTime at = QDateTime::fromString(s, Qt::ISODateWithMs);
    // A value with no zone, one Qt cannot read, or a year outside 1970 to 2200 gives NaN.
    if (!zone.match(s).hasMatch() || !at.isValid() || at.date().year() < 1970 || at.date().year() > 2200) return NAN;
    return double(at.toMSecsSinceEpoch()) / 1000.0;
}

Playlist Parse(const QByteArray& whole, const QUrl& base) {
    Playlist p;
    QByteArray text = whole.left(kMaxPlaylistBytes);
    // A UTF-8 byte order mark is removed, so the first line can still equal #EXTM3U.
    if (text.startsWith("\xEF\xBB\xBF")) text.remove(0, 3);
    const QList<QByteArray> lines = text.split('\n');
    if (lines.isEmpty() || lines.first().trimmed() != "#EXTM3U") return p;
    p.valid = true;
    std::optional<Variant> variant;  // an #EXT-X-STREAM-INF waiting for its address
    double duration = 0;
    double date = NAN;       // from the tag, for the next segment
    double countedOn = NAN;  // the segment before's date plus its duration
    qint64 index = 0;        // of the next segment, from the media sequence
    bool sequenceSet = false;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray& raw = lines[i];
        if (raw.size() > kMaxLineBytes) {
            // Not read; as an address it still stands for its segment or variant.
            if (!raw.startsWith('#')) {
                // A skipped address still consumes a pending variant or advances the segment
                // number, so later segments keep their true sequence numbers.
                if (variant)
                    variant.reset();
                else if (!p.master)
                    ++index;
            }
            continue;
        }
        const QByteArray line = raw.trimmed();
        if (line.isEmpty()) continue;
        if (line.startsWith('#')) {
            if (line.startsWith("#EXT-X-STREAM-INF:")) {
                p.master = true;
                const QByteArray attributes = TagValue(line);
                Variant v;
                // An absent or unreadable bandwidth becomes 0.
                v.bandwidth = Attribute(attributes, "BANDWIDTH").toLongLong();
                const QList<QByteArray> size = Attribute(attributes, "RESOLUTION").split('x');
                if (size.size() == 2) {
                    v.width = std::clamp(size[0].toInt(), 0, 1 << 16);
                    v.height = std::clamp(size[1].toInt(), 0, 1 << 16);
                }
                variant = v;
            } else if (line.startsWith("#EXTINF:")) {
                // "#EXTINF:6.006,title" gives 6.006 s.
                duration = std::clamp(TagValue(line).split(',').first().toDouble(), 0.0, 3600.0);
            } else if (line.startsWith("#EXT-X-TARGETDURATION:")) {
                p.targetDuration = std::clamp(TagValue(line).toDouble(), 0.0, 3600.0);
            } else if (line.startsWith("#EXT-X-MEDIA-SEQUENCE:") && !sequenceSet) {
                bool ok = false;
                const qint64 sequence = TagValue(line).toLongLong(&ok);
                if (ok && sequence >= 0 && sequence < (qint64(1) << 53)) p.mediaSequence = index = sequence;
                sequenceSet = true;
            } else if (line.startsWith("#EXT-X-PROGRAM-DATE-TIME:")) {
                date = ProgramDate(TagValue(line));
            } else if (line == "#EXT-X-DISCONTINUITY") {
                countedOn = NAN;  // the time may start again anywhere
            } else if (line == "#EXT-X-ENDLIST") {
                p.ended = true;
            } else if (line.startsWith("#EXT-X-PLAYLIST-TYPE:")) {
                p.recording = TagValue(line).trimmed() == "VOD";
            } else if (line.startsWith("#EXT-X-MAP:")) {
                // fMP4 (CMAF) segments. An init section that is a byte range
                // of a larger file is libVLC's to play.
                const QByteArray attributes = TagValue(line);
                p.map = Resolve(base, Attribute(attributes, "URI"));
                if (p.map.isEmpty() || !Attribute(attributes, "BYTERANGE").isEmpty())
                    p.notForUs = QStringLiteral("an init section the live path does not fetch");
            } else if (line.startsWith("#EXT-X-KEY:") && Attribute(TagValue(line), "METHOD") != "NONE") {
                p.notForUs = QStringLiteral("encrypted segments");
            }
            continue;
        }
        // An address: a variant's in a master playlist, else a segment's.
        if (variant) {
            variant->uri = Resolve(base, line);
            if (!variant->uri.isEmpty() && p.variants.size() < kMaxVariants) p.variants.push_back(*variant);
            variant.reset();
            continue;
        }
        if (p.master) continue;
        // The number is used up even when the address is rejected below, so numbering stays
        // aligned.
        Segment s{index++, Resolve(base, line), duration};
        // A segment with no tag of its own gets the one before's date plus its duration: T, then
        // T+6 after a 6-s segment. After a discontinuity NaN carries on, since NaN plus a duration
        // stays NaN, until the next tag.
        s.programDate = std::isnan(date) ? countedOn : date;
        countedOn = s.programDate + duration;
        date = NAN;
        duration = 0;
        if (s.uri.isEmpty()) continue;
        p.segments.push_back(std::move(s));
        // Only the newest kMaxSegments are kept.
        if (p.segments.size() > kMaxSegments) p.segments.pop_front();
    }
    // A master's segments are dropped, even those listed before its first variant.
    if (p.master) p.segments.clear();
    return p;
}

// For heights 1080, 720 and 480, the 720 is picked. Where every height is above 720, the smallest
// height wins, and at equal heights the lower bandwidth.
int PickVariant(const std::vector<Variant>& variants) {
    int best = -1;
    // Those said to fit in 720 lines first, then those that do not say, then
    // the smallest of the rest.
    for (int round = 0; round < 2 && best < 0; ++round)
        for (int i = 0; i < int(variants.size()); ++i) {
            const Variant& v = variants[size_t(i)];
            // Round 0 takes heights from 1 to 720; round 1 runs only when round 0 found none, and
            // takes variants that give no height.
            const bool fits = round == 0 ? v.height > 0 && v.height <= 720 : v.height == 0;
            // Strictly greater, so the earlier of two equal bandwidths is kept.
            if (fits && (best < 0 || v.bandwidth > variants[size_t(best)].bandwidth)) best = i;
        }
    // Past this point only variants above 720 lines remain, so -1 comes only from an empty list.
    if (best >= 0) return best;
    for (int i = 0; i < int(variants.size()); ++i) {
        const Variant& v = variants[size_t(i)];
        const Variant* b = best < 0 ? nullptr : &variants[size_t(best)];
        if (!b || v.height < b->height || (v.height == b->height && v.bandwidth < b->bandwidth)) best = i;
    }
    return best;
}

std::vector<Segment> Following(const Playlist& playlist, std::optional<qint64> last) {
    const std::deque<Segment>& segments = playlist.segments;
    if (segments.empty()) return {};
    // A last newer than the newest means the sequence started again: with last 500 and a newest of
    // 12, only 12 is returned. With last 10 and segments 8 to 12, the loop below gives 11 and 12;
    // when last equals the newest, the result is empty.
    if (!last || segments.back().sequence < *last) return {segments.back()};
    std::vector<Segment> next;
    for (const Segment& s : segments)
        if (s.sequence > *last) next.push_back(s);
    return next;
}

}  // namespace Hls
