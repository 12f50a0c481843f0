"""Live test channels: MPEG-TS streams shaped the way real broadcasts and
encoders shape them, for testing the live decoder path. Served only with
--faults:

    GET /live/                 JSON list of the channel names
    GET /live/<name>.ts        the channel, endless, sent at its own pace
        ?join=keyframe         start at the last keyframe (as the demo channels)
        ?seconds=N             end the stream after N seconds of wall time

Every channel runs one timeline from the moment the server starts; a viewer
joins it where it is now. Bytes leave when the stream's own clock (PCR) says,
never ahead: each PES goes out at its send time, video at DTS - 0.7 s, the
sound as ffmpeg's muxer (default settings) would place it. A short loop is
encoded once by ffmpeg on first demand, kept in ~/.cache/kelvora-demo-server,
and played out re-stamping PTS/DTS/PCR and continuity counters.

Common to all channels unless a channel says otherwise:
  - Video 640x360, H.264 (x264 veryfast, High profile, B-frames as x264
    chooses them, closed GOP), 25 fps, a keyframe (IDR) every 1 s (25
    frames), loop 8 s. Video PES unbounded (length 0), one picture each,
    PCR in the first packet of every video PES (every 40 ms), random_access
    flag on keyframes, PAT and PMT every 100 ms and right before each keyframe.
  - Picture: a flat colour field; in the top left a black strip (x 16..339,
    y 11..48 at 640x360; at other sizes in proportion: w/32 - 4, h/24 - 4,
    8*w/16 + 4 wide, h/12 + 8 high) holding eight blocks (x 20 + 40*i,
    y 15..44, 36 wide): the frame number within the loop in binary, lowest
    bit on the left, white for 1. The strip is the only thing that moves,
    so a frozen picture shows as blocks that stop changing. (hd-*,
    interlaced, wide-pixels and huge-picture have no strip.)
  - Sound: a steady sine tone, 1000 Hz, amplitude 0.251 (-12 dBFS), no
    beeps, AAC-LC 48 kHz stereo 128 kbit/s in ADTS, loop 8 s (375 frames,
    the tone's phase continuous across the seam). Every cut in the sound is
    a phase jump.
  - Mux as ffmpeg's mpegts muxer does by default: AAC frames gathered into a
    PES until the next frame would pass 2930 bytes or 0.35 s (usually 8
    frames, 171 ms), the PES sent when the next frame arrives, at its PTS -
    0.7 s: the PES's PTS leads the PCR by about 0.53 s (ffmpeg itself, on
    the same loop: 0.57 s), the video's by 0.7 s to 0.82 s (B-frames).
    pmt-change, size-change and h264-to-* have no B-frames (DTS = PTS), so
    that their two contents can take turns at any keyframe.
  - PIDs: PAT 0x0000, PMT 0x1000 (programme 1), video 0x0100 (stream type
    0x1B), audio 0x0101 (0x0F), PCR on the video PID.
  - Timed events (jumps, table changes, codec and size changes) are counted
    from each viewer's own start (its first byte's send time, S): the first
    comes 5 s in, then one every 10 s.

Colours (RGB, as encoded from the colour source, BT.601 limited range):
  blue 2050C0, yellow D0C020, red C02020, green 20A040, orange E08020,
  magenta C030C0, cyan 20B0C0, grey 808080.

Channels:
  ordinary          blue, tone 1000 Hz; as above.
  audio-late        as ordinary, but every audio PES sent 0.5 s later (its
                    PTS leads the PCR by about 0.03 s).
  hd-8m             1920x1080 25 fps, x264 veryfast, -g 50 (keyframe every
                    2 s), -b:v 8M -maxrate 10M -bufsize 10M, loop 4 s.
                    Rows 0..719: testsrc2 scrolled sideways (0.004 of the
                    width per frame); rows 720..1079: a flat blue (2050C0)
                    band; light temporal noise (alls=8) over all of it.
                    x264 ipratio 3: keyframes over 200 KiB. Tone 1000 Hz.
  hd-80m            the same at -b:v 80M -maxrate 100M -bufsize 100M.
  hd-50fps          as hd-8m at 50 fps (1080p50): -g 100, loop 4 s.
  key-then-wait     green; PAT and PMT five times, one whole keyframe with a
                    bounded PES (its length field set) and its sound (the
                    AAC frames covering its 40 ms, one PES), then nothing: the
                    connection is held open, silent, for 120 s (or
                    ?seconds), then closed.
  key-then-wait-unbounded  the same with the keyframe's PES unbounded
                    (length 0), as in every other channel.
  midpes-stuffing   orange with light noise at a constant quantiser (x264
                    -qp 29: every picture 20 to 230 packets, 2.2 Mbit/s);
                    in every video PES, packets 5, 10, 15 ... (1-based, not
                    the last) carry an adaptation field of 12 bytes
                    (no flags, stuffing) and 172 bytes of payload.
  wide-pixels       2048x64 with sample aspect ratio 10:1, flat magenta, no
                    blocks.
  huge-picture      8192x8192 H.264 (x264 ultrafast, level 6.2 signalled),
                    flat grey, loop 0.4 s (10 frames, one keyframe).
  interlaced        720x576 coded interlaced (x264 MBAFF, top field first:
                    ffprobe's field_order "tt"), 25 frames = 50 fields per
                    second, x264 veryfast 3 Mbit/s. Rows 0..287: vertical stripes (32 px white, 32
                    px black) moving left by 16 px per field; rows 288..575
                    flat grey (808080), still. A woven frame combs on every
                    stripe edge in rows 0..287.
  radio-first       PAT lists programme 1 first: a radio service, PMT 0x1000,
                    audio only on 0x0110 (tone 440 Hz), PCR on 0x0110; then
                    programme 2: the TV service, PMT 0x1001, video 0x0100
                    (cyan) and audio 0x0101 (tone 1000 Hz), PCR on 0x0100.
  jump-back         as ordinary, but at S + 5 s and then every 10 s (send
                    time) PTS, DTS and PCR all step back 3 s together, with
                    no discontinuity flag; the content goes on unbroken.
  jump-forward      the same with a 30 s step forward.
  jump-back-flagged as jump-back, with the discontinuity_indicator set in
                    the first packet of each PID (video with its PCR, audio)
                    after each step.
  pmt-change        blue on video 0x0100 / audio 0x0101; from the first
                    keyframe at least S + 5.7 s of PTS (sent 0.7 s before
                    it, so about 5 s after S) a new PMT version (on 0x1000)
                    moves video to 0x0200 and audio to 0x0201 and the
                    picture is yellow; 10 s later back to 0x0100/0x0101 and
                    blue with the next version, and so on, alternating.
                    The first packet on the new PIDs follows the new PMT.
  h264-to-hevc      blue H.264; at the same moments as pmt-change the PMT's
                    next version gives the video PID (0x0100, unchanged)
                    stream type 0x24 and the picture is red HEVC (x265
                    ultrafast, IDR every 1 s); 10 s later back to blue H.264,
                    alternating. No B-frames on either side (DTS = PTS).
  h264-to-mpeg2     the same with MPEG-2 video (stream type 0x02), red.
  drift-fast        as ordinary, but sent 1.003x its own pace: its PCR runs
                    0.3 % ahead of wall time. Endless.
  drift-slow        sent 0.997x its own pace (PCR 0.3 % behind wall time).
  size-change       blue 640x360, and at the same moments as pmt-change
                    (same PIDs, no new PMT) yellow 1280x720, alternating.
  ac3 / eac3 / mp2  as ordinary with the sound in AC-3 (stream type 0x06
                    with an AC-3 descriptor, stream_id 0xBD, 192 kbit/s),
                    E-AC-3 (0x06 with an enhanced AC-3 descriptor, 0xBD,
                    192 kbit/s), MPEG-1 Layer II (0x03, 0xC0, 192 kbit/s).
  surround71        as ordinary with 7.1 AAC (eight channels, each the
                    1000 Hz tone, 384 kbit/s).
  pts-wrap          as ordinary, with times offset so that the PCR passes
                    2^33 (wraps to 0) at S + 10 s (PTS 0.7 s earlier).
  hiccup            as ordinary, but every 3 s of wall time nothing is sent
                    for 0.1 s, then what was held back goes at once (a
                    server or a network that stalls for a moment).
  damaged-1e-4      as ordinary, with one byte in 10 000 (damaged-1e-3: in
  damaged-1e-3      1 000) of what is sent, anywhere, a random bit flipped
                    (a weak broadcast signal, relayed as it came).
  sound-gap         as ordinary, but from S + 5.5 s the sound is left out
                    for 2.5 s of every 8 s (the pictures go on whole).
  bad-stamp         as ordinary, but every 3 s of wall time the next picture
                    sent with both a PTS and a DTS has the highest set bit of
                    its PTS cleared (minutes early; its DTS is right), as a
                    flipped bit leaves it.
"""
import bisect
import functools
import hashlib
import heapq
import json
import math
import os
import random
import select
import subprocess
import tempfile
import threading
import time

