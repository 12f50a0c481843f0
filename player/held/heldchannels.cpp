/*
 * Keeps two short lists of held reads: channels the player left and channels the pointer rests on,
 * each entry with a deadline. left() and rest() open reads through LivePath::Hold. For a channel
 * the live path does not play, rest() first asks a PlaylistPeek, whose answer arrives in peeked().
 * take() hands a read to the player, and expire() drops entries whose deadline has passed, so the
 * caller must call it from time to time for deadlines to matter. holds() stops one address from
 * being held twice across both lists.
 */
#include "player/held/heldchannels.h"

#include "player/held/heldread.h"
#include "player/live/livepath.h"
#include "player/vlc/playlistpeek.h"

#include <QDeadlineTimer>

#include <algorithm>
#include <limits>

namespace {

qint64 NowMs() { return QDeadlineTimer::current().deadline(); }
// An endsAt of kForever is never reached in expire(): such an entry stays until it is taken,
// erased or cleared.
constexpr qint64 kForever = std::numeric_limits<qint64>::max();

}  // namespace

// channel is the key rest() and peeked() look up; the read's address is the key holds() and take()
// look up; the two differ once a peeked playlist led to a stream.
struct HeldChannels::Held {
    QString channel;  // what the pointer rests on; the stream itself for a channel left
    std::shared_ptr<HeldRead> read;
    std::unique_ptr<PlaylistPeek> peek;  // while the channel's playlist is looked into
    qint64 endsAt = kForever;
};

HeldChannels::HeldChannels(QObject* context) : context_(context) {}

HeldChannels::~HeldChannels() = default;

bool HeldChannels::holds(const QString& address) const {
    for (const auto* list : {&left_, &rested_})
        for (const Held& h : *list)
            if (h.read && h.read->address() == address) return true;
    return false;
}

void HeldChannels::setAllowed(bool on) {
    allowed_ = on;
    if (!on) clear();
}

void HeldChannels::left(const QString& address) {
    // Nothing happens when holding is off, for an empty address, or when either list already holds
    // it; a failed Hold leaves both lists as they were.
    if (!allowed_ || address.isEmpty() || holds(address)) return;
    std::shared_ptr<HeldRead> read = LivePath::Hold(address);
    if (!read) return;
    // Entries are pushed at the back, so with both places taken the front one, left earliest,
    // makes room.
    if (left_.size() == kMaxLeft) left_.erase(left_.begin());
    left_.push_back({address, std::move(read), nullptr, NowMs() + kKeepLeftMs});
}

void HeldChannels::rest(const QString& channel, bool resting, const QString& playing) {
    const auto it = std::find_if(rested_.begin(), rested_.end(), [&](const Held& h) { return h.channel == channel; });
    if (!resting) {
        // Moving on starts a countdown instead of ending the entry, so resting on it again before
        // kKeepAfterRestMs passes finds it and sets it back to kForever.
        if (it != rested_.end()) it->endsAt = NowMs() + kKeepAfterRestMs;
        return;
    }
    if (it != rested_.end()) {
        it->endsAt = kForever;
        return;
    }
    // Resting again on a known entry works even while holding is off; only a new entry needs it
    // on.
    if (!allowed_) return;
    playing_ = playing;
    if (rested_.size() == kMaxRested) {
        // Room for it: the one the pointer left first goes, else the oldest.
        auto gone = std::min_element(rested_.begin(), rested_.end(),
                                     [](const Held& a, const Held& b) { return a.endsAt < b.endsAt; });
        rested_.erase(gone);
    }
    // The entry is made even when nothing gets held for it, so moving on and expire() treat it
    // like any other.
    Held& h = rested_.emplace_back(Held{channel, nullptr, nullptr, kForever});
    if (LivePath::Suits(channel)) {
        if (channel != playing && !holds(channel)) h.read = LivePath::Hold(channel);
    } else if (vlc_) {
        // The peek's answer comes back through peeked() on context's thread, keyed by channel,
        // since the entry may have moved or gone by then.
        h.peek = std::make_unique<PlaylistPeek>(vlc_, channel, context_,
                                                [this, channel](const QString& entry) { peeked(channel, entry); });
    }
}

void HeldChannels::peeked(const QString& channel, const QString& entry) {
    const auto it = std::find_if(rested_.begin(), rested_.end(), [&](const Held& h) { return h.channel == channel; });
    if (it == rested_.end()) return;
    // Each answer ends the peek, whether or not a read follows.
    it->peek.reset();
    // Only a stream the live path would play; the rest join as they always do.
    if (!allowed_ || entry.isEmpty() || !LivePath::Suits(entry) || entry == playing_ || holds(entry)) return;
    it->read = LivePath::Hold(entry);
}

std::shared_ptr<HeldRead> HeldChannels::take(const QString& address) {
    // The address counts as playing before the lookup, so a later rest or peek will not hold it
    // beside the player.
    playing_ = address;
    for (auto* list : {&left_, &rested_}) {
        const auto it = std::find_if(list->begin(), list->end(),
                                     [&](const Held& h) { return h.read && h.read->address() == address; });
        if (it == list->end()) continue;
        // A read whose connection is down still leaves its list, but null is returned and the
        // player opens the address itself.
        std::shared_ptr<HeldRead> read;
        if (it->read->alive()) read = it->read;  // from here on its bytes are the stream's own
        if (list == &left_) {
            list->erase(it);
        } else {
            it->read.reset();  // the pointer may still rest on it: it is the one that plays now
        }
        return read;
    }
    return nullptr;
}

void HeldChannels::expire() {
    // One time for all entries, so every deadline in a pass is judged against the same moment.
    const qint64 now = NowMs();
    for (auto* list : {&left_, &rested_})
        list->erase(std::remove_if(list->begin(), list->end(), [now](const Held& h) { return now >= h.endsAt; }),
                    list->end());
}

void HeldChannels::clear() {
    left_.clear();
    rested_.clear();
}
