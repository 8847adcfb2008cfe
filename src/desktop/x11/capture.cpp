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
#include <bit>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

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
  const bool bgrx = std::endian::native == std::endian::little && xi->bits_per_pixel == 32 &&
                    xi->byte_order == LSBFirst && xi->red_mask == 0xff0000 &&
                    xi->green_mask == 0xff00 && xi->blue_mask == 0xff;
  for (int y = 0; y < xi->height; y++) {
    uint8_t* d = out.row(dy + y) + dx * 4;
    if (bgrx) {
      // The common case: B, G, R, X bytes in memory. Whole pixels as
      // little-endian words: the compiler vectorises this loop.
      const uint8_t* s = reinterpret_cast<const uint8_t*>(xi->data) +
                         static_cast<size_t>(y) * static_cast<size_t>(xi->bytes_per_line);
      for (int x = 0; x < xi->width; x++) {
        uint32_t p;
        std::memcpy(&p, s + x * 4, 4);
        const uint32_t q = 0xFF000000u | (p & 0xFFu) << 16 | (p & 0xFF00u) | (p >> 16 & 0xFFu);
        std::memcpy(d + x * 4, &q, 4);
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

// The grabs of the whole process share one connection and one shared
// segment, one grab at a time. A fresh segment per grab costs a page fault
// per 4 KiB on both sides, several times the copy itself; a connection per
// grab costs a handshake. The segment is marked for removal as soon as both
// sides have attached, so nothing outlives the process.
class Grabber {
 public:
  // The connection to $DISPLAY, opened on first use or when $DISPLAY
  // changed; null when it cannot be opened.
  Display* display() {
    const char* env = std::getenv("DISPLAY");
    std::string name = env ? env : "";
    if (dpy_ && name != name_) reset();
    if (!dpy_) {
      dpy_ = OpenDisplay();
      name_ = name;
      int major = 0, minor = 0;
      Bool pixmaps = False;
      shm_ = dpy_ && XShmQueryVersion(dpy_.get(), &major, &minor, &pixmaps);
    }
    return dpy_.get();
  }

  // A segment of at least `bytes`, or null without MIT-SHM. A much smaller
  // need gives the large one back.
  ShmSegment* segment(size_t bytes) {
    if (!shm_) return nullptr;
    if (seg_ && (capacity_ < bytes || capacity_ / 4 > bytes)) {
      seg_.reset();
      capacity_ = 0;
    }
    if (!seg_) {
      auto seg = std::make_unique<ShmSegment>(dpy_.get());
      if (!seg->Attach(bytes)) {
        // A server on another machine, or no shared memory: the plain way.
        shm_ = false;
        return nullptr;
      }
      seg_ = std::move(seg);
      capacity_ = bytes;
    }
    return seg_.get();
  }

  // After a failure: start afresh next time.
  void reset() {
    seg_.reset();  // detaches through the connection: before closing it
    capacity_ = 0;
    dpy_.reset();
  }

 private:
  std::string name_;
  DisplayPtr dpy_;
  bool shm_ = false;
  std::unique_ptr<ShmSegment> seg_;
  size_t capacity_ = 0;
};

std::mutex g_grabMutex;
// Never destroyed: closing X resources while the process exits helps no one.
Grabber& grabber() {
  static Grabber* g = new Grabber;
  return *g;
}

// Reads the part `part` of the root (inside it) into `out`, whose origin is
// at `origin` in root coordinates. The caller holds g_grabMutex.
base::Error readRoot(Grabber& g, const Rect& part, const Rect& origin, base::Image& out) {
  Display* dpy = g.display();
  Window root = DefaultRootWindow(dpy);
  int screen = DefaultScreen(dpy);
  unsigned w = static_cast<unsigned>(part.Width()), h = static_cast<unsigned>(part.Height());
  XShmSegmentInfo info{};
  XImagePtr shmImage(XShmCreateImage(dpy, DefaultVisual(dpy, screen), DefaultDepth(dpy, screen),
                                     ZPixmap, nullptr, &info, w, h));
  ShmSegment* seg =
      shmImage ? g.segment(static_cast<size_t>(shmImage->bytes_per_line) * h) : nullptr;
  if (seg) {
    shmImage->obdata = reinterpret_cast<char*>(seg->info());
    shmImage->data = seg->info()->shmaddr;
    bool ok = false;
    {
      ErrorTrap trap(dpy);
      ok = XShmGetImage(dpy, root, shmImage.get(), static_cast<int>(part.Left),
                        static_cast<int>(part.Top), AllPlanes) &&
           !trap.Check();
    }
    if (ok) convert(shmImage.get(), out, part.Left - origin.Left, part.Top - origin.Top);
    shmImage->data = nullptr;  // the segment is not XImage's to free
    if (!ok) {
      g.reset();
      return base::Error::New("XShmGetImage failed");
    }
    return {};
  }
  XImagePtr xi;
  {
    ErrorTrap trap(dpy);
    xi.reset(XGetImage(dpy, root, static_cast<int>(part.Left), static_cast<int>(part.Top), w, h,
                       AllPlanes, ZPixmap));
    if (trap.Check()) xi.reset();
  }
  if (!xi) {
    g.reset();
    return base::Error::New("XGetImage failed");
  }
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
  std::lock_guard lock(x11::g_grabMutex);
  x11::Grabber& g = x11::grabber();
  Display* d = g.display();
  if (!d) return base::Error::New("XOpenDisplay failed");

  base::Image out;
  try {
    out = base::Image(r.Width(), r.Height());
  } catch (const std::bad_alloc&) {
    return base::Error::New("cannot allocate the image buffer");
  } catch (const std::length_error&) {
    return base::Error::New("cannot allocate the image buffer");
  }
  Screen* s = DefaultScreenOfDisplay(d);
  Rect root{0, 0, WidthOfScreen(s), HeightOfScreen(s)};
  Rect part{std::max(r.Left, root.Left), std::max(r.Top, root.Top), std::min(r.Right, root.Right),
            std::min(r.Bottom, root.Bottom)};
  if (part != r) {
    // Opaque black first: what lies outside the root stays so.
    for (size_t i = 3; i < out.pix.size(); i += 4) out.pix[i] = 255;
  }
  if (part.Width() > 0 && part.Height() > 0) {
    if (base::Error e = x11::readRoot(g, part, r, out)) return e;
  }
  x11::blackenOutside(x11::MonitorRects(g.display()), r, out);
  return out;
}

}  // namespace desktop