import broadcast

TICKS = 90000
WRAP = 1 << 33
BASE_TICKS = 10 * TICKS          # keeps every stamp positive
FPS = 25
FRAME_TICKS = TICKS // FPS
AUDIO_RATE = 48000
VIDEO_DELAY = int(0.7 * TICKS)   # ffmpeg's default max_delay
AUDIO_PES_BYTES = 2930           # ffmpeg's default pes_payload_size
AUDIO_PES_TICKS = VIDEO_DELAY // 2
PSI_TICKS = TICKS // 10
EVENT_FIRST = 5 * TICKS
EVENT_EVERY = 10 * TICKS
HOLD_SECONDS = 120
STUFF_EVERY = 5
STUFF_BYTES = 11                 # flags byte + 10 stuffing bytes (+ the length byte: 12)

RECIPE = "live-v1"
EPOCH = time.monotonic()

BLUE, YELLOW, RED, GREEN = "2050C0", "D0C020", "C02020", "20A040"
ORANGE, MAGENTA, CYAN, GREY = "E08020", "C030C0", "20B0C0", "808080"

PAT_PID, PMT_PID = 0x0000, 0x1000

# stream_type, PES stream_id, PMT descriptors, samples per frame, raw format
AUDIO_CODECS = {
    "aac": (0x0F, 0xC0, b"", 1024, "adts"),
    "ac3": (0x06, 0xBD, b"\x6a\x01\x00", 1536, "ac3"),
    "eac3": (0x06, 0xBD, b"\x7a\x01\x00", 1536, "eac3"),
    "mp2": (0x03, 0xC0, b"", 1152, "mp2"),
    # AAC in LOAS/LATM, as many DVB broadcasters send it
    "latm": (0x11, 0xC0, b"", 1024, "latm"),
}
AUDIO_ENCODERS = {"latm": "aac"}
VIDEO_TYPES = {"h264": 0x1B, "hevc": 0x24, "mpeg2": 0x02}


