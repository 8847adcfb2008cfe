// Monitors, the virtual screen, the cursor, the program's own windows and the
// pixels on screen. The one interface to the window system; the backends live
// in win32/ and x11/.
//
// All coordinates are physical pixels of the virtual desktop, whose origin is
// the primary monitor's top-left corner; other monitors may lie at negative
// coordinates. Every operation may be called from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/image.h"
#include "desktop/rect.h"

namespace desktop {

struct Monitor {
  int64_t Index = 0;  // position in the enumeration, from 0
  desktop::Rect Rect;  // the whole display
  desktop::Rect Work;  // the display without task bars and docks
  bool Primary = false;
  double Scale = 0;  // 1 at 96 DPI, 1.25 at 120, 1.5 at 144, 2 at 192
};

// Every display, in enumeration order (may be empty). Each call enumerates
// afresh; concurrent calls wait for each other.
std::vector<Monitor> Monitors();

// The rectangle enclosing all monitors; (0, 0, 0, 0) without any.
desktop::Rect VirtualScreen();

struct Point {
  int64_t X = 0;
  int64_t Y = 0;
};
// The cursor position; (0, 0) when it cannot be read.
Point CursorPos();

struct MonitorHit {
  desktop::Monitor Monitor;
  bool On = false;  // the point lies on that monitor
};
// The first monitor whose rectangle contains the point, with On true; else the
// first monitor with On false; with no monitors an all-zero Monitor (Scale 0).
MonitorHit MonitorAt(int64_t x, int64_t y);
// MonitorAt of the cursor, without the flag.
Monitor MonitorAtCursor();

// A native top-level window; 0 means none.
using WindowHandle = uintptr_t;

// The first top-level window whose title is exactly `title`.
// Fails with "未找到标题为 %q 的窗口: %w".
base::Result<WindowHandle> FindWindowByTitle(const std::string& title);
// The window's outer rectangle (frame included). "GetWindowRect 失败: %w".
base::Result<desktop::Rect> WindowRect(WindowHandle w);
// Puts the window in the always-on-top band without moving it or taking the
// focus. "SetWindowPos(TOPMOST) 失败: %w".
base::Error SetTopMost(WindowHandle w);
// Gives the window exactly the outer rectangle `r`, keeps its z-order place,
// shows it and does not take the focus. "SetWindowPos(MoveTo) 失败: %w".
base::Error MoveTo(WindowHandle w, desktop::Rect r);

// The capture platform: a plain copy of what the screen shows in `r` (right
// and bottom exclusive) as a new opaque RGBA image of exactly r's size. Parts
// of `r` where no screen is are black. Fails with the backend's own short
// English text ("BitBlt failed", "XShmGetImage failed", ...).
base::Result<base::Image> CaptureRect(desktop::Rect r);

}  // namespace desktop
