#!/usr/bin/env python3
"""The demo server's live test channels ("/live/<name>.ts", on with --faults):
each is what its description says, read back from the running server with
our own MPEG-TS reader and with ffprobe.

    python3 tests/live_channels_test.py [host:port]

All channels are recorded at once (the first request of each makes its loop,
a few at a time), then each case checks its recording.
"""
import concurrent.futures
import json
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request

SERVER = "127.0.0.1:8712"
TICKS = 90000

# How long each channel is recorded (seconds of wall time); the rest get SHORT.
SHORT = 4
LONG = {"ordinary": 12, "drift-fast": 12, "drift-slow": 12, "audio-late": 6,
        "jump-back": 17, "jump-forward": 17, "jump-back-flagged": 17, "pmt-change": 17,
        "h264-to-hevc": 17, "h264-to-mpeg2": 17, "size-change": 17, "pts-wrap": 13,
        "hiccup": 10}
# hd-80m sends 10 MB a second: a short look is enough.
SHORTER = {"hd-80m": 3, "huge-picture": 2.5}


class Pes:
    __slots__ = ("arrival", "pid", "stream_id", "length", "pts", "dts", "keyframe", "discontinuity", "packets",
                 "stuffed", "pcr", "head", "clock")

    def __init__(self, **kw):
        for k in self.__slots__:
            setattr(self, k, kw.get(k))


class TsReader:
    """Everything the checks need from a stream: PCRs, PES starts, tables,
    continuity, and which packets inside a PES carry stuffing."""

    def __init__(self):
        self.rest = b""
        self.counters = {}
        self.cc_errors = 0
        self.pcrs = []          # (arrival, pid, seconds, discontinuity)
        self.pes = []
        self.open = {}          # pid -> Pes being read
        self.programmes = []    # programme numbers in PAT order, as last seen
        self.pmt_pids = {}
        self.pmts = []          # (arrival, pid, version, pcr pid, ((type, pid), ...)) each time it changes
        self.pmt_offsets = []   # where in the stream each of those began
        self.last_pmt = {}
        self.offset = 0

    def feed(self, data, arrival):
        data = self.rest + data
        whole = len(data) - len(data) % 188
        for i in range(0, whole, 188):
            self.packet(data[i:i + 188], arrival)
            self.offset += 188
        self.rest = data[whole:]

    def packet(self, p, arrival):
        assert p[0] == 0x47, "lost packet sync"
        pid = (p[1] & 0x1F) << 8 | p[2]
        start, flags = 4, 0
        if p[3] & 0x20:
            length = p[4]
            flags = p[5] if length else 0
            if flags & 0x10:
                b = p[6:12]
                base = b[0] << 25 | b[1] << 17 | b[2] << 9 | b[3] << 1 | b[4] >> 7
                self.pcrs.append((arrival, pid, base / TICKS, bool(flags & 0x80)))
            start = 5 + length
        if p[3] & 0x10:
            cc = p[3] & 0x0F
            if pid in self.counters and cc != (self.counters[pid] + 1) & 0x0F and not flags & 0x80:
                self.cc_errors += 1
            self.counters[pid] = cc
        body = p[start:] if p[3] & 0x10 else b""
        if pid == 0:
            self.pat(body)
        elif pid in self.pmt_pids.values():
            self.pmt(pid, body, arrival)
        elif p[1] & 0x40 and body[:3] == b"\x00\x00\x01":
            flags_pes = body[7]

            def ts(b):
                return ((b[0] >> 1) & 7) << 30 | b[1] << 22 | (b[2] >> 1) << 15 | b[3] << 7 | b[4] >> 1

            pts = ts(body[9:14]) if flags_pes & 0x80 else None
            dts = ts(body[14:19]) if flags_pes & 0x40 else pts
            pcr = self.pcrs[-1][2] if flags & 0x10 else None
            pes = Pes(arrival=arrival, pid=pid, stream_id=body[3], length=body[4] << 8 | body[5], pts=pts, dts=dts,
                      keyframe=bool(flags & 0x40), discontinuity=bool(flags & 0x80), packets=1, stuffed=[], pcr=pcr,
                      head=bytes(body[9 + body[8]:9 + body[8] + 8]),
                      clock=next((c[2] for c in reversed(self.pcrs) if c[1] == 0x100), None))
            self.pes.append(pes)
            self.open[pid] = pes
        elif pid in self.open:
            pes = self.open[pid]
            if p[3] & 0x20 and p[4] and not flags:
                pes.stuffed.append((pes.packets, p[4]))
            pes.packets += 1

    def pat(self, body):
        if not body:
            return
        s = body[1 + body[0]:]
        length = (s[1] & 0x0F) << 8 | s[2]
        entries = s[8:3 + length - 4]
        self.programmes = [entries[i] << 8 | entries[i + 1] for i in range(0, len(entries), 4)]
        self.pmt_pids = {entries[i] << 8 | entries[i + 1]: (entries[i + 2] & 0x1F) << 8 | entries[i + 3]
                         for i in range(0, len(entries), 4)}

    def pmt(self, pid, body, arrival):
        s = body[1 + body[0]:]
        length = (s[1] & 0x0F) << 8 | s[2]
        version = (s[5] >> 1) & 31
        pcr_pid = (s[8] & 0x1F) << 8 | s[9]
        pos = 12 + ((s[10] & 0x0F) << 8 | s[11])
        streams = []
        while pos < 3 + length - 4:
            streams.append((s[pos], (s[pos + 1] & 0x1F) << 8 | s[pos + 2]))
            pos += 5 + ((s[pos + 3] & 0x0F) << 8 | s[pos + 4])
        entry = (version, pcr_pid, tuple(streams))
        if self.last_pmt.get(pid) != entry:
            self.last_pmt[pid] = entry
            self.pmts.append((arrival, pid) + entry)
            self.pmt_offsets.append(self.offset)

    def stream(self, pid):
        return [e for e in self.pes if e.pid == pid]


