// The C++ side of bench/run_vision.sh, printing in the peers' formats:
//
//   vision_tool table                  fingerprints of the synthetic images
//   vision_tool hash W H N             median ns per fingerprint
//   vision_tool ppm W H OUT.ppm        the screen-like frame for the peers
//   vision_tool encode W H N OUT.jpg   median ms of EncodeJPEG(1280, 75)
//   vision_tool psnr A.jpg B.jpg       PSNR of B against A in dB
//   vision_tool scale W H OUT.ppm      the frame resampled to 1280x720
#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "screenlike.h"
#include "vision/encode.h"
#include "vision/hash.h"
#include "vision/resample.h"
#include "vision/synthetic.h"

namespace {

using Clock = std::chrono::steady_clock;

// Sorts a copy, leaving the caller's order alone; for an even count it returns the upper middle,
// e.g. {3,1,2,4} gives 3.
double medianOf(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Reads the whole file into memory and decodes it with libjpeg into packed RGB, three bytes per
// pixel; it returns false only when the file yields no bytes, since the standard error manager
// exits the process on a corrupt one.
bool decode(const std::string& path, int& w, int& h, std::vector<uint8_t>& rgb) {
  std::ifstream f(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (bytes.empty()) return false;
  jpeg_decompress_struct d;
  jpeg_error_mgr err;
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  jpeg_read_header(&d, TRUE);
  // Asking for RGB output makes a grayscale JPEG come out with three equal channels too, so both
  // files compare byte for byte.
  d.out_color_space = JCS_RGB;
  jpeg_start_decompress(&d);
  w = static_cast<int>(d.output_width);
  h = static_cast<int>(d.output_height);
  rgb.resize(static_cast<size_t>(w) * h * 3);
  while (d.output_scanline < d.output_height) {
    // Row pointer into rgb: scanline y starts at byte y*w*3.
    JSAMPROW row = rgb.data() + static_cast<size_t>(d.output_scanline) * w * 3;
    jpeg_read_scanlines(&d, &row, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return true;
}

int table() {
  // Tiny, odd and non-round sizes such as 1x1, 3x2 and 4097x3 sit beside screen sizes.
  const int64_t sizes[][2] = {{320, 240},  {3, 2},       {8, 8},   {9, 8},       {17, 13},
                              {1000, 7},   {1921, 1081}, {64, 48}, {3840, 2160}, {2560, 1440},
                              {1366, 768}, {5, 5},       {2, 9},   {1, 1},       {4097, 3}};
  // Four kinds times fifteen sizes give 60 lines of kind, width, height and both hashes as
  // 16-digit hex.
  for (int kind = 0; kind < 4; kind++) {
    for (const auto& s : sizes) {
      base::Image img = synthetic::Make(kind, s[0], s[1]);
      vision::Fingerprint f = vision::Of(&img);
      std::printf("%d %" PRId64 " %" PRId64 " 0x%016" PRIx64 " 0x%016" PRIx64 "\n", kind, s[0],
                  s[1], f.AHash, f.DHash);
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> a(argv + 1, argv + argc);
  if (a.size() == 1 && a[0] == "table") return table();
  if (a.size() == 4 && a[0] == "hash") {
    base::Image img = synthetic::Make(3, std::stoll(a[1]), std::stoll(a[2]));
    const int n = std::stoi(a[3]);
    std::vector<double> rounds;
    uint64_t sink = 0;
    // Fifteen rounds of n calls; each round yields ns per call, e.g. 2000000 ns for n = 1000 gives
    // 2000, and the median round is printed.
    for (int r = 0; r < 15; r++) {
      auto t0 = Clock::now();
      for (int i = 0; i < n; i++) sink += vision::Of(&img).AHash;
      rounds.push_back(std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / n);
    }
    std::printf("%.0f\n", medianOf(rounds));
    // Returning a value that depends on sink keeps the hashing from being optimized away.
    return sink == 1 ? 1 : 0;
  }
  if (a.size() == 4 && a[0] == "ppm") {
    return benchimg::WritePPM(benchimg::ScreenLike(std::stoll(a[1]), std::stoll(a[2])), a[3]) ? 0
                                                                                              : 1;
  }
  if (a.size() == 5 && a[0] == "encode") {
    base::Image img = benchimg::ScreenLike(std::stoll(a[1]), std::stoll(a[2]));
    const int n = std::stoi(a[3]);
    std::vector<double> ms;
    std::string out;
    for (int i = 0; i < n; i++) {
      auto t0 = Clock::now();
      auto jpg = vision::EncodeJPEG(&img, 1280, 75);
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      if (!jpg.ok()) {
        std::fprintf(stderr, "%s\n", jpg.error().message().c_str());
        return 1;
      }
      // Only the last encoding is kept and written to the output file.
      out = std::move(*jpg);
    }
    std::ofstream(a[4], std::ios::binary) << out;
    std::printf("%.2f\n", medianOf(ms));
    return 0;
  }
  if (a.size() == 4 && a[0] == "scale") {
    base::Image img = benchimg::ScreenLike(std::stoll(a[1]), std::stoll(a[2]));
    // ResampleRGB returns packed RGB; the loop spreads each triple into the four-byte pixels from
    // which WritePPM reads three bytes.
    std::vector<uint8_t> rgb = vision::ResampleRGB(img, 1280, 720, 1);
    base::Image out(1280, 720);
    for (size_t i = 0; i < size_t{1280} * 720; i++) std::copy_n(&rgb[i * 3], 3, &out.pix[i * 4]);
    return benchimg::WritePPM(out, a[3]) ? 0 : 1;
  }
  if (a.size() == 3 && a[0] == "psnr") {
    int w1 = 0, h1 = 0, w2 = 0, h2 = 0;
    std::vector<uint8_t> p1, p2;
    // Both files must decode and have equal dimensions, or nothing is compared.
    if (!decode(a[1], w1, h1, p1) || !decode(a[2], w2, h2, p2) || w1 != w2 || h1 != h2) {
      std::fprintf(stderr, "cannot compare %s and %s\n", a[1].c_str(), a[2].c_str());
      return 1;
    }
    double se = 0;
    for (size_t i = 0; i < p1.size(); i++) {
      double d = double(p1[i]) - double(p2[i]);
      se += d * d;
    }
    // Mean over every channel sample, not per pixel.
    double mse = se / double(p1.size());
    // Identical images have mse 0 and print 99 in place of an infinite value; otherwise mse 65.025
    // gives 10*log10(65025/65.025) = 30 dB.
    std::printf("%.2f\n", mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse));
    return 0;
  }
  // Any other command or argument count ends up here with exit status 2.
  std::fprintf(stderr, "usage: see the comment at the top of vision_tool.cpp\n");
  return 2;
}
