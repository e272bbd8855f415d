#!/usr/bin/python3
"""Reads a running program's accessible tree over AT-SPI and acts on it, for the screen tests.

    atspi_probe.py PID tree               every window of the program, one object a line:
                                          role 'name' [states], children indented by two spaces
    atspi_probe.py PID do ROLE NAME ACT   performs the action ACT of the first shown object
                                          with that role and name (* for any name)
    atspi_probe.py PID value ROLE NAME    that object's current value
    atspi_probe.py PID focused            the focused object: role 'name'

Exits 0 when done, 2 when the program or the object is not there (yet), 3 when an action failed.
"""
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

STATES = [
    (Atspi.StateType.CHECKED, "checked"),
    (Atspi.StateType.FOCUSED, "focused"),
    (Atspi.StateType.SELECTED, "selected"),
]


def application(pid):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except gi.repository.GLib.Error:
            continue
    return None


def objects(obj, depth=0):
    yield obj, depth
    for i in range(obj.get_child_count()):
        child = obj.get_child_at_index(i)
        if child is not None:
            yield from objects(child, depth + 1)


def describe(obj):
    states = obj.get_state_set()
    flags = [name for state, name in STATES if states.contains(state)]
    if not states.contains(Atspi.StateType.SENSITIVE):
        flags.append("disabled")
    text = "%s '%s'" % (obj.get_role_name(), obj.get_name())
    return text + "".join(" [%s]" % f for f in flags)


def find(app, role, name):
    for obj, _ in objects(app):
        if obj.get_role_name() == role and name in ("*", obj.get_name()):
            if obj.get_state_set().contains(Atspi.StateType.SHOWING) or role in ("alert", "frame"):
                return obj
    return None


def main(argv):
    app = application(int(argv[1]))
    if app is None:
        return 2
    command = argv[2]
    if command == "tree":
        for obj, depth in objects(app):
            if depth > 0:
                print("  " * (depth - 1) + describe(obj))
        return 0
    if command == "focused":
        for obj, depth in objects(app):
            if depth > 1 and obj.get_state_set().contains(Atspi.StateType.FOCUSED):
                print("%s '%s'" % (obj.get_role_name(), obj.get_name()))
                return 0
        return 2
    obj = find(app, argv[3], argv[4])
    if obj is None:
        return 2
    if command == "value":
        print(obj.get_value_iface().get_current_value())
        return 0
    if command == "do":
        action = obj.get_action_iface()
        for i in range(action.get_n_actions()):
            if action.get_action_name(i) == argv[5]:
                return 0 if action.do_action(i) else 3
        return 3
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
