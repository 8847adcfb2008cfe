// An RGBA image with 8 bits per channel, rows top to bottom, no padding
// between rows. Grabs produce it; the fingerprint, the JPEG encoder and the UI
// read it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace base {

struct Image {
  int64_t width = 0;
  int64_t height = 0;
  std::vector<uint8_t> pix;  // width * height * 4 bytes: R, G, B, A

  Image() = default;
  // A black, fully transparent image of the given size.
  Image(int64_t w, int64_t h)
      : width(w), height(h), pix(static_cast<size_t>(w > 0 && h > 0 ? w * h * 4 : 0)) {}

  int64_t stride() const { return width * 4; }
  uint8_t* row(int64_t y) { return pix.data() + y * stride(); }
  const uint8_t* row(int64_t y) const { return pix.data() + y * stride(); }
  const uint8_t* at(int64_t x, int64_t y) const { return row(y) + x * 4; }
};

}  // namespace base
