#include "vision/hash.h"

#include <array>
#include <bit>

namespace vision {
namespace {

// One axis of the point sampling: the two source indices and the weights of
// each. The clamped cases get the weights (1, 0) or (0, 1) so that they
// reproduce the sample exactly; (1 - f) * p + f * p need not equal p.
struct Tap {
  int64_t i0, i1;
  double w0, w1;  // w0 = 1 - f, w1 = f
};

Tap tap(int64_t cell, int64_t cells, int64_t size) {
  double s =
      (static_cast<double>(cell) + 0.5) * (static_cast<double>(size) / static_cast<double>(cells)) -
      0.5;
  Tap t;
  t.i0 = static_cast<int64_t>(s);  // towards zero
  t.w1 = s - static_cast<double>(t.i0);
  t.w0 = 1 - t.w1;
  t.i1 = t.i0 + 1;
  if (s < 0) {
    t.i0 = t.i1 = 0;
    t.w1 = 0;
    t.w0 = 1;
  } else if (t.i1 > size - 1) {
    t.i0 = t.i1 = size - 1;
    t.w1 = 1;
    t.w0 = 0;
  }
  return t;
}

// Fills `out` (width * height cells, row by row) from `img`. Reads four
// pixels per cell, whatever the image's size.
void fillGrid(const base::Image& img, int width, int height, uint8_t* out) {
  if (img.width == width && img.height == height) {
    for (int y = 0; y < height; y++) {
      for (int x = 0; x < width; x++) {
        const uint8_t* p = img.at(x, y);
        uint32_t r = p[0] * 257u, g = p[1] * 257u, b = p[2] * 257u;
        out[y * width + x] = static_cast<uint8_t>((19595 * r + 38470 * g + 7471 * b + 32768) >> 24);
      }
    }
    return;
  }
  std::array<Tap, 16> xs;
  for (int x = 0; x < width && x < 16; x++) xs[x] = tap(x, width, img.width);
  for (int y = 0; y < height; y++) {
    Tap ty = tap(y, height, img.height);
    for (int x = 0; x < width; x++) {
      const Tap tx = x < 16 ? xs[x] : tap(x, width, img.width);
      const uint8_t* p00 = img.at(tx.i0, ty.i0);
      const uint8_t* p10 = img.at(tx.i1, ty.i0);
      const uint8_t* p01 = img.at(tx.i0, ty.i1);
      const uint8_t* p11 = img.at(tx.i1, ty.i1);
      uint32_t c[3];
      for (int k = 0; k < 3; k++) {
        double top = tx.w0 * (p00[k] * 257.0) + tx.w1 * (p10[k] * 257.0);
        double bottom = tx.w0 * (p01[k] * 257.0) + tx.w1 * (p11[k] * 257.0);
        c[k] = static_cast<uint32_t>(ty.w0 * top + ty.w1 * bottom);
      }
      // 32-bit arithmetic wraps exactly like the reference's uint32.
      out[y * width + x] =
          static_cast<uint8_t>((19595u * c[0] + 38470u * c[1] + 7471u * c[2] + 32768u) >> 24);
    }
  }
}

}  // namespace

std::vector<uint8_t> grayGrid(const base::Image& img, int width, int height) {
  std::vector<uint8_t> out(static_cast<size_t>(width > 0 && height > 0 ? width * height : 0));
  if (out.empty() || img.width <= 0 || img.height <= 0) return out;
  fillGrid(img, width, height, out.data());
  return out;
}

Fingerprint Of(const base::Image* img) {
  Fingerprint f;
  if (!img || img->width <= 0 || img->height <= 0) return f;

  std::array<uint8_t, 64> a;
  fillGrid(*img, 8, 8, a.data());
  unsigned sum = 0;
  for (uint8_t v : a) sum += v;
  unsigned mean = sum / 64;
  for (int i = 0; i < 64; i++) {
    if (a[i] > mean) f.AHash |= uint64_t{1} << i;
  }

  std::array<uint8_t, 72> d;
  fillGrid(*img, 9, 8, d.data());
  for (int r = 0; r < 8; r++) {
    for (int c = 0; c < 8; c++) {
      if (d[r * 9 + c] > d[r * 9 + c + 1]) f.DHash |= uint64_t{1} << (r * 8 + c);
    }
  }
  return f;
}

int bitsSet(uint64_t v) {
  return std::popcount(v);
}

int Fingerprint::Distance(const Fingerprint& other) const {
  int a = bitsSet(AHash ^ other.AHash);
  int d = bitsSet(DHash ^ other.DHash);
  return a > d ? a : d;
}

bool Fingerprint::Changed(const Fingerprint& other, int64_t threshold) const {
  if (threshold <= 0) threshold = 5;
  return Distance(other) > threshold;
}

}  // namespace vision
