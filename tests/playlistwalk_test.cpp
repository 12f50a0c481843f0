// The limits of following a channel's playlists, on the walk alone: which
// entries count as network streams, and how a walk through nested, looping,
// dead and local entries ends.
#include "player/playlistwalk.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

// One address and whether IsNetworkStream should accept it; name becomes the suffix of the test's
// name through the generator at the end of INSTANTIATE_TEST_SUITE_P, so each name must stay a
// plain identifier.
struct SchemeCase {
    const char* name;
    const char* address;
    bool network;
};

// Lets gtest print a failing parameter as its name and address rather than as raw bytes.
void PrintTo(const SchemeCase& c, std::ostream* os) { *os << c.name << " (" << c.address << ")"; }

class NetworkStream : public testing::TestWithParam<SchemeCase> {};

TEST_P(NetworkStream, OnlyStreamsFetchedOverTheNetworkAreFollowed) {
    EXPECT_EQ(PlaylistWalk::IsNetworkStream(QString::fromUtf8(GetParam().address)), GetParam().network);
}

// The cases pin the edges: the scheme is matched without regard to case, http with an empty host
// is refused, an access/demux form such as http/ts is refused even though it starts with http, ftp
// and smb are refused, and so is the empty string.
INSTANTIATE_TEST_SUITE_P(
    Addresses, NetworkStream,
    testing::Values(
        SchemeCase{"Http", "http://example.com/live.ts", true},
        SchemeCase{"HttpsUpperCase", "HTTPS://Example.COM/live.ts", true},
        SchemeCase{"Mms", "mms://example.com/live", true}, SchemeCase{"Mmsh", "mmsh://example.com/live", true},
        SchemeCase{"Rtsp", "rtsp://example.com:554/live", true}, SchemeCase{"Rtp", "rtp://@239.0.0.1:5004", true},
        SchemeCase{"UdpListen", "udp://@:1234", true}, SchemeCase{"HttpWithoutHost", "http:///etc/passwd", false},
        SchemeCase{"File", "file:///etc/passwd", false}, SchemeCase{"FileDevice", "file:///dev/zero", false},
        SchemeCase{"BarePath", "/etc/passwd", false}, SchemeCase{"RelativePath", "clip.ts", false},
        SchemeCase{"V4l2", "v4l2:///dev/video0", false}, SchemeCase{"Screen", "screen://", false},
        SchemeCase{"Alsa", "alsa://", false}, SchemeCase{"Dvb", "dvb://frequency=11954000", false},
        SchemeCase{"Cdda", "cdda:///dev/cdrom", false}, SchemeCase{"VlcControl", "vlc://quit", false},
        SchemeCase{"AccessWithDemux", "file/ts:///tmp/clip.ts", false},
        SchemeCase{"HttpWithDemux", "http/ts://example.com/live.ts", false},
        SchemeCase{"Ftp", "ftp://example.com/clip.ts", false}, SchemeCase{"Smb", "smb://server/share/clip.ts", false},
        SchemeCase{"Empty", "", false}),
    [](const testing::TestParamInfo<SchemeCase>& info) { return std::string(info.param.name); });

// Where every scripted walk starts; some tests also script it as a playlist that names itself.
constexpr const char* kChannel = "http://server/tv_streams/b1.asx";

// Runs a walk where every item opened fails unless it is one of the
// playlists given, which name the entries given.
struct Scripted {
    using Playlists = std::vector<std::pair<QString, std::vector<QString>>>;
    // With no playlists given, every item the walk hands out fails, including the channel.
    explicit Scripted(Playlists p = {}) : playlists(std::move(p)) {}

    Playlists playlists;
    // Each address the walk handed out, in order; run pushes kChannel itself because start() hands
    // it out without going through next().
    std::vector<QString> opened;

    // maxOpens bounds the test's own loop, so a walk that never ends returns "did not end" and
    // fails the expectation instead of hanging.
    QString run(PlaylistWalk& walk, int maxOpens = 1000) {
        walk.start(kChannel);
        opened.push_back(kChannel);
        for (int i = 0; i < maxOpens; ++i) {
            bool isPlaylist = false;
            // An item counts as a playlist only if its address is scripted; its entries are added
            // before next() is asked, as a real player would after reading the playlist.
            for (const auto& [address, entries] : playlists)
                if (address == walk.current().address) {
                    isPlaylist = true;
                    for (const QString& e : entries) walk.addEntry(e);
                }
            // The argument says whether the current item failed: scripted playlists opened,
            // anything else did not play.
            const std::optional<PlaylistWalk::Item> next = walk.next(!isPlaylist);
            if (!next) return walk.summary();
            opened.push_back(next->address);
        }
        return "did not end";
    }
};

// The only entry is the channel's own address, so the walk must end without handing it out again:
// opened holds the channel alone.
TEST(PlaylistWalk, APlaylistNamingItselfIsNotFollowedAgain) {
    Scripted s{{{kChannel, {kChannel}}}};
    PlaylistWalk walk;
    EXPECT_EQ(s.run(walk), "the playlist names itself");
    EXPECT_EQ(s.opened, std::vector<QString>{kChannel});
}

