"""Runs the real program on a private X server (Xvfb + openbox) with its own
configuration folder, and drives it through its accessibility tree.

Needs a D-Bus session bus (scripts/session gives one); re-executes itself
under dbus-run-session when there is none. Everything started here is ended
by its PID.
"""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402
import pyatspi  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(os.path.dirname(HERE), "fixtures")


def ensure_session_bus():
    """Re-runs this script under its own session bus when it has none."""
    if os.environ.get("DBUS_SESSION_BUS_ADDRESS"):
        return
    os.execvp("dbus-run-session", ["dbus-run-session", "--", sys.executable] + sys.argv)


def wait_until(pred, timeout=10.0, what="condition", step=0.05):
    end = time.monotonic() + timeout
    last = None
    while time.monotonic() < end:
        try:
            last = pred()
        except Exception as e:  # the tree changes under our feet
            last = None
            err = e
        if last:
            return last
        time.sleep(step)
    raise AssertionError("timed out waiting for " + what)


class Proc:
    """A child process ended by PID."""

    def __init__(self, argv, env=None, **kw):
        self.p = subprocess.Popen(argv, env=env, **kw)

    def stop(self):
        if self.p.poll() is None:
            self.p.send_signal(signal.SIGTERM)
            try:
                self.p.wait(5)
            except subprocess.TimeoutExpired:
                self.p.kill()
                self.p.wait()


class Desktop:
    """Xvfb with openbox and a fake model server, torn down in reverse."""

    def __init__(self, width=1920, height=1080):
        self.tmp = tempfile.mkdtemp(prefix="mk-e2e-")
        self.procs = []
        r, w = os.pipe()
        xvfb = Proc(["Xvfb", "-displayfd", str(w), "-noreset", "-nolisten", "tcp",
                     "-screen", "0", "%dx%dx24" % (width, height)], pass_fds=(w,),
                    stderr=subprocess.DEVNULL)
        os.close(w)
        self.procs.append(xvfb)
        num = b""
        while not num.endswith(b"\n"):
            chunk = os.read(r, 16)
            if not chunk:
                raise AssertionError("Xvfb did not start")
            num += chunk
        os.close(r)
        self.display = ":" + num.decode().strip()
        self.env = dict(os.environ)
        self.env["DISPLAY"] = self.display
        runtime = os.path.join(self.tmp, "runtime")
        os.mkdir(runtime, 0o700)
        self.env["XDG_RUNTIME_DIR"] = runtime
        self.env["XDG_CONFIG_HOME"] = os.path.join(self.tmp, "config")
        self.env.pop("QT_QPA_PLATFORM", None)
        self.env.pop("QT_SCALE_FACTOR", None)
        self.env.pop("QT_SCREEN_SCALE_FACTORS", None)
        self.procs.append(Proc(["openbox", "--sm-disable"], env=self.env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        wait_until(lambda: b"_NET_SUPPORTING_WM_CHECK(WINDOW)" in self.x(
            ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"]), what="openbox")
        port_file = os.path.join(self.tmp, "port")
        self.procs.append(Proc([sys.executable, os.path.join(FIXTURES, "fake_model_server.py"),
                                "--port-file", port_file,
                                "--log", os.path.join(self.tmp, "requests.log")],
                               stdout=subprocess.DEVNULL))
        wait_until(lambda: os.path.exists(port_file), what="fake model server")
        with open(port_file) as f:
            self.port = int(f.read().strip())

    def x(self, argv):
        return subprocess.run(argv, env=self.env, capture_output=True, timeout=10).stdout

    def write_config(self, cfg):
        folder = os.path.join(self.env["XDG_CONFIG_HOME"], "marrowkite")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "config.json"), "w") as f:
            json.dump(cfg, f, ensure_ascii=False, indent=2)
        return folder

    def close(self):
        for p in reversed(self.procs):
            p.stop()
        shutil.rmtree(self.tmp, ignore_errors=True)


def program_env(desk, extra=None):
    env = dict(desk.env)
    env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1"
    env["QT_QPA_PLATFORM"] = "xcb"
    if extra:
        env.update(extra)
    return env


# ---- the accessibility tree ----

def fresh(acc):
    try:
        acc.clear_cache()
    except Exception:
        pass
    return acc


def walk(acc, depth=0, limit=40):
    if acc is None or depth > limit:
        return
    yield acc
    try:
        n = acc.childCount
    except Exception:
        return
    for i in range(n):
        try:
            child = acc.getChildAtIndex(i)
        except Exception:
            continue
        yield from walk(child, depth + 1, limit)


def find_app(pid, timeout=15):
    """The program with process id `pid` on the accessibility bus. Other
    tests may run the same program on the same bus at the same time."""
    def look():
        desktop = pyatspi.Registry.getDesktop(0)
        fresh(desktop)
        for i in range(desktop.childCount):
            a = desktop.getChildAtIndex(i)
            try:
                if a is not None and a.get_process_id() == pid:
                    return a
            except Exception:
                continue
        return None
    return wait_until(look, timeout, "the program on the accessibility bus")


def role_name(acc):
    try:
        return acc.getRoleName()
    except Exception:
        return ""


def find_all(root, role=None, name=None, pred=None):
    out = []
    fresh(root)
    for a in walk(root):
        try:
            if role and role_name(a) != role:
                continue
            if name is not None and a.name != name:
                continue
            if pred and not pred(a):
                continue
        except Exception:
            continue
        out.append(a)
    return out


def find_one(root, role=None, name=None, pred=None, timeout=10):
    return wait_until(lambda: (find_all(root, role, name, pred) or [None])[0], timeout,
                      "%s %r" % (role, name))


def press(acc):
    action = acc.queryAction()
    for i in range(action.nActions):
        if action.getName(i) in ("Press", "press", "click", "Toggle", "toggle"):
            action.doAction(i)
            return
    action.doAction(0)


def set_text(acc, text):
    acc.queryEditableText().setTextContents(text)


def label_texts(root):
    return [a.name for a in find_all(root, pred=lambda a: role_name(a) in ("label", "static"))]


def is_showing(acc):
    return acc.getState().contains(pyatspi.STATE_SHOWING)


# ---- X windows ----

def window_id(desk, title, timeout=10):
    def look():
        out = desk.x(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % title]).split()
        return out[0].decode() if out else None
    return wait_until(look, timeout, "window " + title)


def frame_geometry(desk, wid):
    """The window's outer rectangle (frame included) as (x, y, w, h)."""
    info = desk.x(["xwininfo", "-id", wid]).decode()
    vals = {}
    for line in info.splitlines():
        line = line.strip()
        for key in ("Absolute upper-left X:", "Absolute upper-left Y:", "Width:", "Height:"):
            if line.startswith(key):
                vals[key] = int(line.split(":")[1])
    ext = desk.x(["xprop", "-id", wid, "_NET_FRAME_EXTENTS"]).decode()
    left = right = top = bottom = 0
    if "=" in ext:
        left, right, top, bottom = [int(v) for v in ext.split("=")[1].split(",")]
    return (vals["Absolute upper-left X:"] - left, vals["Absolute upper-left Y:"] - top,
            vals["Width:"] + left + right, vals["Height:"] + top + bottom)


def dump(root, limit=6):
    """The subtree as indented 'role: name' lines, for failure messages."""
    lines = []

    def rec(a, d):
        if d > limit:
            return
        try:
            lines.append("  " * d + "%s: %r" % (role_name(a), a.name))
            for i in range(a.childCount):
                rec(a.getChildAtIndex(i), d + 1)
        except Exception:
            pass
    rec(root, 0)
    return "\n".join(lines)