# ---- what each channel is made of -----------------------------------------------

def _flat(colour, width=640, height=360, codec="h264", blocks=True, bframes=True, noise=0, rate="1M", sar=None):
    return ("flat", colour, width, height, codec, blocks, bframes, noise, rate, sar)


def _audio(tone=1000, codec="aac", layout="stereo"):
    return (codec, tone, layout)


def _channel(video=(_flat(BLUE),), audio=_audio(), **kw):
    recipe = dict(video=video, audio=audio, audio_late=0, rate=1.0, jump=0, flagged=False, radio=None,
                pids=None, mode="play", stuffing=0, wrap=False, hiccup=None, sound_gap=None,
                damage=0, bad_stamp=False)
    recipe.update(kw)
    return recipe


CHANNELS = {
    "ordinary": _channel(),
    "audio-late": _channel(audio_late=int(0.5 * TICKS)),
    "hd-8m": _channel(video=(("hd", "8M", "10M", 25),)),
    "hd-80m": _channel(video=(("hd", "80M", "100M", 25),)),
    "hd-50fps": _channel(video=(("hd", "8M", "10M", 50),)),
    "key-then-wait": _channel(video=(_flat(GREEN),), mode="key-then-wait"),
    "key-then-wait-unbounded": _channel(video=(_flat(GREEN),), mode="key-then-wait-unbounded"),
    "midpes-stuffing": _channel(video=(_flat(ORANGE, noise=12),), stuffing=STUFF_EVERY),
    "wide-pixels": _channel(video=(_flat(MAGENTA, 2048, 64, blocks=False, sar=10),)),
    "huge-picture": _channel(video=(("huge",),)),
    "interlaced": _channel(video=(("interlaced",),)),
    "radio-first": _channel(video=(_flat(CYAN),), radio=_audio(440)),
    "jump-back": _channel(jump=-3 * TICKS),
    "jump-forward": _channel(jump=30 * TICKS),
    "jump-back-flagged": _channel(jump=-3 * TICKS, flagged=True),
    "pmt-change": _channel(video=(_flat(BLUE, bframes=False), _flat(YELLOW, bframes=False)),
                           pids=((0x0100, 0x0101), (0x0200, 0x0201))),
    "h264-to-hevc": _channel(video=(_flat(BLUE, bframes=False), _flat(RED, codec="hevc", bframes=False))),
    "h264-to-mpeg2": _channel(video=(_flat(BLUE, bframes=False),
                                     _flat(RED, codec="mpeg2", bframes=False, rate="2M"))),
    "drift-fast": _channel(rate=1.003),
    "drift-slow": _channel(rate=0.997),
    "size-change": _channel(video=(_flat(BLUE, bframes=False), _flat(YELLOW, 1280, 720, bframes=False))),
    "ac3": _channel(audio=_audio(codec="ac3")),
    "eac3": _channel(audio=_audio(codec="eac3")),
    "mp2": _channel(audio=_audio(codec="mp2")),
    "surround71": _channel(audio=_audio(layout="7.1")),
    "pts-wrap": _channel(wrap=True),
    "hiccup": _channel(hiccup=(3.0, 0.1)),
    "sound-gap": _channel(sound_gap=(8.0, 2.5)),
    "damaged-1e-4": _channel(damage=1e-4),
    "damaged-1e-3": _channel(damage=1e-3),
    "bad-stamp": _channel(bad_stamp=True),
    "aac-latm": _channel(audio=_audio(codec="latm")),
    # A radio service alone: sound, no pictures at all.
    "radio-only": _channel(mode="radio"),
}


# ---- ffmpeg commands -----------------------------------------------------------------

