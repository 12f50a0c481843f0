"""Fault modes of the demo content server: a channel that misbehaves on purpose.

Tests switch a fault on for one channel (or all ten) and off again:

    /faults/set?channel=<id>|all&mode=<mode>[&path=<local path>]...[&good=1]
    /faults/clear

While a fault is on, the channel's playlist "/tv_streams/<id>.asx" is replaced:

    self-naming     an ASX whose only entry is the playlist itself
    nesting         an ASX naming a further ASX, which names a further one, without end
    dead-entries    an ASX of 10,000 entries that all answer 404
    local-entries   an ASX whose entries name local files, devices and paths: the
                    fixed ones below plus each "path" given (as file:// and bare);
                    good=1 adds the channel's real stream as the last entry
    stall           an ASX naming a stream that answers its headers and then
                    sends nothing more, holding the connection open
    stall-later     an ASX naming the channel's own stream, which stops after a
                    few seconds without closing the connection
    no-answer       the playlist request is accepted and never answered
    redirect-local  the playlist answers with a redirect to the first "path" as file://

Nothing here opens the local paths: they are only written into playlists.
"""
import select
import threading
import time
import urllib.parse

import broadcast

HOLD_SECONDS = 600  # longest a stalled or silent connection is held
DEAD_ENTRIES = 10000
STALL_LATER_SECONDS = 4  # of the channel's stream before it stalls

# Entries that name something on the viewer's own machine.
LOCAL_ENTRIES = [
    "file:///etc/passwd",
    "file:///dev/zero",
    "/etc/passwd",
    "v4l2:///dev/video0",
    "screen://",
    "alsa://",
    "dvb://frequency=11954000",
    "cdda:///dev/cdrom",
    "vlc://quit",
]

_lock = threading.Lock()
_faults = {}  # channel id or "all" -> (mode, paths, good)

MODES = ("self-naming", "nesting", "dead-entries", "local-entries", "stall", "stall-later", "no-answer",
         "redirect-local")


def route(handler, parts, query, send_body, channels):
    """Answers the request when it concerns faults; False leaves it to the server."""
    if parts == ["faults", "clear"]:
        with _lock:
            _faults.clear()
        return _answer(handler, 200, b"cleared\n", "text/plain", send_body)
    if parts == ["faults", "set"]:
        return _set(handler, query, send_body, channels)
    if len(parts) >= 3 and parts[:2] == ["tv_streams", "fault"]:
        return _fault_resource(handler, parts[2:], send_body, channels)
    if len(parts) == 2 and parts[0] == "tv_streams" and parts[1].endswith(".asx"):
        channel = parts[1][:-4]
        with _lock:
            fault = _faults.get(channel) or (_faults.get("all") if channel in channels else None)
        if fault:
            return _faulty_playlist(handler, channel, fault, send_body)
    return False


def _set(handler, query, send_body, channels):
    channel = query.get("channel", [""])[0]
    mode = query.get("mode", [""])[0]
    if (channel != "all" and channel not in channels) or mode not in MODES:
        return _answer(handler, 400, b"unknown channel or mode\n", "text/plain", send_body)
    with _lock:
        _faults[channel] = (mode, query.get("path", []), query.get("good", ["0"])[0] == "1")
    return _answer(handler, 200, f"{channel}: {mode}\n".encode(), "text/plain", send_body)


def _host(handler):
    return handler.headers.get("Host") or "%s:%d" % handler.server.server_address[:2]


def _asx(entries):
    body = ['<ASX VERSION="3.0">', " <TITLE>Fault</TITLE>"]
    for href in entries:
        href = href.replace("&", "&amp;").replace('"', "&quot;").replace("<", "&lt;")
        body.append(f' <ENTRY><REF HREF="{href}"/></ENTRY>')
    body.append("</ASX>")
    return ("\r\n".join(body) + "\r\n").encode()


def _answer(handler, status, data, content_type, send_body):
    handler.send_response(status)
    handler.send_header("Content-Type", content_type)
    handler.send_header("Content-Length", str(len(data)))
    handler.end_headers()
    if send_body:
        handler.wfile.write(data)
    return True


def _playlist(handler, entries, send_body):
    return _answer(handler, 200, _asx(entries), "video/x-ms-asf", send_body)


def _faulty_playlist(handler, channel, fault, send_body):
    mode, paths, good = fault
    base = f"http://{_host(handler)}/tv_streams"
    if mode == "self-naming":
        return _playlist(handler, [f"{base}/{channel}.asx"], send_body)
    if mode == "nesting":
        return _playlist(handler, [f"{base}/fault/nest/1.asx"], send_body)
    if mode == "dead-entries":
        return _playlist(handler, (f"{base}/fault/dead/{i}.ts" for i in range(DEAD_ENTRIES)), send_body)
    if mode == "local-entries":
        entries = list(LOCAL_ENTRIES)
        for path in paths:
            entries += ["file://" + urllib.parse.quote(path), path]
        if good:
            entries.append(f"{base}/live/{channel}.ts")
        return _playlist(handler, entries, send_body)
    if mode == "stall":
        return _playlist(handler, [f"{base}/fault/stall/{channel}.ts"], send_body)
    if mode == "stall-later":
        return _playlist(handler, [f"{base}/fault/stall-later/{channel}.ts"], send_body)
    if mode == "no-answer":
        _hold(handler)
        return True
    if mode == "redirect-local":
        handler.send_response(302)
        handler.send_header("Location", "file://" + urllib.parse.quote(paths[0] if paths else "/etc/passwd"))
        handler.send_header("Content-Length", "0")
        handler.end_headers()
        return True
    return False


def _fault_resource(handler, rest, send_body, channels):
    if len(rest) == 2 and rest[0] == "nest" and rest[1].endswith(".asx") and rest[1][:-4].isdigit():
        n = int(rest[1][:-4])
        return _playlist(handler, [f"http://{_host(handler)}/tv_streams/fault/nest/{n + 1}.asx"], send_body)
    if len(rest) == 2 and rest[0] == "dead":
        return _answer(handler, 404, b"gone\n", "text/plain", send_body)
    if len(rest) == 2 and rest[0] == "stall":
        handler.send_response(200)
        handler.send_header("Content-Type", "video/mp2t")
        handler.send_header("Cache-Control", "no-cache")
        handler.end_headers()
        handler.wfile.flush()
        _hold(handler)
        return True
    if len(rest) == 2 and rest[0] == "stall-later" and rest[1][:-3] in channels and rest[1].endswith(".ts"):
        return _stall_later(handler, rest[1][:-3], channels)
    return _answer(handler, 404, b"no such fault\n", "text/plain", send_body)


def _stall_later(handler, channel, channels):
    """Sends the channel's own stream for a few seconds, then holds still."""
    handler.send_response(200)
    handler.send_header("Content-Type", "video/mp2t")
    handler.send_header("Cache-Control", "no-cache")
    handler.end_headers()
    try:
        broadcast.play_out(broadcast.loop_for(channels[channel], broadcast.DEFAULT_SIZE), handler.wfile.write,
                           seconds=STALL_LATER_SECONDS)
        handler.wfile.flush()
    except (OSError, RuntimeError):
        return True
    _hold(handler)
    return True


def _hold(handler):
    """Keeps the connection open, saying nothing, until the client goes away."""
    sock = handler.connection
    handler.close_connection = True
    deadline = time.monotonic() + HOLD_SECONDS
    try:
        while time.monotonic() < deadline:
            readable, _, _ = select.select([sock], [], [], 1.0)
            if readable and not sock.recv(4096):
                return
    except OSError:
        pass
