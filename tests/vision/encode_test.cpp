// The upload JPEG: size rules, parameter rules, messages, the exact marker
// layout, and the resampler against a straightforward double-precision
// Catmull-Rom.
#include "vision/encode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include <jpeglib.h>

#include "synthetic.h"
#include "vision/resample.h"

namespace {

// Result of decoding a JPEG back to pixels: the size and component count libjpeg reports for the
// stored image, plus interleaved 8-bit RGB rows.
struct Decoded {
  int width = 0, height = 0, components = 0;
  std::vector<uint8_t> rgb;
};

// Uses libjpeg's standard error manager, whose error exit ends the process rather than returning,
// so it is only fed output that EncodeJPEG reported as ok.
Decoded decode(const std::string& bytes) {
  jpeg_decompress_struct d;
  jpeg_error_mgr err;
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  jpeg_read_header(&d, TRUE);
  // Asking for RGB output makes libjpeg convert back from the stored colour space, so rgb holds
  // three bytes per pixel while components still reports the count stored in the file.
  d.out_color_space = JCS_RGB;
  jpeg_start_decompress(&d);
  Decoded out{
      static_cast<int>(d.output_width), static_cast<int>(d.output_height), d.num_components, {}};
  out.rgb.resize(static_cast<size_t>(out.width) * out.height * 3);
  // Reads one scanline per call and writes each at its own offset of scanline * width * 3 in the
  // buffer.
  while (d.output_scanline < d.output_height) {
    JSAMPROW row = out.rgb.data() + static_cast<size_t>(d.output_scanline) * out.width * 3;
    jpeg_read_scanlines(&d, &row, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return out;
}

// One marker segment: the byte after 0xFF, and the body that follows the two length bytes.
struct Segment {
  uint8_t marker;
  std::string body;
};
// The marker segments up to and including SOS.
std::vector<Segment> segments(const std::string& b) {
  std::vector<Segment> out;
  // Starts at 2 to step over SOI, which has no length field; the walk also ends at the first byte
  // that is not 0xFF.
  size_t i = 2;
  while (i + 4 <= b.size() && static_cast<uint8_t>(b[i]) == 0xFF) {
    uint8_t m = static_cast<uint8_t>(b[i + 1]);
    // The length is big-endian and counts its own two bytes, so a DQT of length 0x0043 = 67 has a
    // 65-byte body and the next marker sits 2 + 67 bytes further on.
    size_t len = static_cast<uint8_t>(b[i + 2]) << 8 | static_cast<uint8_t>(b[i + 3]);
    out.push_back({m, b.substr(i + 4, len - 2)});
    // Stops at SOS because entropy-coded data follows it, not another segment.
    if (m == 0xDA) break;
    i += 2 + len;
  }
  return out;
}

base::Image pattern(int64_t w, int64_t h) {
  return synthetic::Make(0, w, h);
}

// The longer edge is brought down to maxEdge keeping the aspect ratio, and the shorter edge rounds
// to nearest but never below 1; 2560x1440 at 1280 halves to 1280x720, while 800x600 is already
// within the limit and keeps its size.
TEST(EncodeJPEG, SizeRules) {
  struct Case {
    int64_t w, h, maxEdge, wantW, wantH;
  };
  const Case cases[] = {
      {2560, 1440, 1280, 1280, 720},
      {1000, 3, 100, 100, 1},  // 0.3 + 0.5 -> 0 -> 1
      {1280, 1280, 1280, 1280, 1280},
      {1281, 1, 1280, 1280, 1},
      {3, 1000, 100, 1, 100},
      {1920, 1080, 0, 1280, 720},  // 0 means 1280
      {1920, 1080, -1, 1280, 720},
      {800, 600, 0, 800, 600},
      {333, 777, 500, 214, 500},  // 333 * 500/777 = 214.29
      {1, 1, 1280, 1, 1},
  };
  for (const auto& c : cases) {
    base::Image img = pattern(c.w, c.h);
    auto jpg = vision::EncodeJPEG(&img, c.maxEdge, 75);
    ASSERT_TRUE(jpg.ok()) << jpg.error().message();
    Decoded d = decode(*jpg);
    EXPECT_EQ(d.width, c.wantW) << c.w << "x" << c.h << " " << c.maxEdge;
    EXPECT_EQ(d.height, c.wantH) << c.w << "x" << c.h << " " << c.maxEdge;
    // Three components show a colour JPEG even for the 1x1 and one-pixel-high cases.
    EXPECT_EQ(d.components, 3);
  }
}

TEST(EncodeJPEG, Messages) {
  // Error texts are compared verbatim, so any change to an encoder message has to be matched here.
  auto none = vision::EncodeJPEG(nullptr, 1280, 75);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message(), "待编码图像为空");
  base::Image empty;
  auto e = vision::EncodeJPEG(&empty, 1280, 75);
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.error().message(), "图像尺寸无效: 0x0");
  base::Image odd;
  odd.width = 5;
  odd.height = -2;
  e = vision::EncodeJPEG(&odd, 1280, 75);
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.error().message(), "图像尺寸无效: 5x-2");
  // libjpeg's own failure comes back wrapped, not as exit().
  base::Image huge(70000, 1);
  // 70000 pixels wide is above libjpeg's limit, and maxEdge 100000 stops the encoder from
  // shrinking it first, so the failure comes from libjpeg itself and is kept as the cause.
  e = vision::EncodeJPEG(&huge, 100000, 75);
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.error().message(),
            "JPEG 编码失败: Maximum supported image dimension is 65500 pixels");
  EXPECT_TRUE(e.error().cause());
}

