// Rect: a rectangle of the virtual desktop in physical pixels, right and
// bottom exclusive. No normalisation: Right < Left gives a negative width and
// a rectangle that contains no point.
#pragma once

#include <cstdint>

namespace desktop {

struct Rect {
  int64_t Left = 0;
  int64_t Top = 0;
  int64_t Right = 0;
  int64_t Bottom = 0;

  int64_t Width() const { return Right - Left; }
  int64_t Height() const { return Bottom - Top; }
  bool Contains(int64_t x, int64_t y) const {
    return Left <= x && x < Right && Top <= y && y < Bottom;
  }
  bool operator==(const Rect&) const = default;
};

}  // namespace desktop
