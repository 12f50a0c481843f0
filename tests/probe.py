#!/usr/bin/python3
"""Runs the program as a user would see it and reports what it shows.

    probe.py [--timeout SECONDS] PROGRAM [ARG...] [-- STEP...]

Starts PROGRAM with accessibility on (it must run inside a session bus, e.g.
under dbus-run-session, and on an X display), waits until its main window is
shown or an error box is open, and prints one JSON object per line:

    {"window": "0x...", "alerts": [...], "tree": [...]}   what it showed first
    {"step": "...", "ok": true|false}                      one per step
    {"exit": CODE}                                         or null if it kept running

The tree is the text of each row of the catalogue tree. An open error box is
reported, then answered with OK so that the program goes on. Steps:

    press:NAME      presses the push button of that name
    status:PREFIX   waits until a label's text starts with PREFIX
    key:KEYS        presses keys on the X server (xdotool)
    hidden, shown   waits until the main window is unmapped / mapped
    minimise        asks the window manager to minimise the main window
    fullscreen      waits until a window of the program covers the screen
    thread:NAME     waits until a thread of the program is named NAME
    nothread:NAME   no thread of the program is named NAME now
    sleep:SECONDS
    close           asks the main window to close (WM_DELETE_WINDOW) and
                    waits for the program to end

Without a "close" step the program is asked to close at the end.
"""
import json
import os
import subprocess
import sys
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402
from Xlib import X, Xatom, display, error, protocol  # noqa: E402

MAIN_WINDOW_TITLE = "Kelvora 2012 Demo"


def thread_names(pid):
    names = set()
    try:
        for task in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{task}/comm") as comm:
                names.add(comm.read().strip())
    except OSError:
        pass
    return names


def say(**fields):
    print(json.dumps(fields), flush=True)


def wait_for(condition, timeout):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        result = condition()
        if result:
            return result
        time.sleep(0.1)
    return None


class Accessibility:
    def __init__(self, pid):
        self.pid = pid

    def app(self):
        desktop = Atspi.get_desktop(0)
        for i in range(desktop.get_child_count()):
            app = desktop.get_child_at_index(i)
            try:
                if app is not None and app.get_process_id() == self.pid:
                    app.clear_cache()
                    return app
            except gi.repository.GLib.Error:
                continue
        return None

    def walk(self, node=None):
        node = node or self.app()
        if node is None:
            return
        stack = [node]
        while stack:
            item = stack.pop()
            try:
                yield item
                children = [item.get_child_at_index(i) for i in range(item.get_child_count())]
            except gi.repository.GLib.Error:
                continue
            stack.extend(reversed([c for c in children if c is not None]))

    def find(self, role, name=None, prefix=None, under=None):
        for item in self.walk(under):
            try:
                if item.get_role_name() != role:
                    continue
                text = item.get_name() or ""
            except gi.repository.GLib.Error:
                continue
            if (name is None or text == name) and (prefix is None or text.startswith(prefix)):
                return item
        return None

    def all(self, role, under=None):
        found = []
        for item in self.walk(under):
            try:
                if item.get_role_name() == role:
                    found.append(item)
            except gi.repository.GLib.Error:
                pass
        return found

    def alerts(self):
        texts = []
        for alert in self.all("alert"):
            parts = [alert.get_name() or ""]
            parts += [label.get_name() or "" for label in self.all("label", alert)]
            texts.append(" ".join(p for p in parts if p))
        return texts

    def tree(self):
        tree = self.find("tree")
        return [cell.get_name() for cell in self.all("table cell", tree)] if tree else []

    def press(self, name):
        button = self.find("push button", name)
        if button is None:
            return False
        return button.get_action_iface().do_action(0)


