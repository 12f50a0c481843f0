// What runs a channel, on backends that play nothing and a clock the test
// moves by hand: the walk through a channel's playlists, the hand-over of an
// address the live path cannot play, reconnects and their back-off, the
// stall watchdog, giving up, refusals, stale reports, and the sound setting.
#include "player/channelplayback.h"
#include "player/backendrelay.h"
#include "player/held/heldread.h"
#include "player/playbackbackend.h"
#include "player/playbackclock.h"
#include "player/playbackroute.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

// Failures show the words, not their code units.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
QT_END_NAMESPACE

using Type = BackendEvent::Type;
using State = ChannelPlayback::State;

namespace {

constexpr const char* kChannel = "http://server/tv/channel.asx";
constexpr const char* kFirstEntry = "http://server/live/first.ts";
constexpr const char* kSecondEntry = "http://server/live/second.ts";
constexpr const char* kBareStream = "http://server/live/news";

// Reconnect policy, as the viewer sees it.
constexpr qint64 kFirstDelayMs = 500;
constexpr qint64 kDelayMs = 1000;
constexpr qint64 kBackOffAfterMs = 60000;
constexpr qint64 kMaxDelayMs = 30000;
constexpr qint64 kStableMs = 10000;
constexpr qint64 kGiveUpMs = 15000;
constexpr qint64 kStallMs = 10000;
constexpr qint64 kPollMs = 500;

// Waits, handling this thread's events, until the condition holds; false
// when it never does (the limit is only there so that a broken build ends).
template <typename Condition>
bool Eventually(Condition condition) {
    const QDeadlineTimer deadline(10000);
    while (!condition()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        std::this_thread::yield();
    }
    return true;
}

// A clock that stands until the test moves it.
class ManualClock : public PlaybackClock {
public:
    qint64 nowMs() const override { return now_; }

    std::unique_ptr<Timer> timer(std::function<void()> onTimeout, bool repeating) override {
        return std::make_unique<ManualTimer>(this, std::move(onTimeout), repeating);
    }

    // Moves the time on by ms, firing each timer as its time comes, in order.
    void advance(qint64 ms) {
        const qint64 until = now_ + ms;
        while (ManualTimer* next = nextDue(until)) {
            now_ = next->due;
            next->due = next->repeating ? next->due + next->interval : -1;
            next->fire();
        }
        now_ = until;
    }

private:
    struct ManualTimer : Timer {
        ManualTimer(ManualClock* c, std::function<void()> f, bool r) : clock(c), fire(std::move(f)), repeating(r) {
            clock->timers_.push_back(this);
        }
        ~ManualTimer() override { std::erase(clock->timers_, this); }
        void start(int ms) override {
            interval = std::max(ms, 1);
            due = clock->now_ + ms;
        }
        void stop() override { due = -1; }
        bool isActive() const override { return due >= 0; }

        ManualClock* clock;
        std::function<void()> fire;
        bool repeating;
        qint64 interval = 1;
        qint64 due = -1;
    };

    ManualTimer* nextDue(qint64 until) const {
        ManualTimer* next = nullptr;
        for (ManualTimer* t : timers_)
            if (t->due >= 0 && t->due <= until && (!next || t->due < next->due)) next = t;
        return next;
    }

    qint64 now_ = 1000000;
    std::vector<ManualTimer*> timers_;
};

enum class Kind { Live, LibVlc };

std::ostream& operator<<(std::ostream& os, Kind k) { return os << (k == Kind::Live ? "live path" : "libVLC"); }

// What one fake backend was made with and asked to do. The test speaks for it.
struct FakeRecord {
    Kind kind = Kind::LibVlc;
    quint64 ticket = 0;
    std::shared_ptr<BackendRelay> relay;
    std::shared_ptr<HeldRead> held;

    mutable std::mutex mutex;
    std::vector<std::string> calls;  // in order: "open <address>", "audio <mute> <volume>", "stop"
    std::atomic<qint64> timeMs{0};
    std::atomic<bool> timeStands{false};

