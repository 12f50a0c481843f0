#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

#include <deque>
#include <optional>

// The way from a channel's address to a stream that plays. Playlists are
// followed entry by entry, nested ones depth first, within limits: only
// network streams, nothing twice, a few levels deep, a bounded number of
// entries taken, tried and failed. Holds no media: the engine opens each
// item it is given and reports what became of it.
class PlaylistWalk {
public:
    struct Limits {
        int maxDepth = 4;      // playlists inside the channel's playlist
        int maxEntries = 100;  // entries taken from one playlist
        int maxTries = 30;     // items opened, playlists included
        int maxFailures = 10;  // items that neither played nor named entries
    };
    struct Item {
        QString address;
        int depth = 0;  // 0: the channel's own address
    };

    PlaylistWalk() : PlaylistWalk(Limits{}) {}
    explicit PlaylistWalk(const Limits& limits);

    // Begins again at the channel's address, which becomes the current item.
    void start(const QString& address);
    const Item& current() const { return current_; }

    // The current item turned out to be a playlist naming this entry. False
    // once it has named as many as are taken.
    bool addEntry(const QString& address);
    bool currentIsPlaylist() const { return !entries_.empty() || dropped_ > 0; }

    // The current item is done without playing: it failed, or it was a
    // playlist whose entries come next. Gives the next item to open, or
    // nothing when the walk has ended without a stream.
    std::optional<Item> next(bool currentFailed);

    // Why the walk ended without a stream, in words ("" when nothing to say).
    QString summary() const;

    // True for the schemes of streams fetched over the network (http, https,
    // mms, rtsp, rtp, udp and their kin) with a host where one is needed;
    // false for files, devices, bare paths and everything else.
    static bool IsNetworkStream(const QString& address);

private:
    static QString Key(const QString& address);
    static QString SchemeWord(const QString& address);

    Limits limits_;
    Item current_;
    std::deque<Item> entries_;  // of the current item, in playlist order
    int dropped_ = 0;           // entries beyond the limit
    std::deque<Item> pending_;  // still to try, next first
    QSet<QString> seen_;
    int tries_ = 0;
    int failures_ = 0;
    int notNetwork_ = 0;
    QStringList notNetworkSchemes_;
    int repeats_ = 0;
    bool namesItself_ = false;
    int tooDeep_ = 0;
    bool outOfTries_ = false;
};