class Windows:
    def __init__(self, pid):
        self.pid = pid
        self.d = display.Display()
        self.root = self.d.screen().root
        self.atom = self.d.intern_atom

    def of_program(self):
        found = []
        stack = [self.root]
        while stack:
            w = stack.pop()
            try:
                stack.extend(w.query_tree().children)
                pid = w.get_full_property(self.atom("_NET_WM_PID"), Xatom.CARDINAL)
            except error.XError:
                continue
            if pid and pid.value[0] == self.pid:
                found.append(w)
        return found

    def main(self):
        for w in self.of_program():
            try:
                if w.get_wm_name() == MAIN_WINDOW_TITLE:
                    return w
            except error.XError:
                pass
        return None

    def mapped(self, w):
        try:
            return w.get_attributes().map_state == X.IsViewable
        except error.XError:
            return False

    def iconic(self, w):
        state = w.get_full_property(self.atom("WM_STATE"), self.atom("WM_STATE"))
        return bool(state) and state.value[0] == 3

    def client_message(self, target, window, kind, data, mask):
        event = protocol.event.ClientMessage(window=window, client_type=self.atom(kind), data=(32, data + [0] * (5 - len(data))))
        target.send_event(event, event_mask=mask)
        self.d.sync()

    def close(self, w):
        self.client_message(w, w, "WM_PROTOCOLS", [self.atom("WM_DELETE_WINDOW"), X.CurrentTime], X.NoEventMask)

    def minimise(self, w):
        self.client_message(self.root, w, "WM_CHANGE_STATE", [3],
                            X.SubstructureRedirectMask | X.SubstructureNotifyMask)

    def full_screen(self):
        screen = self.d.screen()
        fullscreen = self.atom("_NET_WM_STATE_FULLSCREEN")
        for w in self.of_program():
            if not self.mapped(w) or w.get_wm_name() == MAIN_WINDOW_TITLE:
                continue
            state = w.get_full_property(self.atom("_NET_WM_STATE"), Xatom.ATOM)
            g = w.get_geometry()
            if (state and fullscreen in state.value) or (g.width == screen.width_in_pixels and g.height == screen.height_in_pixels):
                return True
        return False


def main(argv):
    timeout = 60.0
    if argv[:1] == ["--timeout"]:
        timeout = float(argv[1])
        argv = argv[2:]
    steps = []
    if "--" in argv:
        steps = argv[argv.index("--") + 1:]
        argv = argv[:argv.index("--")]
    env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
    program = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL)
    a11y = Accessibility(program.pid)
    windows = Windows(program.pid)
    try:
        def first_sight():
            if program.poll() is not None:
                return "ended"
            alerts = a11y.alerts() if a11y.app() else []
            w = windows.main()
            if alerts or (w is not None and windows.mapped(w) and a11y.find("tree") is not None):
                return alerts or "shown"
            return None

        seen = wait_for(first_sight, timeout)
        alerts = seen if isinstance(seen, list) else []
        for _ in alerts:  # answer each error box so that start-up goes on
            box = a11y.find("alert")
            ok = a11y.find("push button", "OK", under=box) if box else None
            if ok is not None:
                ok.get_action_iface().do_action(0)
            wait_for(lambda: windows.main() is not None and windows.mapped(windows.main()), timeout)
        main_window = wait_for(windows.main, timeout)
        say(window=hex(main_window.id) if main_window else None, alerts=alerts, tree=a11y.tree())

        closed = False
        w = main_window
        for step in steps:
            kind, _, arg = step.partition(":")
            if kind == "press":
                ok = a11y.press(arg)
            elif kind == "status":
                ok = wait_for(lambda: a11y.find("label", prefix=arg), timeout) is not None
            elif kind == "key":
                ok = subprocess.run(["xdotool", "key", arg]).returncode == 0
            elif kind == "hidden":
                ok = wait_for(lambda: not windows.mapped(w), timeout) is not None
            elif kind == "shown":
                ok = wait_for(lambda: windows.mapped(w), timeout) is not None
            elif kind == "minimise":
                windows.minimise(w)
                ok = wait_for(lambda: windows.iconic(w), timeout) is not None
            elif kind == "fullscreen":
                ok = wait_for(windows.full_screen, timeout) is not None
            elif kind == "thread":
                ok = wait_for(lambda: arg in thread_names(program.pid), timeout) is not None
            elif kind == "nothread":
                ok = arg not in thread_names(program.pid)
            elif kind == "sleep":
                time.sleep(float(arg))
                ok = True
            elif kind == "close":
                windows.close(w)
                closed = True
                try:
                    program.wait(timeout=20)
                    ok = True
                except subprocess.TimeoutExpired:
                    ok = False
            else:
                ok = False
            say(step=step, ok=bool(ok))
            if closed or not ok:
                break
        if not closed and program.poll() is None and main_window is not None:
            windows.close(main_window)
        try:
            program.wait(timeout=20)
        except subprocess.TimeoutExpired:
            pass
        say(exit=program.poll())
    finally:
        if program.poll() is None:
            program.kill()
            program.wait()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
