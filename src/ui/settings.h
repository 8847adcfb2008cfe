// The settings window: profiles, prompt templates, capture and trigger
// parameters, hotkeys and the card setting, edited on a private working copy
// and handed to the shell to save and apply.
#pragma once

#include <QString>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "agent/engine.h"
#include "base/context.h"
#include "base/error.h"
#include "config/config.h"

class QCheckBox;
class QComboBox;
class QDialog;
class QLineEdit;
class QPlainTextEdit;
class QTabWidget;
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

// The text trimmed of white space, read as an optional sign and decimal
// digits into a signed 64-bit integer; anything else, or a value out of
// range, gives `def`.
int64_t atoiDefault(std::string_view text, int64_t def);
// The text trimmed of white space, read as a double: decimal with optional
// sign, fraction and exponent; hexadecimal with a binary exponent (0x1.8p3);
// Inf, Infinity (both with an optional sign) and NaN in any letter case. The
// whole text must be a number. Anything else, or a value too large for a
// double, gives `def`; a value too small rounds to zero.
double atofDefault(std::string_view text, double def);
// The shortest text that reads back as the same double, in exponent form
// ("1e-05", "1e+06") when the decimal exponent is below -4 or at least 6.
// NaN and the infinities read "NaN", "+Inf" and "-Inf".
std::string formatNumber(double v);

// Dialog titles of the window.
inline constexpr const char* kSettingsTitle = "marrowkite-settings";
inline constexpr const char* kErrorTitle = "错误";

class settingsWindow {
 public:
  explicit settingsWindow(SettingsHost* host);
  ~settingsWindow();
  settingsWindow(const settingsWindow&) = delete;
  settingsWindow& operator=(const settingsWindow&) = delete;

  // Reloads and shows the window, raising it when it is already open.
  void show();
  // Takes a new working copy from the engine and fills every control.
  void reload();
  void applyProfile();
  void applyTemplate();
  config::Profile readProfile() const;
  void commitAll();

  // The buttons.
  void addProfile();
  void testConnection();
  void saveAndApply(const QString& successMessage);
  void savePrompt();
  void openConfigDir();

  // State and controls. Read by tests; written only by the operations above.
  SettingsHost* app;
  QWidget* win = nullptr;
  config::Config cfg;
  QTabWidget* tabs = nullptr;
  QComboBox* profileSel = nullptr;
  QLineEdit* pName = nullptr;
  QLineEdit* pBase = nullptr;
  QLineEdit* pModel = nullptr;
  QLineEdit* pKey = nullptr;
  QLineEdit* pMax = nullptr;
  QLineEdit* pTemp = nullptr;
  QComboBox* tmplSel = nullptr;
  QPlainTextEdit* tmplSystem = nullptr;
  QLineEdit* fps = nullptr;
  QLineEdit* maxEdge = nullptr;
  QLineEdit* quality = nullptr;
  QLineEdit* diff = nullptr;
  QLineEdit* cooldown = nullptr;
  QLineEdit* stable = nullptr;
  QLineEdit* turns = nullptr;
  QLineEdit* hkSelect = nullptr;
  QLineEdit* hkToggle = nullptr;
  QCheckBox* alwaysTop = nullptr;
  // The waiting dialog of a connection test while it runs.
  QDialog* waiting = nullptr;

 private:
  QWidget* buildProfileTab();
  QWidget* buildTemplateTab();
  QWidget* buildCaptureTab();
  QWidget* buildMiscTab();
  // Fills every control from the working copy (the second half of reload).
  void fillControls();
  void showInfo(const QString& title, const QString& text);
  void showError(const QString& text);
  // Cancels a connection test in flight and waits for its thread.
  void stopPing();

  std::thread pinger;
  base::Context pingCtx = base::Context::Background();
};

}  // namespace ui
