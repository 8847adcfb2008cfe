// What follows from the monitor list and the cursor, the same on every
// window system: the backends provide Monitors() and CursorPos().
#include <algorithm>

#include "desktop/desktop.h"

namespace desktop {

Rect VirtualScreen() {
  std::vector<Monitor> ms = Monitors();
  if (ms.empty()) return Rect{};
  Rect v = ms.front().Rect;
  for (const Monitor& m : ms) {
    v.Left = std::min(v.Left, m.Rect.Left);
    v.Top = std::min(v.Top, m.Rect.Top);
    v.Right = std::max(v.Right, m.Rect.Right);
    v.Bottom = std::max(v.Bottom, m.Rect.Bottom);
  }
  return v;
}

MonitorHit MonitorAt(int64_t x, int64_t y) {
  std::vector<Monitor> ms = Monitors();
  if (ms.empty()) return MonitorHit{};
  for (const Monitor& m : ms) {
    if (m.Rect.Contains(x, y)) return MonitorHit{m, true};
  }
  return MonitorHit{ms.front(), false};
}

Monitor MonitorAtCursor() {
  Point p = CursorPos();
  return MonitorAt(p.X, p.Y).Monitor;
}

}  // namespace desktop
