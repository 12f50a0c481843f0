"""Marked drift channels for the drift benchmark (bench/drift_bench.cpp).

Two live MPEG-TS channels whose stream clock runs off the wall clock, as a
broadcast sender's does against the viewer's sound card:

    /live/drift-fast-marked.ts    1.003 stream seconds sent per second
    /live/drift-slow-marked.ts    0.997 stream seconds sent per second
    /live/drift-marked.json       where both clocks stand (see below)

The picture is 640x360 H.264 as broadcast.py draws it (the frame's number
within the 8 s loop as a row of blocks in the top left), the sound a steady
1000 Hz tone that turns to 1500 Hz for the first 40 ms of every second, in
step with frames 0, 25, 50 ... The switch keeps the phase, and the mark is
20 whole cycles longer than the tone it replaces, so the tone after it goes
on in the phase it had before: only a cut in the sound breaks the phase.

Every viewer joins one timeline per channel that starts when this module is
loaded (EPOCH, time.monotonic()). The schedule is fixed: the stream clock
(PCR minus its base, in seconds) reads (t - EPOCH) * rate at monotonic time t,
and the picture numbered N since the epoch, and the sound's N-th second, are
stamped N / 25 and N seconds on that clock (presentation 0.7 s ahead of the
clock, as on the demo channels). The JSON gives the epoch on the monotonic and
the wall (time.time()) clocks and each channel's rate, so a benchmark knows
when the sender's clock reached any picture's or second's time stamp.
"""
import hashlib
import json
import os
import subprocess
import tempfile
import threading
import time

import broadcast

RATES = {"drift-fast-marked": 1.003, "drift-slow-marked": 0.997}
COLOURS = {"drift-fast-marked": "2A6A9A", "drift-slow-marked": "9A5A2A"}
SIZE = "360"
TONE, MARK = 1000, 1500         # Hz; (MARK - TONE) * MARK_SECONDS whole cycles
MARK_SECONDS = 0.04
LEVEL = 0.3
RECIPE = "drift-marked-v2"

EPOCH = time.monotonic()
EPOCH_WALL = time.time() - (time.monotonic() - EPOCH)

_lock = threading.Lock()
_loop = {}


def route(handler, parts, send_body):
    """Answers the request when it is for these channels; False leaves it to the server."""
    if len(parts) != 2 or parts[0] != "live":
        return False
    if parts[1] == "drift-marked.json":
        try:
            for name in RATES:   # made before anyone asks for a stream
                _marked_loop(name)
        except Exception as e:  # noqa: BLE001 - no encoder, or it failed
            return _answer(handler, 503, f"not available: {e}\n".encode(), "text/plain", send_body)
        body = json.dumps({
            "epoch_monotonic": EPOCH, "epoch_wall": EPOCH_WALL, "fps": broadcast.FPS,
            "loop_frames": broadcast.LOOP_FRAMES, "mux_delay": broadcast.MUX_DELAY,
            "tone": TONE, "mark": MARK, "mark_seconds": MARK_SECONDS,
            "channels": {name: {"path": f"/live/{name}.ts", "rate": rate} for name, rate in RATES.items()},
        }, indent=1).encode()
        return _answer(handler, 200, body + b"\n", "application/json", send_body)
    name = parts[1][:-3] if parts[1].endswith(".ts") else None
    if name not in RATES:
        return False
    try:
        loop = _marked_loop(name)
    except Exception as e:  # noqa: BLE001
        return _answer(handler, 503, f"not available: {e}\n".encode(), "text/plain", send_body)
    handler.send_response(200)
    handler.send_header("Content-Type", "video/mp2t")
    handler.send_header("Cache-Control", "no-cache")
    handler.end_headers()
    if send_body:
        try:
            _play_out(loop, RATES[name], handler.wfile.write)
        except (BrokenPipeError, ConnectionResetError, TimeoutError):
            pass
    return True


def _answer(handler, code, body, kind, send_body):
    handler.send_response(code)
    handler.send_header("Content-Type", kind)
    handler.send_header("Content-Length", str(len(body)))
    handler.end_headers()
    if send_body:
        handler.wfile.write(body)
    return True


def _play_out(loop, rate, write):
    """broadcast.play_out with the sender's clock running at `rate`."""
    writer = broadcast.TsWriter()
    index = loop.start(int((time.monotonic() - EPOCH) * rate * broadcast.TICKS))
    per_tick = 1.0 / (broadcast.TICKS * rate)
    while True:
        due = EPOCH + loop.send_tick(index) * per_tick
        wait = due - time.monotonic()
        if wait > 0:
            time.sleep(wait)
        chunk = bytearray()
        while EPOCH + loop.send_tick(index) * per_tick <= due:
            chunk += loop.packets(index, writer)
            index += 1
        write(bytes(chunk))


def _marked_loop(name):
    """The channel's loop, made on first demand (kept in memory and on disk)."""
    with _lock:
        if name not in _loop:
            _loop[name] = _make_loop(name, COLOURS[name])
        return _loop[name]


def _audio_command(path):
    # The phase runs 500 Hz faster for 40 ms a second: 20 extra cycles, so
    # the tone comes back in the phase it would have had. Two loops and a
    # frame: the loop is taken from the second, whose first frame overlaps
    # the same sound as its last (the first loop's begins on the encoder's
    # silent priming, which would click each time the loop comes round).
    seconds = (2 * broadcast.LOOP_SECONDS * broadcast.AUDIO_RATE + 2 * broadcast.AAC_FRAME_SAMPLES) \
        / broadcast.AUDIO_RATE
    expr = f"{LEVEL}*sin(2*PI*({TONE}*t+{MARK - TONE}*min(mod(t\\,1)\\,{MARK_SECONDS})))"
    return ["ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y",
            "-f", "lavfi", "-i", f"aevalsrc='{expr}':s={broadcast.AUDIO_RATE}:d={seconds}",
            "-ac", "1", "-c:a", "aac", "-b:a", "128k", "-f", "adts", path]


def _make_loop(name, colour):
    caption = name.replace("-", " ")
    digest = hashlib.sha1(repr((RECIPE, broadcast._ffmpeg_version(), caption, colour, SIZE)).encode()).hexdigest()[:16]
    folder = broadcast.cache_dir()
    video, audio = os.path.join(folder, digest + ".ts"), os.path.join(folder, digest + ".aac")
    if not (os.path.exists(video) and os.path.exists(audio)):
        os.makedirs(folder, exist_ok=True)
        for command, target in ((broadcast._video_command(caption, colour, SIZE, "{}"), video),
                                (_audio_command("{}"), audio)):
            fd, scratch = tempfile.mkstemp(dir=folder, suffix=os.path.splitext(target)[1])
            os.close(fd)
            try:
                subprocess.run([scratch if a == "{}" else a for a in command], check=True, timeout=300)
                os.replace(scratch, target)
            finally:
                if os.path.exists(scratch):
                    os.remove(scratch)
    video_units = broadcast._read_pes(video, broadcast.VIDEO_PID)
    with open(audio, "rb") as f:
        frames = broadcast._adts_frames(f.read())
    count = broadcast.LOOP_SECONDS * broadcast.AUDIO_RATE // broadcast.AAC_FRAME_SAMPLES
    frames = frames[1 + count:1 + 2 * count]
    if len(video_units) != broadcast.LOOP_FRAMES or not video_units[0][2] or len(frames) != count:
        for path in (video, audio):
            os.remove(path)
        raise RuntimeError(f"the encoder made a loop of the wrong shape for {name}")
    return broadcast.Loop(video_units, frames)
