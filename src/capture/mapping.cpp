#include "capture/mapping.h"

#include <cmath>

namespace capture {
namespace {

// Products go through a volatile so that the compiler cannot fuse them with the
// following addition into one multiply-add: the rounding of each product to
// double is part of the result (1.25 * 101 + 0 must round the same on every
// machine).
double product(double a, double b) {
  volatile double p = a * b;
  return p;
}

int64_t roundHalfAway(double v) { return static_cast<int64_t>(std::round(v)); }

}  // namespace

Region Mapping::ToPhysical(double x, double y, double w, double h) const {
  return Region{roundHalfAway(OffsetX + product(x, ScaleX)),
                roundHalfAway(OffsetY + product(y, ScaleY)), roundHalfAway(product(w, ScaleX)),
                roundHalfAway(product(h, ScaleY))};
}

LogicalRect Mapping::ToLogical(const Region& r) const {
  return LogicalRect{(static_cast<double>(r.X) - OffsetX) / ScaleX,
                     (static_cast<double>(r.Y) - OffsetY) / ScaleY,
                     static_cast<double>(r.W) / ScaleX, static_cast<double>(r.H) / ScaleY};
}

}  // namespace capture
