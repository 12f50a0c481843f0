#!/usr/bin/python3
"""A stand-in for the desktop portal's GlobalShortcuts interface, on the
session bus it is started on.

    fake_portal.py grant|refuse|old

It owns org.freedesktop.portal.Desktop, answers CreateSession and
BindShortcuts through Request objects the way the portal does (binding
granted, or refused as when the user cancels the dialog), and records every
call. "old" is a portal from before GlobalShortcuts: its methods are unknown. A control object lets the test read the record and make it emit
Activated:

    /org/kelvora/FakePortal, interface org.kelvora.FakePortal
        Calls() -> s                     the record, as JSON
        Activate(o session, s shortcut)  emits Activated
"""
import json
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

PORTAL = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
SHORTCUTS = "org.freedesktop.portal.GlobalShortcuts"
REQUEST = "org.freedesktop.portal.Request"
SESSION = "org.freedesktop.portal.Session"
CONTROL = "org.kelvora.FakePortal"


def plain(value):
    """D-Bus values as JSON ones."""
    if isinstance(value, (dbus.Dictionary, dict)):
        return {str(k): plain(v) for k, v in value.items()}
    if isinstance(value, (dbus.Array, dbus.Struct, list, tuple)):
        return [plain(v) for v in value]
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (dbus.String, dbus.ObjectPath, str)):
        return str(value)
    return int(value)


def sender_part(sender):
    return sender[1:].replace(".", "_")


class Request(dbus.service.Object):
    def __init__(self, bus, path):
        super().__init__(bus, path)

    @dbus.service.signal(REQUEST, signature="ua{sv}")
    def Response(self, response, results):
        pass

    @dbus.service.method(REQUEST)
    def Close(self):
        pass


class Session(dbus.service.Object):
    def __init__(self, bus, path, record):
        super().__init__(bus, path)
        self.path = path
        self.record = record

    @dbus.service.method(SESSION)
    def Close(self):
        self.record.append({"call": "Session.Close", "session": self.path})
        self.remove_from_connection()


class Portal(dbus.service.Object):
    def __init__(self, bus, mode):
        super().__init__(bus, PATH)
        self.bus = bus
        self.mode = mode
        self.record = []
        self.keep = []

    def answer(self, sender, options, response, results):
        token = str(options.get("handle_token", "t%d" % len(self.keep)))
        path = "%s/request/%s/%s" % (PATH, sender_part(sender), token)
        request = Request(self.bus, path)
        self.keep.append(request)
        GLib.idle_add(lambda: request.Response(dbus.UInt32(response), dbus.Dictionary(results, signature="sv")) and False)
        return dbus.ObjectPath(path)

    @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        if interface == SHORTCUTS and name == "version":
            return dbus.UInt32(1)
        raise dbus.exceptions.DBusException("no such property", name="org.freedesktop.DBus.Error.UnknownProperty")

    @dbus.service.method(SHORTCUTS, in_signature="a{sv}", out_signature="o", sender_keyword="sender")
    def CreateSession(self, options, sender=None):
        self.record.append({"call": "CreateSession", "options": plain(options)})
        if self.mode == "old":
            raise dbus.exceptions.DBusException("No such interface", name="org.freedesktop.DBus.Error.UnknownMethod")
        token = str(options.get("session_handle_token", "s"))
        session = "%s/session/%s/%s" % (PATH, sender_part(sender), token)
        self.keep.append(Session(self.bus, session, self.record))
        return self.answer(sender, options, 0, {"session_handle": dbus.String(session)})

    @dbus.service.method(SHORTCUTS, in_signature="oa(sa{sv})sa{sv}", out_signature="o", sender_keyword="sender")
    def BindShortcuts(self, session, shortcuts, parent_window, options, sender=None):
        self.record.append({"call": "BindShortcuts", "session": str(session), "shortcuts": plain(shortcuts),
                            "parent_window": str(parent_window), "options": plain(options)})
        if self.mode == "refuse":
            return self.answer(sender, options, 1, {})
        bound = dbus.Array([dbus.Struct((sid, dbus.Dictionary({"description": props.get("description", ""),
                                                                "trigger_description": props.get("preferred_trigger", "")},
                                                               signature="sv")))
                            for sid, props in shortcuts], signature="(sa{sv})")
        return self.answer(sender, options, 0, {"shortcuts": bound})

    @dbus.service.signal(SHORTCUTS, signature="osta{sv}")
    def Activated(self, session, shortcut, timestamp, options):
        pass


class Control(dbus.service.Object):
    def __init__(self, bus, portal):
        super().__init__(bus, "/org/kelvora/FakePortal")
        self.portal = portal

    @dbus.service.method(CONTROL, out_signature="s")
    def Calls(self):
        return json.dumps(self.portal.record)

    @dbus.service.method(CONTROL, in_signature="os")
    def Activate(self, session, shortcut):
        self.portal.Activated(session, shortcut, dbus.UInt64(0), dbus.Dictionary({}, signature="sv"))


def main():
    mode = sys.argv[1] if len(sys.argv) > 1 else "grant"
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    portal = Portal(bus, mode)
    control = Control(bus, portal)
    name = dbus.service.BusName(PORTAL, bus, do_not_queue=True)
    print("ready", flush=True)
    loop = GLib.MainLoop()
    try:
        loop.run()
    except KeyboardInterrupt:
        pass
    del name, control


if __name__ == "__main__":
    main()