class Recording:
    def __init__(self, name, status, data, chunks, started):
        self.name, self.status, self.data, self.started = name, status, data, started
        self.reader = TsReader()
        for arrival, chunk in chunks:
            self.reader.feed(chunk, arrival)
        self._probe = None

    def probe(self):
        """ffprobe's view of the recorded bytes: streams and programmes."""
        if self._probe is None:
            with tempfile.NamedTemporaryFile(suffix=".ts") as f:
                f.write(self.data)
                f.flush()
                out = subprocess.run(["ffprobe", "-v", "error", "-show_streams", "-show_programs", "-of", "json",
                                      f.name], capture_output=True, text=True, timeout=60).stdout
            self._probe = json.loads(out)
        return self._probe

    def frames(self, select="v:0", entries="pts_time,key_frame,interlaced_frame,top_field_first,width,height"):
        with tempfile.NamedTemporaryFile(suffix=".ts") as f:
            f.write(self.data)
            f.flush()
            out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", select, "-show_entries",
                                  "frame=" + entries, "-of", "json", f.name],
                                 capture_output=True, text=True, timeout=120).stdout
        return json.loads(out)["frames"]


def fetch(path, seconds, limit=None):
    """GET through a plain socket, keeping every chunk's arrival time."""
    host, port = SERVER.rsplit(":", 1)
    chunks, closed = [], False
    with socket.create_connection((host, int(port)), timeout=600) as s:
        s.sendall(f"GET {path} HTTP/1.0\r\nHost: {SERVER}\r\n\r\n".encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = s.recv(65536)
            if not chunk:
                break
            head += chunk
        status, _, body = head.partition(b"\r\n\r\n")
        started = time.monotonic()
        if body:
            chunks.append((started, body))
        s.settimeout(2 if limit else 30)
        end = started + seconds
        try:
            while time.monotonic() < end:
                s.settimeout(max(0.05, end - time.monotonic()))
                chunk = s.recv(1 << 20)
                if not chunk:
                    closed = True
                    break
                chunks.append((time.monotonic(), chunk))
        except socket.timeout:
            pass
    return status.split(b"\r\n")[0], chunks, started, closed


def get(path):
    with urllib.request.urlopen(f"http://{SERVER}{path}", timeout=30) as r:
        return r.status, r.headers.get("Content-Type"), r.read()


RECORDINGS = {}
ENCODE_TIMES = {}


def setUpModule():
    status, _, body = get("/live/")
    names = json.loads(body)
    # First requests make the loops: a few at a time, the longest first.
    order = sorted(names, key=lambda n: 0 if n.startswith("hd-") or n in ("huge-picture", "interlaced") else 1)

    def warm(name):
        t = time.monotonic()
        fetch(f"/live/{name}.ts?seconds=0.1", 5)
        ENCODE_TIMES[name] = time.monotonic() - t

    with concurrent.futures.ThreadPoolExecutor(3) as pool:
        list(pool.map(warm, order))
    print("first requests (s): " + ", ".join(f"{n} {t:.1f}" for n, t in ENCODE_TIMES.items()), file=sys.stderr)

    def record(name):
        seconds = SHORTER.get(name, LONG.get(name, SHORT))
        join = "" if name in LONG or name.startswith("key-then") else "?join=keyframe"
        RECORDINGS[name] = fetch(f"/live/{name}.ts{join}", seconds)

    with concurrent.futures.ThreadPoolExecutor(len(names)) as pool:
        list(pool.map(record, names))


_parsed = {}


def recording(name):
    if name not in _parsed:
        status, chunks, started, closed = RECORDINGS[name]
        _parsed[name] = Recording(name, status, b"".join(c for _, c in chunks), chunks, started)
        _parsed[name].closed = closed
    return _parsed[name]


def video_pes(r, pid=0x100):
    return [e for e in r.reader.stream(pid) if 0xE0 <= e.stream_id <= 0xEF]


def pcr_offsets(r, pid=0x100):
    """arrival - PCR for each PCR: constant when sent at its own pace."""
    return [(a, a - p) for a, q, p, _ in r.reader.pcrs if q == pid]


def decode(data, args, timeout=120):
    """ffmpeg's output for the recorded bytes as raw data on stdout."""
    with tempfile.NamedTemporaryFile(suffix=".ts") as f:
        f.write(data)
        f.flush()
        return subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-i", f.name] + args + ["-"],
                              capture_output=True, timeout=timeout).stdout


