// Synthetic frames shared by the fingerprint tests and the cross-check
// against the independent reference in bench/peers (which builds the same
// images from the same formulas).
#pragma once

#include <cstdint>
#include <string>

#include "base/image.h"

namespace synthetic {

// Kind 0: gradients; 1: 8-pixel checker; 2: a little LCG noise;
// 3: x*x+y*31 bands. Every pixel opaque.
inline base::Image Make(int kind, int64_t w, int64_t h) {
  base::Image img(w, h);
  uint32_t seed = 12345;
  for (int64_t y = 0; y < h; y++) {
    for (int64_t x = 0; x < w; x++) {
      uint8_t* p = img.row(y) + x * 4;
      switch (kind) {
        case 0:
          p[0] = static_cast<uint8_t>(w > 1 ? x * 255 / (w - 1) : 0);
          p[1] = static_cast<uint8_t>(h > 1 ? y * 255 / (h - 1) : 0);
          p[2] = static_cast<uint8_t>((x + y) % 256);
          break;
        case 1: {
          uint8_t v = ((x / 8) + (y / 8)) % 2 ? 230 : 20;
          p[0] = v;
          p[1] = static_cast<uint8_t>(255 - v);
          p[2] = v;
          break;
        }
        case 2:
          for (int k = 0; k < 3; k++) {
            seed = seed * 1103515245u + 12345u;
            p[k] = static_cast<uint8_t>(seed >> 24);
          }
          break;
        default:
          p[0] = static_cast<uint8_t>((x * x + y * 31) % 256);
          p[1] = static_cast<uint8_t>((x * 3 + y * y) % 256);
          p[2] = static_cast<uint8_t>((x * y) % 256);
          break;
      }
      p[3] = 255;
    }
  }
  return img;
}

}  // namespace synthetic
