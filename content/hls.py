"""HLS test channels: live playlists of MPEG-TS segments written by ffmpeg's
own HLS muxer, into a folder of the server's own, as a packager does. Served
only with --faults; each channel's ffmpeg starts on the first request for it
and runs as long as the server does.

    GET /hls/2s/index.m3u8     2-s segments, six in the playlist, old ones deleted
    GET /hls/6s/index.m3u8     the same with 6-s segments
    GET /hls/fmp4/index.m3u8   2-s segments of fragmented MP4 (CMAF: an init
                               section named by #EXT-X-MAP, then .m4s segments)
    GET /hls/master.m3u8       a master playlist of two variants (relative
                               addresses): "640x360" at 0.9 Mbit/s, the 2-s
                               channel; "1920x1080" at 6 Mbit/s, the 6-s one
    GET /hls/2s/channel.asx    the 2-s playlist under a Windows Media name and
                               type, as a server set up for those answers it
    GET /hls/gap/index.m3u8    the 2-s channel's playlist with every third
                               segment (sequence % 3 == 1) named where it is
                               not: that segment answers 404
    GET /hls/clock.json        per channel: the frame the encoder is at now
                               (from ffmpeg's progress, counted on at 25 fps),
                               and how many missing segments were asked for

Every channel: 640x360 at 25 fps, H.264 (x264 ultrafast, zero latency: no
frame held back), a keyframe every 2 s (-g 50), a 1000 Hz tone in AAC. The
picture is a flat colour (2-s blue 2050C0, 6-s yellow D0C020, fMP4 green 20A040) with a black
strip at the top left (x 16..499, y 11..48) holding twelve blocks (x 20 + 40*i,
y 15..44, 36 wide): the frame number, lowest bit on the left, white for 1.
A player that shows frame n is (now - n) / 25 s behind the encoder.
"""
import concurrent.futures
import ctypes
import json
import os
import re
import shutil
import signal
import subprocess
import tempfile
import threading
import time

FPS = 25
BITS = 12
CHANNELS = {
    # name: (colour, segment seconds, fragmented MP4 segments)
    "2s": ("2050C0", 2, False),
    "6s": ("D0C020", 6, False),
    "fmp4": ("20A040", 2, True),
}
MASTER = ("#EXTM3U\n"
          "#EXT-X-STREAM-INF:BANDWIDTH=6000000,RESOLUTION=1920x1080\n"
          "6s/index.m3u8\n"
          "#EXT-X-STREAM-INF:BANDWIDTH=900000,RESOLUTION=640x360\n"
          "2s/index.m3u8\n")
START_WAIT = 20  # seconds a first request waits for the first segment

_lock = threading.Lock()
_folder = None
_writers = {}  # name -> Writer
_missing_asked = 0
_spawner = concurrent.futures.ThreadPoolExecutor(max_workers=1)


class Writer:
    """One channel's ffmpeg, and the frame its encoder has reached."""

    def __init__(self, name, folder):
        colour, seconds, fmp4 = CHANNELS[name]
        self.folder = os.path.join(folder, name)
        os.makedirs(self.folder, exist_ok=True)
        self.frame = 0
        self.frame_at = None
        filters = ["drawbox=x=16:y=11:w=%d:h=38:color=black:t=fill" % (BITS * 40 + 4)]
        for bit in range(BITS):
            filters.append(f"drawbox=x={20 + 40 * bit}:y=15:w=36:h=30:color=white:t=fill:"
                           f"enable='eq(mod(floor(n/{1 << bit}),2),1)'")
        command = ["ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin",
                   "-re", "-f", "lavfi", "-i", f"color=c=0x{colour}:s=640x360:r={FPS}",
                   "-re", "-f", "lavfi", "-i", "sine=f=1000:r=48000",
                   "-vf", ",".join(filters),
                   "-c:v", "libx264", "-preset", "ultrafast", "-tune", "zerolatency", "-pix_fmt", "yuv420p",
                   "-g", "50", "-keyint_min", "50", "-sc_threshold", "0", "-b:v", "600k",
                   "-c:a", "aac", "-b:a", "64k",
                   "-f", "hls", "-hls_time", str(seconds), "-hls_list_size", "6",
                   "-hls_flags", "delete_segments+temp_file+program_date_time",
                   *(["-hls_segment_type", "fmp4"] if fmp4 else []),
                   "-hls_segment_filename", os.path.join(self.folder, "seg%d." + ("m4s" if fmp4 else "ts")),
                   "-progress", "pipe:1", "-stats_period", "0.2",
                   os.path.join(self.folder, "index.m3u8")]
        # Started from a thread that lives as long as the server: the signal
        # that ends ffmpeg with its parent comes when the starting thread ends.
        self.process = _spawner.submit(subprocess.Popen, command, stdout=subprocess.PIPE,
                                       stdin=subprocess.DEVNULL, preexec_fn=_die_with_parent).result()
        threading.Thread(target=self._progress, daemon=True).start()

    def _progress(self):
        for line in self.process.stdout:
            m = re.match(rb"frame=(\d+)", line)
            if m:
                with _lock:
                    self.frame = int(m.group(1))
                    self.frame_at = time.monotonic()

    def now(self):
        """The frame the encoder is at now, counted on from its last report."""
        with _lock:
            if self.frame_at is None:
                return None
            return self.frame + (time.monotonic() - self.frame_at) * FPS

    def playlist(self):
        """The playlist once it names a segment (None if it never does in time)."""
        deadline = time.monotonic() + START_WAIT
        path = os.path.join(self.folder, "index.m3u8")
        while True:
            try:
                with open(path, "rb") as f:
                    data = f.read()
                if b"#EXTINF" in data:
                    return data
            except OSError:
                pass
            if time.monotonic() > deadline or self.process.poll() is not None:
                return None
            time.sleep(0.05)


