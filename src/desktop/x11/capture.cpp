// The pixels on screen on X11: MIT-SHM when the server offers it (one
// round trip, no copy through the socket), XGetImage otherwise.
//
// The root window starts at (0, 0) and has pixels only inside itself, and a
// request for a rectangle that leaves it fails as a whole. So the rectangle is
// clipped to the root, and everything outside it, or outside every monitor
// (where nothing is shown), comes back black.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstring>
#include <new>

#include "desktop/desktop.h"
#include "desktop/x11/monitors.h"
#include "desktop/x11/xlib.h"

namespace desktop {
namespace x11 {
namespace {

struct ImageDestroyer {
  void operator()(XImage* img) const {
    if (img) XDestroyImage(img);
  }
};
using XImagePtr = std::unique_ptr<XImage, ImageDestroyer>;

// A shared-memory segment attached here and, once `serverAttached`, to the
// server; detached from both on every path.
class ShmSegment {
 public:
  explicit ShmSegment(Display* dpy) : dpy_(dpy) { info_.shmid = -1; }
  ~ShmSegment() {
    if (serverAttached_) {
      XShmDetach(dpy_, &info_);
      XSync(dpy_, False);
    }
    if (info_.shmaddr && info_.shmaddr != reinterpret_cast<char*>(-1)) shmdt(info_.shmaddr);
    if (info_.shmid >= 0 && !removed_) shmctl(info_.shmid, IPC_RMID, nullptr);
  }
  ShmSegment(const ShmSegment&) = delete;
  ShmSegment& operator=(const ShmSegment&) = delete;

  // Creates and attaches `bytes` of shared memory on both sides.
  bool Attach(size_t bytes) {
    info_.shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (info_.shmid < 0) return false;
    info_.shmaddr = static_cast<char*>(shmat(info_.shmid, nullptr, 0));
    if (info_.shmaddr == reinterpret_cast<char*>(-1)) {
      info_.shmaddr = nullptr;
      return false;
    }
    info_.readOnly = False;
    ErrorTrap trap(dpy_);
    if (!XShmAttach(dpy_, &info_)) return false;
    if (trap.Check()) return false;  // e.g. a server on another machine
    serverAttached_ = true;
    // Both sides hold it now: marked for removal, it vanishes with the last
    // detach, even when this process crashes.
    shmctl(info_.shmid, IPC_RMID, nullptr);
    removed_ = true;
    return true;
  }
  XShmSegmentInfo* info() { return &info_; }

