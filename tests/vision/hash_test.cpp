// The fingerprint: its edge cases, and bits equal to an independent
// reference implementation (x/image/draw's ApproxBiLinear into 8x8 and 9x8
// grey images, see bench/peers/gohash) on synthetic frames.
#include "vision/hash.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "synthetic.h"

namespace {

using vision::Fingerprint;

// Opaque image of one colour, written straight into pix in RGBA order.
base::Image flat(int64_t w, int64_t h, uint8_t r, uint8_t g, uint8_t b) {
  base::Image img(w, h);
  for (int64_t i = 0; i < w * h; i++) {
    img.pix[i * 4] = r;
    img.pix[i * 4 + 1] = g;
    img.pix[i * 4 + 2] = b;
    img.pix[i * 4 + 3] = 255;
  }
  return img;
}

// Writes RGB only; alpha keeps whatever the image already had.
void setPixel(base::Image& img, int64_t x, int64_t y, uint8_t r, uint8_t g, uint8_t b) {
  uint8_t* p = img.row(y) + x * 4;
  p[0] = r;
  p[1] = g;
  p[2] = b;
}

// Sizes cover smaller than the grid (3x2), exactly 8x8 and 9x8, very wide (1000x7) and odd large
// frames, for each of the four synthetic kinds.
TEST(Fingerprint, MatchesTheReferenceOnSyntheticFrames) {
  struct Case {
    int kind;
    int64_t w, h;
    uint64_t a, d;
  };
  // Produced by bench/peers/gohash ("gohash table").
  const Case cases[] = {
      {0, 320, 240, 0xfffffbf4c0800000, 0x8102040408102040},
      {0, 3, 2, 0xfffffff8e0000000, 0x0000000000000000},
      {0, 8, 8, 0xfffffef8e0800000, 0x0000000000000000},
      {0, 9, 8, 0xfffffef8e0800000, 0x0000000000000000},
      {0, 17, 13, 0xfffffef8e0800000, 0x0000000000000000},
      {0, 1000, 7, 0xfffffef8e0800000, 0x5252525252525252},
      {0, 1921, 1081, 0xfffffcfcc0800000, 0x0000000000000000},
      {0, 64, 48, 0xfffffef8e0800000, 0x0000000000000000},
      {1, 320, 240, 0x55555555aaaaaaaa, 0x4242424218181818},
      {1, 3, 2, 0x0000000000000000, 0x0000000000000000},
      {1, 8, 8, 0x0000000000000000, 0x0000000000000000},
      {1, 9, 8, 0x7f7f7f7f7f7f7f7f, 0x8080808080808080},
      {1, 17, 13, 0xf0f0f00f0f0f0f0f, 0x8080800808080808},
      {1, 1000, 7, 0x1818181818181818, 0x8080808080808080},
      {1, 1921, 1081, 0x00ff0007ff00ff00, 0x244b24244b244b24},
      {1, 64, 48, 0xaa5555aa55aaaa55, 0x5aa5a55aa55a5aa5},
      {2, 320, 240, 0x0c3c61cf582d77ab, 0x525da968e2d5334a},
      {2, 3, 2, 0xc0c0c0c3c3e7e7e7, 0x0e0e0e0e0e0e0e0e},
      {2, 8, 8, 0xe77722f98d05d16d, 0xcdec4e6359fda7cd},
      {2, 9, 8, 0xc7ccf90791a170b7, 0xaeb521eb755fe96d},
      {2, 17, 13, 0x929a0cc601e78e95, 0x566c89adad463613},
      {2, 1000, 7, 0x0a3d1515796b4c6d, 0x48dd96446de95616},
      {2, 1921, 1081, 0xb66823c541f97c98, 0xcd158dc373518a2a},
      {2, 64, 48, 0xffd0e421dd207ecb, 0x2b6a26526b9b65d0},
      {3, 320, 240, 0x1f24a8abaaa04156, 0xd759724a5a72e595},
      {3, 3, 2, 0xfffffffce0000000, 0x0000000000000000},
      {3, 8, 8, 0x7ffffff8c0000000, 0xc000000000000000},
      {3, 9, 8, 0xfffffff8c0000000, 0x4000000000000000},
      {3, 17, 13, 0xfffef1c798300000, 0x608003082060c080},
      {3, 1000, 7, 0x55551555c5d5d5d0, 0xd991919392929296},
      {3, 1921, 1081, 0xef73623934426343, 0x555555aa68555555},
      {3, 64, 48, 0x1d89f80f17c17ce0, 0x5b4da34a5e15800a},
  };
  for (const auto& c : cases) {
    base::Image img = synthetic::Make(c.kind, c.w, c.h);
    Fingerprint f = vision::Of(&img);
    EXPECT_EQ(f.AHash, c.a) << c.kind << " " << c.w << "x" << c.h;
    EXPECT_EQ(f.DHash, c.d) << c.kind << " " << c.w << "x" << c.h;
  }
}

TEST(Fingerprint, FlatColourIsZero) {
  // Every grid cell has the same grey, so no bit is set in either hash.
  for (auto img : {flat(320, 240, 0, 0, 0), flat(320, 240, 255, 255, 255), flat(7, 5, 12, 200, 99),
                   flat(1, 1, 128, 128, 128)}) {
    EXPECT_EQ(vision::Of(&img), Fingerprint{});
  }
}

TEST(Fingerprint, IdenticalFramesNeverChange) {
  // Make restarts its noise seed on every call, so two kind-2 frames come out identical.
  base::Image a = synthetic::Make(2, 640, 360), b = synthetic::Make(2, 640, 360);
  Fingerprint fa = vision::Of(&a), fb = vision::Of(&b);
  EXPECT_EQ(fa.Distance(fb), 0);
  // Distance 0 is no change under any threshold, including those at or below 0 that count as 5.
  for (int64_t t : {-1, 0, 1, 5, 64}) EXPECT_FALSE(fa.Changed(fb, t)) << t;
}

TEST(Fingerprint, NegativeDiffersInMostBits) {
  base::Image img = synthetic::Make(3, 640, 480);
  base::Image neg = img;
  // Inverts RGB and leaves every fourth byte, the alpha, alone; more than 48 of the 64 bits must
  // then flip in each hash.
  for (size_t i = 0; i < neg.pix.size(); i++) {
    if (i % 4 != 3) neg.pix[i] = static_cast<uint8_t>(255 - neg.pix[i]);
  }
  Fingerprint f = vision::Of(&img), n = vision::Of(&neg);
  EXPECT_GT(vision::bitsSet(f.AHash ^ n.AHash), 48);
  EXPECT_GT(vision::bitsSet(f.DHash ^ n.DHash), 48);
  EXPECT_TRUE(f.Changed(n, 5));
}

TEST(Fingerprint, DistanceIsTheLargerCountAndThresholdIsStrict) {
  Fingerprint zero;
  struct Case {
    Fingerprint other;
    int distance;
  };
  // {0x3F, 0x1} gives max(6, 1) = 6, {0x1, 0x7} gives max(1, 3) = 3, and the top bit against top
  // and bottom bits gives max(1, 2) = 2.
  const Case cases[] = {
      {{0x1F, 0}, 5},          {{0x3F, 0x1}, 6},
      {{0x1, 0x7}, 3},         {{~uint64_t{0}, 0}, 64},
      {{0, ~uint64_t{0}}, 64}, {{0x8000000000000000, 0x8000000000000001}, 2},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(zero.Distance(c.other), c.distance);
    // Checked in both directions to show that Distance is symmetric.
    EXPECT_EQ(c.other.Distance(zero), c.distance);
  }
  Fingerprint five{0x1F, 0}, six{0x3F, 0};
  EXPECT_FALSE(zero.Changed(five, 5));
  EXPECT_TRUE(zero.Changed(six, 5));
  // 0 and below count as 5.
  EXPECT_FALSE(zero.Changed(five, 0));
  EXPECT_FALSE(zero.Changed(five, -7));
  EXPECT_TRUE(zero.Changed(six, 0));
  // A threshold of 4 makes distance 5 a change, and a threshold of 6 makes distance 6 no change.
  EXPECT_TRUE(zero.Changed(five, 4));
  EXPECT_FALSE(zero.Changed(six, 6));
}

TEST(Fingerprint, BitsSet) {
  EXPECT_EQ(vision::bitsSet(0), 0);
  EXPECT_EQ(vision::bitsSet(1), 1);
  EXPECT_EQ(vision::bitsSet(0x8000000000000000), 1);
  EXPECT_EQ(vision::bitsSet(0xF0F0), 8);
  EXPECT_EQ(vision::bitsSet(~uint64_t{0}), 64);
}

TEST(Fingerprint, UnsampledLineLeavesItUnchanged) {
  // 800x480: the 8 grid rows sample around y = 29.5 + 60k, the 9x8 grid the
  // same rows; row 0 and 1 are read by no cell.
  base::Image img = synthetic::Make(0, 800, 480);
  Fingerprint before = vision::Of(&img);
  // Row 1 lies above the first sampled row, so painting it white leaves both hashes as they were.
  for (int64_t x = 0; x < 800; x++) setPixel(img, x, 1, 255, 255, 255);
  EXPECT_EQ(vision::Of(&img), before);
  // A line through a sampled row does change it.
  for (int64_t x = 0; x < 800; x++) setPixel(img, x, 29, 255, 255, 255);
  for (int64_t x = 0; x < 800; x++) setPixel(img, x, 30, 255, 255, 255);
  EXPECT_NE(vision::Of(&img), before);
}

TEST(Fingerprint, TinyImageStillGivesAFingerprint) {
  base::Image img = flat(3, 2, 0, 0, 0);
  setPixel(img, 2, 0, 255, 255, 255);
  setPixel(img, 0, 1, 90, 90, 90);
  // 3x2 enlarged to 8x8: each cell maps back to a fractional source position, and several cells
  // land on the same source pixels.
  auto grid = vision::grayGrid(img, 8, 8);
  ASSERT_EQ(grid.size(), 64u);
  // Neighbouring cells sample the same pixels: the left quarter of the top
  // row reads only pixel (0, 0).
  EXPECT_EQ(grid[0], 0);
  EXPECT_EQ(grid[1], 0);
  // Cell 7 is the top-right corner and reads the white pixel (2, 0); cell 56 is the bottom-left
  // corner and reads (0, 1).
  EXPECT_EQ(grid[7], 255);
  // The luma weights sum to 65536, so a grey pixel keeps its value: (65536*90*257 + 32768) >> 24 =
  // 90.
  EXPECT_EQ(grid[56], 90);
  Fingerprint f = vision::Of(&img);
  EXPECT_NE(f.AHash, 0u);
}

TEST(Fingerprint, AbsentImageIsZero) {
  // A null image gives the zero fingerprint, so the distance to it is the larger popcount of the
  // image's own hashes.
  EXPECT_EQ(vision::Of(nullptr), Fingerprint{});
  base::Image img = synthetic::Make(1, 64, 48);
  Fingerprint f = vision::Of(&img);
  EXPECT_EQ(f.Distance(vision::Of(nullptr)),
            std::max(vision::bitsSet(f.AHash), vision::bitsSet(f.DHash)));
}

TEST(GrayGrid, ExactSizeIsLumaOfEachPixel) {
  base::Image img(2, 1);
  const uint8_t px[] = {255, 0, 0, 255, 10, 200, 30, 255};
  std::copy(std::begin(px), std::end(px), img.pix.begin());
  auto g = vision::grayGrid(img, 2, 1);
  // (19595*R + 38470*G + 7471*B + 32768) >> 24 on the 16-bit values.
  EXPECT_EQ(g[0], (19595u * 255 * 257 + 32768) >> 24);
  EXPECT_EQ(g[1], (19595u * 10 * 257 + 38470u * 200 * 257 + 7471u * 30 * 257 + 32768) >> 24);
}

TEST(GrayGrid, InterpolatesOnTheSixteenBitScale) {
  // 16x1 to 8x1: every cell sits halfway between two pixels, fx = 0.5.
  base::Image img(16, 1);
  // Alternating 0 and 1 puts every cell between two different values, which shows where the
  // rounding happens.
  for (int x = 0; x < 16; x++) {
    uint8_t v = x % 2 ? 1 : 0;
    img.pix[x * 4] = img.pix[x * 4 + 1] = img.pix[x * 4 + 2] = v;
    img.pix[x * 4 + 3] = 255;
  }
  auto g = vision::grayGrid(img, 8, 1);
  // 128.5 on the 16-bit scale truncates to 128, grey 0.
  EXPECT_EQ(g[0], 0);
  for (int x = 0; x < 16; x++) {
    img.pix[x * 4] = img.pix[x * 4 + 1] = img.pix[x * 4 + 2] = x % 2 ? 2 : 1;
  }
  g = vision::grayGrid(img, 8, 1);
  // (257 + 514) / 2 = 385.5 -> 385 -> (65536 * 385 + 32768) >> 24 = 1; an
  // 8-bit average of 1.5 rounded would give 2.
  for (uint8_t v : g) EXPECT_EQ(v, 1);
}

}  // namespace
