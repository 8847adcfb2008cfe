// Monitors, the virtual screen and the cursor on X11.
//
// Monitors come from RandR 1.5 monitor objects (what `xrandr --setmonitor`
// declares and what Qt reports as screens), else from Xinerama, else the root
// window is one monitor. Coordinates are the root window's: X has no notion of
// "the primary monitor at the origin", and Qt, the overlay and the grab all
// use root coordinates, so they stay consistent with each other.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xinerama.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "desktop/desktop.h"
#include "desktop/x11/monitors.h"
#include "desktop/x11/xlib.h"

namespace desktop {
namespace x11 {
namespace {

// One enumeration at a time in the whole process.
std::mutex g_enumMutex;

Rect intersect(const Rect& a, const Rect& b) {
  return Rect{std::max(a.Left, b.Left), std::max(a.Top, b.Top), std::min(a.Right, b.Right),
              std::min(a.Bottom, b.Bottom)};
}

// Xft.dpi from the RESOURCE_MANAGER string of the root ("Xft.dpi:\t144").
double xftDpi(Display* dpy) {
  const char* res = XResourceManagerString(dpy);
  if (!res) return 0;
  std::string s(res);
  size_t pos = 0;
  while (pos < s.size()) {
    size_t end = s.find('\n', pos);
    if (end == std::string::npos) end = s.size();
    std::string line = s.substr(pos, end - pos);
    pos = end + 1;
    const std::string key = "Xft.dpi:";
    if (line.compare(0, key.size(), key) != 0) continue;
    char* stop = nullptr;
    double v = std::strtod(line.c_str() + key.size(), &stop);
    if (stop != line.c_str() + key.size() && v > 0) return v;
  }
  return 0;
}

// The _NET_WORKAREA rectangle of the current desktop, if a window manager
// publishes one.
std::optional<Rect> workArea(Display* dpy) {
  Window root = DefaultRootWindow(dpy);
  auto area = GetProperty(dpy, root, Intern(dpy, "_NET_WORKAREA"), XA_CARDINAL);
  if (!area || area->longs.size() < 4) return std::nullopt;
  size_t desk = 0;
  auto cur = GetProperty(dpy, root, Intern(dpy, "_NET_CURRENT_DESKTOP"), XA_CARDINAL);
  if (cur && !cur->longs.empty()) desk = static_cast<size_t>(cur->longs[0]);
  if ((desk + 1) * 4 > area->longs.size()) desk = 0;
  const long* a = area->longs.data() + desk * 4;
  return Rect{a[0], a[1], a[0] + a[2], a[1] + a[3]};
}

struct RawMonitor {
  std::string name;
  Rect rect;
  bool primary = false;
  bool automatic = false;
};

bool inside(const Rect& inner, const Rect& outer) {
  return outer.Left <= inner.Left && outer.Top <= inner.Top && inner.Right <= outer.Right &&
         inner.Bottom <= outer.Bottom;
}

std::vector<RawMonitor> randrMonitors(Display* dpy) {
  std::vector<RawMonitor> out;
  int evBase = 0, errBase = 0, major = 0, minor = 0;
  if (!XRRQueryExtension(dpy, &evBase, &errBase) || !XRRQueryVersion(dpy, &major, &minor)) {
    return out;
  }
  if (major < 1 || (major == 1 && minor < 5)) return out;
  int n = 0;
  XRRMonitorInfo* info = XRRGetMonitors(dpy, DefaultRootWindow(dpy), True, &n);
  if (!info) return out;
  for (int i = 0; i < n; i++) {
    RawMonitor m;
    if (info[i].name != None) {
      XPtr<char> name(XGetAtomName(dpy, info[i].name));
      if (name) m.name = name.get();
    }
    m.rect = Rect{info[i].x, info[i].y, int64_t{info[i].x} + info[i].width,
                  int64_t{info[i].y} + info[i].height};
    m.primary = info[i].primary != 0;
    m.automatic = info[i].automatic != 0;
    out.push_back(std::move(m));
  }
  XRRFreeMonitors(info);
  // A screen split into monitors without outputs (xrandr --setmonitor NAME
  // GEOMETRY none) keeps the automatic monitor of the output underneath,
  // covering them all. The declared monitors are what the user sees; the
  // output's own monitor would be a duplicate spanning them.
  std::vector<RawMonitor> kept;
  for (const auto& m : out) {
    bool split = m.automatic && std::any_of(out.begin(), out.end(), [&](const RawMonitor& o) {
                   return !o.automatic && inside(o.rect, m.rect);
                 });
    if (!split) kept.push_back(m);
  }
  return kept;
}

std::vector<RawMonitor> xineramaMonitors(Display* dpy) {
  std::vector<RawMonitor> out;
  int evBase = 0, errBase = 0;
  if (!XineramaQueryExtension(dpy, &evBase, &errBase) || !XineramaIsActive(dpy)) return out;
  int n = 0;
  XPtr<XineramaScreenInfo> info(XineramaQueryScreens(dpy, &n));
  for (int i = 0; info && i < n; i++) {
    const XineramaScreenInfo& s = info.get()[i];
    out.push_back(RawMonitor{
        "", Rect{s.x_org, s.y_org, int64_t{s.x_org} + s.width, int64_t{s.y_org} + s.height}, false,
        false});
  }
  return out;
}

}  // namespace

std::vector<Rect> MonitorRects(Display* dpy) {
  std::vector<RawMonitor> raw = randrMonitors(dpy);
  if (raw.empty()) raw = xineramaMonitors(dpy);
  std::vector<Rect> out;
  for (const auto& m : raw) out.push_back(m.rect);
  if (out.empty()) {
    Screen* s = DefaultScreenOfDisplay(dpy);
    out.push_back(Rect{0, 0, WidthOfScreen(s), HeightOfScreen(s)});
  }
  return out;
}

std::optional<double> ScaleFromQtFactors(const char* env, const std::string& name, size_t index) {
  if (!env || !*env) return std::nullopt;
  std::string s(env);
  std::vector<std::string> items;
  size_t pos = 0;
  while (pos <= s.size()) {
    size_t end = s.find(';', pos);
    if (end == std::string::npos) end = s.size();
    if (end > pos) items.push_back(s.substr(pos, end - pos));
    pos = end + 1;
  }
  auto parse = [](const std::string& t) -> std::optional<double> {
    char* stop = nullptr;
    double v = std::strtod(t.c_str(), &stop);
    if (stop == t.c_str() || *stop != '\0' || !(v > 0)) return std::nullopt;
    return v;
  };
  bool named = std::any_of(items.begin(), items.end(),
                           [](const std::string& t) { return t.find('=') != std::string::npos; });
  if (named) {
    for (const auto& t : items) {
      size_t eq = t.find('=');
      if (eq != std::string::npos && t.substr(0, eq) == name) return parse(t.substr(eq + 1));
    }
    return std::nullopt;
  }
  if (index < items.size()) return parse(items[index]);
  return std::nullopt;
}

}  // namespace x11

std::vector<Monitor> Monitors() {
  std::lock_guard lock(x11::g_enumMutex);
  std::vector<Monitor> out;
  x11::DisplayPtr dpy = x11::OpenDisplay();
  if (!dpy) return out;

  std::vector<x11::RawMonitor> raw = x11::randrMonitors(dpy.get());
  if (raw.empty()) raw = x11::xineramaMonitors(dpy.get());
  if (raw.empty()) {
    Screen* s = DefaultScreenOfDisplay(dpy.get());
    raw.push_back(
        x11::RawMonitor{"", Rect{0, 0, WidthOfScreen(s), HeightOfScreen(s)}, true, false});
  }
  if (std::none_of(raw.begin(), raw.end(), [](const auto& m) { return m.primary; })) {
    raw.front().primary = true;
  }

  std::optional<Rect> work = x11::workArea(dpy.get());
  double dpi = x11::xftDpi(dpy.get());
  const char* qtFactors = std::getenv("QT_SCREEN_SCALE_FACTORS");
  for (size_t i = 0; i < raw.size(); i++) {
    Monitor m;
    m.Index = static_cast<int64_t>(i);
    m.Rect = raw[i].rect;
    m.Primary = raw[i].primary;
    m.Work = m.Rect;
    if (work) {
      Rect w = x11::intersect(m.Rect, *work);
      if (w.Width() > 0 && w.Height() > 0) m.Work = w;
    }
    m.Scale = 1;
    if (auto qt = x11::ScaleFromQtFactors(qtFactors, raw[i].name, i)) {
      m.Scale = *qt;
    } else if (dpi > 0) {
      m.Scale = dpi / 96;
    }
    out.push_back(m);
  }
  return out;
}

Point CursorPos() {
  x11::DisplayPtr dpy = x11::OpenDisplay();
  if (!dpy) return Point{};
  Window root = DefaultRootWindow(dpy.get()), rootRet = None, child = None;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned int mask = 0;
  if (!XQueryPointer(dpy.get(), root, &rootRet, &child, &rx, &ry, &wx, &wy, &mask)) {
    return Point{};
  }
  return Point{rx, ry};
}

}  // namespace desktop
