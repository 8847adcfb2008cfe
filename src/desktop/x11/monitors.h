// Internal to the X11 backend: monitor geometry for the grab, and the parser
// of QT_SCREEN_SCALE_FACTORS (exposed for its tests).
#pragma once

#include <X11/Xlib.h>

#include <optional>
#include <string>
#include <vector>

#include "desktop/rect.h"

namespace desktop::x11 {

// The monitors' rectangles on an open connection (the root when none is
// declared). Takes no lock.
std::vector<Rect> MonitorRects(Display* dpy);

// The factor QT_SCREEN_SCALE_FACTORS gives the monitor named `name` at
// position `index`. Like Qt, the list is separated by ";" and holds either
// "NAME=FACTOR" items, matched by the RandR monitor name, or bare factors,
// matched by position. Unset, empty, unmatched or unparsable: no answer.
std::optional<double> ScaleFromQtFactors(const char* env, const std::string& name, size_t index);

}  // namespace desktop::x11
