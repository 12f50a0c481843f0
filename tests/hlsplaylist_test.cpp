// HLS playlists as the live path reads them: named playlists, each with what
// must come out of it (the addresses fetched, the join, what is refused).
#include "player/live/sources/hlsplaylist.h"
#include "player/live/sources/hlssource.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Checks the HLS playlist reader and the join rules against literal playlist texts: each text goes
// through Hls::Parse with one fixed playlist address, and the tests compare the resolved
// addresses, sequence numbers, durations, flags and variants it returns. Hls::PickVariant,
// Hls::Following and Hls::ProgramDate are then run on parsed results, and HlsSource::JoinOffset on
// a segment date, its lengths and a clock time. The helpers Window and Sequences build a media
// playlist for a chosen sequence window and reduce a result to sequence numbers, so the join cases
// read as plain numbers.
const QUrl kBase("http://server/live/channel/index.m3u8");

Hls::Playlist Read(const QByteArray& text) { return Hls::Parse(text, kBase); }

// Flattens the parsed segments to their resolved address strings, so a whole playlist is checked
// with one EXPECT_EQ against a vector.
std::vector<std::string> Addresses(const Hls::Playlist& p) {
    std::vector<std::string> out;
    for (const Hls::Segment& s : p.segments) out.push_back(s.uri.toStdString());
    return out;
}

TEST(HlsPlaylist, MediaPlaylistGivesItsSegmentsInOrderWithTheirSequence) {
    // The line ends mix \n and \r\n and the EXTINF titles differ, yet the sequence still counts up
    // from MEDIA-SEQUENCE: 41, 42, 43.
    const Hls::Playlist p = Read(
        "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:41\n"
        "#EXTINF:2.000000,\nseg41.ts\n#EXTINF:2.0,\nseg42.ts\r\n#EXTINF:1.96,title\nseg43.ts\n");
    ASSERT_TRUE(p.valid);
    EXPECT_FALSE(p.master);
    EXPECT_EQ(p.targetDuration, 2);
    EXPECT_FALSE(p.ended);
    EXPECT_EQ(Addresses(p),
              (std::vector<std::string>{"http://server/live/channel/seg41.ts", "http://server/live/channel/seg42.ts",
                                        "http://server/live/channel/seg43.ts"}));
    EXPECT_EQ(p.segments.front().sequence, 41);
    EXPECT_EQ(p.segments.back().sequence, 43);
    EXPECT_DOUBLE_EQ(p.segments.back().duration, 1.96);
}

TEST(HlsPlaylist, RelativeAddressesResolveAgainstThePlaylist) {
    // Four reference forms: a parent path, a root path, a full address kept with its query, and a
    // scheme-relative one that takes the playlist's http scheme.
    const Hls::Playlist p = Read(
        "#EXTM3U\n#EXT-X-TARGETDURATION:6\n#EXTINF:6,\n../other/a.ts\n#EXTINF:6,\n/root/b.ts\n"
        "#EXTINF:6,\nhttps://cdn.example/c.ts?token=x\n#EXTINF:6,\n//cdn2.example/d.ts\n");
    EXPECT_EQ(Addresses(p), (std::vector<std::string>{"http://server/live/other/a.ts", "http://server/root/b.ts",
                                                      "https://cdn.example/c.ts?token=x", "http://cdn2.example/d.ts"}));
}

TEST(HlsPlaylist, AddressesOfOtherSchemesAreIgnoredButStillCount) {
    // The four entries with schemes other than http(s) are dropped, but each one still advances
    // the sequence: from 10 the entries are 10..14, so the only one kept, seg14.ts, carries 14.
    const Hls::Playlist p = Read(
        "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:10\n"
        "#EXTINF:2,\nfile:///etc/passwd\n#EXTINF:2,\nrtmp://server/x\n#EXTINF:2,\ndata:video/mp2t;base64,R0A=\n"
        "#EXTINF:2,\nfile:/dev/zero\n#EXTINF:2,\nseg14.ts\n");
    ASSERT_EQ(p.segments.size(), 1u);
    EXPECT_EQ(p.segments[0].uri.toStdString(), "http://server/live/channel/seg14.ts");
    EXPECT_EQ(p.segments[0].sequence, 14);
}