TEST(EncodeJPEG, MarkerLayoutWithoutApplicationSegments) {
  base::Image img = pattern(300, 200);
  auto jpg = vision::EncodeJPEG(&img, 1280, 75);
  ASSERT_TRUE(jpg.ok());
  const std::string& b = *jpg;
  ASSERT_GT(b.size(), 4u);
  // An APPn segment would have to sit between SOI and DQT, so finding FFDB at bytes 2 and 3
  // already rules out a leading application header.
  EXPECT_EQ(static_cast<uint8_t>(b[0]), 0xFF);
  EXPECT_EQ(static_cast<uint8_t>(b[1]), 0xD8);
  EXPECT_EQ(static_cast<uint8_t>(b[2]), 0xFF);
  EXPECT_EQ(static_cast<uint8_t>(b[3]), 0xDB);  // DQT right after SOI
  EXPECT_EQ(static_cast<uint8_t>(b[b.size() - 2]), 0xFF);
  EXPECT_EQ(static_cast<uint8_t>(b[b.size() - 1]), 0xD9);

  // One letter per segment in file order (Q for DQT, F for SOF0, H for DHT, S for SOS, ? for
  // anything else), so the checks below work on a short string such as "QQFHHHHS".
  std::string order;
  for (const auto& s : segments(b)) {
    // Fails on any marker from APP0 to APP15, wherever it appears.
    EXPECT_FALSE(s.marker >= 0xE0 && s.marker <= 0xEF) << "APP" << (s.marker - 0xE0);
    switch (s.marker) {
      case 0xDB:
        order += "Q";
        break;
      case 0xC0:
        order += "F";
        break;
      case 0xC4:
        order += "H";
        break;
      case 0xDA:
        order += "S";
        break;
      default:
        order += "?";
        break;
    }
  }
  // Quantisation tables, baseline frame, Huffman tables, one scan.
  EXPECT_EQ(order.substr(0, 1), "Q");
  // Every entry up to the first F is a Q, so no other segment comes between the quantisation
  // tables and the frame.
  EXPECT_EQ(order.find_first_not_of('Q'), order.find('F'));
  // Passes only when an H directly follows the first F; otherwise the right side is empty and the
  // comparison fails.
  EXPECT_EQ(order.substr(order.find('F')),
            order.find('H') == order.find('F') + 1 ? order.substr(order.find('F')) : "");
  EXPECT_EQ(order.back(), 'S');
  EXPECT_EQ(order.find('?'), std::string::npos) << order;
  // segments() stops at the first SOS, so together with the back() check this confirms that the
  // walk reached it.
  EXPECT_EQ(std::count(order.begin(), order.end(), 'S'), 1);

  for (const auto& s : segments(b)) {
    if (s.marker != 0xC0) continue;
    // 8-bit samples, three components, luma sampled 2x2 and chroma 1x1.
    ASSERT_GE(s.body.size(), 15u);
    EXPECT_EQ(static_cast<uint8_t>(s.body[0]), 8);
    EXPECT_EQ(static_cast<uint8_t>(s.body[5]), 3);
    EXPECT_EQ(static_cast<uint8_t>(s.body[7]), 0x22);
    EXPECT_EQ(static_cast<uint8_t>(s.body[10]), 0x11);
    EXPECT_EQ(static_cast<uint8_t>(s.body[13]), 0x11);
  }
}

