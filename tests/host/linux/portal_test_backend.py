#!/usr/bin/python3
"""A back end for the real xdg-desktop-portal front end, for tests: it
implements org.freedesktop.impl.portal.RemoteDesktop (and announces
ScreenCast, which the front end needs beside it) on a private session bus,
answers consent from the control folder and records every call as JSON
lines, as stand_in_portal.py does.

Usage: portal_test_backend.py LOG CONTROL_DIR
"""
import json
import os
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

BUS_NAME = "org.freedesktop.impl.portal.desktop.korvextest"
PATH = "/org/freedesktop/portal/desktop"
RD = "org.freedesktop.impl.portal.RemoteDesktop"
SC = "org.freedesktop.impl.portal.ScreenCast"

log_path, control_dir = sys.argv[1], sys.argv[2]


def record(entry):
    with open(log_path, "a") as log:
        log.write(json.dumps(entry) + "\n")


def plain(value):
    if isinstance(value, dbus.Boolean):
        return bool(value)
    if isinstance(value, (dbus.String, dbus.ObjectPath)):
        return str(value)
    if isinstance(value, dbus.Double):
        return float(value)
    if isinstance(value, (dbus.Int32, dbus.UInt32, dbus.Int64, dbus.UInt64, dbus.Byte)):
        return int(value)
    if isinstance(value, dict):
        return {str(k): plain(v) for k, v in value.items()}
    if isinstance(value, (list, tuple, dbus.Struct, dbus.Array)):
        return [plain(v) for v in value]
    return value


class Session(dbus.service.Object):
    def __init__(self, bus, path):
        super().__init__(bus, path)
        self.path = path

    @dbus.service.method("org.freedesktop.impl.portal.Session", in_signature="", out_signature="")
    def Close(self):
        record({"call": "Close", "session": self.path})
        self.remove_from_connection()

    @dbus.service.signal("org.freedesktop.impl.portal.Session", signature="")
    def Closed(self):
        pass


sessions = {}


class Backend(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, PATH)
        self.bus = bus

    @dbus.service.method("org.freedesktop.DBus.Properties", in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.GetAll(interface)[name]

    @dbus.service.method("org.freedesktop.DBus.Properties", in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        if interface == RD:
            return {"AvailableDeviceTypes": dbus.UInt32(3), "version": dbus.UInt32(2)}
        if interface == SC:
            return {"AvailableSourceTypes": dbus.UInt32(1), "AvailableCursorModes": dbus.UInt32(1),
                    "version": dbus.UInt32(4)}
        return {}

    @dbus.service.method(RD, in_signature="oosa{sv}", out_signature="ua{sv}")
    def CreateSession(self, handle, session_handle, app_id, options):
        record({"call": "CreateSession", "options": plain(options)})
        sessions[str(session_handle)] = Session(self.bus, str(session_handle))
        return dbus.UInt32(0), dbus.Dictionary({}, signature="sv")

    @dbus.service.method(RD, in_signature="oosa{sv}", out_signature="ua{sv}")
    def SelectDevices(self, handle, session_handle, app_id, options):
        record({"call": "SelectDevices", "options": plain(options)})
        sessions[str(session_handle)].options = dict(options)
        return dbus.UInt32(0), dbus.Dictionary({}, signature="sv")

    @dbus.service.method(RD, in_signature="oossa{sv}", out_signature="ua{sv}")
    def Start(self, handle, session_handle, app_id, parent_window, options):
        selected = getattr(sessions[str(session_handle)], "options", {})
        if "restore_data" in selected:
            consent = "restored"
        else:
            try:
                with open(os.path.join(control_dir, "mode")) as f:
                    consent = "declined" if f.read().strip() == "decline" else "asked"
            except OSError:
                consent = "asked"
        record({"call": "Start", "consent": consent})
        if consent == "declined":
            return dbus.UInt32(1), dbus.Dictionary({}, signature="sv")
        results = {"devices": dbus.UInt32(int(selected.get("types", 3)))}
        persist = int(selected.get("persist_mode", 0))
        if persist:
            results["persist_mode"] = dbus.UInt32(persist)
            results["restore_data"] = dbus.Struct(("korvextest", dbus.UInt32(1), dbus.String("keyboard+pointer", variant_level=1)),
                                                  signature="suv")
        return dbus.UInt32(0), dbus.Dictionary(results, signature="sv")

    def notify(self, name, *args):
        record({"call": name, "args": [plain(a) for a in args]})

    @dbus.service.method(RD, in_signature="oa{sv}dd")
    def NotifyPointerMotion(self, session, options, dx, dy):
        self.notify("NotifyPointerMotion", dx, dy)

    @dbus.service.method(RD, in_signature="oa{sv}iu")
    def NotifyPointerButton(self, session, options, button, state):
        self.notify("NotifyPointerButton", button, state)

    @dbus.service.method(RD, in_signature="oa{sv}dd")
    def NotifyPointerAxis(self, session, options, dx, dy):
        self.notify("NotifyPointerAxis", dx, dy)

    @dbus.service.method(RD, in_signature="oa{sv}ui")
    def NotifyPointerAxisDiscrete(self, session, options, axis, steps):
        self.notify("NotifyPointerAxisDiscrete", axis, steps)

    @dbus.service.method(RD, in_signature="oa{sv}iu")
    def NotifyKeyboardKeycode(self, session, options, keycode, state):
        self.notify("NotifyKeyboardKeycode", keycode, state)

    @dbus.service.method(RD, in_signature="oa{sv}iu")
    def NotifyKeyboardKeysym(self, session, options, keysym, state):
        self.notify("NotifyKeyboardKeysym", keysym, state)


def watch_control():
    close = os.path.join(control_dir, "close")
    if os.path.exists(close):
        os.remove(close)
        for path, s in list(sessions.items()):
            record({"call": "Closed", "session": path})
            s.Closed()
            s.remove_from_connection()
            del sessions[path]
    return True


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    name = dbus.service.BusName(BUS_NAME, bus, do_not_queue=True)
    backend = Backend(bus)
    GLib.timeout_add(50, watch_control)
    print("ready", flush=True)
    GLib.MainLoop().run()
    del name, backend


if __name__ == "__main__":
    main()
