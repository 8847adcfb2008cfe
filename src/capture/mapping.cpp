#include "capture/mapping.h"

#include <cmath>

namespace capture {
namespace {

// Each product is rounded to double before it is added: the build turns off
// floating-point contraction (-ffp-contract=off), so no multiply-add fuses
// them and every machine rounds the same way.
double product(double a, double b) { return a * b; }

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
