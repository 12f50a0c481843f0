/*
 * Keeps the walk's bookkeeping. start resets everything to the channel's address, addEntry
 * collects the entries libVLC reports for the current item, and next moves them to the front of
 * the pending queue and returns the first that passes every filter. Each filter counts what it
 * skipped, and summary turns those counts into a reason. IsNetworkStream and Key are the tests the
 * filters rest on: whether an address may be opened at all, and whether two addresses are the
 * same.
 */
#include "player/playlistwalk.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QUrl>

namespace {

QString Tr(const char* text, int n = -1) { return QCoreApplication::translate("PlaylistWalk", text, nullptr, n); }

// "1 entry", "2 entries": the words of a count without a translator at hand.
QString Count(int n, const char* one, const char* many) { return n == 1 ? Tr(one) : Tr(many).arg(n); }

}  // namespace

PlaylistWalk::PlaylistWalk(const Limits& limits) : limits_(limits) {}

bool PlaylistWalk::IsNetworkStream(const QString& address) {
    // libVLC reads "access/demux://" and bare paths too: a scheme of plain
    // letters from the list, or nothing.
    static const QRegularExpression schemeSyntax("^[a-z][a-z0-9+.-]*$");
    const qsizetype sep = address.indexOf(QLatin1String("://"));
    // An address with no "://", or one at the very start, is refused, as bare paths and local
    // files are.
    if (sep <= 0) return false;
    const QString scheme = address.left(sep).toLower();
    if (!schemeSyntax.match(scheme).hasMatch()) return false;
    static const QSet<QString> withHost{"http", "https", "mms", "mmsh", "mmst", "mmsu", "rtsp"};
    static const QSet<QString> listening{"rtp", "udp"};  // "udp://@:1234" listens on a port of ours
    if (listening.contains(scheme)) return true;
    if (!withHost.contains(scheme)) return false;
    const QUrl url(address);
    return url.isValid() && !url.host().isEmpty();
}

QString PlaylistWalk::Key(const QString& address) {
    const QUrl url(address);
    if (!url.isValid()) return address;
    return url.adjusted(QUrl::NormalizePathSegments | QUrl::RemoveFragment).toString(QUrl::FullyEncoded);
}

QString PlaylistWalk::SchemeWord(const QString& address) {
    const qsizetype sep = address.indexOf(QLatin1String("://"));
    if (sep <= 0) return Tr("local path");
    // At most 16 characters of the scheme, so an odd long prefix stays short in the summary.
    return address.left(qMin<qsizetype>(sep, 16)).toLower();
}

void PlaylistWalk::start(const QString& address) {
    *this = PlaylistWalk(limits_);
    current_ = Item{address, 0};
    // The channel's own key is seen from the start, so an entry naming it counts as a repeat. The
    // channel counts as the first try.
    seen_.insert(Key(address));
    tries_ = 1;
}

bool PlaylistWalk::addEntry(const QString& address) {
    // Entries past the limit are only counted, and that count still makes currentIsPlaylist true.
    if (int(entries_.size()) >= limits_.maxEntries) {
        ++dropped_;
        return false;
    }
    entries_.push_back(Item{address, current_.depth + 1});
    return true;
}

std::optional<PlaylistWalk::Item> PlaylistWalk::next(bool currentFailed) {
    if (currentFailed) ++failures_;
    // The current item's entries go in front of pending, in playlist order. This makes the walk
    // depth first: a nested playlist's entries are tried before its siblings.
    pending_.insert(pending_.begin(), entries_.begin(), entries_.end());
    entries_.clear();
    // Cleared so that currentIsPlaylist starts false for the item returned next.
    dropped_ = 0;
    // The loop stops once failures reach the limit, even with entries left.
    while (failures_ < limits_.maxFailures && !pending_.empty()) {
        Item item = pending_.front();
        pending_.pop_front();
        if (!IsNetworkStream(item.address)) {
            ++notNetwork_;
            const QString word = SchemeWord(item.address);
            if (!notNetworkSchemes_.contains(word)) notNetworkSchemes_ << word;
            continue;
        }
        const QString key = Key(item.address);
        if (seen_.contains(key)) {
            ++repeats_;
            // Set only when a top-level entry leads back to the channel's own address.
            if (item.depth == 1 && key == Key(current_.address)) namesItself_ = true;
            continue;
        }
        if (item.depth > limits_.maxDepth) {
            ++tooDeep_;
            continue;
        }
        // Running out of tries ends the walk instead of skipping. The item is left unseen and
        // unreturned.
        if (tries_ >= limits_.maxTries) {
            outOfTries_ = true;
            break;
        }
        ++tries_;
        seen_.insert(key);
        current_ = item;
        return item;
    }
    return std::nullopt;
}

QString PlaylistWalk::summary() const {
    QStringList why;
    // Reaching the failure limit is reported as the reason the walk gave up; fewer failures are
    // only counted.
    if (failures_ >= limits_.maxFailures)
        why << Tr("gave up after %1 entries that did not play").arg(failures_);
    else if (failures_ > 0)
        why << Count(failures_, "1 entry did not play", "%1 entries did not play");
    if (notNetwork_ > 0)
        why << Count(notNetwork_, "skipped 1 entry that is not a network stream",
                     "skipped %1 entries that are not a network stream") +
                   " (" + notNetworkSchemes_.join(", ") + ")";
    if (namesItself_)
        why << Tr("the playlist names itself");
    else if (repeats_ > 0)
        why << Count(repeats_, "1 entry leads back to a playlist already followed",
                     "%1 entries lead back to a playlist already followed");
    if (tooDeep_ > 0) why << Tr("playlists nested more than %1 deep").arg(limits_.maxDepth);
    if (outOfTries_) why << Tr("gave up after %1 playlists and streams").arg(limits_.maxTries);
    return why.join("; ");
}
