#!/usr/bin/python3
"""A stand-in for the desktop portal's RemoteDesktop interface on a private
session bus, written from the interface's documented behaviour: requests
answer with a Response signal on the request path the caller's handle_token
names, Start asks for consent unless a valid restore token was given, and a
restore token is good for one restore. Every call is written to a log, one
JSON object a line.

Usage: stand_in_portal.py LOG CONTROL_DIR
The control folder steers it while it runs: a file "mode" holding "accept"
or "decline" answers the next consent; a file "close" makes it close every
started session (Session.Closed) and is then removed; a file "no-clipboard"
present at start leaves the Clipboard interface out. A selection that is set
is read back at once, as an application's paste would. It also stands in for
the Inhibit portal and for logind's session lock (the test points the system
bus address at the same private bus).
"""
import json
import os
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

BUS_NAME = "org.freedesktop.portal.Desktop"
PATH = "/org/freedesktop/portal/desktop"
IFACE = "org.freedesktop.portal.RemoteDesktop"
CLIPBOARD = "org.freedesktop.portal.Clipboard"
VERSION = 2

log_path, control_dir = sys.argv[1], sys.argv[2]


def record(entry):
    with open(log_path, "a") as log:
        log.write(json.dumps(entry) + "\n")


def plain(value):
    if isinstance(value, (dbus.Boolean,)):
        return bool(value)
    if isinstance(value, (dbus.String, dbus.ObjectPath)):
        return str(value)
    if isinstance(value, (dbus.Double,)):
        return float(value)
    if isinstance(value, (dbus.Int32, dbus.UInt32, dbus.Int64, dbus.UInt64, dbus.Byte)):
        return int(value)
    if isinstance(value, dict):
        return {str(k): plain(v) for k, v in value.items()}
    return value


def sender_element(sender):
    return sender[1:].replace(".", "_")


class Request(dbus.service.Object):
    @dbus.service.signal("org.freedesktop.portal.Request", signature="ua{sv}")
    def Response(self, response, results):
        pass


class Inhibition(dbus.service.Object):
    """Lasts until the caller closes its request."""

    def __init__(self, bus, path):
        super().__init__(bus, path)
        self.path = path

    @dbus.service.method("org.freedesktop.portal.Request", in_signature="", out_signature="")
    def Close(self):
        record({"call": "InhibitClose", "request": self.path})
        self.remove_from_connection()


class LoginSession(dbus.service.Object):
    @dbus.service.method("org.freedesktop.login1.Session", in_signature="", out_signature="")
    def Lock(self):
        record({"call": "Lock"})


class Session(dbus.service.Object):
    def __init__(self, bus, path, owner):
        super().__init__(bus, path)
        self.path, self.owner = path, owner
        self.options, self.started, self.closed, self.clipboard = {}, False, False, False

    @dbus.service.method("org.freedesktop.portal.Session", in_signature="", out_signature="")
    def Close(self):
        record({"call": "Close", "session": self.path})
        self.end()

    @dbus.service.signal("org.freedesktop.portal.Session", signature="a{sv}")
    def Closed(self, details):
        pass

    def end(self):
        self.closed = True
        if self in sessions:
            sessions.remove(self)
        self.remove_from_connection()


sessions = []
issued_tokens = set()
token_count = [0]
transfer_serial = [0]
transfers = {}  # serial -> the pipe's read end
with_clipboard = not os.path.exists(os.path.join(control_dir, "no-clipboard"))


