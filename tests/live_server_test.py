#!/usr/bin/env python3
"""The demo server's live channels: a well-formed endless MPEG-TS timeline
(played out against a simulated clock), and two real viewers of one channel
on the running server seeing the same timeline.

    python3 tests/live_server_test.py [host:port]
"""
import os
import socket
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "content"))
import broadcast  # noqa: E402
import server as demo_server  # noqa: E402

SERVER = "127.0.0.1:8712"
SKY_NEWS = ("Sky News", "2050C8", 988)


class TsReader:
    """Reads what a viewer gets: per PID the continuity, every PCR, and each
    PES start's PTS/DTS and keyframe flag, each with the wall time it came in."""

    def __init__(self):
        self.rest = b""
        self.counters = {}
        self.cc_errors = 0
        self.pcrs = []        # (arrival, seconds)
        self.pes = []         # (arrival, pid, pts s, dts s, keyframe)
        self.tables = 0

    def feed(self, data, arrival):
        data = self.rest + data
        whole = len(data) - len(data) % 188
        for i in range(0, whole, 188):
            self.packet(data[i:i + 188], arrival)
        self.rest = data[whole:]

    def packet(self, p, arrival):
        assert p[0] == 0x47, "lost packet sync"
        pid = (p[1] & 0x1F) << 8 | p[2]
        start = 4
        keyframe = False
        if p[3] & 0x20:
            length = p[4]
            if length:
                flags = p[5]
                keyframe = bool(flags & 0x40)
                if flags & 0x10:
                    b = p[6:12]
                    base = b[0] << 25 | b[1] << 17 | b[2] << 9 | b[3] << 1 | b[4] >> 7
                    ext = (b[4] & 1) << 8 | b[5]
                    self.pcrs.append((arrival, (base * 300 + ext) / 27e6))
            start = 5 + length
        if p[3] & 0x10:
            cc = p[3] & 0x0F
            if pid in self.counters and cc != (self.counters[pid] + 1) & 0x0F:
                self.cc_errors += 1
            self.counters[pid] = cc
        if pid == broadcast.PAT_PID:
            self.tables += 1
        body = p[start:]
        if p[1] & 0x40 and pid in (broadcast.VIDEO_PID, broadcast.AUDIO_PID) and body[:3] == b"\x00\x00\x01":
            flags = body[7]

            def ts(b):
                return (((b[0] >> 1) & 7) << 30 | b[1] << 22 | (b[2] >> 1) << 15 | b[3] << 7 | b[4] >> 1) / 90000

            pts = ts(body[9:14])
            dts = ts(body[14:19]) if flags & 0x40 else pts
            self.pes.append((arrival, pid, pts, dts, keyframe))

    def video(self):
        return [e for e in self.pes if e[1] == broadcast.VIDEO_PID]

    def audio(self):
        return [e for e in self.pes if e[1] == broadcast.AUDIO_PID]


class SimulatedClock:
    def __init__(self, start):
        self.now = start

    def __call__(self):
        return self.now

    def sleep(self, seconds):
        self.now += seconds


class TimelineTest(unittest.TestCase):
    """Twenty simulated seconds of one channel, across two loop seams."""

    @classmethod
    def setUpClass(cls):
        cls.loop = broadcast.loop_for(SKY_NEWS, "360")

    def play(self, start, seconds, at_keyframe=False):
        clock = SimulatedClock(broadcast.EPOCH + start)
        reader = TsReader()
        broadcast.play_out(self.loop, lambda data: reader.feed(data, clock()), seconds=seconds,
                           at_keyframe=at_keyframe, clock=clock, sleep=clock.sleep)
        return reader

    def test_a_long_run_is_one_continuous_broadcast(self):
        r = self.play(start=5.3, seconds=20)
        self.assertEqual(r.cc_errors, 0)
        self.assertEqual(r.rest, b"")
        # Every frame once, 40 ms apart in presentation order, across the seams.
        pts = sorted(e[2] for e in r.video())[4:-4]   # the ends miss B-pictures sent before or after
        steps = {round(b - a, 4) for a, b in zip(pts, pts[1:])}
        self.assertEqual(steps, {0.04})
        self.assertAlmostEqual((len(pts) + 8) / 25, 20, delta=0.1)
        dts = [e[3] for e in r.video()]
        self.assertEqual(dts, sorted(dts))
        # Audio: PES of three AAC frames, gapless.
        apts = [e[2] for e in r.audio()]
        self.assertEqual({round(b - a, 4) for a, b in zip(apts, apts[1:])}, {0.064})
        # A keyframe every 2 s.
        keys = [e[2] for e in r.video() if e[4]]
        self.assertGreaterEqual(len(keys), 9)
        self.assertEqual({round(b - a, 4) for a, b in zip(keys, keys[1:])}, {2.0})
        # The stream clock is the send time; presentation runs 0.7 s ahead of it.
        pcr_offsets = [arrival - pcr for arrival, pcr in r.pcrs]
        self.assertLess(max(pcr_offsets) - min(pcr_offsets), 1e-3)
        for arrival, pid, pts_s, _, _ in r.pes:
            lead = pts_s - (arrival - pcr_offsets[0])
            self.assertGreaterEqual(lead, 0.69)
            self.assertLessEqual(lead, 0.9)   # plus the reordering of B-pictures
        # Tables at least every 100 ms, and right before each keyframe.
        self.assertGreaterEqual(r.tables, 200)

    def test_a_viewer_joins_where_the_timeline_is(self):
        early, late = self.play(start=30.0, seconds=3), self.play(start=31.3, seconds=3)
        offset = early.pcrs[0][0] - early.pcrs[0][1]
        self.assertAlmostEqual(late.pcrs[0][0] - late.pcrs[0][1], offset, places=6)
        self.assertAlmostEqual(late.pcrs[0][1] - early.pcrs[0][1], 1.3, delta=0.045)   # a PCR every 40 ms
        # Joined in mid-group: the first picture that came is no keyframe.
        self.assertFalse(late.video()[0][4])

    def test_a_keyframe_join_starts_with_the_tables_and_a_keyframe(self):
        r = self.play(start=31.3, seconds=1, at_keyframe=True)
        self.assertGreaterEqual(r.tables, 1)
        self.assertTrue(r.video()[0][4])
        arrival, _, pts, _, _ = r.video()[0]
        self.assertAlmostEqual(arrival, broadcast.EPOCH + 31.3, places=3)   # sent at once
        self.assertEqual(r.cc_errors, 0)


