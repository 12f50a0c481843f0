#pragma once

#include <QString>

#include <memory>
#include <vector>

class HeldRead;
class LibVlc;
class PlaylistPeek;
class QObject;

// The live channels kept coming in beside the one that plays: those left
// last, for a quick way back, and those the pointer rests on, for a quick
// way in. Nothing of them is decoded or heard until one is taken to play.
// Used on the controller's thread only.
class HeldChannels {
public:
    static constexpr qint64 kKeepLeftMs = 30000;       // a channel left stays in this long
    static constexpr size_t kMaxLeft = 2;              // a channel behind a playlist is left twice
    static constexpr qint64 kKeepAfterRestMs = 10000;  // once the pointer has moved on
    static constexpr size_t kMaxRested = 2;

    // `context`: whose thread the playlist peeks answer on.
    explicit HeldChannels(QObject* context);
    ~HeldChannels();
    HeldChannels(const HeldChannels&) = delete;
    HeldChannels& operator=(const HeldChannels&) = delete;

    // The library playlists are looked into with; none until the engine runs.
    void setLibVlc(std::shared_ptr<LibVlc> vlc) { vlc_ = std::move(vlc); }
    // Off (the window hidden or minimised) ends every one and holds no more.
    void setAllowed(bool on);
    // A live stream was left for another address: it stays in a while.
    void left(const QString& address);
    // The pointer rests on a channel (its address, a playlist or a stream),
    // or has moved on from it. `playing` is the stream that plays now.
    void rest(const QString& channel, bool resting, const QString& playing);
    // The held read of a stream about to be opened, out of those held: null
    // when none is, or its connection has failed (it ends then).
    std::shared_ptr<HeldRead> take(const QString& address);
    // Ends those whose time is up.
    void expire();
    void clear();

private:
    struct Held;
    bool holds(const QString& address) const;
    void peeked(const QString& channel, const QString& entry);

    QObject* const context_;
    std::shared_ptr<LibVlc> vlc_;
    bool allowed_ = true;
    std::vector<Held> left_, rested_;
    QString playing_;
};