def _video_command(recipe):
    """(ffmpeg arguments with "{}" for the output, frames, frames per GOP, frames per second)"""
    kind = recipe[0]
    fps = FPS
    x264 = ["-c:v", "libx264", "-pix_fmt", "yuv420p", "-sc_threshold", "0"]
    if kind == "hd":
        _, rate, peak, fps = recipe
        frames, gop = 4 * fps, 2 * fps
        vf = ("scroll=horizontal=0.004,drawbox=x=0:y=720:w=1920:h=360:color=0x%s:t=fill,"
              "noise=alls=8:allf=t" % BLUE)
        # Keyframes well over 200 KiB at 8 Mbit/s: at x264's own I/P ratio of
        # 1.4 they come out at about 190 to 230 KiB run to run, at 2 still
        # under 200 KiB now and then (187 KiB seen).
        args = ["-f", "lavfi", "-i", f"testsrc2=s=1920x1080:r={fps}", "-vf", vf] + x264 + [
            "-preset", "veryfast", "-b:v", rate, "-maxrate", peak, "-bufsize", peak, "-x264-params", "ipratio=3"]
    elif kind == "huge":
        frames, gop = 10, 10
        args = ["-f", "lavfi", "-i", f"color=c=0x{GREY}:s=8192x8192:r=25"] + x264 + [
            "-preset", "ultrafast", "-level", "6.2", "-b:v", "2M"]
    elif kind == "interlaced":
        frames, gop = 200, 25
        vf = ("format=yuv420p,geq=lum='if(lt(mod(X\\,64)\\,32)\\,235\\,16)':cb=128:cr=128,"
              "crop=720:288:x='mod(n*16\\,64)':y=0,pad=720:576:0:0:color=0x%s,"
              "interlace=scan=tff:lowpass=0,setfield=tff" % GREY)
        args = ["-f", "lavfi", "-i", "color=c=black:s=784x288:r=50", "-vf", vf] + x264 + [
            "-preset", "veryfast", "-flags", "+ilme+ildct", "-x264-params", "tff=1", "-b:v", "3M"]
    else:
        _, colour, width, height, codec, blocks, bframes, noise, rate, sar = recipe
        frames, gop = 200, 25
        filters = []
        if noise:
            filters.append(f"noise=alls={noise}:allf=t")
        if blocks:
            cell_w, cell_h, left, top = width // 16, height // 12, width // 32, height // 24
            filters.append(f"drawbox=x={left - 4}:y={top - 4}:w={8 * cell_w + 4}:h={cell_h + 8}:color=black:t=fill")
            for bit in range(8):
                filters.append(f"drawbox=x={left + bit * cell_w}:y={top}:w={cell_w - 4}:h={cell_h}:color=white:"
                               f"t=fill:enable='eq(mod(floor(n/{1 << bit}),2),1)'")
        if sar:
            filters.append(f"setsar={sar}")
        args = ["-f", "lavfi", "-i", f"color=c=0x{colour}:s={width}x{height}:r=25"]
        if filters:
            args += ["-vf", ",".join(filters)]
        if codec == "h264":
            if noise:   # a constant quantiser codes the noise: every picture many packets long
                args += x264 + ["-preset", "veryfast", "-qp", "29"]
            else:
                args += x264 + ["-preset", "veryfast", "-b:v", rate, "-maxrate", rate, "-bufsize", rate]
            if not bframes:
                args += ["-bf", "0"]
        elif codec == "hevc":
            args += ["-c:v", "libx265", "-pix_fmt", "yuv420p", "-preset", "ultrafast", "-b:v", rate,
                     "-x265-params", f"keyint={gop}:min-keyint={gop}:scenecut=0:bframes=0:open-gop=0:"
                                     "repeat-headers=1:log-level=error"]
        else:
            args += ["-c:v", "mpeg2video", "-pix_fmt", "yuv420p", "-bf", "0", "-b:v", rate,
                     "-maxrate", rate, "-bufsize", rate]
    args += ["-g", str(gop), "-keyint_min", str(gop), "-frames:v", str(frames), "-an", "-f", "mpegts", "{}"]
    return args, frames, gop, fps


def _audio_command(recipe, frames):
    codec, tone, layout = recipe
    _, _, _, samples, raw = AUDIO_CODECS[codec]
    seconds = (frames + 8) * samples / AUDIO_RATE
    bitrate = {"aac": "384k" if layout != "stereo" else "128k", "latm": "128k"}.get(codec, "192k")
    channel_layout = "7.1" if layout == "7.1" else "stereo"
    return ["-f", "lavfi", "-i", f"aevalsrc='0.251*sin(2*PI*{tone}*t)':c={channel_layout}:s={AUDIO_RATE}:d={seconds}",
            "-c:a", AUDIO_ENCODERS.get(codec, codec), "-b:a", bitrate, "-f", raw, "{}"]


@functools.lru_cache(maxsize=None)
def _ffmpeg_version():
    return broadcast._ffmpeg_version()