def _die_with_parent():
    # ffmpeg ends with the server, however the server ends.
    try:
        ctypes.CDLL("libc.so.6").prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG
    except OSError:
        pass


def _writer(name):
    global _folder
    with _lock:
        if _folder is None:
            _folder = tempfile.mkdtemp(prefix="kelvora-hls-")
        writer = _writers.get(name)
        if writer is None or writer.process.poll() is not None:
            writer = _writers[name] = Writer(name, _folder)
        return writer


def _answer(handler, status, data, content_type, send_body):
    handler.send_response(status)
    handler.send_header("Content-Type", content_type)
    handler.send_header("Content-Length", str(len(data)))
    handler.send_header("Cache-Control", "no-cache")
    handler.end_headers()
    if send_body:
        handler.wfile.write(data)
    return True


def _gap(playlist):
    """The playlist with every third segment named where it is not."""
    out, sequence = [], 0
    for line in playlist.decode().splitlines():
        if line.startswith("#EXT-X-MEDIA-SEQUENCE:"):
            sequence = int(line.split(":", 1)[1])
        elif line and not line.startswith("#"):
            if sequence % 3 == 1:
                line = "missing-" + line
            sequence += 1
        out.append(line)
    return ("\n".join(out) + "\n").encode()


def route(handler, parts, send_body):
    """Answers "/hls/..." requests; False for anything else."""
    global _missing_asked
    if not parts or parts[0] != "hls":
        return False
    mpegurl = "application/vnd.apple.mpegurl"
    if parts == ["hls", "master.m3u8"]:
        return _answer(handler, 200, MASTER.encode(), mpegurl, send_body)
    if parts == ["hls", "clock.json"]:
        with _lock:
            writers = dict(_writers)
            missing = _missing_asked
        data = {name: {"frame": w.now()} for name, w in writers.items()}
        data["missing_asked"] = missing
        return _answer(handler, 200, json.dumps(data).encode(), "application/json", send_body)
    if len(parts) != 3 or parts[1] not in ("2s", "6s", "fmp4", "gap") or not re.fullmatch(r"[A-Za-z0-9_.\-]+", parts[2]):
        return _answer(handler, 404, b"no such thing\n", "text/plain", send_body)
    name, file = ("2s" if parts[1] == "gap" else parts[1]), parts[2]
    if shutil.which("ffmpeg") is None:
        return _answer(handler, 503, b"no ffmpeg\n", "text/plain", send_body)
    writer = _writer(name)
    if file in ("index.m3u8", "channel.asx"):
        playlist = writer.playlist()
        if playlist is None:
            return _answer(handler, 503, b"the packager did not start\n", "text/plain", send_body)
        if parts[1] == "gap":
            playlist = _gap(playlist)
        return _answer(handler, 200, playlist, mpegurl if file == "index.m3u8" else "video/x-ms-asf", send_body)
    if file.startswith("missing-"):
        with _lock:
            _missing_asked += 1
        return _answer(handler, 404, b"not here\n", "text/plain", send_body)
    types = {".ts": "video/mp2t", ".m4s": "video/iso.segment", ".mp4": "video/mp4"}
    kind = os.path.splitext(file)[1]
    if kind not in types:
        return _answer(handler, 404, b"no such thing\n", "text/plain", send_body)
    try:
        with open(os.path.join(writer.folder, file), "rb") as f:
            data = f.read()
    except OSError:
        return _answer(handler, 404, b"gone\n", "text/plain", send_body)
    return _answer(handler, 200, data, types[kind], send_body)
