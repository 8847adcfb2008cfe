#!/usr/bin/python3
# Drives a window of the program through the accessibility tree:
#   atspi.py press WINDOW_NAME BUTTON_NAME [TIMEOUT_SECONDS]
#   atspi.py find  WINDOW_NAME TEXT        [TIMEOUT_SECONDS]
# "press" presses the push button with that name; "find" waits for an
# object (a label, say) whose name is TEXT. Exit status 0 on success.
import sys
import time

import pyatspi


def find_window(name):
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        if app is None:
            continue
        for win in app:
            if win is not None and win.name == name:
                return win
    return None


def find(root, name, role=None):
    def match(acc):
        if acc is None or acc.name != name:
            return False
        return role is None or acc.getRoleName() == role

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
    timeout = float(sys.argv[4]) if len(sys.argv) > 4 else 10.0
    until = time.monotonic() + timeout
    while time.monotonic() < until:
        try:
            win = find_window(window)
            if win is not None:
                acc = find(win, name, "push button" if verb == "press" else None)
                if acc is not None:
                    if verb == "press":
                        press(acc)
                    return 0
        except Exception:  # the tree changes under us while the program runs
            pass
        time.sleep(0.1)
    print("%s: %r not found in window %r" % (verb, name, window), file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
