/*
 * Every call goes through the Platform functions held by value, so tests can replace them; Grab
 * checks the size before calling out and prefixes platform errors with the region's text.
 */
#include "capture/screen.h"

namespace capture {

base::Result<base::Image> Screen::Grab(const Region& r) const {
  if (r.W <= 0 || r.H <= 0) return base::Error::New("抓屏区域无效: " + r.String());
  auto img = platform_.CaptureRect(r.Rect());
  if (!img.ok()) return base::Error::Wrap("抓取区域 " + r.String() + " 失败: ", img.error());
  return img;
}

base::Result<base::Image> Screen::Desktop() const {
  desktop::Rect v = platform_.VirtualScreen();
  int64_t w = v.Right - v.Left, h = v.Bottom - v.Top;
  // An empty or inverted virtual screen has no positive size and is reported as an error instead
  // of being grabbed.
  if (w > 0 && h > 0) return Grab(Region{v.Left, v.Top, w, h});
  return base::Error::New("获取虚拟桌面尺寸失败");
}

std::vector<desktop::Monitor> Screen::Monitors() const {
  return platform_.Monitors();
}

desktop::Rect Screen::VirtualScreen() const {
  return platform_.VirtualScreen();
}

}  // namespace capture