    void note(std::string call) {
        std::lock_guard lock(mutex);
        calls.push_back(std::move(call));
    }
    std::vector<std::string> seen() const {
        std::lock_guard lock(mutex);
        return calls;
    }
    bool saw(const std::string& call) const {
        const auto all = seen();
        return std::find(all.begin(), all.end(), call) != all.end();
    }
    QString address() const {
        for (const std::string& c : seen())
            if (c.rfind("open ", 0) == 0) return QString::fromStdString(c.substr(5));
        return {};
    }
    bool stopped() const { return saw("stop"); }
    std::vector<std::string> audio() const {
        std::vector<std::string> out;
        for (const std::string& c : seen())
            if (c.rfind("audio ", 0) == 0) out.push_back(c);
        return out;
    }
};

class FakeBackend : public PlaybackBackend {
public:
    explicit FakeBackend(std::shared_ptr<FakeRecord> r) : r_(std::move(r)) {}
    void open(const QString& address) override { r_->note("open " + address.toStdString()); }
    void setPause(bool on) override { r_->note(on ? "pause" : "resume"); }
    void setAudio(bool mute, int volume) override {
        r_->note("audio " + std::to_string(int(mute)) + " " + std::to_string(volume));
    }
    Status status() override {
        Status s;
        s.timeMs = r_->timeStands ? r_->timeMs.load() : (r_->timeMs += 40);
        return s;
    }
    void stop() override { r_->note("stop"); }

private:
    const std::shared_ptr<FakeRecord> r_;
};

// Every backend made, in order; shared by the controller's thread and the test.
struct Backends {
    std::mutex mutex;
    std::vector<std::shared_ptr<FakeRecord>> made;
    bool liveMissing = false;                         // as where the live module is not there
    std::atomic<QObject*> controllerThread{nullptr};  // an object living there

    size_t count() {
        std::lock_guard lock(mutex);
        return made.size();
    }
    std::shared_ptr<FakeRecord> at(size_t i) {
        std::lock_guard lock(mutex);
        return i < made.size() ? made[i] : nullptr;
    }
};

class FakeMakers : public PlaybackRoute::Makers {
public:
    explicit FakeMakers(std::shared_ptr<Backends> b) : b_(std::move(b)) {}
    ~FakeMakers() override { delete b_->controllerThread.exchange(nullptr); }

    bool start() override {
        b_->controllerThread = new QObject;
        return true;
    }
    std::unique_ptr<PlaybackBackend> live(quint64 ticket, std::shared_ptr<VideoSink>,
                                          std::shared_ptr<BackendRelay> relay,
                                          std::shared_ptr<HeldRead> held) override {
        if (b_->liveMissing) return nullptr;
        return make(Kind::Live, ticket, std::move(relay), std::move(held));
    }
    std::unique_ptr<PlaybackBackend> libVlc(quint64 ticket, std::shared_ptr<VideoSink>,
                                            std::shared_ptr<BackendRelay> relay) override {
        return make(Kind::LibVlc, ticket, std::move(relay), nullptr);
    }

private:
    std::unique_ptr<PlaybackBackend> make(Kind kind, quint64 ticket, std::shared_ptr<BackendRelay> relay,
                                          std::shared_ptr<HeldRead> held) {
        auto r = std::make_shared<FakeRecord>();
        r->kind = kind;
        r->ticket = ticket;
        r->relay = std::move(relay);
        r->held = std::move(held);
        std::lock_guard lock(b_->mutex);
        b_->made.push_back(r);
        return std::make_unique<FakeBackend>(r);
    }

