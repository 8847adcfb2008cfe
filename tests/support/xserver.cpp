#include "support/xserver.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cstdlib>
#include <random>
#include <stdexcept>
#include <thread>

namespace testsupport {
namespace {

// Starts Xvfb on `num` and waits for it to write its display number to the
// -displayfd pipe: the race-free "ready".
bool startXvfb(int num, const XServerOptions& o, Process& out, const std::string& log) {
  int fds[2];
  if (pipe(fds) != 0) return false;
  std::string screen = std::to_string(o.width) + "x" + std::to_string(o.height) + "x24";
  // -noreset keeps RandR monitors alive when the last client disconnects.
  out = Process::Start({"Xvfb", ":" + std::to_string(num), "-screen", "0", screen, "-noreset",
                        "-nolisten", "tcp", "-displayfd", std::to_string(fds[1])},
                       {}, log);
  close(fds[1]);
  struct pollfd pfd{fds[0], POLLIN, 0};
  bool ok = false;
  if (poll(&pfd, 1, 10000) > 0) {
    char buf[32];
    ssize_t n = read(fds[0], buf, sizeof buf);
    ok = n > 0;
  }
  close(fds[0]);
  if (!ok || !out.Running()) {
    out.Terminate();
    return false;
  }
  return true;
}

// openbox names itself in _NET_SUPPORTING_WM_CHECK before it handles map
// requests, and drops the ones that arrive in between. A probe window that
// really gets managed (WM_STATE normal) shows it is ready; the probe is mapped
// again until that happens.
bool waitUntilManaging(const std::string& display) {
  Display* dpy = XOpenDisplay(display.c_str());
  if (!dpy) return false;
  Window probe = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 10, 10, 0, 0, 0);
  Atom wmState = XInternAtom(dpy, "WM_STATE", False);
  auto managed = [&] {
    Atom type = None;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(dpy, probe, wmState, 0, 2, False, AnyPropertyType, &type, &format, &n,
                       &after, &data);
    bool ok = data && n > 0 && reinterpret_cast<long*>(data)[0] == NormalState;
    if (data) XFree(data);
    return ok;
  };
  bool ok = false;
  for (int i = 0; i < 40 && !ok; i++) {
    XMapWindow(dpy, probe);
    XSync(dpy, False);
    ok = WaitUntil(managed, std::chrono::milliseconds(250));
  }
  XDestroyWindow(dpy, probe);
  XCloseDisplay(dpy);
  return ok;
}

}  // namespace

XServer::XServer(XServerOptions opts) {
  std::random_device rd;
  std::mt19937 gen(rd() ^ static_cast<unsigned>(getpid()));
  std::uniform_int_distribution<int> dist(120, 900);
  bool started = false;
  for (int attempt = 0; attempt < 20 && !started; attempt++) {
    int num = dist(gen);
    if (access(("/tmp/.X11-unix/X" + std::to_string(num)).c_str(), F_OK) == 0) continue;
    if (access(("/tmp/.X" + std::to_string(num) + "-lock").c_str(), F_OK) == 0) continue;
    started = startXvfb(num, opts, xvfb_, dir_.file("xvfb.log"));
    if (started) display_ = ":" + std::to_string(num);
  }
  if (!started) throw std::runtime_error("Xvfb did not start");

  for (const auto& m : opts.monitors) {
    // Physical size in millimetres at 96 DPI; only the pixel geometry matters.
    std::string geom = std::to_string(m.w) + "/" + std::to_string(m.w * 254 / 960) + "x" +
                       std::to_string(m.h) + "/" + std::to_string(m.h * 254 / 960) + "+" +
                       std::to_string(m.x) + "+" + std::to_string(m.y);
    auto r = Run({"xrandr", "--setmonitor", m.name, geom, "none"});
    if (r.status != 0) throw std::runtime_error("xrandr --setmonitor failed: " + r.output);
  }
  if (opts.dpi > 0) {
    std::string res = dir_.file("xres");
    FILE* f = fopen(res.c_str(), "w");
    if (!f) throw std::runtime_error("cannot write resources");
    fprintf(f, "Xft.dpi: %d\n", opts.dpi);
    fclose(f);
    auto r = Run({"xrdb", "-merge", res});
    if (r.status != 0) throw std::runtime_error("xrdb failed: " + r.output);
  }
  if (opts.windowManager) {
    wm_ = Process::Start({"openbox", "--sm-disable"}, {{"DISPLAY", display_}},
                         dir_.file("openbox.log"));
    // openbox manages once the root names its supporting window.
    bool ready = WaitUntil(
        [&] {
          auto r = Run({"xprop", "-root", "_NET_SUPPORTING_WM_CHECK"});
          return r.status == 0 && r.output.find("window id") != std::string::npos;
        },
        std::chrono::seconds(10));
    if (!ready || !waitUntilManaging(display_)) throw std::runtime_error("openbox did not start");
  }
}

XServer::~XServer() {
  wm_.Terminate();
  xvfb_.Terminate();
}

void XServer::Activate() const { setenv("DISPLAY", display_.c_str(), 1); }

RunResult XServer::Run(const std::vector<std::string>& argv) const {
  return testsupport::Run(argv, {{"DISPLAY", display_}});
}

}  // namespace testsupport
