// The region selection overlay: a borderless full-screen window showing the
// frozen desktop, darkened, in which the user drags a rectangle. It reports a
// Region in physical pixels, or a cancel, always after its window has closed.
#pragma once

#include <QWidget>
#include <functional>

#include "base/image.h"
#include "capture/mapping.h"
#include "capture/region.h"
#include "desktop/rect.h"

namespace ui {

class overlay;

// Builds the overlay without showing it. `picture` is the frozen desktop that
// covers `vd`. Exactly one of the callbacks runs, once, on the UI thread, after
// the window has closed; the overlay then deletes itself.
overlay* newOverlay(base::Image picture, desktop::Rect vd,
                    std::function<void(const capture::Region&)> onDone,
                    std::function<void()> onCancel);

// Shows the overlay full-screen and schedules its calibration.
void showOverlay(overlay* o);

}  // namespace ui