    const std::shared_ptr<Backends> b_;
};

class FakeHeldRead : public HeldRead {
public:
    QString address() const override { return kFirstEntry; }
    bool ready() const override { return true; }
    bool alive() const override { return true; }
};

// ---- the route on its own ----------------------------------------------------------------

struct RouteCase {
    const char* name;
    const char* address;
    PlaybackRoute::Choice choice;
    bool liveMissing;
    Kind expected;
};

void PrintTo(const RouteCase& c, std::ostream* os) { *os << c.name << " (" << c.address << ")"; }

class Route : public testing::TestWithParam<RouteCase> {};

TEST_P(Route, PicksTheBackendForTheAddress) {
    const RouteCase& c = GetParam();
    auto backends = std::make_shared<Backends>();
    backends->liveMissing = c.liveMissing;
    PlaybackRoute route(std::make_unique<FakeMakers>(backends));
    ASSERT_TRUE(route.start());
    auto held = std::make_shared<FakeHeldRead>();
    PlaybackRoute::Request request;
    request.ticket = 7;
    request.address = c.address;
    request.held = held;
    request.choice = c.choice;
    const PlaybackRoute::Way way = route.make(std::move(request));
    ASSERT_TRUE(way.backend);
    ASSERT_EQ(backends->count(), 1u);
    const auto made = backends->at(0);
    EXPECT_EQ(made->kind, c.expected);
    EXPECT_EQ(made->ticket, 7u);
    // Only the live path takes a held read over, and only it is held in once left.
    EXPECT_EQ(made->held == held, c.expected == Kind::Live);
    EXPECT_EQ(way.holdable, c.expected == Kind::Live);
}

constexpr PlaybackRoute::Choice ByAddress = PlaybackRoute::Choice::ByAddress;
constexpr PlaybackRoute::Choice Live = PlaybackRoute::Choice::Live;
constexpr PlaybackRoute::Choice NotOurs = PlaybackRoute::Choice::LibVlc;

INSTANTIATE_TEST_SUITE_P(
    Addresses, Route,
    testing::Values(RouteCase{"LiveStream", kFirstEntry, ByAddress, false, Kind::Live},
                    RouteCase{"StreamWithoutExtension", kBareStream, ByAddress, false, Kind::Live},
                    RouteCase{"Playlist", kChannel, ByAddress, false, Kind::LibVlc},
                    RouteCase{"HlsPlaylist", "https://server/live/index.m3u8", ByAddress, false, Kind::Live},
                    RouteCase{"HlsPlaylistTheLivePathHandedOver", "https://server/live/index.m3u8", NotOurs, false,
                              Kind::LibVlc},
                    RouteCase{"MmsOverHttp", "mmsh://server/live", ByAddress, false, Kind::Live},
                    RouteCase{"Mms", "mms://server/live", ByAddress, false, Kind::Live},
                    RouteCase{"MmsTheLivePathHandedOver", "mms://server/live", NotOurs, false, Kind::LibVlc},
                    RouteCase{"UdpListening", "udp://@239.1.1.1:1234", ByAddress, false, Kind::Live},
                    RouteCase{"UdpWithoutAt", "udp://127.0.0.1:1234", ByAddress, false, Kind::Live},
                    RouteCase{"Rtp", "rtp://@239.1.1.1:1234", ByAddress, false, Kind::Live},
                    RouteCase{"LiveStreamTheLivePathRefused", kFirstEntry, NotOurs, false, Kind::LibVlc},
                    RouteCase{"PlaylistNameLibVlcFoundNoStreamIn", kChannel, Live, false, Kind::Live},
                    RouteCase{"PlaylistNameWithoutTheLiveModule", kChannel, Live, true, Kind::LibVlc},
                    RouteCase{"LiveStreamWithoutTheLiveModule", kFirstEntry, ByAddress, true, Kind::LibVlc}),
    [](const testing::TestParamInfo<RouteCase>& info) { return std::string(info.param.name); });

// ---- the channel ---------------------------------------------------------------------------

class Channel : public testing::Test {
protected:
    Channel() {
        player = std::make_unique<ChannelPlayback>(
            std::make_unique<PlaybackRoute>(std::make_unique<FakeMakers>(backends)), clock);
        QObject::connect(player.get(), &ChannelPlayback::stateChanged, [this](State s, const QString& text) {
            states.push_back({s, text});
        });
        QObject::connect(player.get(), &ChannelPlayback::positionChanged, [this] { ++polls; });
    }
    ~Channel() override { player.reset(); }

    // The nth backend made (from 0), once it has been opened.
    // Ends the test where there is none: what follows would only ask a backend that is not there.
    std::shared_ptr<FakeRecord> Backend(size_t n) {
        std::shared_ptr<FakeRecord> made;
        if (!Eventually([&] { return (made = backends->at(n)) && !made->address().isEmpty(); }))
            throw std::runtime_error("no backend " + std::to_string(n) + " opened");
        return made;
    }