TEST(HlsPlaylist, MasterPlaylistPicksTheHighestBandwidthNotAbove720Lines) {
    // The last variant has an unaccepted scheme and is dropped, which leaves three; of the two not
    // above 720 lines, 2500000 beats 800000, so 720/index.m3u8 is chosen over the 1080-line
    // variant.
    const Hls::Playlist p = Read(
        "#EXTM3U\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=6000000,RESOLUTION=1920x1080,CODECS=\"avc1.640028,mp4a.40.2\"\n1080/index.m3u8\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=800000,RESOLUTION=640x360\n360/index.m3u8\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=2500000,RESOLUTION=1280x720\n720/index.m3u8\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=9000000,RESOLUTION=1280x720\nfile:///etc/passwd\n");
    ASSERT_TRUE(p.master);
    ASSERT_EQ(p.variants.size(), 3u);
    EXPECT_TRUE(p.segments.empty());
    const int chosen = Hls::PickVariant(p.variants);
    ASSERT_GE(chosen, 0);
    EXPECT_EQ(p.variants[size_t(chosen)].uri.toStdString(), "http://server/live/channel/720/index.m3u8");
}

TEST(HlsPlaylist, MasterPlaylistWithOnlyLargerVariantsPicksTheSmallest) {
    const Hls::Playlist p = Read(
        "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=9000000,RESOLUTION=3840x2160\n4k.m3u8\n"
        "#EXT-X-STREAM-INF:BANDWIDTH=6000000,RESOLUTION=1920x1080\nhd.m3u8\n");
    // When no variant is at or below 720 lines, the smallest resolution wins (1080 over 2160); an
    // empty list gives -1.
    const int chosen = Hls::PickVariant(p.variants);
    ASSERT_GE(chosen, 0);
    EXPECT_EQ(p.variants[size_t(chosen)].uri.toStdString(), "http://server/live/channel/hd.m3u8");
    EXPECT_EQ(Hls::PickVariant({}), -1);
}

TEST(HlsPlaylist, HugeAndMalformedLinesAreSkipped) {
    const QByteArray huge(Hls::kMaxLineBytes + 1, 'a');
    // The over-long address line is dropped but uses sequence 0, so seg1.ts gets 1 and the -5 is
    // not applied; the non-numeric target duration reads as 0; the attribute-less STREAM-INF, the
    // blank line and the over-long tag line add no entry.
    const Hls::Playlist p = Read("#EXTM3U\n#EXT-X-TARGETDURATION:banana\n#EXT-X-MEDIA-SEQUENCE:-5\n#EXTINF:,\n" + huge +
                                 "\n#EXTINF:x\nseg1.ts\n#EXT-X-STREAM-INF\n\n#" + huge + "\n#EXTINF:2,\nseg2.ts\n");
    ASSERT_TRUE(p.valid);
    EXPECT_EQ(p.targetDuration, 0);
    EXPECT_EQ(Addresses(p),
              (std::vector<std::string>{"http://server/live/channel/seg1.ts", "http://server/live/channel/seg2.ts"}));
    EXPECT_EQ(p.segments[0].sequence, 1);  // the huge line stood for segment 0
}

TEST(HlsPlaylist, OnlyTheNewestSegmentsOfAHugePlaylistAreKept) {
    // 5000 entries exceed kMaxSegments, so the oldest are dropped and the newest kept still
    // carries sequence 4999.
    QByteArray text = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n";
    for (int i = 0; i < 5000; ++i) text += "#EXTINF:2,\nseg" + QByteArray::number(i) + ".ts\n";
    const Hls::Playlist p = Read(text);
    ASSERT_EQ(p.segments.size(), Hls::kMaxSegments);
    EXPECT_EQ(p.segments.back().sequence, 4999);
    // Past the bound, nothing more is read.
    const Hls::Playlist cut = Read(QByteArray("#EXTM3U\n#EXTINF:2,\nfirst.ts\n") +
                                   QByteArray(Hls::kMaxPlaylistBytes, '\n') + "#EXTINF:2,\nbeyond.ts\n");
    // The blank padding alone reaches kMaxPlaylistBytes, so beyond.ts lies past the bound and only
    // first.ts is returned.
    EXPECT_EQ(Addresses(cut), (std::vector<std::string>{"http://server/live/channel/first.ts"}));
}

