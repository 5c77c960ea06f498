#!/usr/bin/python3
"""Prints where a screen reader finds the keyboard focus in a process's windows, through AT-SPI:
one line for each object from the window down to the focused one, with its role, then its
name, then where it is on the screen (x, y, width and height), tab-separated. Prints nothing
when no object of the process holds the focus.

Usage: atspi_focus.py PID
"""
import sys
import warnings

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

warnings.simplefilter("ignore", DeprecationWarning)  # the older names work in every version


def line(node):
    name = " ".join((node.get_name() or "").split("\n"))
    try:
        box = node.get_extents(Atspi.CoordType.SCREEN)
        where = f"{box.x}\t{box.y}\t{box.width}\t{box.height}"
    except Exception:  # not every object has a place on the screen
        where = "0\t0\t0\t0"
    return f"{node.get_role_name()}\t{name}\t{where}"


def focused_path(node, path, depth=0):
    """The objects from `node` down to the deepest focused one under it, or None."""
    if node is None or depth > 60:
        return None
    try:
        states = node.get_state_set()
        count = node.get_child_count()
        here = path + [line(node)]
    except Exception:  # an object may vanish while it is read
        return None
    if states.contains(Atspi.StateType.DEFUNCT):
        return None
    # The web view holds the focus as a widget while an object inside its page holds it there:
    # the deepest focused object is the one keys reach.
    for i in range(count):
        try:
            child = node.get_child_at_index(i)
        except Exception:
            continue
        found = focused_path(child, here, depth + 1)
        if found:
            return found
    return here if states.contains(Atspi.StateType.FOCUSED) else None


def main():
    pid = int(sys.argv[1])
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        try:
            if app is None or app.get_process_id() != pid:
                continue
        except Exception:
            continue
        for j in range(app.get_child_count()):
            found = focused_path(app.get_child_at_index(j), [])
            if found:
                print("\n".join(found))
                return


if __name__ == "__main__":
    main()
