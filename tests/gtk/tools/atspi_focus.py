#!/usr/bin/python3 -B
"""Prints where a screen reader finds the keyboard focus in a process's windows, through AT-SPI:
one line for each object from the window down to the focused one, with its role, then its
name, then where it is on the screen (x, y, width and height), tab-separated. Prints nothing
when no object of the process holds the focus.

Usage: atspi_focus.py PID
"""
import sys

from atspi_windows import MAX_DEPTH, Atspi, children, flat, place, windows


def focused_path(node, path, depth=0):
    """The objects from `node` down to the deepest focused one under it, or None."""
    if node is None or depth > MAX_DEPTH:
        return None
    try:
        states = node.get_state_set()
        here = path + [f"{node.get_role_name()}\t{flat(node.get_name())}\t{place(node)}"]
    except Exception:  # an object may vanish while it is read
        return None
    if states.contains(Atspi.StateType.DEFUNCT):
        return None
    # The web view holds the focus as a widget while an object inside its page holds it there:
    # the deepest focused object is the one keys reach.
    for child in children(node):
        found = focused_path(child, here, depth + 1)
        if found:
            return found
    return here if states.contains(Atspi.StateType.FOCUSED) else None


def main():
    for window in windows(int(sys.argv[1])):
        found = focused_path(window, [])
        if found:
            print("\n".join(found))
            return


if __name__ == "__main__":
    main()