def _encode(arguments, suffix):
    """Runs ffmpeg once for a recipe; the file's path, kept for next time."""
    digest = hashlib.sha1(repr((RECIPE, _ffmpeg_version(), arguments)).encode()).hexdigest()[:16]
    folder = broadcast.cache_dir()
    target = os.path.join(folder, f"live-{digest}{suffix}")
    if not os.path.exists(target):
        os.makedirs(folder, exist_ok=True)
        fd, scratch = tempfile.mkstemp(dir=folder, suffix=suffix)
        os.close(fd)
        try:
            subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y"]
                           + [scratch if a == "{}" else a for a in arguments], check=True, timeout=900)
            os.replace(scratch, target)
        finally:
            if os.path.exists(scratch):
                os.remove(scratch)
    return target


# ---- packets -------------------------------------------------------------------------

# Continuity counter c added to a header's fourth byte, keeping its upper bits.
_CC_TABLES = [bytes((b & 0xF0) | ((b + c) & 0x0F) for b in range(256)) for c in range(16)]


def _pes_header(stream_id, size, pts, dts=None):
    if dts is not None and dts != pts:
        header = bytes([0x84, 0xC0, 10]) + broadcast._timestamp(3, pts) + broadcast._timestamp(1, dts)
    else:
        header = bytes([0x84, 0x80, 5]) + broadcast._timestamp(2, pts)
    length = len(header) + size if size is not None else 0
    if length > 0xFFFF:
        length = 0
    return b"\x00\x00\x01" + bytes([stream_id, length >> 8, length & 0xFF]) + header


class VideoUnit:
    """One picture as packets ready to send, all but PID, counters and times."""
    __slots__ = ("pts", "dts", "keyframe", "template", "count", "pes_at", "two_stamps", "payload")

    def __init__(self, pts, dts, keyframe, payload, stuff_every):
        self.pts, self.dts, self.keyframe = pts, dts, keyframe
        self.two_stamps = dts != pts
        field = bytes([0x50 if keyframe else 0x10]) + broadcast._pcr(0)
        pes = _pes_header(0xE0, None, pts, dts) + payload
        self.template, _ = broadcast.packetize(0, 0, pes, field, stuff_every, STUFF_BYTES)
        self.count = len(self.template) // 188
        self.pes_at = 5 + self.template[4]
        self.payload = payload if keyframe else None   # kept for a bounded copy

    def packets(self, pid, cc, pts, dts, pcr, discontinuity=False):
        buf = bytearray(self.template)
        n = self.count
        buf[1::188] = bytes([0x40 | (pid >> 8)]) + bytes([pid >> 8]) * (n - 1)
        buf[2::188] = bytes([pid & 0xFF]) * n
        buf[3::188] = bytes(buf[3::188]).translate(_CC_TABLES[cc])
        buf[6:12] = broadcast._pcr(pcr)
        if discontinuity:
            buf[5] |= 0x80
        at = self.pes_at + 9
        if self.two_stamps:
            buf[at:at + 10] = broadcast._timestamp(3, pts) + broadcast._timestamp(1, dts)
        else:
            buf[at:at + 5] = broadcast._timestamp(2, pts)
        return bytes(buf), (cc + n) & 0x0F


class VideoLoop:
    def __init__(self, recipe, stuff_every):
        arguments, frames, gop, fps = _video_command(recipe)
        path = _encode(arguments, ".ts")
        units = broadcast._read_pes(path, 0x100)
        if len(units) != frames or not units[0][2]:
            os.remove(path)
            raise RuntimeError(f"the encoder made a loop of the wrong shape for {recipe}")
        first = units[0][0]
        self.units = [VideoUnit(pts - first, dts - first, key, bytes(payload), stuff_every)
                      for pts, dts, key, payload in units]
        self.period = frames * (TICKS // fps)
        self.gop = gop * (TICKS // fps)
        self.sends = [u.dts - VIDEO_DELAY for u in self.units]
        self.keyframes = [i for i, u in enumerate(self.units) if u.keyframe]
        self.codec = recipe[4] if recipe[0] == "flat" else "h264"
        self.path = path


class AudioLoop:
    def __init__(self, recipe, max_frames=None):
        codec = recipe[0]
        self.stream_type, self.stream_id, self.descriptor, samples, _ = AUDIO_CODECS[codec]
        period_samples = samples * AUDIO_RATE // math.gcd(samples, AUDIO_RATE)
        count = period_samples // samples
        path = _encode(_audio_command(recipe, count), ".es")
        out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "packet=pos,size", "-of", "csv=p=0",
                              path], capture_output=True, text=True, check=True, timeout=60).stdout
        with open(path, "rb") as f:
            data = f.read()
        spans = [tuple(int(v) for v in line.split(",")[:2]) for line in out.split() if line.strip()]
        frames = [data[pos:pos + size] for size, pos in spans][4:4 + count]
        if len(frames) != count:
            os.remove(path)
            raise RuntimeError(f"the encoder made a sound loop of the wrong shape for {recipe}")
        self.frames = frames
        self.frame_ticks = samples * TICKS // AUDIO_RATE
        self.period = count * self.frame_ticks
        # PES as ffmpeg's muxer gathers them: (send offset, first frame, frames)
        groups, i = [], 0
        while i < count:
            n, size = 1, len(frames[i])
            while i + n < count and size + len(frames[i + n]) <= AUDIO_PES_BYTES and \
                    n * self.frame_ticks < AUDIO_PES_TICKS and (max_frames is None or n < max_frames):
                size += len(frames[i + n])
                n += 1
            groups.append(((i + n) * self.frame_ticks - VIDEO_DELAY, i, n))
            i += n
        self.groups = groups
        self.sends = [g[0] for g in groups]
        self.path = path


