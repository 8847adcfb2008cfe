/*
 * Derives a region's corner rectangle, shrunk copy and printed form purely from its four fields.
 */
#include "capture/region.h"

#include <algorithm>

namespace capture {

desktop::Rect Region::Rect() const {
  return desktop::Rect{std::min(X, X + W), std::min(Y, Y + H), std::max(X, X + W),
                       std::max(Y, Y + H)};
}

Region Region::Inset(int64_t n) const {
  // Example: W 10, H 4, n 2 fails 4 < 4, so the region comes back unchanged instead of reaching
  // zero height.
  if (2 * n < W && 2 * n < H) return Region{X + n, Y + n, W - 2 * n, H - 2 * n};
  return *this;
}

std::string Region::String() const {
  return std::to_string(W) + "x" + std::to_string(H) + "@(" + std::to_string(X) + "," +
         std::to_string(Y) + ")";
}

}  // namespace capture
