"""Short sample clips in the formats a channel may come in besides the live
MPEG-TS of the demo channels: MP4, WebM, MPEG-2 video in TS, MP3 sound only
and ASF. Each is made by ffmpeg on first demand and kept with the channel
loops, so that tests can check that the player still plays them."""
import hashlib
import os
import subprocess
import tempfile
import threading

import broadcast

SOURCE = ["-f", "lavfi", "-i", "testsrc2=s=320x180:r=25", "-f", "lavfi", "-i", "sine=frequency=660:sample_rate=48000",
          "-t", "6"]

# name: (ffmpeg output arguments, content type)
CLIPS = {
    "clip.mp4": (["-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-c:a", "aac",
                  "-movflags", "+faststart", "-f", "mp4"], "video/mp4"),
    "clip.webm": (["-c:v", "libvpx", "-b:v", "400k", "-c:a", "libvorbis", "-f", "webm"], "video/webm"),
    "clip-mpeg2.ts": (["-c:v", "mpeg2video", "-c:a", "mp2", "-f", "mpegts"], "video/mp2t"),
    "clip.mp3": (["-vn", "-c:a", "libmp3lame", "-f", "mp3"], "audio/mpeg"),
    "clip.asf": (["-c:v", "msmpeg4v2", "-c:a", "wmav2", "-f", "asf"], "video/x-ms-asf"),
}

_lock = threading.Lock()


def clip(name):
    """The bytes of a sample clip."""
    arguments, _ = CLIPS[name]
    recipe = repr((broadcast.RECIPE, SOURCE, arguments)).encode()
    folder = broadcast.cache_dir()
    path = os.path.join(folder, hashlib.sha1(recipe).hexdigest()[:16] + "-" + name)
    with _lock:
        if not os.path.exists(path):
            os.makedirs(folder, exist_ok=True)
            fd, scratch = tempfile.mkstemp(dir=folder)
            os.close(fd)
            try:
                subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y"] + SOURCE
                               + arguments + [scratch], check=True, timeout=120)
                os.replace(scratch, path)
            finally:
                if os.path.exists(scratch):
                    os.remove(scratch)
    with open(path, "rb") as f:
        return f.read()