class Portal(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, PATH)
        self.bus = bus

    def respond(self, sender, options, response, results):
        path = "%s/request/%s/%s" % (PATH, sender_element(sender), options.get("handle_token", "t"))
        request = Request(self.bus, path)

        def emit():
            request.Response(dbus.UInt32(response), dbus.Dictionary(results, signature="sv"))
            request.remove_from_connection()
            return False

        GLib.timeout_add(20, emit)
        return dbus.ObjectPath(path)

    def session(self, handle, sender):
        for s in sessions:
            if s.path == str(handle) and s.owner == sender:
                return s
        raise dbus.exceptions.DBusException("no such session", name="org.freedesktop.DBus.Error.AccessDenied")

    @dbus.service.method("org.freedesktop.DBus.Properties", in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        if interface == IFACE and name == "version":
            return dbus.UInt32(VERSION)
        if interface == CLIPBOARD and name == "version" and with_clipboard:
            return dbus.UInt32(1)
        if interface == IFACE and name == "AvailableDeviceTypes":
            return dbus.UInt32(7)
        raise dbus.exceptions.DBusException("no such property", name="org.freedesktop.DBus.Error.InvalidArgs")

    @dbus.service.method("org.freedesktop.DBus.Properties", in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return {"version": dbus.UInt32(VERSION), "AvailableDeviceTypes": dbus.UInt32(7)} if interface == IFACE else {}

    @dbus.service.method(IFACE, in_signature="a{sv}", out_signature="o", sender_keyword="sender")
    def CreateSession(self, options, sender=None):
        record({"call": "CreateSession", "options": plain(options)})
        path = "%s/session/%s/%s" % (PATH, sender_element(sender), options.get("session_handle_token", "s"))
        sessions.append(Session(self.bus, path, sender))
        return self.respond(sender, options, 0, {"session_handle": dbus.String(path)})

    @dbus.service.method(IFACE, in_signature="oa{sv}", out_signature="o", sender_keyword="sender")
    def SelectDevices(self, handle, options, sender=None):
        record({"call": "SelectDevices", "options": plain(options)})
        self.session(handle, sender).options = dict(options)
        return self.respond(sender, options, 0, {})

    @dbus.service.method(IFACE, in_signature="osa{sv}", out_signature="o", sender_keyword="sender")
    def Start(self, handle, parent_window, options, sender=None):
        s = self.session(handle, sender)
        token = str(s.options.get("restore_token", ""))
        if token and token in issued_tokens:
            issued_tokens.discard(token)  # good for one restore
            consent = "restored"
        else:
            try:
                with open(os.path.join(control_dir, "mode")) as f:
                    mode = f.read().strip()
            except OSError:
                mode = "accept"
            consent = "declined" if mode == "decline" else "asked"
        record({"call": "Start", "consent": consent, "token": token})
        if consent == "declined":
            s.end()
            return self.respond(sender, options, 1, {})
        s.started = True
        results = {"devices": dbus.UInt32(int(s.options.get("types", 3))),
                   "clipboard_enabled": dbus.Boolean(s.clipboard)}
        if int(s.options.get("persist_mode", 0)) != 0:
            token_count[0] += 1
            new_token = "stand-in-token-%d" % token_count[0]
            issued_tokens.add(new_token)
            results["restore_token"] = dbus.String(new_token)
        return self.respond(sender, options, 0, results)

    def notify(self, name, handle, sender, options, *args):
        s = self.session(handle, sender)
        if not s.started:
            raise dbus.exceptions.DBusException("session not started", name="org.freedesktop.DBus.Error.AccessDenied")
        record({"call": name, "options": plain(options), "args": [plain(a) for a in args]})

    @dbus.service.method(IFACE, in_signature="oa{sv}dd", sender_keyword="sender")
    def NotifyPointerMotion(self, handle, options, dx, dy, sender=None):
        self.notify("NotifyPointerMotion", handle, sender, options, dx, dy)

    @dbus.service.method(IFACE, in_signature="oa{sv}iu", sender_keyword="sender")
    def NotifyPointerButton(self, handle, options, button, state, sender=None):
        self.notify("NotifyPointerButton", handle, sender, options, button, state)

    @dbus.service.method(IFACE, in_signature="oa{sv}dd", sender_keyword="sender")
    def NotifyPointerAxis(self, handle, options, dx, dy, sender=None):
        self.notify("NotifyPointerAxis", handle, sender, options, dx, dy)

    @dbus.service.method(IFACE, in_signature="oa{sv}ui", sender_keyword="sender")
    def NotifyPointerAxisDiscrete(self, handle, options, axis, steps, sender=None):
        self.notify("NotifyPointerAxisDiscrete", handle, sender, options, axis, steps)

    @dbus.service.method(IFACE, in_signature="oa{sv}iu", sender_keyword="sender")
    def NotifyKeyboardKeycode(self, handle, options, keycode, state, sender=None):
        self.notify("NotifyKeyboardKeycode", handle, sender, options, keycode, state)

    @dbus.service.method(IFACE, in_signature="oa{sv}iu", sender_keyword="sender")
    def NotifyKeyboardKeysym(self, handle, options, keysym, state, sender=None):
        self.notify("NotifyKeyboardKeysym", handle, sender, options, keysym, state)


    # The clipboard, for a started session that asked for it before Start.
    @dbus.service.method(CLIPBOARD, in_signature="oa{sv}", sender_keyword="sender")
    def RequestClipboard(self, handle, options, sender=None):
        if not with_clipboard:
            raise dbus.exceptions.DBusException("no clipboard", name="org.freedesktop.DBus.Error.UnknownMethod")
        record({"call": "RequestClipboard"})
        self.session(handle, sender).clipboard = True

    @dbus.service.method(CLIPBOARD, in_signature="oa{sv}", sender_keyword="sender")
    def SetSelection(self, handle, options, sender=None):
        s = self.session(handle, sender)
        if not (s.started and s.clipboard):
            raise dbus.exceptions.DBusException("no clipboard", name="org.freedesktop.DBus.Error.AccessDenied")
        record({"call": "SetSelection", "options": plain(options)})
        transfer_serial[0] += 1
        serial = transfer_serial[0]

        def paste():
            self.SelectionTransfer(handle, "text/plain;charset=utf-8", dbus.UInt32(serial))
            return False

        GLib.timeout_add(30, paste)

    @dbus.service.signal(CLIPBOARD, signature="osu")
    def SelectionTransfer(self, handle, mime_type, serial):
        pass

    @dbus.service.method(CLIPBOARD, in_signature="ou", out_signature="h", sender_keyword="sender")
    def SelectionWrite(self, handle, serial, sender=None):
        self.session(handle, sender)
        r, w = os.pipe()
        transfers[int(serial)] = r
        fd = dbus.types.UnixFd(w)
        os.close(w)
        return fd

    @dbus.service.method(CLIPBOARD, in_signature="oub", sender_keyword="sender")
    def SelectionWriteDone(self, handle, serial, success, sender=None):
        r = transfers.pop(int(serial))
        os.set_blocking(r, False)
        data = b""
        while True:
            try:
                chunk = os.read(r, 65536)
            except BlockingIOError:
                break
            if not chunk:
                break
            data += chunk
        os.close(r)
        record({"call": "SelectionWriteDone", "success": bool(success), "text": data.decode("utf-8", "replace")})


    @dbus.service.method("org.freedesktop.portal.Inhibit", in_signature="sua{sv}", out_signature="o",
                         sender_keyword="sender")
    def Inhibit(self, window, flags, options, sender=None):
        record({"call": "Inhibit", "flags": int(flags), "options": plain(options)})
        path = "%s/request/%s/%s" % (PATH, sender_element(sender), options.get("handle_token", "t"))
        Inhibition(self.bus, path)
        return dbus.ObjectPath(path)


def watch_control():
    close = os.path.join(control_dir, "close")
    if os.path.exists(close):
        os.remove(close)
        for s in list(sessions):
            if s.started:
                record({"call": "Closed", "session": s.path})
                s.Closed(dbus.Dictionary({}, signature="sv"))
                s.end()
    return True


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    name = dbus.service.BusName(BUS_NAME, bus, do_not_queue=True)
    portal = Portal(bus)
    login = dbus.service.BusName("org.freedesktop.login1", bus, do_not_queue=True)
    login_session = LoginSession(bus, "/org/freedesktop/login1/session/auto")
    GLib.timeout_add(50, watch_control)
    print("ready", flush=True)
    GLib.MainLoop().run()
    del name, portal, login, login_session


if __name__ == "__main__":
    main()