def decode_errors(data):
    with tempfile.NamedTemporaryFile(suffix=".ts") as f:
        f.write(data)
        f.flush()
        return subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-i", f.name, "-f", "null", "-"],
                              capture_output=True, text=True, timeout=120).stderr


def picture(data, width, height, stream="0:v:0", skip=0, fmt="rgb24"):
    """One decoded picture (after `skip` others) at its own size."""
    size = width * height * (3 if fmt == "rgb24" else 1)
    out = decode(data, ["-map", stream, "-vf", f"select=gte(n\\,{skip})", "-frames:v", "1",
                        "-f", "rawvideo", "-pix_fmt", fmt])
    return out[:size] if len(out) >= size else None


def mean_colour(rgb, width, x0, y0, x1, y1):
    total, n = [0, 0, 0], 0
    for y in range(y0, y1, 4):
        row = rgb[(y * width + x0) * 3:(y * width + x1) * 3]
        for c in range(3):
            total[c] += sum(row[c::12])
        n += len(row[::12])
    return tuple(round(t / n) for t in total)


def sound(data, stream="0:a:0", seconds=None):
    """Decoded sound, mono 48 kHz, as floats in -1..1."""
    args = ["-map", stream, "-ac", "1", "-ar", "48000", "-f", "s16le"]
    if seconds:
        args = ["-t", str(seconds)] + args
    raw = decode(data, args)
    return [int.from_bytes(raw[i:i + 2], "little", signed=True) / 32768 for i in range(0, len(raw) - 1, 2)]


