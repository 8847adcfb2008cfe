// Fingerprint: two 64-bit perceptual hashes of a frame, compared by the
// number of differing bits. Cost independent of the frame's size.
#pragma once

#include <cstdint>
#include <vector>

#include "base/image.h"

namespace vision {

struct Fingerprint {
  uint64_t AHash = 0;  // bit i: cell i of the 8x8 grid brighter than the mean
  uint64_t DHash = 0;  // bit r*8+c: cell (c,r) brighter than (c+1,r) in 9x8

  // The larger of the two bit distances, 0..64.
  int Distance(const Fingerprint& other) const;
  // Distance > threshold; a threshold of 0 or less counts as 5.
  bool Changed(const Fingerprint& other, int64_t threshold) const;
  bool operator==(const Fingerprint&) const = default;
};

// The fingerprint of `img`; nullptr gives the zero fingerprint.
Fingerprint Of(const base::Image* img);

// A width x height grid of 8-bit luminance, row by row, sampled by
// approximate bilinear point sampling on the 16-bit scale.
std::vector<uint8_t> grayGrid(const base::Image& img, int width, int height);

int bitsSet(uint64_t v);

}  // namespace vision