_loops, _loops_lock, _making = {}, threading.Lock(), {}


def _loop(kind, *key):
    """A video or audio loop, made once; other requests wait only for their own."""
    full = (kind,) + key
    with _loops_lock:
        if full in _loops:
            return _loops[full]
        lock = _making.setdefault(full, threading.Lock())
    with lock:
        with _loops_lock:
            if full in _loops:
                return _loops[full]
        loop = VideoLoop(*key) if kind == "video" else AudioLoop(*key)
        with _loops_lock:
            _loops[full] = loop
        return loop


# ---- tables --------------------------------------------------------------------------

def _section(table_id, ext_id, version, body):
    length = 5 + len(body) + 4
    head = bytes([table_id, 0xB0 | (length >> 8), length & 0xFF, ext_id >> 8, ext_id & 0xFF,
                  0xC1 | ((version & 31) << 1), 0, 0])
    data = head + body
    return b"\x00" + data + broadcast._crc32_mpeg(data).to_bytes(4, "big")


@functools.lru_cache(maxsize=256)
def _tables(programmes, version):
    """PAT and PMT sections. programmes: ((number, pmt pid, pcr pid, ((type, pid, descriptors), ...)), ...)"""
    pat = _section(0x00, 1, 0, b"".join(bytes([n >> 8, n & 0xFF, 0xE0 | (pmt >> 8), pmt & 0xFF])
                                        for n, pmt, _, _ in programmes))
    pmts = []
    for number, pmt, pcr, streams in programmes:
        body = bytes([0xE0 | (pcr >> 8), pcr & 0xFF, 0xF0, 0])
        for stream_type, pid, descriptors in streams:
            body += bytes([stream_type, 0xE0 | (pid >> 8), pid & 0xFF, 0xF0 | (len(descriptors) >> 8),
                           len(descriptors) & 0xFF]) + descriptors
        pmts.append((pmt, _section(0x02, number, version, body)))
    return pat, tuple(pmts)


# ---- one viewer ------------------------------------------------------------------------

def _periodic(sends, period, start):
    """(send tick, cycle, index) of a loop's slots from `start` on, endlessly."""
    k = (start - sends[-1]) // period
    while True:
        base = k * period
        for i, s in enumerate(sends):
            if base + s >= start:
                yield base + s, k, i
        k += 1