    // The backend reports this; returns once the player has handled it.
    void Say(const std::shared_ptr<FakeRecord>& from, Type type, const QString& text = {}, float value = 0) {
        auto handled = std::make_shared<std::atomic<bool>>(false);
        from->relay->post(from->ticket, BackendEvent{type, value, text}, [handled] { *handled = true; });
        ASSERT_TRUE(Eventually([&] { return handled->load(); }));
    }

    // Whatever the player has asked the controller so far is done, and what
    // the controller answered is handled.
    void Settle() {
        ASSERT_TRUE(Eventually([&] { return backends->controllerThread.load() != nullptr; }));
        auto back = std::make_shared<std::atomic<bool>>(false);
        QObject* here = QCoreApplication::instance();
        QMetaObject::invokeMethod(
            backends->controllerThread.load(),
            [here, back] {
                QMetaObject::invokeMethod(
                    here, [back] { *back = true; }, Qt::QueuedConnection);
            },
            Qt::QueuedConnection);
        ASSERT_TRUE(Eventually([&] { return back->load(); }));
    }

    // Moves the clock on by ms in steps of a poll, each poll answered before the next.
    void Run(qint64 ms) {
        for (qint64 done = 0; done < ms; done += kPollMs) {
            clock->advance(std::min(kPollMs, ms - done));
            Settle();
        }
    }

    // Opens the channel's playlist and plays its first entry on the live path.
    std::shared_ptr<FakeRecord> PlayFirstEntry() {
        player->open(kChannel);
        const auto list = Backend(0);
        Say(list, Type::Opening);
        Say(list, Type::PlaylistEntry, kFirstEntry);
        Say(list, Type::PlaylistEntry, kSecondEntry);
        Say(list, Type::Ended);
        const auto stream = Backend(1);
        Say(stream, Type::StreamFound);
        Say(stream, Type::Playing);
        EXPECT_EQ(player->state(), State::Playing);
        return stream;
    }

    // The player shows a reconnect in whole seconds, rounded up.
    static QString ReconnectText(qint64 delayMs, const QString& why) {
        const QString base = QString("Reconnecting in %1 s").arg((delayMs + 999) / 1000);
        return why.isEmpty() ? base : base + " (" + why + ")";
    }

    // A reconnect is due in exactly delayMs: nothing is opened a moment
    // before, the stream that played is opened then. Returns its backend.
    std::shared_ptr<FakeRecord> ExpectReconnectAfter(qint64 delayMs) {
        const size_t before = backends->count();
        clock->advance(delayMs - 1);
        Settle();
        EXPECT_EQ(backends->count(), before) << "opened before its time";
        clock->advance(1);
        return Backend(before);
    }

