#!/usr/bin/python3
# Presses a button of a window through the accessibility tree:
#   atspi_press.py WINDOW_NAME BUTTON_NAME [TIMEOUT_SECONDS]
# Exit status 0 when the button was found and pressed, 1 otherwise.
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


def find_button(root, name):
    def match(acc):
        return acc is not None and acc.getRoleName() == "push button" and acc.name == name

    return pyatspi.findDescendant(root, match)


def main():
    window, button = sys.argv[1], sys.argv[2]
    timeout = float(sys.argv[3]) if len(sys.argv) > 3 else 10.0
    until = time.monotonic() + timeout
    while time.monotonic() < until:
        try:
            win = find_window(window)
            btn = find_button(win, button) if win is not None else None
            if btn is not None:
                action = btn.queryAction()
                for i in range(action.nActions):
                    if action.getName(i) in ("press", "click", "Press"):
                        action.doAction(i)
                        return 0
                action.doAction(0)
                return 0
        except Exception:  # the tree changes under us while the program starts
            pass
        time.sleep(0.1)
    print("button %r not found in window %r" % (button, window), file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