// The first entries (zig-zag order) of the luminance and chrominance tables.
std::pair<int, int> firstQuantisers(const std::string& jpg) {
  std::vector<int> firsts;
  for (const auto& s : segments(jpg)) {
    if (s.marker != 0xDB) continue;
    // One or more tables: Pq/Tq byte, then 64 bytes each (baseline).
    for (size_t i = 0; i + 65 <= s.body.size(); i += 65) {
      // Byte i holds the precision and table id, so i + 1 is the first entry; each 8-bit table
      // takes 65 bytes, whether the tables share one DQT or each has its own.
      firsts.push_back(static_cast<uint8_t>(s.body[i + 1]));
    }
  }
  // Fewer than two tables gives -1, which no expected entry matches.
  if (firsts.size() < 2) return {-1, -1};
  return {firsts[0], firsts[1]};
}

TEST(EncodeJPEG, QualityRule) {
  base::Image img = pattern(64, 48);
  // Annex K: luminance starts with 16, chrominance with 17. Scale 5000/q
  // below 50, else 200-2q; entry (e*scale+50)/100 within 1..255.
  struct Case {
    int64_t quality;
    int lum, chrom;
  };
  // Worked numbers: quality 75 gives scale 50, so (16*50+50)/100 = 8 and (17*50+50)/100 = 9;
  // quality 10 gives scale 500 and 80, 85; quality 1 gives 800, capped at 255; quality 100 gives
  // scale 0 and 0, raised to 1.
  const Case cases[] = {
      {75, 8, 9},   {0, 8, 9},   {-3, 8, 9},    {101, 8, 9},  // out of range -> 75
      {50, 16, 17}, {100, 1, 1}, {1, 255, 255}, {10, 80, 85}, {90, 3, 3}, {25, 32, 34},
  };
  for (const auto& c : cases) {
    auto jpg = vision::EncodeJPEG(&img, 1280, c.quality);
    ASSERT_TRUE(jpg.ok());
    auto q = firstQuantisers(*jpg);
    EXPECT_EQ(q.first, c.lum) << c.quality;
    EXPECT_EQ(q.second, c.chrom) << c.quality;
  }
}

TEST(EncodeJPEG, KeepsTheContent) {
  // 640x480 is under maxEdge, so nothing is resampled and decoded pixels line up one to one with
  // the source.
  base::Image img = synthetic::Make(0, 640, 480);
  auto jpg = vision::EncodeJPEG(&img, 1280, 95);
  ASSERT_TRUE(jpg.ok());
  Decoded d = decode(*jpg);
  double se = 0;
  for (int64_t y = 0; y < 480; y++) {
    for (int64_t x = 0; x < 640; x++) {
      for (int k = 0; k < 3; k++) {
        double diff = double(d.rgb[(y * 640 + x) * 3 + k]) - img.at(x, y)[k];
        se += diff * diff;
      }
    }
  }
  // Mean squared error over all 640*480*3 samples, turned into PSNR in dB.
  double psnr = 10 * std::log10(255.0 * 255.0 / (se / (640.0 * 480 * 3)));
  EXPECT_GT(psnr, 30);  // the pattern's hard wrap-around edges cost some
}