 private:
  Display* dpy_;
  XShmSegmentInfo info_{};
  bool serverAttached_ = false;
  bool removed_ = false;
};

struct Channel {
  int shift = 0;  // of the channel's lowest bit
  int bits = 0;
};
Channel channel(unsigned long mask) {
  Channel c;
  if (!mask) return c;
  while (!(mask & 1)) {
    mask >>= 1;
    c.shift++;
  }
  while (mask & 1) {
    mask >>= 1;
    c.bits++;
  }
  return c;
}
uint8_t scaleTo8(unsigned long v, int bits) {
  if (bits >= 8) return static_cast<uint8_t>(v >> (bits - 8));
  if (bits <= 0) return 0;
  return static_cast<uint8_t>(v * 255 / ((1ul << bits) - 1));
}

// Copies the X image into `out` at (dx, dy), opaque.
void convert(const XImage* xi, base::Image& out, int64_t dx, int64_t dy) {
  const bool bgrx = xi->bits_per_pixel == 32 && xi->byte_order == LSBFirst &&
                    xi->red_mask == 0xff0000 && xi->green_mask == 0xff00 && xi->blue_mask == 0xff;
  for (int y = 0; y < xi->height; y++) {
    uint8_t* d = out.row(dy + y) + dx * 4;
    if (bgrx) {
      // The common case: B, G, R, X bytes in memory.
      const uint8_t* s = reinterpret_cast<const uint8_t*>(xi->data) +
                         static_cast<size_t>(y) * static_cast<size_t>(xi->bytes_per_line);
      for (int x = 0; x < xi->width; x++) {
        d[0] = s[2];
        d[1] = s[1];
        d[2] = s[0];
        d[3] = 255;
        s += 4;
        d += 4;
      }
      continue;
    }
    Channel r = channel(xi->red_mask), g = channel(xi->green_mask), b = channel(xi->blue_mask);
    for (int x = 0; x < xi->width; x++) {
      unsigned long p = XGetPixel(const_cast<XImage*>(xi), x, y);
      d[0] = scaleTo8((p >> r.shift) & ((1ul << r.bits) - 1), r.bits);
      d[1] = scaleTo8((p >> g.shift) & ((1ul << g.bits) - 1), g.bits);
      d[2] = scaleTo8((p >> b.shift) & ((1ul << b.bits) - 1), b.bits);
      d[3] = 255;
      d += 4;
    }
  }
}

// Reads the part `part` of the root (inside it) into `out`, whose origin is
// at `origin` in root coordinates.
base::Error readRoot(Display* dpy, const Rect& part, const Rect& origin, base::Image& out) {
  Window root = DefaultRootWindow(dpy);
  int screen = DefaultScreen(dpy);
  unsigned w = static_cast<unsigned>(part.Width()), h = static_cast<unsigned>(part.Height());
  int shmMajor = 0, shmMinor = 0;
  Bool pixmaps = False;
  if (XShmQueryVersion(dpy, &shmMajor, &shmMinor, &pixmaps)) {
    ShmSegment seg(dpy);
    XImagePtr xi(XShmCreateImage(dpy, DefaultVisual(dpy, screen), DefaultDepth(dpy, screen),
                                 ZPixmap, nullptr, seg.info(), w, h));
    if (xi && seg.Attach(static_cast<size_t>(xi->bytes_per_line) * h)) {
      xi->data = seg.info()->shmaddr;
      bool ok = false;
      {
        ErrorTrap trap(dpy);
        ok = XShmGetImage(dpy, root, xi.get(), static_cast<int>(part.Left),
                          static_cast<int>(part.Top), AllPlanes) &&
             !trap.Check();
      }
      if (!ok) {
        xi->data = nullptr;
        return base::Error::New("XShmGetImage failed");
      }
      convert(xi.get(), out, part.Left - origin.Left, part.Top - origin.Top);
      xi->data = nullptr;  // the segment is not XImage's to free
      return {};
    }
    if (xi) xi->data = nullptr;
    // No usable segment (remote server, no shared memory): the plain way.
  }
  XImagePtr xi;
  {
    ErrorTrap trap(dpy);
    xi.reset(XGetImage(dpy, root, static_cast<int>(part.Left), static_cast<int>(part.Top), w, h,
                       AllPlanes, ZPixmap));
    if (trap.Check()) xi.reset();
  }
  if (!xi) return base::Error::New("XGetImage failed");
  convert(xi.get(), out, part.Left - origin.Left, part.Top - origin.Top);
  return {};
}

// Blackens the pixels of `out` (placed at `origin`) that no monitor shows.
void blackenOutside(const std::vector<Rect>& monitors, const Rect& origin, base::Image& out) {
  bool covered = std::any_of(monitors.begin(), monitors.end(), [&](const Rect& m) {
    return m.Left <= origin.Left && m.Top <= origin.Top && origin.Right <= m.Right &&
           origin.Bottom <= m.Bottom;
  });
  if (covered) return;
  std::vector<std::pair<int64_t, int64_t>> spans;
  for (int64_t y = 0; y < out.height; y++) {
    int64_t ry = origin.Top + y;
    spans.clear();
    for (const auto& m : monitors) {
      if (m.Top <= ry && ry < m.Bottom) {
        int64_t a = std::max(m.Left, origin.Left) - origin.Left;
        int64_t b = std::min(m.Right, origin.Right) - origin.Left;
        if (a < b) spans.emplace_back(a, b);
      }
    }
    std::sort(spans.begin(), spans.end());
    uint8_t* row = out.row(y);
    int64_t x = 0;
    auto blacken = [&](int64_t from, int64_t to) {
      for (int64_t i = from; i < to; i++) {
        row[i * 4] = row[i * 4 + 1] = row[i * 4 + 2] = 0;
        row[i * 4 + 3] = 255;
      }
    };
    for (const auto& s : spans) {
      if (s.first > x) blacken(x, s.first);
      x = std::max(x, s.second);
    }
    blacken(x, out.width);
  }
}

}  // namespace
}  // namespace x11

base::Result<base::Image> CaptureRect(Rect r) {
  if (r.Width() <= 0 || r.Height() <= 0) return base::Error::New("empty capture rectangle");
  x11::DisplayPtr dpy = x11::OpenDisplay();
  if (!dpy) return base::Error::New("XOpenDisplay failed");
  Display* d = dpy.get();

  base::Image out;
  try {
    out = base::Image(r.Width(), r.Height());
  } catch (const std::bad_alloc&) {
    return base::Error::New("cannot allocate the image buffer");
  } catch (const std::length_error&) {
    return base::Error::New("cannot allocate the image buffer");
  }
  // Opaque black first: what lies outside the root stays so.
  for (size_t i = 3; i < out.pix.size(); i += 4) out.pix[i] = 255;

  Screen* s = DefaultScreenOfDisplay(d);
  Rect root{0, 0, WidthOfScreen(s), HeightOfScreen(s)};
  Rect part{std::max(r.Left, root.Left), std::max(r.Top, root.Top), std::min(r.Right, root.Right),
            std::min(r.Bottom, root.Bottom)};
  if (part.Width() > 0 && part.Height() > 0) {
    if (base::Error e = x11::readRoot(d, part, r, out)) return e;
  }
  x11::blackenOutside(x11::MonitorRects(d), r, out);
  return out;
}

}  // namespace desktop
