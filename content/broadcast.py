"""Live broadcasts of the demo channels.

Each channel runs one endless timeline from the moment the server starts,
as a broadcast head-end would: H.264 at 25 frames per second with a keyframe
every 2 s, AAC audio, MPEG-TS with presentation times 0.7 s ahead of the
stream clock (PCR), sent at real-time pace. A viewer joins the timeline where
it is now, usually in the middle of a group of pictures.

It stays cheap: an 8 s loop (four groups of pictures, 375 AAC frames) is
encoded once per channel and picture size, on first demand, and kept on disk;
playing it out only re-stamps times and continuity counters.

The picture is the channel's colour with its name in a box near the bottom,
light noise (so frames cost what real ones do), and in the top left a row of
eight black or white blocks: the frame's number within the loop in binary,
lowest bit on the left. The sound is the channel's tone, louder for the
first 50 ms of every second, in step with frames 0, 25, 50 ...
"""
import bisect
import functools
import hashlib
import os
import subprocess
import sys
import tempfile
import threading
import time

FPS = 25
GOP_FRAMES = 50                 # a keyframe every 2 s
LOOP_FRAMES = 200               # 8 s: four groups of pictures
LOOP_SECONDS = LOOP_FRAMES // FPS
AUDIO_RATE = 48000
AAC_FRAME_SAMPLES = 1024        # 8 s at 48 kHz is exactly 375 frames
AAC_PER_PES = 3
MUX_DELAY = 0.7                 # presentation ahead of the stream clock
PSI_INTERVAL = 0.1

TICKS = 90000                   # PTS/DTS clock
LOOP_TICKS = LOOP_SECONDS * TICKS
FRAME_TICKS = TICKS // FPS
AAC_TICKS = AAC_FRAME_SAMPLES * TICKS // AUDIO_RATE
BASE_TICKS = 10 * TICKS         # keeps every time stamp positive
WRAP = 1 << 33

PAT_PID, PMT_PID, VIDEO_PID, AUDIO_PID = 0x0000, 0x1000, 0x0100, 0x0101

# Picture sizes: name -> (width, height, video bit rate)
SIZES = {"360": (640, 360, "800k"), "720": (1280, 720, "2500k")}
DEFAULT_SIZE = "360"

FONTS = [
    "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf",
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/truetype/liberation/LiberationSans-Bold.ttf",
]

# Changing how loops are made must not pick up loops made the old way.
RECIPE = "loop-v1"

EPOCH = time.monotonic()        # the start of every channel's timeline


# ---- MPEG-TS writing -------------------------------------------------------

def _crc32_mpeg(data):
    crc = 0xFFFFFFFF
    for byte in data:
        crc ^= byte << 24
        for _ in range(8):
            crc = ((crc << 1) ^ 0x04C11DB7) if crc & 0x80000000 else crc << 1
            crc &= 0xFFFFFFFF
    return crc


def _section(table_id, ext_id, body):
    length = 5 + len(body) + 4
    head = bytes([table_id, 0xB0 | (length >> 8), length & 0xFF, ext_id >> 8, ext_id & 0xFF, 0xC1, 0, 0])
    data = head + body
    return b"\x00" + data + _crc32_mpeg(data).to_bytes(4, "big")   # pointer field first


PAT = _section(0x00, 1, bytes([0, 1, 0xE0 | (PMT_PID >> 8), PMT_PID & 0xFF]))
PMT = _section(0x02, 1, bytes([0xE0 | (VIDEO_PID >> 8), VIDEO_PID & 0xFF, 0xF0, 0])
               + bytes([0x1B, 0xE0 | (VIDEO_PID >> 8), VIDEO_PID & 0xFF, 0xF0, 0])
               + bytes([0x0F, 0xE0 | (AUDIO_PID >> 8), AUDIO_PID & 0xFF, 0xF0, 0]))


def _timestamp(marker, ticks):
    t = ticks % WRAP
    return bytes([(marker << 4) | ((t >> 29) & 0x0E) | 1, (t >> 22) & 0xFF, ((t >> 14) & 0xFE) | 1,
                  (t >> 7) & 0xFF, ((t << 1) & 0xFE) | 1])


def _pcr(ticks):
    base = ticks % WRAP
    return bytes([(base >> 25) & 0xFF, (base >> 17) & 0xFF, (base >> 9) & 0xFF, (base >> 1) & 0xFF,
                  ((base & 1) << 7) | 0x7E, 0])


def stuffing(size):
    """An adaptation field of `size` bytes after its length byte that says
    nothing: no flags, then stuffing."""
    return b"\x00" + b"\xff" * (size - 1)


