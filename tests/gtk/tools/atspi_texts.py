#!/usr/bin/python3 -B
"""Prints what a screen reader can read of a process's windows, through AT-SPI: one line per
accessible object, its role, then its name, then its text, then where it is on the screen (x, y,
width and height), tab-separated, the line breaks inside the texts turned into spaces.

Usage: atspi_texts.py PID
"""
import sys

from atspi_windows import MAX_DEPTH, children, flat, place, windows


def text_of(node):
    try:
        text = node.get_text_iface()
        if text is None:
            return ""
        return text.get_text(0, text.get_character_count())
    except Exception:  # an object may vanish while it is read
        return ""


def walk(node, out, depth=0):
    if node is None or depth > MAX_DEPTH:
        return
    try:
        role = node.get_role_name()
        name = node.get_name()
    except Exception:
        return
    out.append(f"{role}\t{flat(name)}\t{flat(text_of(node))}\t{place(node)}")
    for child in children(node):
        walk(child, out, depth + 1)


def main():
    out = []
    for window in windows(int(sys.argv[1])):
        walk(window, out)
    print("\n".join(out))


if __name__ == "__main__":
    main()
