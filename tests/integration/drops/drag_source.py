"""A drag source outside the shell, as a file manager is one: a small GTK 3 window that offers
what it was given when it is dragged, either a list of files (text/uri-list of file:// addresses)
or a piece of text (text/plain). Tests start it, press the mouse on it and move the pointer onto a
shell window with xdotool.

    drag_source.py --files PATH...     offers text/uri-list
    drag_source.py --text TEXT         offers text/plain

It prints "ready <x> <y> <width> <height>" (the window's place on the screen) once it is mapped,
and "sent <target>" each time the drop target asks for the data."""

import argparse
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import GLib, Gdk, Gtk  # noqa: E402

URI_LIST, TEXT = 1, 2


def main():
    parser = argparse.ArgumentParser()
    group = parser.add_mutually_exclusive_group(required=True)
    group.add_argument("--files", nargs="+")
    group.add_argument("--text")
    parser.add_argument("--at", nargs=2, type=int, default=(0, 0))
    args = parser.parse_args()

    window = Gtk.Window(title="drag source")
    window.set_decorated(False)
    window.set_default_size(160, 160)
    window.move(*args.at)
    area = Gtk.EventBox()
    area.add(Gtk.Label(label="drag me"))
    window.add(area)

    targets = Gtk.TargetList.new([])
    if args.files:
        targets.add(Gdk.Atom.intern("text/uri-list", False), 0, URI_LIST)
    else:
        targets.add_text_targets(TEXT)
    area.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY)
    area.drag_source_set_target_list(targets)

    def on_get(_widget, _context, data, info, _time):
        if info == URI_LIST:
            data.set_uris([GLib.filename_to_uri(p, None) for p in args.files])
        else:
            data.set_text(args.text, -1)
        print("sent", data.get_target().name(), flush=True)

    def on_end(_widget, _context):
        print("ended", flush=True)

    area.connect("drag-data-get", on_get)
    area.connect("drag-end", on_end)
    window.connect("destroy", Gtk.main_quit)

    def on_mapped(*_):
        def report():
            gdk_window = window.get_window()
            _, x, y = gdk_window.get_origin()
            print("ready", x, y, window.get_allocated_width(), window.get_allocated_height(), flush=True)
            return False
        GLib.timeout_add(100, report)

    window.connect("map-event", on_mapped)
    window.show_all()
    Gtk.main()


if __name__ == "__main__":
    sys.exit(main())
