// Catmull-Rom resampling of an RGBA image to RGB rows, for the upload JPEG.
#pragma once

#include <cstdint>
#include <vector>

#include "base/image.h"

namespace vision {

// `src` scaled to dw x dh over its whole area with the Catmull-Rom kernel
// (a = -0.5), separably; when reducing, the kernel is widened by the factor
// so that every source pixel contributes. Sample centres at
// (i + 0.5) * (src / dst) - 0.5, weights normalised, results clamped.
// Returns dw * dh * 3 bytes of R, G, B (alpha is not needed for a JPEG).
// Uses up to `threads` threads.
std::vector<uint8_t> ResampleRGB(const base::Image& src, int64_t dw, int64_t dh, int threads);

}  // namespace vision
