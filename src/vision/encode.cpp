#include "vision/encode.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

// libjpeg's header needs FILE and size_t declared first.
#include <jpeglib.h>

#include "vision/resample.h"

namespace vision {
namespace {

constexpr int64_t kDefaultEdge = 1280;
constexpr int kDefaultQuality = 75;

// libjpeg reports a fatal error through error_exit, which must not return;
// the default one calls exit(). Ours jumps back to encodeRows with the text.
struct ErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void onFatal(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

void onMessage(j_common_ptr) {}  // warnings are not printed

struct Input {
  const uint8_t* pixels;
  size_t stride;
  int width, height;
  int components;  // 4: RGBA as grabbed, 3: RGB as resampled
  int quality;
};

// Runs libjpeg to the end or to its error. Only trivially destructible
// objects live in this frame, so the longjmp out of libjpeg skips nothing.
// Returns false with `err->message` filled on failure; `*out`/`*outSize` is
// libjpeg's malloc'd buffer either way (the caller frees it).
bool encodeRows(const Input& in, ErrorManager* err, unsigned char** out, unsigned long* outSize) {
  jpeg_compress_struct cinfo;
  cinfo.err = jpeg_std_error(&err->pub);
  err->pub.error_exit = onFatal;
  err->pub.output_message = onMessage;
  err->message[0] = '\0';
  if (setjmp(err->jump)) {
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, out, outSize);
  cinfo.image_width = static_cast<JDIMENSION>(in.width);
  cinfo.image_height = static_cast<JDIMENSION>(in.height);
  cinfo.input_components = in.components;
  cinfo.in_color_space = in.components == 4 ? JCS_EXT_RGBA : JCS_RGB;
  // Defaults: YCbCr with 2x2 luma sampling (4:2:0), the standard Huffman
  // tables, the accurate integer DCT.
  jpeg_set_defaults(&cinfo);
  // Annex K tables scaled the IJG way, limited to 1..255 for baseline.
  jpeg_set_quality(&cinfo, in.quality, TRUE);
  cinfo.optimize_coding = FALSE;
  // No application segments: SOI is followed directly by DQT.
  cinfo.write_JFIF_header = FALSE;
  cinfo.write_Adobe_marker = FALSE;
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row[1] = {
        const_cast<JSAMPROW>(in.pixels + static_cast<size_t>(cinfo.next_scanline) * in.stride)};
    jpeg_write_scanlines(&cinfo, row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

base::Result<std::string> encode(const Input& in) {
  ErrorManager err;
  unsigned char* buf = nullptr;
  unsigned long size = 0;
  bool ok = encodeRows(in, &err, &buf, &size);
  std::string bytes;
  if (ok) bytes.assign(reinterpret_cast<const char*>(buf), size);
  std::free(buf);
  if (!ok) return base::Error::Wrap("JPEG 编码失败: ", base::Error::New(err.message));
  return bytes;
}

}  // namespace

base::Result<std::string> EncodeJPEG(const base::Image* img, int64_t maxEdge, int64_t quality) {
  if (!img) return base::Error::New("待编码图像为空");
  const int64_t w = img->width, h = img->height;
  if (w <= 0 || h <= 0) {
    return base::Error::New("图像尺寸无效: " + std::to_string(w) + "x" + std::to_string(h));
  }
  const int64_t limit = maxEdge > 0 ? maxEdge : kDefaultEdge;
  const int q = quality >= 1 && quality <= 100 ? static_cast<int>(quality) : kDefaultQuality;
  const int64_t longer = std::max(w, h);
  if (longer <= limit) {
    // Encoded straight from the grabbed pixels: no copy.
    if (img->pix.size() < static_cast<size_t>(w * h * 4)) {
      return base::Error::Wrap("JPEG 编码失败: ", base::Error::New("pixel buffer too short"));
    }
    // libjpeg itself rejects sizes beyond its limit (65500).
    return encode(Input{img->pix.data(), static_cast<size_t>(img->stride()), static_cast<int>(w),
                        static_cast<int>(h), 4, q});
  }
  const double s = static_cast<double>(limit) / static_cast<double>(longer);
  const int64_t dw = std::max<int64_t>(1, static_cast<int64_t>(static_cast<double>(w) * s + 0.5));
  const int64_t dh = std::max<int64_t>(1, static_cast<int64_t>(static_cast<double>(h) * s + 0.5));
  const int threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  std::vector<uint8_t> rgb = ResampleRGB(*img, dw, dh, threads);
  return encode(Input{rgb.data(), static_cast<size_t>(dw) * 3, static_cast<int>(dw),
                      static_cast<int>(dh), 3, q});
}

}  // namespace vision