class TwoViewersTest(unittest.TestCase):
    """Two real connections to one channel of the running server."""

    def watch(self, path, seconds, reader):
        host, port = SERVER.rsplit(":", 1)
        with socket.create_connection((host, int(port)), timeout=10) as s:
            s.sendall(f"GET {path} HTTP/1.0\r\nHost: {SERVER}\r\n\r\n".encode())
            head = b""
            while b"\r\n\r\n" not in head:
                chunk = s.recv(4096)
                self.assertTrue(chunk, "no answer")
                head += chunk
            status, body = head.split(b"\r\n\r\n", 1)
            reader.status = status.split(b"\r\n")[0]
            reader.feed(body, time.monotonic())
            end = time.monotonic() + seconds
            while time.monotonic() < end:
                chunk = s.recv(65536)
                if not chunk:
                    break
                reader.feed(chunk, time.monotonic())

    def test_two_viewers_of_one_channel_see_the_same_timeline(self):
        first, second = TsReader(), TsReader()
        path = "/tv_streams/live/b1636.ts"
        t1 = threading.Thread(target=self.watch, args=(path, 4.0, first))
        t1.start()
        time.sleep(1.5)
        self.watch(path, 2.0, second)
        t1.join()
        for r in (first, second):
            self.assertIn(b"200", r.status)
            self.assertEqual(r.cc_errors, 0)
            self.assertGreater(len(r.pcrs), 20)
            # Sent at real-time pace: the stream clock keeps up with the wall clock.
            (a0, p0), (a1, p1) = r.pcrs[0], r.pcrs[-1]
            self.assertAlmostEqual(p1 - p0, a1 - a0, delta=0.25)
        # The same stream clock at the same moment: one timeline, not one each.
        def offset(r):
            return sorted(a - p for a, p in r.pcrs)[len(r.pcrs) // 2]
        self.assertAlmostEqual(offset(first), offset(second), delta=0.1)
        # The later viewer came in later on it, where the first one was by then.
        self.assertAlmostEqual(second.pcrs[0][1] - first.pcrs[0][1], 1.5, delta=0.4)
        # The same pictures carry the same times for both.
        common = {e[2] for e in first.video()} & {e[2] for e in second.video()}
        self.assertGreater(len(common), 30)

    def test_the_playlist_names_the_stream_with_its_options(self):
        host, port = SERVER.rsplit(":", 1)
        with socket.create_connection((host, int(port)), timeout=10) as s:
            s.sendall(f"GET /tv_streams/b1636.asx?res=720&join=keyframe HTTP/1.0\r\nHost: {SERVER}\r\n\r\n".encode())
            answer = b""
            while chunk := s.recv(4096):
                answer += chunk
        self.assertIn(b"video/x-ms-asf", answer)
        self.assertIn(f'HREF="http://{SERVER}/tv_streams/live/b1636.ts?res=720&amp;join=keyframe"'.encode(), answer)


class HostileClientsTest(unittest.TestCase):
    """A server of our own in this process, as run.sh starts it: no fault
    modes, and a short timeout standing in for the real one."""

    @classmethod
    def setUpClass(cls):
        class QuickHandler(demo_server.Handler):
            # The server's own timeout, shortened; none stays none.
            timeout = demo_server.Handler.timeout and 1
        cls.server = demo_server.Server(("127.0.0.1", 0), QuickHandler)
        cls.address = "%s:%d" % cls.server.server_address[:2]
        cls.thread = threading.Thread(target=cls.server.serve_forever, daemon=True)
        cls.thread.start()

    @classmethod
    def tearDownClass(cls):
        cls.server.shutdown()
        cls.server.server_close()

    def ask(self, request):
        host, port = self.address.rsplit(":", 1)
        with socket.create_connection((host, int(port)), timeout=10) as s:
            s.sendall(request)
            answer = b""
            while chunk := s.recv(4096):
                answer += chunk
        return answer

    def test_fault_modes_cannot_be_switched_on(self):
        answer = self.ask(b"GET /faults/set?channel=b1636&mode=no-answer HTTP/1.0\r\n\r\n")
        self.assertTrue(answer.startswith(b"HTTP/1.0 404"), answer[:40])
        playlist = self.ask(b"GET /tv_streams/b1636.asx HTTP/1.0\r\n\r\n")
        self.assertIn(b"/tv_streams/live/b1636.ts", playlist)
        self.assertTrue(self.ask(b"GET /tv_streams/fault/stall/b1636.ts HTTP/1.0\r\n\r\n").startswith(b"HTTP/1.0 404"))

    def test_a_client_that_never_finishes_its_request_is_let_go(self):
        started = time.monotonic()
        answer = self.ask(b"GET /TVAPIS.htm HT")  # and then nothing
        self.assertLess(time.monotonic() - started, 8, "the connection was held")
        self.assertNotIn(b"200", answer)


if __name__ == "__main__":
    if len(sys.argv) > 1 and not sys.argv[1].startswith("-"):
        SERVER = sys.argv.pop(1)
    unittest.main()