// other names the channel and a copy of its own address with a fragment; both count as leading
// back, so the fragment does not make a new playlist, and the count reads 2.
TEST(PlaylistWalk, TwoPlaylistsNamingEachOtherAreEachOpenedOnce) {
    const QString other = "http://server/other.asx";
    Scripted s{{{kChannel, {other}}, {other, {kChannel, "http://server/other.asx#again"}}}};
    PlaylistWalk walk;
    EXPECT_EQ(s.run(walk), "2 entries lead back to a playlist already followed");
    EXPECT_EQ(s.opened, (std::vector<QString>{kChannel, other}));
}

// A chain of 20 playlists each naming the next; the walk follows four levels below the channel and
// refuses the fifth.
TEST(PlaylistWalk, NestingStopsAFewLevelsDown) {
    Scripted s;
    QString parent = kChannel;
    for (int level = 1; level <= 20; ++level) {
        const QString child = QString("http://server/nest/%1.asx").arg(level);
        s.playlists.push_back({parent, {child}});
        parent = child;
    }
    PlaylistWalk walk;
    EXPECT_EQ(s.run(walk), "playlists nested more than 4 deep");
    EXPECT_EQ(s.opened.size(), 5u);  // the channel and four levels below it
}

// 10000 failing streams, but the walk stops after the tenth: 11 opens are the channel plus ten
// dead entries.
TEST(PlaylistWalk, TenDeadEntriesEndTheWalk) {
    Scripted s{{{kChannel, {}}}};
    for (int i = 0; i < 10000; ++i) s.playlists[0].second.push_back(QString("http://server/dead/%1.ts").arg(i));
    PlaylistWalk walk;
    EXPECT_EQ(s.run(walk), "gave up after 10 entries that did not play");
    EXPECT_EQ(s.opened.size(), 11u);
}

// The four local entries are never handed out; the summary names their kinds once each, so two
// file entries give one "file", and the bare path is called "local path". The one http entry is
// opened and fails.
TEST(PlaylistWalk, LocalEntriesAreSkippedWithoutBeingOpenedAndNamedByScheme) {
    Scripted s{
        {{kChannel,
          {"file:///etc/passwd", "/etc/passwd", "v4l2:///dev/video0", "file:///dev/zero", "http://server/live.ts"}}}};
    PlaylistWalk walk;
    EXPECT_EQ(s.run(walk),
              "1 entry did not play; skipped 4 entries that are not a network stream "
              "(file, local path, v4l2)");
    EXPECT_EQ(s.opened, (std::vector<QString>{kChannel, "http://server/live.ts"}));
}

// Depth first: a nested playlist's entries come before the later entries of the playlist that
// named it.
TEST(PlaylistWalk, EntriesAreTriedInOrderNestedPlaylistsFirst) {
    Scripted s{
        {{kChannel, {"http://s/a.asx", "http://s/b.ts"}}, {"http://s/a.asx", {"http://s/a1.ts", "http://s/a2.ts"}}}};
    PlaylistWalk walk;
    s.run(walk);
    EXPECT_EQ(s.opened,
              (std::vector<QString>{kChannel, "http://s/a.asx", "http://s/a1.ts", "http://s/a2.ts", "http://s/b.ts"}));
}

// The second limit, 3, is one playlist's share: addEntry accepts three entries and returns false
// for the fourth.
TEST(PlaylistWalk, APlaylistGivesAtMostItsShareOfEntries) {
    PlaylistWalk walk(PlaylistWalk::Limits{4, 3, 30, 10});
    walk.start(kChannel);
    EXPECT_TRUE(walk.addEntry("http://s/1.ts"));
    EXPECT_TRUE(walk.addEntry("http://s/2.ts"));
    EXPECT_TRUE(walk.addEntry("http://s/3.ts"));
    EXPECT_FALSE(walk.addEntry("http://s/4.ts"));
    // Having been given entries, the channel counts as a playlist even though the fourth was
    // refused.
    EXPECT_TRUE(walk.currentIsPlaylist());
    int opened = 0;
    // The first next() reports the channel as opened; every stream after it is reported as failed,
    // so exactly the three accepted entries are opened.
    for (auto next = walk.next(false); next; next = walk.next(true)) ++opened;
    EXPECT_EQ(opened, 3);
}

// Each playlist adds ten more, so without a total cap the walk would grow without end.
TEST(PlaylistWalk, PlaylistsOfPlaylistsEndAfterABoundedNumberOfOpens) {
    // Every playlist names ten further ones, none of them failing.
    PlaylistWalk walk;
    walk.start(kChannel);
    // Starts at 1 because the channel itself is the first open.
    int opens = 1;
    for (;;) {
        for (int i = 0; i < 10; ++i) walk.addEntry(QString("http://s/%1-%2.asx").arg(opens).arg(i));
        const auto next = walk.next(false);
        if (!next) break;
        ++opens;
    }
    // 30 opens: the channel and 29 items from next().
    EXPECT_EQ(opens, 30);
    // endsWith, because the summary may say more before the cap; on failure the whole summary is
    // printed.
    EXPECT_TRUE(walk.summary().endsWith("gave up after 30 playlists and streams")) << walk.summary().toStdString();
}

// A second start() on the same walk must drop the first walk's summary and return to depth 0 at
// the channel.
TEST(PlaylistWalk, StartingAgainForgetsTheLastWalk) {
    Scripted s{{{kChannel, {kChannel}}}};
    PlaylistWalk walk;
    s.run(walk);
    walk.start(kChannel);
    EXPECT_EQ(walk.summary(), "");
    EXPECT_EQ(walk.current().address, kChannel);
    EXPECT_EQ(walk.current().depth, 0);
}

}  // namespace
