"""What the AT-SPI tools share: the windows of one process as the accessibility bus shows them,
and an object's line of tab-separated fields."""
import warnings

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

warnings.simplefilter("ignore", DeprecationWarning)  # the older names work in every version

# Deeper than any real window; a cycle in a broken tree ends here.
MAX_DEPTH = 60


def flat(text):
    """The text on one line: its line breaks turned into spaces."""
    return " ".join((text or "").split("\n"))


def place(node):
    """Where the object is on the screen: x, y, width and height, tab-separated."""
    try:
        box = node.get_extents(Atspi.CoordType.SCREEN)
        return f"{box.x}\t{box.y}\t{box.width}\t{box.height}"
    except Exception:  # not every object has a place on the screen
        return "0\t0\t0\t0"


def children(node):
    """The object's children that can still be read; an object may vanish while it is read."""
    try:
        count = node.get_child_count()
    except Exception:
        return
    for i in range(count):
        try:
            yield node.get_child_at_index(i)
        except Exception:
            continue


def windows(pid):
    """The top-level objects of every application on the bus that process `pid` runs."""
    for app in children(Atspi.get_desktop(0)):
        try:
            if app is None or app.get_process_id() != pid:
                continue
        except Exception:
            continue
        yield from children(app)
