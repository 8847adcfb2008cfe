// Mapping: logical canvas units of the widget toolkit <-> physical pixels.
#pragma once

#include "capture/region.h"

namespace capture {

struct LogicalRect {
  double X = 0, Y = 0, W = 0, H = 0;  // left, top, width, height
};

struct Mapping {
  double OffsetX = 0;  // physical x of the logical origin
  double OffsetY = 0;
  double ScaleX = 0;  // physical pixels per logical unit
  double ScaleY = 0;

  // Each product rounded to double before the addition, then rounded to the
  // nearest integer with halves away from zero. W and H come from the scaled
  // size itself.
  Region ToPhysical(double x, double y, double w, double h) const;
  // Unrounded inverse.
  LogicalRect ToLogical(const Region& r) const;
};

}  // namespace capture
