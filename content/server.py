#!/usr/bin/env python3
"""Demo content server for Kelvora.

Serves the start page "/TVAPIS.htm" and its pictures from www/, the ten
channel playlists "/tv_streams/<id>.asx" (ASX, as video/x-ms-asf), and for
each channel a live MPEG-TS broadcast "/tv_streams/live/<id>.ts" (see
broadcast.py): a coloured test picture with the channel's name and a tone of
its own, on one timeline that every viewer joins where it is now.

    python3 content/server.py [--host 127.0.0.1] [--port 8712]

Stream and playlist options: "?res=720" or "?res=360" (the default) picks the
picture size; "?join=keyframe" starts the viewer at the last keyframe instead
of mid-way through the group of pictures. A playlist passes them on to its
stream.

Test aids: "/tv_streams/live/<id>.ts?seconds=N" ends the stream after N
seconds (a dropped live stream); "/tv_streams/test/garbage.asx" is a playlist
that is no playlist; "/tv_streams/test/clip.mp4" and the other clips of
clips.py are short samples in other formats; "/tv_streams/connections.json"
counts the connections to each live channel; with --faults, faults.py makes a
channel misbehave on request (for the tests only: anyone who can reach the
server could switch the channels off), and hls.py serves live HLS channels
that ffmpeg's HLS muxer writes as they are asked for.
"""
import argparse
import collections
import http.server
import json
import os
import re
import shutil
import socketserver
import sys
import threading
import urllib.parse

import broadcast
import clips
import driftbench
import faults
import hls
import livefaults

HERE = os.path.dirname(os.path.abspath(__file__))
WWW = os.path.join(HERE, "www")

# id: (caption, background colour RRGGBB, tone in Hz)
CHANNELS = {
    "b1699": ("Live Sports TV", "1E8C3A", 440),
    "b3890": ("Bloomberg", "1F3FA0", 494),
    "b1636": ("DW TV Europe", "A0281E", 523),
    "b5979": ("Cartooons", "D08A10", 587),
    "b6048": ("TV Guranga", "7A2A9A", 659),
    "b4480": ("Wildlife Channel", "4E6E1C", 698),
    "b3344": ("Labelle TV", "B03070", 784),
    "b2360": ("24 TV Live", "1C7A8A", 880),
    "b3298": ("Sky News", "2050C8", 988),
    "b5280": ("ReelGood TV", "8A5A2A", 1047),
}

TYPES = {
    ".htm": "text/html; charset=utf-8",
    ".html": "text/html; charset=utf-8",
    ".css": "text/css",
    ".png": "image/png",
    ".svg": "image/svg+xml",
    ".asx": "video/x-ms-asf",
    ".ts": "video/mp2t",
    ".json": "application/json",
}


class StreamCount:
    """For each live channel: the connections open now, those ever opened and
    the keyframes sent on the newest (what a player that keeps channels
    coming in costs the server, and whether a held one has a keyframe)."""

    def __init__(self):
        self.lock = threading.Lock()
        self.open = collections.Counter()
        self.opened = collections.Counter()
        self.newest_keyframes = {}

    def enter(self, channel_id):
        with self.lock:
            self.open[channel_id] += 1
            self.opened[channel_id] += 1
            self.newest_keyframes[channel_id] = 0
            number = self.opened[channel_id]

        def keyframe_sent():
            with self.lock:
                if self.opened[channel_id] == number:
                    self.newest_keyframes[channel_id] += 1
        return keyframe_sent

    def leave(self, channel_id):
        with self.lock:
            self.open[channel_id] -= 1

    def json(self):
        with self.lock:
            return json.dumps({c: {"open": self.open[c], "opened": self.opened[c],
                                   "newest_keyframes": self.newest_keyframes[c]} for c in self.opened})


STREAMS = StreamCount()