TEST(HlsPlaylist, WhatIsNotAPlaylistOrNotOursIsSaid) {
    // An ASX body and an empty body are not playlists, while a UTF-8 byte-order mark before
    // #EXTM3U is accepted.
    EXPECT_FALSE(Read("<ASX VERSION=\"3.0\">").valid);
    EXPECT_FALSE(Read("").valid);
    EXPECT_TRUE(Read("\xEF\xBB\xBF#EXTM3U\n").valid);
    // notForUs stays empty for what the reader handles (a plain init map, KEY METHOD=NONE) and is
    // filled for a byte-range map, a map with another scheme or an AES-128 key; a VOD playlist
    // type sets recording.
    const Hls::Playlist fmp4 = Read("#EXTM3U\n#EXT-X-MAP:URI=\"init.mp4\"\n#EXTINF:2,\na.m4s\n");
    EXPECT_TRUE(fmp4.notForUs.isEmpty());
    EXPECT_EQ(fmp4.map.toStdString(), "http://server/live/channel/init.mp4");
    EXPECT_FALSE(
        Read("#EXTM3U\n#EXT-X-MAP:URI=\"all.mp4\",BYTERANGE=\"720@0\"\n#EXTINF:2,\na.m4s\n").notForUs.isEmpty());
    EXPECT_FALSE(Read("#EXTM3U\n#EXT-X-MAP:URI=\"file:///etc/passwd\"\n#EXTINF:2,\na.m4s\n").notForUs.isEmpty());
    EXPECT_FALSE(Read("#EXTM3U\n#EXT-X-KEY:METHOD=AES-128,URI=\"k\"\n#EXTINF:2,\na.ts\n").notForUs.isEmpty());
    EXPECT_TRUE(Read("#EXTM3U\n#EXT-X-KEY:METHOD=NONE\n#EXTINF:2,\na.ts\n").notForUs.isEmpty());
    EXPECT_TRUE(Read("#EXTM3U\n#EXT-X-PLAYLIST-TYPE:VOD\n#EXTINF:2,\na.ts\n").recording);
}

TEST(HlsPlaylist, EndListSaysNoMoreComes) {
    // Sequences start at 3, so a.ts is 3 and b.ts is 4; after 3 was fetched, Following still
    // returns 4 even though ENDLIST is set.
    const Hls::Playlist p =
        Read("#EXTM3U\n#EXT-X-MEDIA-SEQUENCE:3\n#EXTINF:2,\na.ts\n#EXTINF:2,\nb.ts\n#EXT-X-ENDLIST\n");
    EXPECT_TRUE(p.ended);
    // Whatever was not fetched yet is still fetched.
    const std::vector<Hls::Segment> next = Hls::Following(p, 3);
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].sequence, 4);
}

// Builds a media playlist whose window holds sequences first..first+count-1, with each segment 2 s
// long and named by its sequence.
Hls::Playlist Window(qint64 first, int count) {
    QByteArray text = "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-MEDIA-SEQUENCE:" + QByteArray::number(first) + "\n";
    for (qint64 i = first; i < first + count; ++i) text += "#EXTINF:2,\nseg" + QByteArray::number(i) + ".ts\n";
    return Read(text);
}

std::vector<qint64> Sequences(const std::vector<Hls::Segment>& segments) {
    std::vector<qint64> out;
    for (const Hls::Segment& s : segments) out.push_back(s.sequence);
    return out;
}

TEST(HlsPlaylist, TheJoinIsAtTheNewestSegmentThenEachOneAfter) {
    // With nothing fetched yet, the join is only the newest segment: 105 of 100..105. After 105,
    // nothing follows until the window moves on to 101..106.
    EXPECT_EQ(Sequences(Hls::Following(Window(100, 6), std::nullopt)), (std::vector<qint64>{105}));
    EXPECT_EQ(Sequences(Hls::Following(Window(100, 6), 105)), (std::vector<qint64>{}));
    EXPECT_EQ(Sequences(Hls::Following(Window(101, 6), 105)), (std::vector<qint64>{106}));
    // Fallen behind the window: on from the oldest still there.
    EXPECT_EQ(Sequences(Hls::Following(Window(110, 3), 105)), (std::vector<qint64>{110, 111, 112}));
    EXPECT_TRUE(Hls::Following(Window(0, 0), std::nullopt).empty());
}