def packetize(pid, cc, data, first_field=None, stuff_every=0, stuff_bytes=0):
    """188-byte packets of one PES or section (payload_unit_start on the
    first), the last filled up through its adaptation field.
    `first_field`: the first packet's adaptation field after its length byte.
    `stuff_every`: every n-th packet but the first carries an adaptation
    field of `stuff_bytes` stuffing. Returns (bytes, next counter)."""
    out = bytearray()
    pos, j = 0, 0
    while j == 0 or pos < len(data):
        field = first_field if j == 0 else None
        if j and stuff_every and j % stuff_every == stuff_every - 1:
            field = stuffing(stuff_bytes)
        space = 184 - (1 + len(field) if field is not None else 0)
        left = len(data) - pos
        if left < space:
            fill = space - left
            if field is not None:
                field = field + b"\xff" * fill
            elif fill == 1:
                field = b""     # the length byte alone
            else:
                field = stuffing(fill - 1)
            space = left
        out += bytes([0x47, (0x40 if j == 0 else 0) | (pid >> 8), pid & 0xFF,
                      (0x30 if field is not None else 0x10) | ((cc + j) & 0x0F)])
        if field is not None:
            out.append(len(field))
            out += field
        out += data[pos:pos + space]
        pos += space
        j += 1
    return bytes(out), (cc + j) & 0x0F


class TsWriter:
    """Cuts PES packets and tables into 188-byte packets for one viewer; the
    continuity counters run on for as long as the viewer stays."""

    def __init__(self):
        self.counters = {}

    def _packets(self, pid, payload, first_adaptation=None):
        """`first_adaptation`: the adaptation field's bytes after its length
        byte, for the first packet only."""
        out, self.counters[pid] = packetize(pid, self.counters.get(pid, 0), payload, first_adaptation)
        return out

    def tables(self):
        return self._packets(PAT_PID, PAT) + self._packets(PMT_PID, PMT)

    def pes(self, pid, stream_id, data, pts, dts=None, pcr=None, keyframe=False):
        if dts is not None and dts != pts:
            header = bytes([0x84, 0xC0, 10]) + _timestamp(3, pts) + _timestamp(1, dts)
        else:
            header = bytes([0x84, 0x80, 5]) + _timestamp(2, pts)
        length = len(header) + len(data)
        # Video PES may be longer than the length field can say: 0 means unbounded.
        size = length if stream_id != 0xE0 and length <= 0xFFFF else 0
        pes = b"\x00\x00\x01" + bytes([stream_id, size >> 8, size & 0xFF]) + header + data
        flags = (0x40 if keyframe else 0) | (0x10 if pcr is not None else 0)
        field = bytes([flags]) + (_pcr(pcr) if pcr is not None else b"") if flags else None
        return self._packets(pid, pes, field)


# ---- the loop ----------------------------------------------------------------

def _read_pes(path, pid):
    """(pts, dts, keyframe, payload) of each PES of one PID in a TS file."""
    units = []
    with open(path, "rb") as f:
        data = f.read()
    current = None
    for i in range(0, len(data) - 187, 188):
        p = data[i:i + 188]
        if p[0] != 0x47 or ((p[1] & 0x1F) << 8 | p[2]) != pid:
            continue
        start = 4
        if p[3] & 0x20:
            start += 1 + p[4]
        if not p[3] & 0x10:
            continue
        body = p[start:]
        if p[1] & 0x40:
            if current:
                units.append(current)
            keyframe = bool(p[3] & 0x20 and p[4] and p[5] & 0x40)
            flags, hlen = body[7], body[8]

            def ts(b):
                return ((b[0] >> 1) & 7) << 30 | b[1] << 22 | (b[2] >> 1) << 15 | b[3] << 7 | b[4] >> 1

            pts = ts(body[9:14]) if flags & 0x80 else None
            dts = ts(body[14:19]) if flags & 0x40 else pts
            current = [pts, dts, keyframe, bytearray(body[9 + hlen:])]
        elif current:
            current[3] += body
    if current:
        units.append(current)
    return units


def _adts_frames(data):
    frames, pos = [], 0
    while pos + 7 <= len(data) and data[pos] == 0xFF and data[pos + 1] & 0xF0 == 0xF0:
        size = (data[pos + 3] & 3) << 11 | data[pos + 4] << 3 | data[pos + 5] >> 5
        frames.append(bytes(data[pos:pos + size]))
        pos += size
    return frames


