#include "vision/resample.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <thread>

// On x86-64 Linux with GCC the hot loops are also built for AVX2 and the
// build to use is picked when the program loads; elsewhere the baseline
// build alone.
#if defined(MK_VISION_CLONES)
#define MK_HOT __attribute__((target_clones("avx2", "default")))
#define MK_INLINE inline __attribute__((always_inline))
#else
#define MK_HOT
#define MK_INLINE inline
#endif

namespace vision {
namespace {

// Weights in Q14 (int16), horizontal results in Q6 (int16), vertical sums
// in Q20 (int32). Planar int16 rows let the compiler turn the tap loops into
// 16-bit multiply-adds (pmaddwd and friends) on any x86-64 or ARM64.
constexpr int kWeightBits = 14;
constexpr int kOne = 1 << kWeightBits;
constexpr int kMidBits = 6;
constexpr int kOutBits = kWeightBits + kMidBits;

double catmullRom(double t) {
  if (t < 1) return (1.5 * t - 2.5) * t * t + 1;
  return ((-0.5 * t + 2.5) * t - 4) * t + 2;
}

// For each destination index, the first source index and `n` Q14 weights
// (zero-padded to `n`) of the consecutive source indices from there.
struct Taps {
  std::vector<int32_t> first;
  int32_t n = 0;
  std::vector<int16_t> weights;  // dst * n
  // With a whole-number reduction factor every destination index away from
  // the edges has the same weights, and its first source index advances by
  // `step`: [uniformBegin, uniformEnd) is that run (empty when step is 0).
  int32_t step = 0;
  int64_t uniformBegin = 0, uniformEnd = 0;
};

Taps makeTaps(int64_t dst, int64_t src) {
  const double scale = static_cast<double>(src) / static_cast<double>(dst);
  double half = 2, argScale = 1;
  if (scale > 1) {
    half *= scale;
    argScale = 1 / scale;
  }
  struct Raw {
    int64_t first;
    std::vector<double> w;
  };
  std::vector<Raw> raw(dst);
  size_t most = 1;
  for (int64_t i = 0; i < dst; i++) {
    const double centre = (static_cast<double>(i) + 0.5) * scale - 0.5;
    const int64_t lo = std::max<int64_t>(0, static_cast<int64_t>(std::floor(centre - half)));
    const int64_t hi = std::min<int64_t>(src, static_cast<int64_t>(std::ceil(centre + half)));
    Raw& r = raw[i];
    r.first = -1;
    double total = 0;
    for (int64_t s = lo; s < hi; s++) {
      const double d = std::abs((centre - static_cast<double>(s)) * argScale);
      const double k = d < 2 ? catmullRom(d) : 0;
      if (k == 0 && r.first < 0) continue;  // leading zero weights
      if (r.first < 0) r.first = s;
      r.w.push_back(k);
      total += k;
    }
    while (!r.w.empty() && r.w.back() == 0) r.w.pop_back();
    if (r.w.empty()) {  // not reachable for positive sizes; stay safe
      r.first = std::clamp<int64_t>(std::llround(centre), 0, src - 1);
      r.w = {1};
      total = 1;
    }
    for (double& w : r.w) w /= total;
    most = std::max(most, r.w.size());
  }
  Taps t;
  t.n = static_cast<int32_t>((most + 7) / 8 * 8);
  t.first.resize(dst);
  t.weights.assign(static_cast<size_t>(dst) * t.n, 0);
  for (int64_t i = 0; i < dst; i++) {
    t.first[i] = static_cast<int32_t>(raw[i].first);
    int16_t* q = &t.weights[static_cast<size_t>(i) * t.n];
    // Quantise; the rounding residue goes to the largest weight so that each
    // set sums to exactly 1.0 (a flat area stays exactly flat).
    int32_t sum = 0;
    size_t big = 0;
    for (size_t k = 0; k < raw[i].w.size(); k++) {
      q[k] = static_cast<int16_t>(std::lround(raw[i].w[k] * kOne));
      sum += q[k];
      if (std::abs(q[k]) > std::abs(q[big])) big = k;
    }
    q[big] = static_cast<int16_t>(q[big] + kOne - sum);
  }
  if (src % dst == 0 && src / dst > 1 && dst > 2) {
    const int64_t ref = dst / 2;
    const int16_t* wr = &t.weights[static_cast<size_t>(ref) * t.n];
    const int32_t step = static_cast<int32_t>(src / dst);
    auto same = [&](int64_t i) {
      return t.first[i] == t.first[ref] + step * (i - ref) &&
             std::equal(wr, wr + t.n, &t.weights[static_cast<size_t>(i) * t.n]);
    };
    int64_t b = ref, e = ref + 1;
    while (b > 0 && same(b - 1)) b--;
    while (e < dst && same(e)) e++;
    t.step = step;
    t.uniformBegin = b;
    t.uniformEnd = e;
  }
  return t;
}

// One plane of one row: dw values in Q6 from `n` taps each. `plane` is
// zero-padded past its end so that a full `n` taps can always be read.
constexpr int kRound = 1 << (kWeightBits - kMidBits - 1);

// Destination indices [x0, x1) of a uniform run: the same weights slide
// along the source by S, so each tap is one multiply-add over a whole block
// of outputs, which vectorises far better than a short dot product each.
template <int S>
MK_INLINE void horizontalUniform(const int16_t* plane, const Taps& h, int64_t x0, int64_t x1,
                                 int16_t* out) {
  constexpr int64_t kBlock = 256;
  int32_t acc[kBlock];
  const int16_t* w = &h.weights[static_cast<size_t>(x0) * h.n];
  for (int64_t xb = x0; xb < x1; xb += kBlock) {
    const int64_t len = std::min(kBlock, x1 - xb);
    const int16_t* pb = plane + h.first[x0] + S * (xb - x0);
    for (int64_t i = 0; i < len; i++) acc[i] = kRound;
    for (int32_t k = 0; k < h.n; k++) {
      const int32_t wk = w[k];
      if (wk == 0) continue;
      const int16_t* q = pb + k;
      for (int64_t i = 0; i < len; i++) acc[i] += wk * int32_t{q[S * i]};
    }
    for (int64_t i = 0; i < len; i++) {
      out[xb + i] = static_cast<int16_t>(acc[i] >> (kWeightBits - kMidBits));
    }
  }
}

template <int N>
MK_INLINE void horizontalPlane(const int16_t* plane, const Taps& h, int64_t x0, int64_t x1,
                               int16_t* out) {
  const int32_t n = N > 0 ? N : h.n;
  for (int64_t x = x0; x < x1; x++) {
    const int16_t* w = &h.weights[static_cast<size_t>(x) * n];
    const int16_t* p = plane + h.first[x];
    int32_t sum = 0;
    for (int32_t k = 0; k < n; k++) sum += int32_t{w[k]} * int32_t{p[k]};
    out[x] = static_cast<int16_t>((sum + kRound) >> (kWeightBits - kMidBits));
  }
}

struct Scratch {
  std::array<std::vector<int16_t>, 3> planes;  // one source row, deinterleaved
};

// Source row `sy` scaled horizontally into three planar rows of `dw`.
MK_INLINE void horizontal(const base::Image& src, int64_t sy, const Taps& h, int64_t dw, Scratch& s,
                          int16_t* out) {
  const uint8_t* row = src.row(sy);
  int16_t* r = s.planes[0].data();
  int16_t* g = s.planes[1].data();
  int16_t* b = s.planes[2].data();
  for (int64_t x = 0; x < src.width; x++) {
    r[x] = row[x * 4];
    g[x] = row[x * 4 + 1];
    b[x] = row[x * 4 + 2];
  }
  for (int c = 0; c < 3; c++) {
    const int16_t* plane = s.planes[c].data();
    int16_t* dst = out + c * dw;
    int64_t ub = h.uniformBegin, ue = h.uniformEnd;
    switch (h.step) {
      case 2:
        horizontalUniform<2>(plane, h, ub, ue, dst);
        break;
      case 3:
        horizontalUniform<3>(plane, h, ub, ue, dst);
        break;
      case 4:
        horizontalUniform<4>(plane, h, ub, ue, dst);
        break;
      default:
        ub = ue = 0;
        break;
    }
    // Everything outside the uniform run, one dot product per output.
    for (auto [x0, x1] : {std::pair<int64_t, int64_t>{0, ub}, {ue, dw}}) {
      switch (h.n) {
        case 8:
          horizontalPlane<8>(plane, h, x0, x1, dst);
          break;
        case 16:
          horizontalPlane<16>(plane, h, x0, x1, dst);
          break;
        default:
          horizontalPlane<0>(plane, h, x0, x1, dst);
          break;
      }
    }
  }
}

// Output rows [y0, y1): every source row they need is scaled horizontally
// once into a ring of planar rows, which is then combined vertically.
MK_HOT void band(const base::Image& src, const Taps& h, const Taps& v, int64_t dw, int64_t y0,
                 int64_t y1, uint8_t* dst) {
  const size_t rowLen = static_cast<size_t>(dw) * 3;  // three planes of dw
  const int32_t ringRows = v.n;
  std::vector<int16_t> ring(rowLen * ringRows);
  std::vector<int64_t> ringSrc(ringRows, -1);  // the source row each slot holds
  std::vector<int32_t> acc(rowLen);
  Scratch s;
  for (auto& p : s.planes) p.assign(static_cast<size_t>(src.width + h.n), 0);
  for (int64_t y = y0; y < y1; y++) {
    const int16_t* w = &v.weights[static_cast<size_t>(y) * v.n];
    std::fill(acc.begin(), acc.end(), 0);
    for (int32_t k = 0; k < v.n; k++) {
      const int32_t wk = w[k];
      const int64_t sy = v.first[y] + k;
      if (wk == 0 || sy >= src.height) continue;
      const int32_t slot = static_cast<int32_t>(sy % ringRows);
      int16_t* hr = &ring[rowLen * slot];
      if (ringSrc[slot] != sy) {
        horizontal(src, sy, h, dw, s, hr);
        ringSrc[slot] = sy;
      }
      for (size_t i = 0; i < rowLen; i++) acc[i] += wk * int32_t{hr[i]};
    }
    // Back to 8 bits the way the 16-bit reference does it: the value on the
    // 16-bit scale (v * 257 = v + v / 256), truncated, then its high byte.
    uint8_t* out = dst + static_cast<size_t>(y) * rowLen;
    for (int c = 0; c < 3; c++) {
      const int32_t* a = acc.data() + c * dw;
      for (int64_t x = 0; x < dw; x++) {
        const int32_t val = (a[x] + (a[x] >> 8)) >> kOutBits;
        out[x * 3 + c] = static_cast<uint8_t>(std::clamp(val, 0, 255));
      }
    }
  }
}

}  // namespace

std::vector<uint8_t> ResampleRGB(const base::Image& src, int64_t dw, int64_t dh, int threads) {
  std::vector<uint8_t> out(static_cast<size_t>(dw * dh * 3));
  const Taps h = makeTaps(dw, src.width);
  const Taps v = makeTaps(dh, src.height);
  threads = std::clamp<int>(threads, 1, static_cast<int>(std::max<int64_t>(1, dh / 64)));
  // Bands of output rows; the calling thread takes the first. Each band
  // scales the few source rows at its edges again: cheaper than sharing.
  std::vector<std::thread> workers;
  for (int t = 1; t < threads; t++) {
    const int64_t y0 = dh * t / threads, y1 = dh * (t + 1) / threads;
    workers.emplace_back([&, y0, y1] { band(src, h, v, dw, y0, y1, out.data()); });
  }
  band(src, h, v, dw, 0, dh / threads, out.data());
  for (auto& w : workers) w.join();
  return out;
}

}  // namespace vision