def tone(samples):
    """(frequency from the zero crossings, peak, half periods off by more than 2 samples)"""
    crossings = [i for i in range(1, len(samples)) if (samples[i - 1] < 0) != (samples[i] < 0)]
    halves = [b - a for a, b in zip(crossings, crossings[1:])]
    if len(halves) < 10:
        return 0, 0, 0
    usual = sorted(halves)[len(halves) // 2]
    frequency = (len(crossings) - 1) / 2 / ((crossings[-1] - crossings[0]) / 48000)
    return frequency, max(abs(v) for v in samples), sum(1 for h in halves if abs(h - usual) > 2)


def colour_near(test, got, want, tolerance=14):
    want = tuple(int(want[i:i + 2], 16) for i in (0, 2, 4))
    test.assertTrue(all(abs(a - b) <= tolerance for a, b in zip(got, want)), f"{got} is not {want}")


class IndexTest(unittest.TestCase):
    def test_the_index_lists_every_channel(self):
        status, kind, body = get("/live/")
        self.assertEqual(status, 200)
        self.assertIn("json", kind)
        names = json.loads(body)
        for name in ("ordinary", "audio-late", "hd-8m", "hd-80m", "hd-50fps", "key-then-wait", "midpes-stuffing",
                     "wide-pixels", "huge-picture", "interlaced", "radio-first", "jump-back", "jump-forward",
                     "jump-back-flagged", "pmt-change", "h264-to-hevc", "h264-to-mpeg2", "drift-fast", "drift-slow"):
            self.assertIn(name, names)
        with self.assertRaises(urllib.error.HTTPError) as e:
            get("/live/no-such-channel.ts")
        self.assertEqual(e.exception.code, 404)


class StreamShapeTest(unittest.TestCase):
    """What every channel shares: whole packets, counters in order, stamps."""

    def test_every_channel_is_a_clean_transport_stream(self):
        for name in RECORDINGS:
            if name.startswith("damaged-"):
                continue  # damaged on purpose, anywhere in its bytes
            with self.subTest(name):
                r = recording(name)
                self.assertIn(b"200", r.status)
                self.assertGreater(len(r.data), 188 * 10)
                self.assertEqual(r.reader.cc_errors, 0)
                self.assertTrue(r.reader.programmes)
                self.assertTrue(r.reader.pcrs)

    def test_codecs_and_sizes(self):
        # name: (video codec, width, height, sample aspect, audio codec, channels)
        table = {
            "ordinary": ("h264", 640, 360, None, "aac", 2),
            "hd-8m": ("h264", 1920, 1080, None, "aac", 2),
            "hd-80m": ("h264", 1920, 1080, None, "aac", 2),
            "hd-50fps": ("h264", 1920, 1080, None, "aac", 2),
            "midpes-stuffing": ("h264", 640, 360, None, "aac", 2),
            "wide-pixels": ("h264", 2048, 64, "10:1", "aac", 2),
            "huge-picture": ("h264", 8192, 8192, None, "aac", 2),
            "interlaced": ("h264", 720, 576, None, "aac", 2),
            "ac3": ("h264", 640, 360, None, "ac3", 2),
            "eac3": ("h264", 640, 360, None, "eac3", 2),
            "mp2": ("h264", 640, 360, None, "mp2", 2),
            "surround71": ("h264", 640, 360, None, "aac", 8),
            "aac-latm": ("h264", 640, 360, None, "aac_latm", 2),
        }
        for name, (vcodec, width, height, sar, acodec, channels) in table.items():
            with self.subTest(name):
                streams = recording(name).probe()["streams"]
                video = [s for s in streams if s["codec_type"] == "video"]
                audio = [s for s in streams if s["codec_type"] == "audio"]
                self.assertEqual(len(video), 1)
                self.assertEqual(len(audio), 1)
                self.assertEqual((video[0]["codec_name"], video[0]["width"], video[0]["height"]),
                                 (vcodec, width, height))
                if sar:
                    self.assertEqual(video[0]["sample_aspect_ratio"], sar)
                self.assertEqual((audio[0]["codec_name"], audio[0]["channels"], int(audio[0]["sample_rate"])),
                                 (acodec, channels, 48000))
                if name in ("hd-8m", "hd-50fps"):
                    self.assertEqual(video[0]["r_frame_rate"], "50/1" if name == "hd-50fps" else "25/1")

    def test_sent_at_its_own_pace_never_ahead(self):
        # name: stream clock seconds per wall second
        for name, rate in (("ordinary", 1.0), ("drift-fast", 1.003), ("drift-slow", 0.997)):
            with self.subTest(name):
                r = recording(name)
                pcrs = [(a, p) for a, q, p, _ in r.reader.pcrs if q == 0x100]
                a0 = pcrs[0][0]
                span = pcrs[-1][0] - a0
                self.assertGreater(span, 10)

                def floor(lo, hi):
                    """The least lateness (arrival - stream clock / rate) in a stretch of the run."""
                    return min(a - p / rate for a, p in pcrs if lo <= a - a0 <= hi)
                # Late (a busy machine) is possible; ahead of the clock is not: no stretch of the
                # stream comes in faster than its clock runs (beyond scheduling noise).
                p0 = pcrs[0][1]
                self.assertLess(max((p - p0) / rate - (a - a0) for a, p in pcrs), 0.15)
                # The rate from the lower envelope at both ends of about 12 s.
                head, tail = floor(0, 3), floor(span - 3, span)
                clock = (pcrs[-1][1] - pcrs[0][1]) / rate
                measured = rate * clock / (clock + tail - head)
                self.assertAlmostEqual(measured, rate, delta=0.001)


class AudioLeadTest(unittest.TestCase):
    def test_sound_leads_the_clock_less_than_the_pictures(self):
        # name: (least and most lead of the sound's PES over the stream clock, median)
        for name, (low, high) in (("ordinary", (0.45, 0.6)), ("audio-late", (0.0, 0.1))):
            with self.subTest(name):
                r = recording(name)

                def lead(e):   # over the last PCR before it in the stream
                    return e.pts / TICKS - e.clock

                audio = sorted(lead(e) for e in r.reader.stream(0x101) if e.clock is not None)
                video = [lead(e) for e in video_pes(r) if e.clock is not None]
                self.assertGreater(len(audio), 20)
                self.assertGreaterEqual(audio[len(audio) // 2], low)
                self.assertLessEqual(audio[len(audio) // 2], high)
                self.assertGreaterEqual(min(video), 0.7 - 1e-3)
                self.assertLessEqual(max(video), 0.9)
                # One or several AAC frames per PES (as ffmpeg gathers them).
                steps = {round((b.pts - a.pts) / 1920) for a, b in zip(r.reader.stream(0x101),
                                                                      r.reader.stream(0x101)[1:])}
                self.assertTrue(steps and all(1 <= s <= 17 for s in steps), steps)


class PictureTest(unittest.TestCase):
    def test_colours(self):
        # name: (width, height, region x0 y0 x1 y1, colour)
        table = {
            "ordinary": (640, 360, (0, 80, 640, 360), "2050C0"),
            "key-then-wait": (640, 360, (0, 80, 640, 360), "20A040"),
            "midpes-stuffing": (640, 360, (0, 80, 640, 360), "E08020"),
            "wide-pixels": (2048, 64, (0, 0, 2048, 64), "C030C0"),
            "radio-first": (640, 360, (0, 80, 640, 360), "20B0C0"),
            "hd-8m": (1920, 1080, (0, 724, 1920, 1080), "2050C0"),
            "hd-80m": (1920, 1080, (0, 724, 1920, 1080), "2050C0"),
            "interlaced": (720, 576, (0, 292, 720, 576), "808080"),
        }
        for name, (width, height, region, colour) in table.items():
            with self.subTest(name):
                rgb = picture(recording(name).data, width, height)
                self.assertIsNotNone(rgb)
                colour_near(self, mean_colour(rgb, width, *region), colour)
        # The picture above the band is no flat field.
        rgb = picture(recording("hd-8m").data, 1920, 1080)
        self.assertGreater(max(rgb[:1920 * 700 * 3]) - min(rgb[:1920 * 700 * 3]), 200)

    def test_hd_keyframes_are_big(self):
        for name in ("hd-8m", "hd-80m"):
            with self.subTest(name):
                # The last one may be cut short where the recording ended.
                keys = [e for e in video_pes(recording(name))[:-1] if e.keyframe]
                self.assertTrue(keys)
                self.assertTrue(all(e.length == 0 for e in video_pes(recording(name))))   # unbounded PES
                self.assertGreater(min(e.packets for e in keys) * 184, 200 * 1024)

    def test_interlaced_pictures_comb_where_they_move(self):
        frames = recording("interlaced").frames(entries="interlaced_frame,top_field_first")
        self.assertGreater(len(frames), 50)
        self.assertTrue(all(f["interlaced_frame"] == 1 and f["top_field_first"] == 1 for f in frames))
        grey = picture(recording("interlaced").data, 720, 576, fmt="gray")

        def combing(y0, y1):
            # Neighbouring rows (other field) differ where rows two apart (same field) agree.
            comb = total = 0
            for y in range(y0, y1 - 2, 2):
                a, b, c = (grey[(y + k) * 720:(y + k + 1) * 720] for k in range(3))
                for x in range(0, 720, 2):
                    total += 1
                    comb += abs(a[x] - c[x]) < 20 and abs(a[x] - b[x]) > 60
            return comb / total
        self.assertGreater(combing(0, 288), 0.2)
        self.assertLess(combing(290, 576), 0.01)

    def test_wide_pixels_and_huge_picture_say_so(self):
        video = [s for s in recording("wide-pixels").probe()["streams"] if s["codec_type"] == "video"][0]
        self.assertEqual(video["sample_aspect_ratio"], "10:1")
        video = [s for s in recording("huge-picture").probe()["streams"] if s["codec_type"] == "video"][0]
        self.assertEqual((video["width"], video["height"], video["level"]), (8192, 8192, 62))


class SoundTest(unittest.TestCase):
    def test_tones(self):
        # (name, stream, frequency)
        table = [("ordinary", "0:a:0", 1000), ("radio-first", "0:#0x110", 440), ("radio-first", "0:#0x101", 1000),
                 ("ac3", "0:a:0", 1000), ("eac3", "0:a:0", 1000), ("mp2", "0:a:0", 1000),
                 ("surround71", "0:a:0", 1000), ("hd-8m", "0:a:0", 1000), ("aac-latm", "0:a:0", 1000),
                 ("radio-only", "0:a:0", 1000)]
        for name, stream, frequency in table:
            with self.subTest(f"{name} {stream}"):
                samples = sound(recording(name).data, stream)
                self.assertGreater(len(samples), 48000)
                got, peak, cuts = tone(samples[4800:])
                self.assertAlmostEqual(got, frequency, delta=frequency * 0.01)
                if name != "surround71":   # its downmix sums the channels
                    self.assertAlmostEqual(peak, 0.251, delta=0.04)
                self.assertEqual(cuts, 0)

    def test_a_long_run_has_no_cut_across_the_loop_seams(self):
        samples = sound(recording("ordinary").data)
        self.assertGreater(len(samples), 48000 * 10)   # more than a loop of 8 s
        _, _, cuts = tone(samples[4800:])
        self.assertEqual(cuts, 0)


class RadioFirstTest(unittest.TestCase):
    def test_the_radio_service_comes_first(self):
        r = recording("radio-first").reader
        self.assertEqual(r.programmes, [1, 2])
        self.assertEqual(r.pmt_pids, {1: 0x1000, 2: 0x1001})
        self.assertEqual(r.last_pmt[0x1000], (0, 0x110, ((0x0F, 0x110),)))
        self.assertEqual(r.last_pmt[0x1001], (0, 0x100, ((0x1B, 0x100), (0x0F, 0x101))))
        # The radio's own clock: a PCR on its sound PID at least every 100 ms.
        clock = [p for _, pid, p, _ in r.pcrs if pid == 0x110]
        self.assertGreater(len(clock), 20)
        self.assertLess(max(b - a for a, b in zip(clock, clock[1:])), 0.1)


class KeyThenWaitTest(unittest.TestCase):
    def test_one_keyframe_then_silence_on_an_open_connection(self):
        for name, bounded in (("key-then-wait", True), ("key-then-wait-unbounded", False)):
            with self.subTest(name):
                r = recording(name)
                self.assertFalse(r.closed)
                video = video_pes(r)
                self.assertEqual(len(video), 1)
                self.assertTrue(video[0].keyframe)
                self.assertEqual(video[0].length != 0, bounded)
                self.assertTrue(r.reader.stream(0x101))
                self.assertEqual(r.reader.programmes, [1])
                # All of it in the first bytes.
                self.assertLess(max(a for a, _ in RECORDINGS[name][1]) - r.started, 0.5)
                self.assertEqual(len(r.frames()), 1)


class StuffingTest(unittest.TestCase):
    def test_stuffing_in_the_middle_of_each_picture(self):
        video = [e for e in video_pes(recording("midpes-stuffing"))[:-1]]
        self.assertGreater(len(video), 50)
        self.assertGreater(min(e.packets for e in video), 10)
        for e in video:
            middle = [s for s in e.stuffed if s[0] < e.packets - 1]
            self.assertEqual(middle, [(j, 11) for j in range(4, e.packets - 1, 5)])
        ordinary = video_pes(recording("ordinary"))[:-1]
        self.assertFalse([s for e in ordinary for s in e.stuffed if s[0] < e.packets - 1])
        # ffmpeg reads the pictures whole.
        self.assertEqual(decode_errors(recording("midpes-stuffing").data), "")
        self.assertGreater(len(recording("midpes-stuffing").frames(entries="pts_time")), 90)


class TimelineEventTest(unittest.TestCase):
    """Jumps, table changes and codec changes, 5 s into each viewer's stream and then every 10 s."""

    def steps(self, r, pid=0x100):
        video = video_pes(r, pid)
        return [(b.arrival - r.started, (b.dts - a.dts) / TICKS, b) for a, b in zip(video, video[1:])
                if abs(b.dts - a.dts - 3600) > 3600 * 4]

    def test_jumps(self):
        for name, jump, flagged in (("jump-back", -3, False), ("jump-forward", 30, False),
                                    ("jump-back-flagged", -3, True)):
            with self.subTest(name):
                r = recording(name)
                steps = self.steps(r)
                self.assertEqual(len(steps), 2, steps)
                for (at, size, pes), want in zip(steps, (5, 15)):
                    self.assertAlmostEqual(at, want, delta=0.5)
                    self.assertAlmostEqual(size, jump, delta=0.3)
                    self.assertEqual(pes.discontinuity, flagged)
                pcrs = [(a - r.started, p) for a, pid, p, _ in r.reader.pcrs if pid == 0x100]
                pcr_steps = [(b[0], b[1] - a[1]) for a, b in zip(pcrs, pcrs[1:]) if abs(b[1] - a[1] - 0.04) > 0.2]
                self.assertEqual(len(pcr_steps), 2)
                for (at, size), want in zip(pcr_steps, (5, 15)):
                    self.assertAlmostEqual(at, want, delta=0.5)
                    self.assertAlmostEqual(size, jump, delta=0.1)
                audio_flags = [e for e in r.reader.stream(0x101) if e.discontinuity]
                self.assertEqual(len(audio_flags), 2 if flagged else 0)
                # The content goes on: pictures 40 ms apart everywhere but at the two jumps.
                video = video_pes(r)
                self.assertEqual(sum(1 for a, b in zip(video, video[1:]) if b.dts - a.dts != 3600), 2)

    def test_programme_table_changes(self):
        # name: ((PMT streams) before, after)
        table = {
            "pmt-change": (((0x1B, 0x100), (0x0F, 0x101)), ((0x1B, 0x200), (0x0F, 0x201))),
            "h264-to-hevc": (((0x1B, 0x100), (0x0F, 0x101)), ((0x24, 0x100), (0x0F, 0x101))),
            "h264-to-mpeg2": (((0x1B, 0x100), (0x0F, 0x101)), ((0x02, 0x100), (0x0F, 0x101))),
        }
        heads = {0x1B: b"\x00\x00\x00\x01\x09", 0x24: b"\x00\x00\x00\x01\x46", 0x02: b"\x00\x00\x01\xb3"}
        for name, (before, after) in table.items():
            with self.subTest(name):
                r = recording(name)
                pmts = [(a - r.started, v, streams) for a, pid, v, _, streams in r.reader.pmts if pid == 0x1000]
                self.assertEqual([p[2] for p in pmts], [before, after, before])
                self.assertEqual(len({p[1] for p in pmts}), 3)   # a new version each time
                for (at, _, streams), want in zip(pmts[1:], (5, 15)):
                    self.assertAlmostEqual(at, want, delta=1.1)
                    pid, kind = streams[0][1], streams[0][0]
                    first = next(e for e in video_pes(r, pid) if e.arrival - r.started >= at)
                    self.assertTrue(first.keyframe)
                    self.assertTrue(first.head.startswith(heads[kind]), first.head)
                    # Nothing of the new stream before the table that names it.
                    if name == "pmt-change":
                        self.assertGreaterEqual(min(e.arrival for e in r.reader.pes if e.pid == pid and
                                                    e.arrival - r.started > at - 3), at + r.started)
        # The pictures after the first change, read from there on: the new colour.
        for name, colour in (("pmt-change", "D0C020"), ("h264-to-hevc", "C02020"), ("h264-to-mpeg2", "C02020")):
            with self.subTest(f"{name} colour"):
                r = recording(name)
                at = r.reader.pmt_offsets[[p[1] for p in r.reader.pmts].index(0x1000, 1)]
                rgb = picture(r.data[at - 188:], 640, 360)
                self.assertIsNotNone(rgb)
                colour_near(self, mean_colour(rgb, 640, 0, 80, 640, 360), colour)

    def test_size_change(self):
        r = recording("size-change")
        frames = r.frames(entries="pts_time,width,height")
        sizes = []
        for f in frames:
            if not sizes or sizes[-1] != (f["width"], f["height"]):
                sizes.append((f["width"], f["height"]))
        self.assertEqual(sizes, [(640, 360), (1280, 720), (640, 360)])
        self.assertEqual(len([p for p in r.reader.pmts if p[1] == 0x1000]), 1)   # the same table throughout

    def test_hiccups_hold_the_stream_back(self):
        r = recording("hiccup")
        arrivals = [a for a, pid, _, _ in r.reader.pcrs if pid == 0x100]
        gaps = [a for a, b in zip(arrivals, arrivals[1:]) if 0.08 <= b - a <= 0.3]
        # Every 3 s; a busy machine may add a gap of its own, never take one away.
        self.assertTrue(any(abs(b - a - 3) < 0.2 for a in gaps for b in gaps), gaps)

    def test_timestamps_wrap(self):
        r = recording("pts-wrap")
        pcrs = [(a - r.started, p) for a, pid, p, _ in r.reader.pcrs if pid == 0x100]
        wraps = [(b[0], a[1], b[1]) for a, b in zip(pcrs, pcrs[1:]) if b[1] < a[1]]
        self.assertEqual(len(wraps), 1)
        at, before, after = wraps[0]
        self.assertAlmostEqual(at, 10, delta=0.5)
        self.assertGreater(before, (1 << 33) / TICKS - 0.1)
        self.assertLess(after, 0.1)


if __name__ == "__main__":
    if len(sys.argv) > 1 and not sys.argv[1].startswith("-"):
        SERVER = sys.argv.pop(1)
    unittest.main()
