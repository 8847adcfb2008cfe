// Region: the rectangle of the screen that the program selects, watches,
// grabs and stores, in physical pixels of the virtual desktop.
#pragma once

#include <cstdint>
#include <string>

#include "desktop/rect.h"

namespace capture {

struct Region {
  int64_t X = 0;
  int64_t Y = 0;
  int64_t W = 0;
  int64_t H = 0;

  // W > 0 and H > 0. The zero value means "no region chosen".
  bool Valid() const { return W > 0 && H > 0; }
  // Minimum and maximum corners, the maximum exclusive; a negative size gives
  // the mirrored rectangle.
  desktop::Rect Rect() const;
  // Shrunk by n on every side when 2n < W and 2n < H, else unchanged.
  Region Inset(int64_t n) const;
  // "%dx%d@(%d,%d)" of W, H, X, Y: 800x600@(100,200).
  std::string String() const;

  bool operator==(const Region&) const = default;
};

}  // namespace capture
