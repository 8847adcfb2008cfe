#include "vision/resample.h"

#include <algorithm>
#include <cmath>
#include <thread>

namespace vision {
namespace {

constexpr int kShift = 14;  // weights in Q14
constexpr int kOne = 1 << kShift;

double catmullRom(double t) {
  if (t < 1) return (1.5 * t - 2.5) * t * t + 1;
  return ((-0.5 * t + 2.5) * t - 4) * t + 2;
}

// For each destination index, the first source index and the Q14 weights of
// the consecutive source indices from there.
struct Taps {
  std::vector<int32_t> first;
  std::vector<int32_t> count;
  int32_t stride = 0;  // weights per destination index (padded)
  std::vector<int32_t> weights;
};

Taps makeTaps(int64_t dst, int64_t src) {
  const double scale = static_cast<double>(src) / static_cast<double>(dst);
  double half = 2, argScale = 1;
  if (scale > 1) {
    half *= scale;
    argScale = 1 / scale;
  }
  Taps t;
  t.stride = static_cast<int32_t>(std::ceil(half) * 2 + 2);
  t.first.resize(dst);
  t.count.resize(dst);
  t.weights.assign(static_cast<size_t>(dst) * t.stride, 0);
  std::vector<double> w(t.stride);
  for (int64_t i = 0; i < dst; i++) {
    const double centre = (static_cast<double>(i) + 0.5) * scale - 0.5;
    int64_t lo = std::max<int64_t>(0, static_cast<int64_t>(std::floor(centre - half)));
    int64_t hi = std::min<int64_t>(src, static_cast<int64_t>(std::ceil(centre + half)));
    // Drop the taps whose weight is zero at both ends.
    double total = 0;
    int64_t first = -1, last = -1;
    for (int64_t s = lo; s < hi; s++) {
      double d = std::abs((centre - static_cast<double>(s)) * argScale);
      double k = d < 2 ? catmullRom(d) : 0;
      if (k != 0) {
        if (first < 0) first = s;
        last = s;
      }
      if (s - lo < t.stride) w[s - lo] = k;
      total += k;
    }
    if (first < 0) {  // cannot happen for a positive size; be safe
      first = last = std::clamp<int64_t>(static_cast<int64_t>(std::lround(centre)), 0, src - 1);
      w[first - lo] = total = 1;
    }
    const int32_t n = static_cast<int32_t>(last - first + 1);
    t.first[i] = static_cast<int32_t>(first);
    t.count[i] = n;
    // Normalise, quantise, and give the rounding residue to the largest
    // weight so that every row sums to exactly 1.0 in Q14 (flat stays flat).
    int32_t* q = &t.weights[static_cast<size_t>(i) * t.stride];
    int32_t sum = 0, big = 0;
    for (int32_t k = 0; k < n; k++) {
      q[k] = static_cast<int32_t>(std::lround(w[first - lo + k] / total * kOne));
      sum += q[k];
      if (std::abs(q[k]) > std::abs(q[big])) big = k;
    }
    q[big] += kOne - sum;
  }
  return t;
}

// Horizontal pass of one source row: RGBA bytes to dw RGB values in Q8
// (int32, may over- and undershoot).
void horizontal(const uint8_t* row, const Taps& h, int64_t dw, int32_t* out) {
  for (int64_t x = 0; x < dw; x++) {
    const int32_t* w = &h.weights[static_cast<size_t>(x) * h.stride];
    const uint8_t* p = row + static_cast<int64_t>(h.first[x]) * 4;
    int32_t r = 0, g = 0, b = 0;
    const int32_t n = h.count[x];
    for (int32_t k = 0; k < n; k++) {
      r += w[k] * p[0];
      g += w[k] * p[1];
      b += w[k] * p[2];
      p += 4;
    }
    out[0] = (r + (1 << 5)) >> 6;
    out[1] = (g + (1 << 5)) >> 6;
    out[2] = (b + (1 << 5)) >> 6;
    out += 3;
  }
}

// Output rows [y0, y1): every source row they need is scaled horizontally
// once, into a ring of rows, then the ring is combined vertically.
void band(const base::Image& src, const Taps& h, const Taps& v, int64_t dw, int64_t y0, int64_t y1,
          uint8_t* dst) {
  const size_t rowLen = static_cast<size_t>(dw) * 3;
  const int32_t ringRows = v.stride;
  std::vector<int32_t> ring(rowLen * ringRows);
  std::vector<int64_t> ringSrc(ringRows, -1);  // which source row each slot holds
  std::vector<int32_t> acc(rowLen);
  for (int64_t y = y0; y < y1; y++) {
    const int32_t* w = &v.weights[static_cast<size_t>(y) * v.stride];
    std::fill(acc.begin(), acc.end(), 0);
    for (int32_t k = 0; k < v.count[y]; k++) {
      const int64_t sy = v.first[y] + k;
      const int32_t slot = static_cast<int32_t>(sy % ringRows);
      int32_t* hr = &ring[rowLen * slot];
      if (ringSrc[slot] != sy) {
        horizontal(src.row(sy), h, dw, hr);
        ringSrc[slot] = sy;
      }
      const int32_t wk = w[k];
      for (size_t i = 0; i < rowLen; i++) acc[i] += wk * hr[i];
    }
    uint8_t* out = dst + static_cast<size_t>(y) * rowLen;
    for (size_t i = 0; i < rowLen; i++) {
      int32_t val = (acc[i] + (1 << 21)) >> 22;  // Q14 * Q8 -> integer
      out[i] = static_cast<uint8_t>(std::clamp(val, 0, 255));
    }
  }
}

}  // namespace

std::vector<uint8_t> ResampleRGB(const base::Image& src, int64_t dw, int64_t dh, int threads) {
  std::vector<uint8_t> out(static_cast<size_t>(dw * dh * 3));
  const Taps h = makeTaps(dw, src.width);
  const Taps v = makeTaps(dh, src.height);
  threads = std::clamp<int>(threads, 1, static_cast<int>(std::max<int64_t>(1, dh / 64)));
  std::vector<std::thread> workers;
  // Bands of output rows; the main thread takes the first.
  for (int t = 1; t < threads; t++) {
    int64_t y0 = dh * t / threads, y1 = dh * (t + 1) / threads;
    workers.emplace_back([&, y0, y1] { band(src, h, v, dw, y0, y1, out.data()); });
  }
  band(src, h, v, dw, 0, dh / threads, out.data());
  for (auto& w : workers) w.join();
  return out;
}

}  // namespace vision
