#!/usr/bin/env python3
"""End to end: the screenshot mode writes a PNG of the main window and quits.

    screenshot_e2e.py PATH_TO_MARROWKITE [KEEP_PNG_AT]
"""

import os
import shutil
import struct
import subprocess
import sys
import time

import harness

harness.ensure_session_bus()


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", head[:8]
    return struct.unpack(">II", head[16:24])


def main(binary, keep=None):
    desk = harness.Desktop()
    try:
        url = "http://127.0.0.1:%d/stream/v1" % desk.port
        desk.write_config({
            "activeProfile": "qwen",
            "profiles": [{"name": "qwen", "baseURL": url, "apiKey": "", "model": "qwen3-vl-plus"}],
            "region": {"x": 100, "y": 200, "w": 800, "h": 600},
        })
        shot = os.path.join(desk.tmp, "shot.png")
        with open(shot, "wb") as f:
            f.write(b"old content, longer than nothing")  # must be truncated
        env = harness.program_env(desk, {"MARROWKITE_SHOT": shot, "MARROWKITE_SHOT_DELAY": "700"})
        start = time.monotonic()
        code = subprocess.run([binary], env=env, timeout=30,
                              stderr=subprocess.DEVNULL).returncode
        took = time.monotonic() - start
        assert code == 0, "exit status %d" % code
        assert took >= 0.7, "quit after %.2fs, before the delay" % took
        w, h = png_size(shot)
        assert (w, h) == (520, 780), (w, h)
        if keep:
            shutil.copyfile(shot, keep)
        print("ok %dx%d in %.2fs" % (w, h, took))
    finally:
        desk.close()


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2] if len(sys.argv) > 2 else None)