class Loop:
    """One channel's loop at one picture size, as a cycle of send slots."""

    def __init__(self, video_units, audio_frames):
        first_pts = video_units[0][0]
        slots = []   # (send tick within the cycle, order, kind, loop shift, payload, pts, dts, keyframe)

        def add(send, order, kind, payload=b"", pts=0, dts=0, keyframe=False):
            shift, offset = divmod(send, LOOP_TICKS)
            slots.append((offset, order, kind, shift, payload, pts, dts, keyframe))

        delay = int(MUX_DELAY * TICKS)
        for n, (pts, dts, keyframe, payload) in enumerate(video_units):
            pts, dts = pts - first_pts, dts - first_pts
            add(dts - delay, 1, "video", bytes(payload), pts, dts, keyframe)
        for j in range(0, len(audio_frames), AAC_PER_PES):
            pts = j * AAC_TICKS
            add(pts - delay, 2, "audio", b"".join(audio_frames[j:j + AAC_PER_PES]), pts, pts)
        for k in range(int(LOOP_SECONDS / PSI_INTERVAL)):
            add(int(k * PSI_INTERVAL * TICKS), 0, "tables")
        slots.sort(key=lambda s: (s[0], s[1]))
        self.slots = slots
        self.offsets = [s[0] for s in slots]
        self.keyframes = [i for i, s in enumerate(slots) if s[7]]

    def start(self, position, at_keyframe=False):
        """Index into the endless run of slots: the first not yet sent at
        `position` (ticks since the epoch), or the last keyframe before it."""
        cycle, offset = divmod(position, LOOP_TICKS)
        index = cycle * len(self.slots) + bisect.bisect_left(self.offsets, offset)
        if at_keyframe:
            cycle, i = divmod(index - 1, len(self.slots))
            earlier = [k for k in self.keyframes if k <= i]
            index = cycle * len(self.slots) + earlier[-1] if earlier else \
                (cycle - 1) * len(self.slots) + self.keyframes[-1]
        return index

    def send_tick(self, index):
        cycle, i = divmod(index, len(self.slots))
        return cycle * LOOP_TICKS + self.slots[i][0]

    def packets(self, index, writer):
        cycle, i = divmod(index, len(self.slots))
        offset, _, kind, shift, payload, pts, dts, keyframe = self.slots[i]
        if kind == "tables":
            return writer.tables()
        base = BASE_TICKS + (cycle - shift) * LOOP_TICKS
        if kind == "audio":
            return writer.pes(AUDIO_PID, 0xC0, payload, base + pts)
        pcr = BASE_TICKS + cycle * LOOP_TICKS + offset
        head = writer.tables() if keyframe else b""   # tables right before each keyframe
        return head + writer.pes(VIDEO_PID, 0xE0, payload, base + pts, base + dts, pcr, keyframe)


# ---- making loops ----------------------------------------------------------------

def cache_dir():
    root = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    return os.path.join(root, "kelvora-demo-server")


@functools.lru_cache(maxsize=None)
def _ffmpeg_version():
    try:
        out = subprocess.run(["ffmpeg", "-version"], capture_output=True, text=True, timeout=10).stdout
        return out.splitlines()[0] if out else ""
    except (OSError, subprocess.SubprocessError):
        return ""


def _video_command(caption, colour, size, path):
    width, height, rate = SIZES[size]
    font = next((f for f in FONTS if os.path.exists(f)), None)
    cell_w, cell_h, left, top = width // 16, height // 12, width // 32, height // 24
    filters = ["noise=alls=10:allf=t",
               f"drawbox=x={left - 4}:y={top - 4}:w={8 * cell_w + 4}:h={cell_h + 8}:color=black:t=fill"]
    for bit in range(8):
        filters.append(f"drawbox=x={left + bit * cell_w}:y={top}:w={cell_w - 4}:h={cell_h}:color=white:t=fill:"
                       f"enable='eq(mod(floor(n/{1 << bit}),2),1)'")
    if font:
        text = caption.replace(":", r"\:").replace("'", "")
        filters.append(
            f"drawtext=fontfile={font}:text='{text}':fontcolor=white:fontsize={height * 22 // 180}:"
            f"x=(w-tw)/2:y=h-{height * 44 // 180}:box=1:boxcolor=black@0.6:boxborderw={height * 6 // 180}")
    return ["ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y",
            "-f", "lavfi", "-i", f"color=c=0x{colour}:s={width}x{height}:r={FPS}",
            "-frames:v", str(LOOP_FRAMES), "-vf", ",".join(filters),
            "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p",
            "-g", str(GOP_FRAMES), "-keyint_min", str(GOP_FRAMES), "-sc_threshold", "0",
            "-b:v", rate, "-maxrate", rate, "-bufsize", rate, "-f", "mpegts", path]


