// Screen: grabs the pixels of a region or of the whole virtual desktop.
// Stateless; any thread; every grab returns a new image.
#pragma once

#include <functional>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/image.h"
#include "capture/region.h"
#include "desktop/desktop.h"

namespace capture {

// What Screen asks of the desktop layer. The defaults are the real
// platform; tests put in their own functions to see what is called.
struct Platform {
  std::function<base::Result<base::Image>(desktop::Rect)> CaptureRect = desktop::CaptureRect;
  std::function<desktop::Rect()> VirtualScreen = desktop::VirtualScreen;
  std::function<std::vector<desktop::Monitor>()> Monitors = desktop::Monitors;
};

class Screen {
 public:
  Screen() = default;
  explicit Screen(Platform p) : platform_(std::move(p)) {}

  // "抓屏区域无效: %s" for a region without positive size (the platform is not
  // called); "抓取区域 %s 失败: %w" when the capture platform fails.
  base::Result<base::Image> Grab(const Region& r) const;
  // The whole virtual desktop; "获取虚拟桌面尺寸失败" without monitors.
  base::Result<base::Image> Desktop() const;
  std::vector<desktop::Monitor> Monitors() const;
  desktop::Rect VirtualScreen() const;

 private:
  Platform platform_;
};

}  // namespace capture
