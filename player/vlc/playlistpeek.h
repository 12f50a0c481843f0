#pragma once

#include <QString>

#include <functional>
#include <memory>

class LibVlc;
class QObject;

// Looks into a channel's playlist for the stream it names first, through
// libVLC's own parser (the one a click follows), without playing anything.
// The answer comes queued to the thread of `context`; none comes once the
// peek is deleted.
class PlaylistPeek {
public:
    using Answer = std::function<void(const QString& entry)>;  // empty: none found

    static constexpr int kTimeoutMs = 3000;

    PlaylistPeek(std::shared_ptr<LibVlc> vlc, const QString& address, QObject* context, Answer answer);
    ~PlaylistPeek();
    PlaylistPeek(const PlaylistPeek&) = delete;
    PlaylistPeek& operator=(const PlaylistPeek&) = delete;

private:
    struct State;
    std::shared_ptr<State> s_;
};
