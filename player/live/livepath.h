#pragma once

#include "player/held/heldread.h"
#include "player/playbackbackend.h"

#include <QString>

#include <memory>

class BackendRelay;
class PictureSink;

// Our own player for live MPEG-TS lives in a module beside the program
// ("kelvora-live.so"): it brings FFmpeg and the hundred libraries behind it,
// which would cost every start a tenth of a second before the window shows.
// It is loaded off the UI thread once the window is up. A program that links
// the live path in (the tests) uses it directly.
namespace LivePath {

// Worth trying here: an http(s) address not named as another kind of file.
bool Suits(const QString& address);

// Loads the module, once; later calls answer what the first found. Runs
// before the calling thread's file access is fenced: the module is read from
// the program's own folder.
bool Load();

// Null when the live path is not there: libVLC plays the address then.
// `from`, where not null, is a held read of the address to start from.
std::unique_ptr<PlaybackBackend> Make(quint64 ticket, std::shared_ptr<PictureSink> sink,
                                      std::shared_ptr<BackendRelay> relay, std::shared_ptr<HeldRead> from = nullptr);

// Starts holding a live stream in (see HeldRead); null where the live path
// is not there or the address is not for it.
std::shared_ptr<HeldRead> Hold(const QString& address);

}  // namespace LivePath
