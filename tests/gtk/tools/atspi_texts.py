#!/usr/bin/python3
"""Prints what a screen reader can read of a process's windows, through AT-SPI: one line per
accessible object, its role, then its name, then its text, then where it is on the screen (x, y,
width and height), tab-separated, the line breaks inside the texts turned into spaces.

Usage: atspi_texts.py PID
"""
import sys
import warnings

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

warnings.simplefilter("ignore", DeprecationWarning)  # the older names work in every version


def flat(text):
    return " ".join((text or "").split("\n"))


def text_of(node):
    try:
        text = node.get_text_iface()
        if text is None:
            return ""
        return text.get_text(0, text.get_character_count())
    except Exception:  # an object may vanish while it is read
        return ""


def walk(node, out, depth=0):
    if node is None or depth > 60:
        return
    try:
        role = node.get_role_name()
        name = node.get_name()
        count = node.get_child_count()
    except Exception:
        return
    try:
        box = node.get_extents(Atspi.CoordType.SCREEN)
        where = f"{box.x}\t{box.y}\t{box.width}\t{box.height}"
    except Exception:  # not every object has a place on the screen
        where = "0\t0\t0\t0"
    out.append(f"{role}\t{flat(name)}\t{flat(text_of(node))}\t{where}")
    for i in range(count):
        try:
            child = node.get_child_at_index(i)
        except Exception:
            continue
        walk(child, out, depth + 1)


def main():
    pid = int(sys.argv[1])
    desktop = Atspi.get_desktop(0)
    out = []
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        try:
            if app is None or app.get_process_id() != pid:
                continue
        except Exception:
            continue
        for j in range(app.get_child_count()):
            frame = app.get_child_at_index(j)
            walk(frame, out)
    print("\n".join(out))


if __name__ == "__main__":
    main()
