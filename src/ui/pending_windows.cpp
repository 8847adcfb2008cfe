// Stand-ins for the overlay and the settings window until their sources join
// the library: the buttons open nothing.
#include "ui/overlay.h"
#include "ui/settings.h"

namespace ui {

overlay* newOverlay(base::Image, desktop::Rect, std::function<void(const capture::Region&)>,
                    std::function<void()> onCancel) {
  if (onCancel) onCancel();
  return nullptr;
}
void showOverlay(overlay*) {}
settingsWindow* newSettingsWindow(SettingsHost*) {
  return nullptr;
}
void showSettings(settingsWindow*) {}
QWidget* settingsWidget(settingsWindow*) {
  return nullptr;
}

}  // namespace ui
