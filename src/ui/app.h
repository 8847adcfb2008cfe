// The application shell: opens the configuration, makes the engine, builds
// the main window, turns controls and global hotkeys into engine operations
// and shows the engine's events. Run() is what the program entry calls.
#pragma once

#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "agent/engine.h"
#include "base/error.h"
#include "config/config.h"
#include "ui/events.h"
#include "ui/settings.h"

class QApplication;
class QCheckBox;
class QComboBox;
class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace ui {

class chatView;
class floatCard;
class overlay;

// Creates the store, loads the configuration, runs the program until its main
// window closes. Fails only when the configuration store cannot be made.
base::Error Run();

// The screenshot mode's delay: a decimal integer (optional sign, then digits)
// greater than 0 gives that many milliseconds, anything else 1500.
int shotDelayMs(const char* value);

class App : public SettingsHost, public sinkTarget {
 public:
  App(QApplication* uiApp, std::shared_ptr<agent::Engine> eng);
  ~App() override;
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  void build();
  // Registers the sink with the engine (the engine sends its state at once).
  void connectSink();
  void startHotkeys();
  void maybeAutoShot();
  // Stops the hotkey listener, if one runs.
  void stopHotkeys();

  // Control handlers, UI thread.
  void send();
  void toggleWatch();
  void toggleCard();
  void clearChat();
  void openSettings();
  void startSelection();
  void onRegionSelected(const capture::Region& region);
  void onRegionCancel();
  void showPreview();
  void onModelChange(const std::string& name);

  // SettingsHost.
  std::shared_ptr<agent::Engine> engine() override { return eng; }
  base::Error applyAndSave(config::Config cfg) override;

  // sinkTarget, UI thread.
  void addUser(const std::string& text, bool withImage) override;
  void beginAssistant(bool automatic) override;
  void appendDelta(const std::string& text) override;
  void endAssistant(const base::Error& err, const std::string& reply) override;
  void applyState(const agent::State& state) override;

  // Parts, for the program and for tests.
  QWidget* window() const { return win; }
  chatView* conversation() const { return chat; }
  floatCard* answerCard() const { return card; }
  std::shared_ptr<appSink> sink() const { return sink_; }
  QPlainTextEdit* questionEntry() const { return entry; }
  QCheckBox* attachBox() const { return attach; }
  QPushButton* sendButton() const { return sendBtn; }
  QPushButton* watchButton() const { return watchBtn; }
  QComboBox* modelSelect() const { return modelSel; }
  QLabel* regionLabel() const { return regionLbl; }
  QLabel* statusLabel() const { return statusLbl; }
  bool watchIconIsPause() const { return watchPause_; }

  // Runs `fn` on the UI thread (posted, in posting order). Any thread.
  void post(std::function<void()> fn);

 private:
  void addNotice(const std::string& text);
  void selectModelQuietly(const std::string& name);
  void fillModels(const config::Config& cfg);

  QApplication* uiApp;
  QWidget* win = nullptr;
  std::shared_ptr<agent::Engine> eng;
  chatView* chat = nullptr;
  QPlainTextEdit* entry = nullptr;
  QCheckBox* attach = nullptr;
  QPushButton* sendBtn = nullptr;
  QPushButton* watchBtn = nullptr;
  QComboBox* modelSel = nullptr;
  QLabel* regionLbl = nullptr;
  QLabel* statusLbl = nullptr;
  settingsWindow* settings = nullptr;
  floatCard* card = nullptr;
  ui::overlay* overlay = nullptr;
  std::function<void()> hotkeyStop;
  // pendMu, pending, pendScheduled, replyMu and lastReply live in the sink,
  // which the engine's threads may still hold after the window is gone.
  std::shared_ptr<appSink> sink_;
  bool quietModelSel = false;

  // Set from the start of a selection (the 220 ms wait) until the overlay
  // reports back, so that a second press cannot open a second overlay.
  bool selecting_ = false;
  bool watchPause_ = false;
};

}  // namespace ui
