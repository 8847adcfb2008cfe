// The capture platform on Windows: GDI's BitBlt from the desktop's device
// context into a bitmap of our own, read back with GetDIBits. Every GDI object
// is owned by a guard, so each one is released on every path.
#include <new>
#include <utility>

#include "desktop/desktop.h"
#include "desktop/win32/winapi.h"

namespace desktop {
namespace {

// The screen's device context, released with ReleaseDC.
class ScreenDC {
 public:
  ScreenDC() : dc_(GetDC(nullptr)) {}
  ~ScreenDC() {
    if (dc_) ReleaseDC(nullptr, dc_);
  }
  ScreenDC(const ScreenDC&) = delete;
  ScreenDC& operator=(const ScreenDC&) = delete;
  HDC get() const { return dc_; }

 private:
  HDC dc_;
};

// A memory device context, deleted with DeleteDC.
class MemoryDC {
 public:
  explicit MemoryDC(HDC like) : dc_(CreateCompatibleDC(like)) {}
  ~MemoryDC() {
    if (dc_) DeleteDC(dc_);
  }
  MemoryDC(const MemoryDC&) = delete;
  MemoryDC& operator=(const MemoryDC&) = delete;
  HDC get() const { return dc_; }

 private:
  HDC dc_;
};

// A bitmap, deleted with DeleteObject. It must not be selected into a DC at
// that moment, so it is declared before the Selection that selects it.
class Bitmap {
 public:
  Bitmap(HDC like, int w, int h) : bm_(CreateCompatibleBitmap(like, w, h)) {}
  ~Bitmap() {
    if (bm_) DeleteObject(bm_);
  }
  Bitmap(const Bitmap&) = delete;
  Bitmap& operator=(const Bitmap&) = delete;
  HBITMAP get() const { return bm_; }

 private:
  HBITMAP bm_;
};

// Selects an object into a DC and puts the previous one back at the end.
class Selection {
 public:
  Selection(HDC dc, HGDIOBJ obj) : dc_(dc), old_(SelectObject(dc, obj)) {}
  ~Selection() {
    if (ok()) SelectObject(dc_, old_);
  }
  Selection(const Selection&) = delete;
  Selection& operator=(const Selection&) = delete;
  bool ok() const { return old_ != nullptr && old_ != HGDI_ERROR; }

 private:
  HDC dc_;
  HGDIOBJ old_;
};

}  // namespace

base::Result<base::Image> CaptureRect(Rect r) {
  const int64_t w64 = r.Width();
  const int64_t h64 = r.Height();
  // GDI takes int sizes; a larger rectangle cannot be captured at all.
  if (w64 <= 0 || h64 <= 0 || w64 > 0x7FFF'FFFF / 4 || h64 > 0x7FFF'FFFF) {
    return base::Error::New("capture rectangle out of range");
  }
  const int w = static_cast<int>(w64);
  const int h = static_cast<int>(h64);

  ScreenDC screen;
  if (!screen.get()) return base::Error::New("GetDC failed");
  MemoryDC mem(screen.get());
  if (!mem.get()) return base::Error::New("CreateCompatibleDC failed");
  Bitmap bitmap(screen.get(), w, h);
  if (!bitmap.get()) return base::Error::New("CreateCompatibleBitmap failed");
  {
    Selection sel(mem.get(), bitmap.get());
    if (!sel.ok()) return base::Error::New("SelectObject failed");
    if (!BitBlt(mem.get(), 0, 0, w, h, screen.get(), static_cast<int>(r.Left),
                static_cast<int>(r.Top), SRCCOPY)) {
      return base::Error::New("BitBlt failed");
    }
  }  // GetDIBits wants the bitmap deselected.

  base::Image img;
  try {
    img = base::Image(w64, h64);
  } catch (const std::bad_alloc&) {
    return base::Error::New("out of memory for the captured image");
  }

  BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = w;
  bi.bmiHeader.biHeight = -h;  // negative: rows top-down
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = BI_RGB;
  // 32-bit rows have no padding, so the image's own buffer takes the rows
  // directly; only the byte order changes below.
  if (GetDIBits(mem.get(), bitmap.get(), 0, static_cast<UINT>(h), img.pix.data(), &bi,
                DIB_RGB_COLORS) != h) {
    return base::Error::New("GetDIBits failed");
  }
  // BGRX (the fourth byte is 0) to opaque RGBA.
  uint8_t* p = img.pix.data();
  for (size_t i = 0, n = img.pix.size(); i < n; i += 4) {
    std::swap(p[i], p[i + 2]);
    p[i + 3] = 255;
  }
  return img;
}

}  // namespace desktop
