// A deterministic frame that looks like a desktop: gradients, flat panels,
// and lines of glyph-like strokes. The encode benchmarks and their peers use
// it (the peers read it from a PPM file).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "base/image.h"

namespace benchimg {

inline base::Image ScreenLike(int64_t w, int64_t h) {
  base::Image img(w, h);
  for (int64_t y = 0; y < h; y++) {
    for (int64_t x = 0; x < w; x++) {
      uint8_t* p = img.row(y) + x * 4;
      p[0] = static_cast<uint8_t>(40 + 120 * x / w);
      p[1] = static_cast<uint8_t>(60 + 100 * y / h);
      p[2] = static_cast<uint8_t>(150 + 60 * (x + y) / (w + h));
      p[3] = 255;
    }
  }
  uint32_t seed = 7;
  auto next = [&] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  // Windows: light panels with dark "text" rows.
  for (int win = 0; win < 6; win++) {
    int64_t x0 = next() % (w * 3 / 4), y0 = next() % (h * 3 / 4);
    int64_t ww = w / 5 + next() % (w / 4), wh = h / 5 + next() % (h / 4);
    for (int64_t y = y0; y < std::min(h, y0 + wh); y++) {
      for (int64_t x = x0; x < std::min(w, x0 + ww); x++) {
        uint8_t* p = img.row(y) + x * 4;
        bool title = y - y0 < 24;
        p[0] = title ? 60 : 245;
        p[1] = title ? 90 : 245;
        p[2] = title ? 140 : 240;
      }
    }
    for (int64_t ty = y0 + 34; ty + 12 < std::min(h, y0 + wh); ty += 18) {
      for (int64_t x = x0 + 8; x + 8 < std::min(w, x0 + ww); x++) {
        uint32_t col = next();
        for (int64_t y = ty; y < ty + 12; y++) {
          if ((col >> (y - ty)) & 1 && (col & 0x7000) != 0) {
            uint8_t* p = img.row(y) + x * 4;
            p[0] = p[1] = p[2] = 30;
          }
        }
      }
    }
  }
  return img;
}

inline bool WritePPM(const base::Image& img, const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  std::fprintf(f, "P6\n%lld %lld\n255\n", static_cast<long long>(img.width),
               static_cast<long long>(img.height));
  for (int64_t i = 0; i < img.width * img.height; i++) std::fwrite(&img.pix[i * 4], 1, 3, f);
  return std::fclose(f) == 0;
}

}  // namespace benchimg
