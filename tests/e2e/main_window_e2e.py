#!/usr/bin/env python3
"""End to end: the real program on Xvfb + openbox against the fake model server,
driven through its accessibility tree.

    main_window_e2e.py PATH_TO_MARROWKITE

Asks a question and reads the streamed answer, shows the answer card and
reads its place beside the preset region back from X, switches the model,
presses both global hotkeys and closes the main window (exit status 0).
"""

import os
import subprocess
import sys
import time

import harness
from harness import find_app, find_one, find_all, press, set_text, wait_until

harness.ensure_session_bus()

PLACEHOLDER = "输入你的要求，例如：请帮我做练习题，实时给出答案"
REGION = {"x": 200, "y": 150, "w": 400, "h": 300}


def maps_libcurl(pid):
    with open("/proc/%d/maps" % pid) as f:
        return any("/libcurl" in line for line in f)


def main(binary):
    desk = harness.Desktop()
    prog = None
    try:
        url = "http://127.0.0.1:%d" % desk.port
        folder = desk.write_config({
            "activeProfile": "fake",
            "profiles": [
                {"name": "fake", "baseURL": url + "/stream/v1", "apiKey": "",
                 "model": "fake-model"},
                {"name": "describer", "baseURL": url + "/v1", "apiKey": "",
                 "model": "describe-model"},
            ],
            "region": REGION,
        })
        log = open(os.path.join(desk.tmp, "program.err"), "wb")
        prog = subprocess.Popen([binary], env=harness.program_env(desk), stderr=log)
        app = find_app(prog.pid)
        win = find_one(app, name="Marrowkite")

        # Start-up: the model notice first, the preset region, the status line.
        find_one(win, name="已切换模型：fake")
        find_one(win, name="区域 400 × 300")
        find_one(win, name="就绪 · 模型 fake-model · 自动触发 0 次 · 累计 0 tokens")
        # The HTTP library (and the TLS libraries it needs) loads with the
        # first request, not at start-up.
        assert not maps_libcurl(prog.pid), "libcurl is mapped before any request"

        # Show the answer card, then ask.
        press(find_one(win, "push button", "答案浮窗"))
        card_id = harness.window_id(desk, "marrowkite-card")
        entry = find_one(win, name=PLACEHOLDER)
        set_text(entry, "解这道题")
        press(find_one(win, "push button", "发送"))

        # The streamed answer ends as its own bubble; the status counts it.
        find_one(win, name="你好，世界", timeout=15)
        find_one(win, pred=lambda a: a.name.startswith("就绪 · 模型 fake-model · 自动触发 0 次 · 累计 15 tokens · 上次 "))
        assert maps_libcurl(prog.pid), "the answer came without libcurl"
        user = find_all(win, pred=lambda a: a.name.startswith("解这道题"))
        assert user and "（已附带区域截图）" in user[0].name, [a.name for a in user]

        # The card shows the answer, below the region with an 8 pixel gap.
        card = find_one(app, name="marrowkite-card")
        find_one(card, name="你好，世界")
        want = (REGION["x"], REGION["y"] + REGION["h"] + 8)
        wait_until(lambda: harness.frame_geometry(desk, card_id)[:2] == want, 5,
                   "card at %s, is at %s" % (want, harness.frame_geometry(desk, card_id)))
        state = desk.x(["xprop", "-id", card_id, "_NET_WM_STATE"]).decode()
        assert "_NET_WM_STATE_ABOVE" in state, state

        # Switch the model through the select's popup.
        combo = find_one(win, "combo box")
        press(combo)
        time.sleep(0.3)
        desk.x(["xdotool", "key", "--clearmodifiers", "Down"])
        desk.x(["xdotool", "key", "--clearmodifiers", "Return"])
        find_one(win, name="已切换模型：describer")
        find_one(win, pred=lambda a: a.name.startswith("就绪 · 模型 describe-model · "))

        # The watch hotkey switches watch mode on and off.
        desk.x(["xdotool", "key", "ctrl+alt+space"])
        find_one(win, "push button", "暂停监听")
        find_one(win, pred=lambda a: a.name.startswith("监听中 · 模型 describe-model"))
        desk.x(["xdotool", "key", "ctrl+alt+space"])
        find_one(win, "push button", "开始监听")

        # The selection hotkey hides the window and opens the overlay; Escape
        # brings the window back.
        main_id = harness.window_id(desk, "Marrowkite")
        desk.x(["xdotool", "key", "ctrl+alt+x"])
        overlay = None
        try:
            overlay = harness.window_id(desk, "marrowkite-overlay", timeout=3)
        except AssertionError:
            pass  # without the overlay the selection is cancelled at once
        if overlay:
            desk.x(["xdotool", "windowfocus", "--sync", overlay])
            desk.x(["xdotool", "key", "Escape"])
        wait_until(lambda: harness.window_id(desk, "Marrowkite", timeout=1), 5, "main window back")

        # Closing the main window ends the program, the card still shown.
        desk.x(["xdotool", "windowactivate", "--sync", main_id])
        desk.x(["xdotool", "key", "--clearmodifiers", "alt+F4"])
        code = prog.wait(15)
        prog = None
        assert code == 0, "exit status %d" % code
        logtext = open(os.path.join(folder, "app.log"), encoding="utf-8").read()
        assert "level=ERROR" not in logtext, logtext
        print("ok")
    finally:
        if prog is not None:
            prog.kill()
            prog.wait()
            sys.stderr.write(open(os.path.join(desk.tmp, "program.err"), "rb").read().decode(
                "utf-8", "replace")[-4000:])
        desk.close()


if __name__ == "__main__":
    main(sys.argv[1])