class Handler(http.server.BaseHTTPRequestHandler):
    server_version = "KelvoraDemo/1.0"
    protocol_version = "HTTP/1.0"
    # A client that sends half a request, or stops reading its stream, is let
    # go after this many seconds instead of holding a thread for ever.
    timeout = 60

    def log_message(self, fmt, *args):
        if self.server.verbose:
            super().log_message(fmt, *args)

    def do_GET(self):
        self.handle_request(send_body=True)

    def do_HEAD(self):
        self.handle_request(send_body=False)

    def handle_request(self, send_body):
        url = urllib.parse.urlsplit(self.path)
        path = urllib.parse.unquote(url.path)
        query = urllib.parse.parse_qs(url.query)
        parts = [p for p in path.split("/") if p]
        if self.server.faults and faults.route(self, parts, query, send_body, CHANNELS):
            return
        if self.server.faults and driftbench.route(self, parts, send_body):
            return
        if self.server.faults and livefaults.route(self, parts, query, send_body):
            return
        if self.server.faults and hls.route(self, parts, send_body):
            return
        if len(parts) == 2 and parts[0] == "tv_streams" and parts[1].endswith(".asx"):
            return self.send_playlist(parts[1][:-4], query, send_body)
        if parts == ["tv_streams", "connections.json"]:
            return self.send_bytes(STREAMS.json().encode(), ".json", send_body)
        if len(parts) == 3 and parts[:2] == ["tv_streams", "live"] and parts[2].endswith(".ts"):
            return self.send_stream(parts[2][:-3], query, send_body)
        if len(parts) == 3 and parts[:2] == ["tv_streams", "test"] and parts[2] in clips.CLIPS:
            return self.send_clip(parts[2], send_body)
        if parts == ["tv_streams", "test", "garbage.asx"]:
            return self.send_bytes(b"\x00\x01 this is not a playlist \xff\xfe" * 20, ".asx", send_body)
        return self.send_file(parts, send_body)

    def send_bytes(self, data, ext, send_body):
        self.send_response(200)
        self.send_header("Content-Type", TYPES.get(ext, "application/octet-stream"))
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if send_body:
            self.wfile.write(data)

    def send_clip(self, name, send_body):
        try:
            data = clips.clip(name)
        except Exception as e:  # noqa: BLE001 - no encoder, or it failed
            print(f"warning: {e}", file=sys.stderr)
            return self.send_error(503, "Clip not available")
        self.send_response(200)
        self.send_header("Content-Type", clips.CLIPS[name][1])
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if send_body:
            self.wfile.write(data)

    def send_playlist(self, channel_id, query, send_body):
        if channel_id not in CHANNELS:
            return self.send_error(404, "No such channel")
        options = stream_options(query)
        if options is None:
            return self.send_error(400, "Bad stream options")
        host = self.headers.get("Host", "")
        if not re.fullmatch(r"[A-Za-z0-9.\-\[\]:]{1,255}", host):
            host = "%s:%d" % self.server.server_address[:2]
        caption = CHANNELS[channel_id][0]
        passed = urllib.parse.urlencode([(k, query[k][0]) for k in ("res", "join") if k in query])
        ref = f"http://{host}/tv_streams/live/{channel_id}.ts" + ("?" + passed.replace("&", "&amp;") if passed else "")
        asx = (f'<ASX VERSION="3.0">\r\n <TITLE>{caption}</TITLE>\r\n <ENTRY>\r\n'
               f'  <TITLE>{caption}</TITLE>\r\n'
               f'  <REF HREF="{ref}"/>\r\n'
               f' </ENTRY>\r\n</ASX>\r\n')
        self.send_bytes(asx.encode(), ".asx", send_body)

    def send_stream(self, channel_id, query, send_body):
        if channel_id not in CHANNELS:
            return self.send_error(404, "No such channel")
        options = stream_options(query)
        if options is None:
            return self.send_error(400, "Bad stream options")
        size, at_keyframe, seconds = options
        try:
            loop = broadcast.loop_for(CHANNELS[channel_id], size)
        except Exception as e:  # noqa: BLE001 - no encoder, or it failed
            print(f"warning: {e}", file=sys.stderr)
            return self.send_error(503, "Channel not available")
        self.send_response(200)
        self.send_header("Content-Type", TYPES[".ts"])
        self.send_header("Cache-Control", "no-cache")
        self.end_headers()
        if not send_body:
            return
        keyframe_sent = STREAMS.enter(channel_id)
        try:
            broadcast.play_out(loop, self.wfile.write, seconds=seconds, at_keyframe=at_keyframe,
                               on_keyframe=keyframe_sent)
        except (BrokenPipeError, ConnectionResetError, TimeoutError):
            pass
        finally:
            STREAMS.leave(channel_id)

    def send_file(self, parts, send_body):
        if any(p in ("..", ".") for p in parts) or not parts:
            return self.send_error(404)
        full = os.path.join(WWW, *parts)
        if not os.path.isfile(full):
            return self.send_error(404)
        with open(full, "rb") as f:
            data = f.read()
        self.send_bytes(data, os.path.splitext(full)[1].lower(), send_body)


def stream_options(query):
    """(picture size, join at a keyframe, seconds or None) from a query, or
    None when it asks for something there is not."""
    size = query.get("res", [broadcast.DEFAULT_SIZE])[0]
    join = query.get("join", ["live"])[0]
    seconds = query.get("seconds", [None])[0]
    try:
        seconds = float(seconds) if seconds is not None else None
    except ValueError:
        return None
    if size not in broadcast.SIZES or join not in ("live", "keyframe") or (seconds is not None and seconds <= 0):
        return None
    return size, join == "keyframe", seconds


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    verbose = False
    faults = False


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=8712)
    parser.add_argument("--verbose", action="store_true")
    parser.add_argument("--faults", action="store_true", help="let the tests switch channels to fault modes")
    args = parser.parse_args()
    if not shutil.which("ffmpeg"):
        print("warning: ffmpeg not found; the channels cannot be made", file=sys.stderr)
    else:
        broadcast.warm_up(list(CHANNELS.values()), [broadcast.DEFAULT_SIZE])
    server = Server((args.host, args.port), Handler)
    server.verbose = args.verbose
    server.faults = args.faults
    print(f"Kelvora demo content server on http://{args.host}:{args.port}/TVAPIS.htm", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