class Viewer:
    """What one connection is sent: the channel's timeline from `start` (a
    send tick) on, with this viewer's counters, events and stamps."""

    def __init__(self, recipe, videos, audio, radio, start):
        self.recipe, self.videos, self.audio, self.radio = recipe, videos, audio, radio
        self.start = start
        self.counters = {}
        self.switch_at = -(-(start + EVENT_FIRST + VIDEO_DELAY) // videos[0].gop) * videos[0].gop
        self.jumped = {}
        self.wrap_shift = WRAP - BASE_TICKS - start - 10 * TICKS if recipe["wrap"] else 0
        self.bad_stamp_at = start + 3 * TICKS  # the send time from which the next stamp is damaged

    # events
    def segment(self, pts):
        """Which of the alternating contents plays at a presentation time."""
        if len(self.videos) == 1 or pts < self.switch_at:
            return 0
        return 1 + (pts - self.switch_at) // EVENT_EVERY

    def jumps(self, send):
        if not self.recipe["jump"] or send < self.start + EVENT_FIRST:
            return 0
        return 1 + (send - self.start - EVENT_FIRST) // EVENT_EVERY

    def shift(self, send):
        return BASE_TICKS + self.wrap_shift + self.jumps(send) * self.recipe["jump"]

    def pids(self, send):
        seg = self.segment(send + VIDEO_DELAY)
        pairs = self.recipe["pids"] or ((0x0100, 0x0101),)
        return pairs[seg % len(pairs)]

    def programmes(self, send):
        seg = self.segment(send + VIDEO_DELAY)
        video_pid, audio_pid = self.pids(send)
        video = self.videos[seg % len(self.videos)]
        tv = ((VIDEO_TYPES[video.codec], video_pid, b""),
              (self.audio.stream_type, audio_pid, self.audio.descriptor))
        # A new version only when the table says something new.
        version = seg if self.recipe["pids"] or len({v.codec for v in self.videos}) > 1 else 0
        if self.recipe["mode"] == "radio":
            return ((1, PMT_PID, audio_pid, ((self.audio.stream_type, audio_pid, self.audio.descriptor),)),), version
        if self.radio:
            radio = ((self.radio.stream_type, 0x0110, self.radio.descriptor),)
            return ((1, PMT_PID, 0x0110, radio), (2, PMT_PID + 1, video_pid, tv)), version
        return ((1, PMT_PID, video_pid, tv),), version

    def tables(self, send):
        programmes, version = self.programmes(send)
        pat, pmts = _tables(programmes, version)
        out, self.counters[PAT_PID] = broadcast.packetize(PAT_PID, self.counters.get(PAT_PID, 0), pat)
        for pid, section in pmts:
            data, self.counters[pid] = broadcast.packetize(pid, self.counters.get(pid, 0), section)
            out += data
        return out

    def discontinuity(self, pid, send):
        if not self.recipe["flagged"]:
            return False
        n = self.jumps(send)
        if n and self.jumped.get(pid) != n:
            self.jumped[pid] = n
            return True
        return False

    def video(self, send, cycle, i, bounded=False):
        pts_abs = cycle * self.videos[0].period + self.videos[0].units[i].pts
        loop = self.videos[self.segment(pts_abs) % len(self.videos)]
        unit = loop.units[i]
        base = cycle * loop.period + self.shift(send)
        pid = self.pids(send)[0]
        head = self.tables(send) if unit.keyframe else b""
        if bounded:
            pes = _pes_header(0xE0, len(unit.payload), base + unit.pts) + unit.payload
            field = bytes([0x50]) + broadcast._pcr(send + self.shift(send))
            data, self.counters[pid] = broadcast.packetize(pid, self.counters.get(pid, 0), pes, field)
            return head + data
        pts = base + unit.pts
        if self.recipe["bad_stamp"] and unit.two_stamps and send >= self.bad_stamp_at:
            pts &= ~(1 << ((pts % broadcast.WRAP).bit_length() - 1))
            self.bad_stamp_at = send + 3 * TICKS
        data, self.counters[pid] = unit.packets(pid, self.counters.get(pid, 0), pts, base + unit.dts,
                                                send + self.shift(send), self.discontinuity(pid, send))
        return head + data

    def sound(self, loop, pid, send, cycle, g, pcr=False, only=None):
        _, first, n = loop.groups[g]
        if only is not None:
            first, n = only
        pts = cycle * loop.period + first * loop.frame_ticks + self.shift(send)
        payload = b"".join(loop.frames[first:first + n])
        pes = _pes_header(loop.stream_id, len(payload), pts) + payload
        flags = (0x80 if self.discontinuity(pid, send) else 0) | (0x10 if pcr else 0)
        field = (bytes([flags]) + (broadcast._pcr(send + self.shift(send)) if pcr else b"")) if flags else None
        data, self.counters[pid] = broadcast.packetize(pid, self.counters.get(pid, 0), pes, field)
        return data

    def sound_left_out(self, send):
        if not self.recipe["sound_gap"]:
            return False
        every, length = (int(x * TICKS) for x in self.recipe["sound_gap"])
        return (send - self.start) % every >= every - length

    def events(self):
        """(send tick, packets) in send order, endlessly."""
        v, late = self.videos[0], self.recipe["audio_late"]
        radio_only = self.recipe["mode"] == "radio"
        streams = [((t, 2, "audio", k, i) for t, k, i in _periodic([s + late for s in self.audio.sends],
                                                                   self.audio.period, self.start)),
                   ((t, 0, "tables", k, 0) for t, k, _ in _periodic([0], PSI_TICKS, self.start))]
        if not radio_only:
            streams.append((t, 1, "video", k, i) for t, k, i in _periodic(v.sends, v.period, self.start))
        if self.radio:
            r = self.radio
            streams.append((t, 3, "radio", k, i) for t, k, i in _periodic(r.sends, r.period, self.start))
        for send, _, kind, k, i in heapq.merge(*streams):
            if kind == "video":
                yield send, self.video(send, k, i)
            elif kind == "audio":
                if self.sound_left_out(send):
                    continue
                yield send, self.sound(self.audio, self.pids(send)[1], send, k, i, pcr=radio_only)
            elif kind == "radio":
                yield send, self.sound(self.radio, 0x0110, send, k, i, pcr=True)
            else:
                yield send, self.tables(send)


def _keyframe_before(video, position):
    """Send tick of the last keyframe sent at or before `position`."""
    keys = [video.sends[i] for i in video.keyframes]
    cycle, offset = divmod(position - keys[0], video.period)
    j = bisect.bisect_right([s - keys[0] for s in keys], offset) - 1
    return cycle * video.period + keys[j]


# ---- serving ------------------------------------------------------------------------

def _loops_for(recipe):
    stuffing = recipe["stuffing"]
    videos = [_loop("video", v, stuffing) for v in recipe["video"]]
    audio = _loop("audio", recipe["audio"])
    radio = _loop("audio", recipe["radio"], 3) if recipe["radio"] else None
    return videos, audio, radio


def _damaging(write, rate):
    """`write`, with a random bit flipped in a share `rate` of the bytes."""
    chance = random.Random()
    until = [int(chance.expovariate(rate))]  # bytes before the next flip

    def damaged(data):
        data = bytearray(data)
        at = until[0]
        while at < len(data):
            data[at] ^= 1 << chance.randrange(8)
            at += 1 + int(chance.expovariate(rate))
        until[0] = at - len(data)
        write(bytes(data))
    return damaged


def play_out(name, write, seconds=None, at_keyframe=False, hold=None, clock=time.monotonic, sleep=time.sleep):
    """Sends a channel from where its timeline is now, at its own pace."""
    recipe = CHANNELS[name]
    if recipe["damage"]:
        write = _damaging(write, recipe["damage"])
    videos, audio, radio = _loops_for(recipe)
    rate = recipe["rate"]
    now = clock()
    position = int((now - EPOCH) * rate * TICKS)
    start = position
    streaming = recipe["mode"] in ("play", "radio")
    if (at_keyframe and recipe["mode"] == "play") or not streaming:
        start = _keyframe_before(videos[0], position)
    viewer = Viewer(recipe, videos, audio, radio, start)
    if not streaming:
        return _key_then_wait(viewer, write, hold or (lambda: None))
    lag = (position - start) / TICKS / rate
    end = now + seconds if seconds is not None else None
    chunk, due = bytearray(), None
    for send, data in viewer.events():
        at = EPOCH + lag + send / TICKS / rate
        if recipe["hiccup"]:
            # The last `hold` seconds of every `every` are held back to their end.
            every, hold = recipe["hiccup"]
            into = (at - now) % every
            if into >= every - hold:
                at += every - into
        if due is not None and at > due:
            write(bytes(chunk))
            chunk = bytearray()
        if end is not None and at >= end:
            return
        if due is None or at > due:
            due = at
            wait = due - clock()
            if wait > 0:
                sleep(wait)
        chunk += data


def _key_then_wait(viewer, write, hold):
    """Tables, the keyframe at the viewer's start and the sound of its 40 ms;
    then nothing."""
    video, key = viewer.videos[0], viewer.start
    i = next(j for j in video.keyframes if (key - video.sends[j]) % video.period == 0)
    cycle = (key - video.sends[i]) // video.period
    pts = cycle * video.period + video.units[i].pts
    # The tables of the last half second first, as a stream that has been
    # running sends them (and so that so few bytes still look like MPEG-TS).
    data = b"".join(viewer.tables(key) for _ in range(4))
    data += viewer.video(key, cycle, i, bounded=viewer.recipe["mode"] == "key-then-wait")
    a = viewer.audio
    acycle, offset = divmod(pts, a.period)
    first = offset // a.frame_ticks
    last = min(-(-(offset + FRAME_TICKS) // a.frame_ticks), len(a.frames))
    data += viewer.sound(a, viewer.pids(key)[1], key, acycle, 0, only=(first, last - first))
    write(data)
    hold()


def _hold(handler, seconds=None):
    sock = handler.connection
    handler.close_connection = True
    try:
        handler.wfile.flush()
    except OSError:
        return
    deadline = time.monotonic() + min(HOLD_SECONDS, seconds or HOLD_SECONDS)
    try:
        while time.monotonic() < deadline:
            readable, _, _ = select.select([sock], [], [], max(0.0, min(1.0, deadline - time.monotonic())))
            if readable and not sock.recv(4096):
                return
    except OSError:
        pass


def route(handler, parts, query, send_body):
    """Answers "/live/..." requests; False for anything else."""
    if not parts or parts[0] != "live":
        return False
    if parts == ["live"]:
        data = (json.dumps(list(CHANNELS)) + "\n").encode()
        handler.send_response(200)
        handler.send_header("Content-Type", "application/json")
        handler.send_header("Content-Length", str(len(data)))
        handler.end_headers()
        if send_body:
            handler.wfile.write(data)
        return True
    name = parts[1][:-3] if len(parts) == 2 and parts[1].endswith(".ts") else None
    join = query.get("join", ["live"])[0]
    try:
        seconds = float(query["seconds"][0]) if "seconds" in query else None
    except ValueError:
        seconds = -1
    if name not in CHANNELS:
        handler.send_error(404, "No such channel")
        return True
    if join not in ("live", "keyframe") or (seconds is not None and not seconds > 0):
        handler.send_error(400, "Bad stream options")
        return True
    try:
        _loops_for(CHANNELS[name])
    except Exception as e:  # noqa: BLE001 - no encoder, or it failed
        handler.log_error("live channel %s: %s", name, e)
        handler.send_error(503, "Channel not available")
        return True
    handler.send_response(200)
    handler.send_header("Content-Type", "video/mp2t")
    handler.send_header("Cache-Control", "no-cache")
    handler.end_headers()
    if not send_body:
        return True
    try:
        play_out(name, handler.wfile.write, seconds=seconds, at_keyframe=join == "keyframe",
                 hold=lambda: _hold(handler, seconds))
    except (BrokenPipeError, ConnectionResetError, TimeoutError):
        pass
    return True
