#!/usr/bin/python3
# Drives a window of the program through the accessibility tree:
#   atspi.py press   WINDOW_NAME BUTTON_NAME [TIMEOUT_SECONDS]
#   atspi.py find    WINDOW_NAME TEXT        [TIMEOUT_SECONDS]
#   atspi.py tab     WINDOW_NAME TAB_NAME    [TIMEOUT_SECONDS]
#   atspi.py settext WINDOW_NAME INPUT_NAME VALUE [TIMEOUT_SECONDS]
# "press" presses the showing push button with that name; "find" waits for
# an object (a label, say) whose name is TEXT (or starts with it, when TEXT
# ends in "*"); "tab" switches to a tab;
# "settext" replaces the text of an input. Exit status 0 on success.
import os
import sys
import time

import pyatspi


# Tests running side by side share one accessibility bus: MK_ATSPI_PID
# narrows the search to the program with that process id.
PID = int(os.environ.get("MK_ATSPI_PID", "0"))


def find_window(name):
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        if app is None:
            continue
        if PID and app.get_process_id() != PID:
            continue
        for win in app:
            if win is not None and win.name == name:
                return win
    return None


def find(root, name, role=None):
    # `role`: the role names to accept; None accepts any.
    # A name ending in "*" matches every name that starts with the rest.
    def named(acc):
        if name.endswith("*"):
            return acc.name.startswith(name[:-1])
        return acc.name == name

    def match(acc):
        if acc is None or not named(acc):
            return False
        if role is not None and acc.getRoleName() not in role:
            return False
        return acc.getState().contains(pyatspi.STATE_SHOWING)

    return pyatspi.findDescendant(root, match)


def press(acc):
    action = acc.queryAction()
    for i in range(action.nActions):
        if action.getName(i) in ("press", "click", "Press"):
            action.doAction(i)
            return
    action.doAction(0)


def main():
    verb, window, name = sys.argv[1], sys.argv[2], sys.argv[3]
    rest = sys.argv[4:]
    value = rest.pop(0) if verb == "settext" else None
    timeout = float(rest[0]) if rest else 10.0
    role = {
        "press": ("push button",),
        "tab": ("page tab",),
        "settext": ("text", "password text"),
    }.get(verb)
    until = time.monotonic() + timeout
    while time.monotonic() < until:
        try:
            win = find_window(window)
            if win is not None:
                acc = find(win, name, role)
                if acc is not None:
                    if verb in ("press", "tab"):
                        press(acc)
                    elif verb == "settext":
                        acc.queryEditableText().setTextContents(value)
                    return 0
        except Exception:  # the tree changes under us while the program runs
            pass
        time.sleep(0.1)
    print("%s: %r not found in window %r" % (verb, name, window), file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
