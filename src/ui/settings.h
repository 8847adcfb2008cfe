// The settings window: profiles, prompt templates, capture and trigger
// parameters, hotkeys and the card setting, edited on a private working copy
// and handed to the shell to save and apply.
#pragma once

#include <memory>

#include "agent/engine.h"
#include "base/error.h"
#include "config/config.h"

class QWidget;

namespace ui {

// What the settings window needs from the application shell.
class SettingsHost {
 public:
  virtual ~SettingsHost() = default;
  virtual std::shared_ptr<agent::Engine> engine() = 0;
  // Normalises, saves and applies a configuration handed over for good.
  virtual base::Error applyAndSave(config::Config cfg) = 0;
};

class settingsWindow;

// Builds the window, hidden. It lives as long as the shell.
settingsWindow* newSettingsWindow(SettingsHost* host);
// Reloads a fresh working copy from the engine and shows the window.
void showSettings(settingsWindow* w);
// The window itself (for tests and for closing at shut-down).
QWidget* settingsWidget(settingsWindow* w);

}  // namespace ui
