#pragma once

#include <QString>

// A live channel's stream kept coming in while another channel plays, so
// that going to it shows a picture at once: the live path keeps the bytes
// since the stream's last keyframe. Nothing of it is decoded, shown or heard
// until a player takes it over. Deleting it ends the read (the connection
// closes in a moment, on the read's own thread).
class HeldRead {
public:
    virtual ~HeldRead() = default;

    virtual QString address() const = 0;
    // A keyframe is held: a player that takes it over shows a picture at once.
    virtual bool ready() const = 0;
    // Its connection is up and not taken: taking it over saves opening one,
    // and its next keyframe is no later than a new connection's.
    virtual bool alive() const = 0;
};
