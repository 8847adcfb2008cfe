// Starts a program and measures, from the exec, the time until its window
// named TITLE shows painted pixels on the X server, then its resident memory
// after a second of idling.
//
//   ui_firstframe TITLE PROGRAM [ARGS...]
//
// Run it on an Xvfb started with -br (black root) and no window manager:
// an unpainted window then shows black, and the first paint turns its pixels
// into the palette's window colour.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

namespace {

std::string windowName(Display* d, Window w) {
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  Atom netName = XInternAtom(d, "_NET_WM_NAME", False);
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = nullptr;
  std::string out;
  if (XGetWindowProperty(d, w, netName, 0, 1024, False, utf8, &type, &format, &n, &after, &data) ==
          Success &&
      data) {
    out.assign(reinterpret_cast<char*>(data), n);
    XFree(data);
  }
  return out;
}

Window find(Display* d, Window root, const std::string& title, int depth = 0) {
  if (depth > 3) return 0;
  Window r, parent, *kids = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(d, root, &r, &parent, &kids, &n)) return 0;
  Window found = 0;
  for (unsigned int i = 0; i < n && !found; ++i) {
    if (windowName(d, kids[i]) == title) found = kids[i];
  }
  for (unsigned int i = 0; i < n && !found; ++i) found = find(d, kids[i], title, depth + 1);
  if (kids) XFree(kids);
  return found;
}

bool painted(Display* d, Window w) {
  XWindowAttributes a;
  if (!XGetWindowAttributes(d, w, &a) || a.map_state != IsViewable) return false;
  const int pts[][2] = {{a.width / 2, a.height / 2}, {5, 5}, {a.width - 5, a.height - 5}};
  for (auto& p : pts) {
    XImage* img = XGetImage(d, w, p[0], p[1], 1, 1, AllPlanes, ZPixmap);
    if (!img) continue;
    const unsigned long px = XGetPixel(img, 0, 0);
    XDestroyImage(img);
    if ((px & 0xffffff) != 0) return true;
  }
  return false;
}

long statusKb(pid_t pid, const char* key) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::strlen(key)));
  }
  return -1;
}

int ignoreErrors(Display*, XErrorEvent*) {
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s TITLE PROGRAM [ARGS...]\n", argv[0]);
    return 2;
  }
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    std::fprintf(stderr, "no X display\n");
    return 2;
  }
  XSetErrorHandler(ignoreErrors);  // windows come and go while we look
  const std::string title = argv[1];
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    execvp(argv[2], argv + 2);
    _exit(127);
  }
  double ms = -1;
  while (std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
    Window w = find(d, DefaultRootWindow(d), title);
    if (w && painted(d, w)) {
      ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
               .count();
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const long rss = statusKb(pid, "VmRSS:");
  const long hwm = statusKb(pid, "VmHWM:");
  kill(pid, SIGTERM);
  int st = 0;
  waitpid(pid, &st, 0);
  XCloseDisplay(d);
  std::printf("%s first_frame_ms=%.1f idle_rss_mb=%.1f peak_rss_mb=%.1f\n", title.c_str(), ms,
              rss / 1024.0, hwm / 1024.0);
  return ms < 0 ? 1 : 0;
}
