#!/usr/bin/python3
"""Connects to a process's accessibility tree as a screen reader does on starting: asks it over
the accessibility bus for every object it keeps (org.a11y.atspi.Cache.GetItems), waits for the
answer and prints how many objects it has.

With --stay it then stays connected, so that the process keeps telling it of every change, until
it is sent SIGTERM; it then leaves the bus and prints GONE once the bus has forgotten it.

Usage: atspi_reader.py PID [--stay]
"""
import signal
import sys
import threading
import time

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

LIMIT = 60  # seconds, for the process to appear on the bus and for every answer


def accessibility_bus():
    session = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    address = session.call_sync("org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress",
                                None, GLib.VariantType("(s)"), Gio.DBusCallFlags.NONE,
                                LIMIT * 1000, None).unpack()[0]
    flags = (Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
             | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION)
    return Gio.DBusConnection.new_for_address_sync(address, flags, None, None)


def bus_call(bus, method, args, reply):
    return bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         method, args, GLib.VariantType(reply), Gio.DBusCallFlags.NONE,
                         LIMIT * 1000, None).unpack()[0]


def name_of(bus, pid):
    """The process's unique name on the accessibility bus, once it has one."""
    until = time.monotonic() + LIMIT
    while time.monotonic() < until:
        for name in bus_call(bus, "ListNames", None, "(as)"):
            if not name.startswith(":"):
                continue
            try:
                if bus_call(bus, "GetConnectionUnixProcessID", GLib.Variant("(s)", (name,)),
                            "(u)") == pid:
                    return name
            except GLib.Error:  # gone meanwhile
                continue
        time.sleep(0.1)
    sys.exit(f"process {pid} is not on the accessibility bus")


def main():
    pid = int(sys.argv[1])
    stay = "--stay" in sys.argv[2:]
    leave = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: leave.set())
    bus = accessibility_bus()
    items = bus.call_sync(name_of(bus, pid), "/org/a11y/atspi/cache", "org.a11y.atspi.Cache",
                          "GetItems", None, None, Gio.DBusCallFlags.NONE, LIMIT * 1000, None)
    print(len(items.unpack()[0]), flush=True)
    if not stay:
        return
    me = bus.get_unique_name()
    while not leave.wait(0.1):
        pass
    bus.close_sync(None)
    watcher = accessibility_bus()  # asks the bus only, never the process
    until = time.monotonic() + LIMIT
    while bus_call(watcher, "NameHasOwner", GLib.Variant("(s)", (me,)), "(b)"):
        if time.monotonic() > until:
            sys.exit("the bus still knows the reader")
        time.sleep(0.05)
    print("GONE", flush=True)


if __name__ == "__main__":
    main()
