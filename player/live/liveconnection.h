#pragma once

#include <QString>

struct AVIOContext;
struct AVIOInterruptCB;

// Opens a live stream's connection for reading, as every connection of the
// live path is opened: http(s) only (nothing the server says may open a
// local file or another protocol), no ICY metadata, not seekable. Returns
// FFmpeg's result; `interrupt` is asked while it waits.
int OpenLiveConnection(AVIOContext** io, const QString& address, const AVIOInterruptCB* interrupt);

// Listens for a live MPEG-TS sent to a port of ours over UDP: "udp://@host:port"
// and "udp://host:port" alike (a multicast group is joined), nothing but UDP.
int OpenLiveUdp(AVIOContext** io, const QString& address, const AVIOInterruptCB* interrupt);

// Opens a live stream from an MMS server: "mmsh://" over HTTP, "mmst://" over
// TCP, and "mms://" over HTTP first, then TCP, as the players of its time
// did. Nothing but those protocols.
int OpenLiveMms(AVIOContext** io, const QString& address, const AVIOInterruptCB* interrupt);
