// The overlay as the program uses it: calibrated through the desktop
// services. Kept apart so that the overlay itself builds without them.
#include <utility>

#include "desktop/desktop.h"
#include "ui/overlay.h"

namespace ui {

OverlayLocator desktopLocator() {
  return OverlayLocator{
      [](const std::string& title) -> base::Result<desktop::Rect> {
        auto w = desktop::FindWindowByTitle(title);
        if (!w.ok()) return w.error();
        return desktop::WindowRect(*w);
      },
      [] { return desktop::MonitorAtCursor(); },
  };
}

overlay* newOverlay(base::Image picture, desktop::Rect vd,
                    std::function<void(const capture::Region&)> onDone,
                    std::function<void()> onCancel) {
  return newOverlay(std::move(picture), vd, std::move(onDone), std::move(onCancel),
                    desktopLocator());
}

}  // namespace ui