    std::shared_ptr<Backends> backends = std::make_shared<Backends>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::unique_ptr<ChannelPlayback> player;
    std::vector<std::pair<State, QString>> states;
    int polls = 0;
};

TEST_F(Channel, WalksThePlaylistToAStreamThatPlays) {
    player->open(kChannel);
    const auto list = Backend(0);
    EXPECT_EQ(list->kind, Kind::LibVlc);
    EXPECT_EQ(list->address(), kChannel);
    Say(list, Type::Opening);
    EXPECT_EQ(player->statusText(), "Opening...");
    Say(list, Type::PlaylistEntry, kFirstEntry);
    Say(list, Type::PlaylistEntry, kSecondEntry);
    Say(list, Type::Ended);

    const auto stream = Backend(1);
    EXPECT_EQ(stream->kind, Kind::Live);
    EXPECT_EQ(stream->address(), kFirstEntry);
    EXPECT_GT(stream->ticket, list->ticket);
    EXPECT_TRUE(Eventually([&] { return list->stopped(); }));
    Say(stream, Type::Buffering, {}, 40);
    EXPECT_EQ(player->statusText(), "Buffering 40%");
    Say(stream, Type::StreamFound);
    Say(stream, Type::Playing);
    EXPECT_EQ(player->state(), State::Playing);
    EXPECT_EQ(player->statusText(), "Playing");
    EXPECT_TRUE(player->isRunning());

    // Found, the stream is the channel: the give-up timer no longer runs.
    Run(kGiveUpMs + kPollMs);
    EXPECT_EQ(player->state(), State::Playing);
    EXPECT_EQ(backends->count(), 2u);
}

struct EntryEndCase {
    const char* name;
    Type type;
};

void PrintTo(const EntryEndCase& c, std::ostream* os) { *os << c.name; }

class EntryThatDoesNotPlay : public Channel, public testing::WithParamInterface<EntryEndCase> {};

TEST_P(EntryThatDoesNotPlay, GoesToTheNextEntry) {
    player->open(kChannel);
    const auto list = Backend(0);
    Say(list, Type::PlaylistEntry, kFirstEntry);
    Say(list, Type::PlaylistEntry, kSecondEntry);
    Say(list, Type::Ended);
    const auto first = Backend(1);
    Say(first, Type::Opening);
    Say(first, GetParam().type, "no such stream");

    const auto second = Backend(2);
    EXPECT_EQ(second->address(), kSecondEntry);
    EXPECT_TRUE(Eventually([&] { return first->stopped(); }));
    EXPECT_EQ(player->state(), State::Opening);
    Say(second, Type::StreamFound);
    Say(second, Type::Playing);
    EXPECT_EQ(player->state(), State::Playing);
}

INSTANTIATE_TEST_SUITE_P(Ends, EntryThatDoesNotPlay,
                         testing::Values(EntryEndCase{"Failed", Type::Failed}, EntryEndCase{"Ended", Type::Ended}),
                         [](const testing::TestParamInfo<EntryEndCase>& info) { return std::string(info.param.name); });

TEST_F(Channel, WhatTheLivePathCannotPlayPlaysOnLibVlcFromScratch) {
    player->open(kBareStream);
    const auto live = Backend(0);
    EXPECT_EQ(live->kind, Kind::Live);
    Say(live, Type::Opening);
    Say(live, Type::StreamFound);
    Say(live, Type::NotOurs);

    const auto vlc = Backend(1);
    EXPECT_EQ(vlc->kind, Kind::LibVlc);
    EXPECT_EQ(vlc->address(), kBareStream);
    EXPECT_NE(vlc->ticket, live->ticket);
    EXPECT_TRUE(Eventually([&] { return live->stopped(); }));
    // From scratch: the stream found on the live path counts for nothing.
    Say(vlc, Type::Playing);
    EXPECT_NE(player->state(), State::Playing);
    Say(vlc, Type::StreamFound);
    EXPECT_EQ(player->state(), State::Playing);

    // It drops: the reconnect goes to libVLC again.
    Say(vlc, Type::Ended);
    const auto again = ExpectReconnectAfter(kFirstDelayMs);
    EXPECT_EQ(again->kind, Kind::LibVlc);
    EXPECT_EQ(again->address(), kBareStream);
}

// A server may answer a playlist's name with something else (an ".asx"
// address with an HLS playlist): what libVLC found no stream in, going by the
// name, the live path is asked once, and plays, and is where a drop comes back to.
TEST_F(Channel, APlaylistNameLibVlcFindsNoStreamInPlaysOnTheLivePath) {
    player->open(kChannel);
    const auto list = Backend(0);
    EXPECT_EQ(list->kind, Kind::LibVlc);
    Say(list, Type::Opening);
    Say(list, Type::Failed, "XML parser error");

    const auto live = Backend(1);
    EXPECT_EQ(live->kind, Kind::Live);
    EXPECT_EQ(live->address(), kChannel);
    EXPECT_EQ(player->state(), State::Opening);
    Say(live, Type::StreamFound);
    Say(live, Type::Playing);
    EXPECT_EQ(player->state(), State::Playing);

    Say(live, Type::Failed, "the server went away");
    const auto again = ExpectReconnectAfter(kFirstDelayMs);
    EXPECT_EQ(again->kind, Kind::Live);
    EXPECT_EQ(again->address(), kChannel);
}

// Neither finds a stream: the walk goes on, and the live path is not asked
// again for what it has said is not its own.
TEST_F(Channel, WhatNeitherFindsAStreamInIsTriedOnceOnEach) {
    player->open(kChannel);
    const auto list = Backend(0);
    Say(list, Type::PlaylistEntry, "http://server/tv/inner.asx");
    Say(list, Type::Ended);
    const auto inner = Backend(1);
    EXPECT_EQ(inner->kind, Kind::LibVlc);
    Say(inner, Type::Failed, "XML parser error");
    const auto innerLive = Backend(2);
    EXPECT_EQ(innerLive->kind, Kind::Live);
    EXPECT_EQ(innerLive->address(), "http://server/tv/inner.asx");
    Say(innerLive, Type::NotOurs);

    // The walk is over: the channel's playlist named nothing else.
    Settle();
    EXPECT_EQ(backends->count(), 3u);
    EXPECT_EQ(player->state(), State::NoStream);
    EXPECT_TRUE(player->statusText().startsWith("This channel's playlist has no stream that plays"))
        << player->statusText().toStdString();
}

// What the live path has handed to libVLC is not handed back when libVLC fails too.
TEST_F(Channel, WhatTheLivePathHandedOverIsNotTriedThereAgain) {
    player->open(kBareStream);
    const auto live = Backend(0);
    Say(live, Type::NotOurs);
    const auto vlc = Backend(1);
    EXPECT_EQ(vlc->kind, Kind::LibVlc);
    Say(vlc, Type::Failed, "no stream");
    Settle();
    // The channel's own address failed: it is tried again later, from the start.
    EXPECT_EQ(backends->count(), 2u);
    EXPECT_EQ(player->state(), State::Reconnecting);
}

TEST_F(Channel, NotOursDuringAReconnectKeepsThePictureAndGoesToLibVlc) {
    const auto stream = PlayFirstEntry();
    Say(stream, Type::Failed, "the server went away");
    const auto live = ExpectReconnectAfter(kFirstDelayMs);
    EXPECT_EQ(live->kind, Kind::Live);
    const auto shown = player->videoSink();
    Say(live, Type::NotOurs);
    const auto vlc = Backend(3);
    EXPECT_EQ(vlc->kind, Kind::LibVlc);
    EXPECT_EQ(vlc->address(), kFirstEntry);
    EXPECT_EQ(player->videoSink(), shown);
}

TEST_F(Channel, ADropReconnectsToTheStreamThatPlayedBackingOff) {
    auto stream = PlayFirstEntry();
    const auto shown = player->videoSink();
    const qint64 outageStart = clock->nowMs();
    qint64 delay = 0;
    int atLongest = 0;
    // Each try fails, until the delay has stood at its longest twice.
    for (int tries = 0; atLongest < 2; ++tries) {
        ASSERT_LT(tries, 100);
        Say(stream, Type::Failed, "the server went away");
        const qint64 outage = clock->nowMs() - outageStart;
        delay = !delay ? kFirstDelayMs : outage < kBackOffAfterMs ? kDelayMs : std::min(delay * 2, kMaxDelayMs);
        atLongest += delay == kMaxDelayMs;
        ASSERT_EQ(player->state(), State::Reconnecting);
        EXPECT_EQ(player->statusText(), ReconnectText(delay, "the server went away")) << "after " << outage << " ms";
        stream = ExpectReconnectAfter(delay);
        // Straight to the stream, not through the channel's playlist, the last picture still up.
        EXPECT_EQ(stream->address(), kFirstEntry);
        EXPECT_EQ(player->videoSink(), shown);
    }
    EXPECT_EQ(player->state(), State::Reconnecting);
}

struct StablePlayCase {
    const char* name;
    qint64 playedMs;
    qint64 nextDelayMs;
};

void PrintTo(const StablePlayCase& c, std::ostream* os) { *os << c.name; }

class PlayBetweenDrops : public Channel, public testing::WithParamInterface<StablePlayCase> {};

TEST_P(PlayBetweenDrops, ResetsTheDelayOnlyWhenItWasStable) {
    auto stream = PlayFirstEntry();
    Say(stream, Type::Ended);
    stream = ExpectReconnectAfter(kFirstDelayMs);
    Say(stream, Type::Ended);
    stream = ExpectReconnectAfter(kDelayMs);
    Say(stream, Type::StreamFound);
    Say(stream, Type::Playing);
    Run(GetParam().playedMs);
    ASSERT_EQ(player->state(), State::Playing);
    Say(stream, Type::Ended);
    EXPECT_EQ(player->statusText(), ReconnectText(GetParam().nextDelayMs, {}));
    ExpectReconnectAfter(GetParam().nextDelayMs);
}

INSTANTIATE_TEST_SUITE_P(Plays, PlayBetweenDrops,
                         testing::Values(StablePlayCase{"Stable", kStableMs + kPollMs, kFirstDelayMs},
                                         StablePlayCase{"Brief", kStableMs - 2 * kPollMs, kDelayMs}),
                         [](const testing::TestParamInfo<StablePlayCase>& info) {
                             return std::string(info.param.name);
                         });

struct StallCase {
    const char* name;
    bool timeStands;
};

void PrintTo(const StallCase& c, std::ostream* os) { *os << c.name; }

class PlayTime : public Channel, public testing::WithParamInterface<StallCase> {};

TEST_P(PlayTime, ThatStandsWhilePlayingIsADrop) {
    const auto stream = PlayFirstEntry();
    stream->timeStands = GetParam().timeStands;
    // The first poll sees the time as it is; from the next one on it stands (or not).
    Run(kPollMs);
    const qint64 standingFrom = clock->nowMs() + kPollMs;
    qint64 stalledAt = -1;
    while (stalledAt < 0 && clock->nowMs() - standingFrom < 3 * kStallMs) {
        const int before = polls;
        Run(kPollMs);
        ASSERT_EQ(polls, before + 1);
        if (player->state() != State::Playing) stalledAt = clock->nowMs();
    }
    if (!GetParam().timeStands) {
        EXPECT_EQ(stalledAt, -1);
        EXPECT_EQ(player->state(), State::Playing);
        return;
    }
    ASSERT_GE(stalledAt, 0) << "never seen as stalled";
    EXPECT_GT(stalledAt - standingFrom, kStallMs);
    EXPECT_LE(stalledAt - standingFrom, kStallMs + kPollMs);
    EXPECT_EQ(player->statusText(), ReconnectText(kFirstDelayMs, "the stream stalled"));
    EXPECT_TRUE(Eventually([&] { return stream->stopped(); }));
    const auto again = ExpectReconnectAfter(kFirstDelayMs);
    EXPECT_EQ(again->address(), kFirstEntry);
}

INSTANTIATE_TEST_SUITE_P(Polls, PlayTime, testing::Values(StallCase{"Stands", true}, StallCase{"Moves", false}),
                         [](const testing::TestParamInfo<StallCase>& info) { return std::string(info.param.name); });

// A backend that fetches its stalled stream again itself (a second
// connection beside the first) is left to it: the picture stays under
// "Reconnecting...", no stream is stopped or opened meanwhile, and once it
// plays again the watch for a stall starts from there.
TEST_F(Channel, AStreamItsBackendFetchesAgainIsLeftToIt) {
    const auto stream = PlayFirstEntry();
    stream->timeStands = true;
    Run(kStallMs - kPollMs);
    Say(stream, Type::Stalled, "the stream stalled");
    EXPECT_EQ(player->state(), State::Reconnecting);
    EXPECT_EQ(player->statusText(), "Reconnecting... (the stream stalled)");
    Run(3 * kStallMs);
    EXPECT_FALSE(stream->stopped());
    EXPECT_EQ(backends->count(), 2u);
    EXPECT_EQ(player->state(), State::Reconnecting);

    Say(stream, Type::Playing);
    EXPECT_EQ(player->state(), State::Playing);
    Run(kStallMs - kPollMs);
    EXPECT_EQ(player->state(), State::Playing) << "the stall before counted again";
    Run(2 * kPollMs + kPollMs);
    EXPECT_EQ(player->statusText(), ReconnectText(kFirstDelayMs, "the stream stalled"));
}

TEST_F(Channel, GivesUpWhenNothingPlaysWithinFifteenSeconds) {
    player->open(kChannel);
    const auto list = Backend(0);
    Say(list, Type::Opening);
    clock->advance(kGiveUpMs - 1);
    Settle();
    EXPECT_EQ(player->state(), State::Opening);
    clock->advance(1);
    EXPECT_EQ(player->state(), State::NoStream);
    EXPECT_TRUE(player->statusText().startsWith("This channel's playlist has no stream that plays"))
        << player->statusText().toStdString();
    EXPECT_TRUE(Eventually([&] { return list->stopped(); }));
    // Given up: nothing is tried again.
    clock->advance(10 * kMaxDelayMs);
    Settle();
    EXPECT_EQ(backends->count(), 1u);
    EXPECT_EQ(player->state(), State::NoStream);
}

TEST_F(Channel, ARefusalIsFinalUntilTheChannelIsOpenedAgain) {
    const auto stream = PlayFirstEntry();
    Say(stream, Type::Refused, "not for this viewer");
    EXPECT_EQ(player->state(), State::Error);
    EXPECT_EQ(player->statusText(), "Stream failed: not for this viewer");
    EXPECT_TRUE(Eventually([&] { return stream->stopped(); }));
    clock->advance(10 * kMaxDelayMs);
    Settle();
    EXPECT_EQ(backends->count(), 2u);
    EXPECT_EQ(player->state(), State::Error);

    player->open(kChannel);
    const auto again = Backend(2);
    EXPECT_EQ(again->address(), kChannel);
    EXPECT_EQ(player->state(), State::Opening);
}

struct StaleCase {
    const char* name;
    Type type;
    const char* text;
};

void PrintTo(const StaleCase& c, std::ostream* os) { *os << c.name; }

class StaleReport : public Channel, public testing::WithParamInterface<StaleCase> {};

TEST_P(StaleReport, OfABackendLeftBehindChangesNothing) {
    const auto stream = PlayFirstEntry();
    const auto list = Backend(0);
    const size_t eventsBefore = states.size();
    const auto shown = player->videoSink();
    Say(list, GetParam().type, GetParam().text);
    Settle();
    clock->advance(kMaxDelayMs);
    Settle();
    EXPECT_EQ(states.size(), eventsBefore);
    EXPECT_EQ(player->state(), State::Playing);
    EXPECT_EQ(player->statusText(), "Playing");
    EXPECT_EQ(backends->count(), 2u);
    EXPECT_EQ(player->videoSink(), shown);
    EXPECT_FALSE(stream->stopped());
}

INSTANTIATE_TEST_SUITE_P(Reports, StaleReport,
                         testing::Values(StaleCase{"Opening", Type::Opening, ""},
                                         StaleCase{"Buffering", Type::Buffering, ""},
                                         StaleCase{"Paused", Type::Paused, ""}, StaleCase{"Ended", Type::Ended, ""},
                                         StaleCase{"Failed", Type::Failed, "gone"},
                                         StaleCase{"Refused", Type::Refused, "no"},
                                         StaleCase{"NotOurs", Type::NotOurs, ""},
                                         StaleCase{"PlaylistEntry", Type::PlaylistEntry, "http://server/live/third.ts"},
                                         StaleCase{"SoundDevice", Type::SoundDevice, "no sound card"}),
                         [](const testing::TestParamInfo<StaleCase>& info) { return std::string(info.param.name); });

TEST_F(Channel, TheSoundSettingReachesEveryBackend) {
    player->setMuted(true);
    player->setVolume(130);
    EXPECT_TRUE(player->isMuted());
    EXPECT_EQ(player->volume(), 100);
    player->setVolume(30);

    player->open(kBareStream);
    const auto live = Backend(0);
    // Set before the stream opens, so that not a moment of it plays loud.
    ASSERT_GE(live->seen().size(), 2u);
    EXPECT_EQ(live->seen()[0], "audio 1 30");
    EXPECT_EQ(live->seen()[1], "open " + std::string(kBareStream));

    Say(live, Type::NotOurs);
    const auto vlc = Backend(1);
    EXPECT_EQ(vlc->seen().front(), "audio 1 30");
    // Once the stream is found its sound output is there: the setting goes again.
    Say(vlc, Type::StreamFound);
    Settle();
    EXPECT_EQ(vlc->audio().size(), 2u);

    player->setVolume(70);
    Settle();
    EXPECT_EQ(vlc->audio().back(), "audio 1 70");
    player->setMuted(false);
    Settle();
    EXPECT_EQ(vlc->audio().back(), "audio 0 70");
    EXPECT_FALSE(player->isMuted());
    EXPECT_EQ(player->volume(), 70);

    Say(vlc, Type::Playing);
    Say(vlc, Type::Ended);
    const auto again = ExpectReconnectAfter(kFirstDelayMs);
    EXPECT_EQ(again->seen().front(), "audio 0 70");
    EXPECT_TRUE(live->audio() == std::vector<std::string>{"audio 1 30"});
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