def _audio_command(tone, path):
    # One frame more than the loop: the encoder's first frame is its priming.
    seconds = (LOOP_SECONDS * AUDIO_RATE + 2 * AAC_FRAME_SAMPLES) / AUDIO_RATE
    expr = f"(0.15+0.45*lt(mod(t\\,1)\\,0.05))*sin(2*PI*{tone}*t)"
    return ["ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y",
            "-f", "lavfi", "-i", f"aevalsrc='{expr}':s={AUDIO_RATE}:d={seconds}",
            "-ac", "1", "-c:a", "aac", "-b:a", "96k", "-f", "adts", path]


_loops = {}
_loops_lock = threading.Lock()
_making = {}


def loop_for(channel, size):
    """The loop of a channel (caption, colour, tone) at a picture size; made
    on first demand, then kept in memory and on disk."""
    key = (channel, size)
    with _loops_lock:
        if key in _loops:
            return _loops[key]
        lock = _making.setdefault(key, threading.Lock())
    with lock:
        with _loops_lock:
            if key in _loops:
                return _loops[key]
        loop = _make_loop(channel, size)
        with _loops_lock:
            _loops[key] = loop
        return loop


def _make_loop(channel, size):
    caption, colour, tone = channel
    digest = hashlib.sha1(repr((RECIPE, _ffmpeg_version(), caption, colour, tone, size)).encode()).hexdigest()[:16]
    folder = cache_dir()
    video, audio = os.path.join(folder, digest + ".ts"), os.path.join(folder, digest + ".aac")
    if not (os.path.exists(video) and os.path.exists(audio)):
        os.makedirs(folder, exist_ok=True)
        for command, target in ((_video_command(caption, colour, size, "{}"), video),
                                (_audio_command(tone, "{}"), audio)):
            fd, scratch = tempfile.mkstemp(dir=folder, suffix=os.path.splitext(target)[1])
            os.close(fd)
            try:
                subprocess.run([scratch if a == "{}" else a for a in command], check=True, timeout=300)
                os.replace(scratch, target)
            finally:
                if os.path.exists(scratch):
                    os.remove(scratch)
    video_units = _read_pes(video, 0x100)
    with open(audio, "rb") as f:
        frames = _adts_frames(f.read())
    frames = frames[1:1 + LOOP_SECONDS * AUDIO_RATE // AAC_FRAME_SAMPLES]
    if len(video_units) != LOOP_FRAMES or not video_units[0][2] or \
            len(frames) != LOOP_SECONDS * AUDIO_RATE // AAC_FRAME_SAMPLES:
        for path in (video, audio):
            os.remove(path)
        raise RuntimeError(f"the encoder made a loop of the wrong shape for {caption}")
    return Loop(video_units, frames)


# ---- playing out -------------------------------------------------------------------

def play_out(loop, write, seconds=None, at_keyframe=False, clock=time.monotonic, sleep=time.sleep,
             on_keyframe=None):
    """Sends the channel's timeline from where it is now, at real-time pace,
    until `write` fails or `seconds` have passed. `at_keyframe` starts this
    viewer at the last keyframe instead (late by up to one group of pictures),
    as if it had joined just before that keyframe. `on_keyframe` is called
    after each keyframe has gone out."""
    writer = TsWriter()
    now = clock()
    index = loop.start(int((now - EPOCH) * TICKS), at_keyframe)
    lag = max(0.0, now - EPOCH - loop.send_tick(index) / TICKS)   # > 0 only for a keyframe join
    end = now + seconds if seconds is not None else None
    while True:
        due = EPOCH + lag + loop.send_tick(index) / TICKS
        if end is not None and due >= end:
            return
        wait = due - clock()
        if wait > 0:
            sleep(wait)
        chunk = bytearray()
        keyframes = 0
        # Everything due at the same moment goes out in one write.
        while EPOCH + lag + loop.send_tick(index) / TICKS <= due:
            keyframes += loop.slots[index % len(loop.slots)][7]
            chunk += loop.packets(index, writer)
            index += 1
        write(bytes(chunk))
        if keyframes and on_keyframe:
            on_keyframe()


def warm_up(channels, sizes, log=sys.stderr):
    """Makes missing loops in the background, one at a time."""
    def run():
        for size in sizes:
            for channel in channels:
                try:
                    loop_for(channel, size)
                except Exception as e:   # noqa: BLE001 - a viewer asking later sees it again
                    print(f"warning: {e}", file=log)
    threading.Thread(target=run, daemon=True).start()
