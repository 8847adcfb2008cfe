// Screen: grabs the pixels of a region or of the whole virtual desktop.
// Stateless; any thread; every grab returns a new image.
#pragma once

#include <vector>

#include "base/error.h"
#include "base/image.h"
#include "capture/region.h"
#include "desktop/desktop.h"

namespace capture {

class Screen {
 public:
  // "抓屏区域无效: %s" for a region without positive size (the platform is not
  // called); "抓取区域 %s 失败: %w" when the capture platform fails.
  base::Result<base::Image> Grab(const Region& r) const;
  // The whole virtual desktop; "获取虚拟桌面尺寸失败" without monitors.
  base::Result<base::Image> Desktop() const;
  std::vector<desktop::Monitor> Monitors() const;
  desktop::Rect VirtualScreen() const;
};

}  // namespace capture