// Catmull-Rom in double precision, one output value, straight from the
// definition, brought to 8 bits like the 16-bit reference (x/image/draw):
// the value on the 16-bit scale, clamped and truncated, then its high byte.
int reference(const base::Image& src, int64_t dw, int64_t dh, int64_t x, int64_t y, int k) {
  // For one output index, collects every source index the kernel touches, each with its normalised
  // weight.
  auto axis = [](int64_t i, int64_t dst, int64_t size, std::vector<std::pair<int64_t, double>>& w) {
    // When shrinking, the kernel is widened by the scale so it spans 2*scale source samples on
    // each side; when enlarging, widen stays 1. Going from 97 to 40 gives a scale of 2.425.
    double scale = double(size) / double(dst);
    double widen = scale > 1 ? scale : 1;
    // Maps the output pixel centre into source coordinates: output 0 of 97->40 lands at 0.5*2.425
    // - 0.5 = 0.7125.
    double c = (double(i) + 0.5) * scale - 0.5;
    double total = 0;
    for (int64_t s = 0; s < size; s++) {
      double t = std::abs(c - double(s)) / widen;
      double v = t < 1   ? 1.5 * t * t * t - 2.5 * t * t + 1
                 : t < 2 ? -0.5 * t * t * t + 2.5 * t * t - 4 * t + 2
                         : 0;
      if (v != 0) w.push_back({s, v}), total += v;
    }
    // Dividing by the total makes the weights sum to 1 even where the border cuts the kernel off,
    // which keeps flat areas exact.
    for (auto& p : w) p.second /= total;
  };
  std::vector<std::pair<int64_t, double>> wx, wy;
  axis(x, dw, src.width, wx);
  axis(y, dh, src.height, wy);
  double sum = 0;
  for (auto [sy, a] : wy) {
    // Multiplying by 257 maps 0..255 exactly onto 0..65535, since 255*257 = 65535.
    for (auto [sx, b] : wx) sum += a * b * (src.at(sx, sy)[k] * 257.0);
  }
  // Negative lobes can push the sum out of range, hence the clamp; >> 8 keeps the high byte, so
  // 200*257 = 51400 gives 200.
  return static_cast<int>(std::clamp(sum, 0.0, 65535.0)) >> 8;
}

TEST(Resample, MatchesTheKernel) {
  struct Case {
    int kind;
    int64_t w, h, dw, dh;
  };
  const Case cases[] = {{2, 97, 61, 40, 25},
                        {3, 200, 120, 64, 37},
                        {1, 50, 50, 17, 17},
                        {0, 300, 7, 100, 3},
                        {2, 41, 300, 13, 100}};
  for (const auto& c : cases) {
    base::Image src = synthetic::Make(c.kind, c.w, c.h);
    // Each case runs with one thread and with two, and both results must meet the same bound
    // against the reference.
    for (int threads : {1, 2}) {
      auto out = vision::ResampleRGB(src, c.dw, c.dh, threads);
      // The output is packed RGB, three bytes per pixel with no alpha, unlike the four-byte
      // source.
      ASSERT_EQ(out.size(), static_cast<size_t>(c.dw * c.dh * 3));
      int worst = 0, exact = 0;
      for (int64_t y = 0; y < c.dh; y++) {
        for (int64_t x = 0; x < c.dw; x++) {
          for (int k = 0; k < 3; k++) {
            int d = std::abs(out[(y * c.dw + x) * 3 + k] - reference(src, c.dw, c.dh, x, y, k));
            worst = std::max(worst, d);
            exact += d == 0;
          }
        }
      }
      // Fixed-point weights may tip a value that sits on a boundary; a
      // wrong kernel, centre or rounding rule shows as many misses.
      EXPECT_LE(worst, 1) << c.w << "x" << c.h << " -> " << c.dw << "x" << c.dh;
      EXPECT_GE(exact, c.dw * c.dh * 3 * 97 / 100) << c.w << "x" << c.h;
    }
  }
}

TEST(Resample, FlatStaysFlatAndEdgesStayInRange) {
  base::Image flat(503, 301);
  // The source is RGBA, so the fill steps by 4.
  for (size_t i = 0; i < flat.pix.size(); i += 4) {
    flat.pix[i] = 7;
    flat.pix[i + 1] = 250;
    flat.pix[i + 2] = 128;
    flat.pix[i + 3] = 255;
  }
  auto out = vision::ResampleRGB(flat, 211, 97, 2);
  for (size_t i = 0; i < out.size(); i += 3) {
    // Weights that sum to one reproduce a flat colour exactly, at any scale.
    ASSERT_EQ(out[i], 7);
    ASSERT_EQ(out[i + 1], 250);
    ASSERT_EQ(out[i + 2], 128);
  }
  // A hard black/white edge overshoots with this kernel: clamped, not wrapped.
  base::Image edge = synthetic::Make(1, 400, 400);
  // The checker's channel values (20, 230, 235, 25) all lie inside 0..255, so any 0 or 255 in the
  // output can only come from overshoot that was clamped.
  auto e = vision::ResampleRGB(edge, 130, 130, 2);
  int extremes = 0;
  for (uint8_t v : e) extremes += v == 0 || v == 255;
  EXPECT_GT(extremes, 0);
}

}  // namespace