// A last-fetched 105 lying above the whole window 0..2 is read as a restart, so the join goes to
// the newest segment, 2, and not the oldest as it does when the player has merely fallen behind.
TEST(HlsPlaylist, ASequenceThatStartsAgainIsJoinedAgainAtItsNewest) {
    // The packager restarted: its sequence is back at 0.
    EXPECT_EQ(Sequences(Hls::Following(Window(0, 3), 105)), (std::vector<qint64>{2}));
}

TEST(HlsPlaylist, ProgramDatesAreReadAndCountedOn) {
    struct Case {
        const char* text;
        double seconds;  // since the epoch; NaN: not a date
    };
    // The Z, +0000 and +01:00 forms resolve to the same instant; a time without a zone, text that
    // is not a date, a time before the epoch and an empty string each give NaN.
    const Case cases[] = {
        {"2026-12-17T12:00:00.000+0000", 1797508800.0},  // as ffmpeg writes it
        {"2026-12-17T12:00:00.250Z", 1797508800.25},
        {"2026-12-17T13:00:00+01:00", 1797508800.0},
        {"2026-12-17T12:00:00", NAN},  // no zone: whose noon?
        {"yesterday", NAN},
        {"1969-12-31T23:59:59Z", NAN},
        {"", NAN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const double got = Hls::ProgramDate(c.text);
        if (std::isnan(c.seconds))
            EXPECT_TRUE(std::isnan(got)) << got;
        else
            EXPECT_DOUBLE_EQ(got, c.seconds);
    }
    // Each segment dated: the tag's, else the one before's plus its length,
    // never across a discontinuity.
    const Hls::Playlist p = Read(
        "#EXTM3U\n#EXT-X-TARGETDURATION:6\n#EXTINF:5,\nundated.ts\n"
        "#EXT-X-PROGRAM-DATE-TIME:2026-12-17T12:00:00Z\n#EXTINF:6,\na.ts\n#EXTINF:5.5,\nb.ts\n#EXTINF:6,\nc.ts\n"
        "#EXT-X-DISCONTINUITY\n#EXTINF:6,\nd.ts\n");
    // The undated first segment stays NaN; b is a's date plus 6 and c is b's plus 5.5; d comes
    // after the discontinuity and is NaN again.
    ASSERT_EQ(p.segments.size(), 5u);
    EXPECT_TRUE(std::isnan(p.segments[0].programDate));
    EXPECT_DOUBLE_EQ(p.segments[1].programDate, 1797508800.0);
    EXPECT_DOUBLE_EQ(p.segments[2].programDate, 1797508806.0);
    EXPECT_DOUBLE_EQ(p.segments[3].programDate, 1797508811.5);
    EXPECT_TRUE(std::isnan(p.segments[4].programDate));
}

// Where a 6-s segment is joined, by how long it has been whole at the click.
TEST(HlsPlaylist, ADatedSegmentIsJoinedASegmentAndAMarginBehindLive) {
    struct Case {
        const char* what;
        double age;  // seconds since the segment was whole (the clock less its date and length)
        double offset;
    };
    // Traced cases: an age of 1 or 4 joins age less the margin into the segment; 0.1 joins at 0,
    // so the margin is above 0.1; 5.9 is held at 5.5, half a second before the 6-s end; negative
    // ages and an age of 13 join at the start.
    const double margin = HlsSource::kBehindASegment;
    const Case cases[] = {
        {"just out", 0.1, 0},
        {"out 1 s", 1, 1 - margin},
        {"out 4 s", 4, 4 - margin},
        {"out nearly a segment: not past its last half second", 5.9, 5.5},
        {"dated a little ahead of this clock", -0.5, 0},
        {"dated far ahead: the clocks disagree", -3, 0},
        {"older than a live playlist's newest can be", 13, 0},
    };
    const double date = 1797508800.0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The clock passed in is the date plus the 6-s length plus the age, so the age counts from
        // the moment the segment was whole.
        EXPECT_NEAR(HlsSource::JoinOffset(date, 6, 6, date + 6 + c.age), c.offset, 1e-9);
    }
    EXPECT_EQ(HlsSource::JoinOffset(NAN, 6, 6, date), 0);  // undated: at its start
}

}  // namespace
