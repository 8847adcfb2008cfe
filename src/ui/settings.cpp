/*
 * Builds and runs the settings window, which edits a private copy of the engine's configuration.
 * show calls reload, which clones the configuration into cfg and then fills the controls; each
 * button reads the controls back into cfg and hands a clone to the shell. A connection test runs
 * on its own thread and posts its result back to the window on the UI thread. stopPing cancels and
 * joins that thread, and it runs before each new test, at application quit and in the destructor,
 * so the thread never reports to a window that is gone.
 */
#include "ui/settings.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QStringList>
#include <QTabWidget>
#include <QVBoxLayout>
#include <chrono>
#include <utility>

#include "base/text.h"
#include "desktop/platform.h"

namespace ui {
namespace {

// The Chinese literals in this file are UTF-8, so they are converted with fromUtf8 rather than
// from the local 8-bit encoding.
QString qs(const char* utf8) {
  return QString::fromUtf8(utf8);
}
QString qs(const std::string& utf8) {
  return QString::fromStdString(utf8);
}
std::string trimmed(const QLineEdit* e) {
  return std::string(base::TrimSpace(e->text().toStdString()));
}

// The deadline of the context handed to PingProfile for one connection test.
constexpr auto kPingTimeout = std::chrono::seconds(25);

// Closing the settings window only hides it; the shell shows it again.
class settingsFrame : public QWidget {
 public:
  settingsFrame() {
    setWindowTitle(qs(kSettingsTitle));
    resize(620, 620);
    // Never keeps the application alive on its own, nor ends it.
    setAttribute(Qt::WA_QuitOnClose, false);
  }

 protected:
  // The frame and its controls survive the close, so the next show reloads fresh values into the
  // same widgets.
  void closeEvent(QCloseEvent* e) override {
    e->accept();
    hide();
  }
};

// The dialog shown while a connection test runs. It has no buttons and
// ignores Escape and the close command: the test ends it.
class waitDialog : public QDialog {
 public:
  waitDialog(QWidget* parent, const QString& text) : QDialog(parent) {
    setWindowTitle(qs("测试连接"));
    // CustomizeWindowHint with only WindowTitleHint gives a title bar but no close button; window
    // modality blocks only the settings window.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    setWindowModality(Qt::WindowModal);
    auto* lay = new QVBoxLayout(this);
    auto* label = new QLabel(text);
    label->setAccessibleName(text);
    lay->addWidget(label);
  }
  // done_ must be set before hide, because hiding goes through the reject and close checks below.
  void finishWaiting() {
    done_ = true;
    hide();
  }

  // Escape arrives here; it is swallowed until the test has finished.
  void reject() override {
    if (done_) QDialog::reject();
  }

 protected:
  void closeEvent(QCloseEvent* e) override {
    if (done_) {
      e->accept();
    } else {
      e->ignore();
    }
  }

 private:
  bool done_ = false;
};

// Replaces the options of `sel` and selects `wanted` when it is one of them,
// else the previous selection when that is still offered, else nothing.
// Signals stay blocked: the caller fills the dependent controls itself.
void setOptions(QComboBox* sel, const QStringList& options, const QString& wanted) {
  // The previous text is taken before clear resets the index. A null QString means there was no
  // selection, which is not the same as a selected empty item. Example: options {"a","b"}, wanted
  // "c", previous "b" gives index 1; if neither matches, -1 leaves nothing selected.
  const QString previous = sel->currentIndex() >= 0 ? sel->currentText() : QString();
  const QSignalBlocker block(sel);
  sel->clear();
  sel->addItems(options);
  int idx = options.indexOf(wanted);
  if (idx < 0 && !previous.isNull()) idx = options.indexOf(previous);
  sel->setCurrentIndex(idx);
}

// An empty result means nothing is selected; callers then skip the lookup.
std::string selected(const QComboBox* sel) {
  return sel->currentIndex() >= 0 ? sel->currentText().toStdString() : std::string();
}

}  // namespace

settingsWindow* newSettingsWindow(SettingsHost* host) {
  return new settingsWindow(host);
}
void showSettings(settingsWindow* w) {
  w->show();
}
QWidget* settingsWidget(settingsWindow* w) {
  return w->win;
}

// settingsWindow owns win and deletes it in the destructor; the layout takes ownership of the
// tabs. Because win is the context of the quit connection, the connection ends when win is
// deleted.
settingsWindow::settingsWindow(SettingsHost* host) : app(host) {
  win = new settingsFrame;
  tabs = new QTabWidget;
  tabs->addTab(buildProfileTab(), qs("模型接入"));
  tabs->addTab(buildTemplateTab(), qs("提示词"));
  tabs->addTab(buildCaptureTab(), qs("抓屏与触发"));
  tabs->addTab(buildMiscTab(), qs("其它"));
  auto* lay = new QVBoxLayout(win);
  lay->addWidget(tabs);
  // A connection test must not outlive the event loop it reports to.
  QObject::connect(qApp, &QCoreApplication::aboutToQuit, win, [this] { stopPing(); });
}

// The thread must be joined before win goes, since its queued call targets win and uses this.
settingsWindow::~settingsWindow() {
  stopPing();
  delete win;
}

void settingsWindow::show() {
  reload();
  win->show();
  win->raise();
  win->activateWindow();
}

// Any edits not yet saved in cfg are discarded here.
void settingsWindow::reload() {
  cfg = app->engine()->Config()->Clone();
  fillControls();
}

// setOptions keeps signals blocked, so the dependent fields are filled by explicit applyProfile
// and applyTemplate calls.
void settingsWindow::fillControls() {
  QStringList names;
  for (const auto& p : cfg.Profiles) names << qs(p.Name);
  setOptions(profileSel, names, qs(cfg.ActiveProfile));
  applyProfile();

  QStringList keys;
  for (const auto& t : cfg.Templates) keys << qs(t.Key);
  setOptions(tmplSel, keys, qs(cfg.PromptTemplate));
  applyTemplate();

  const auto& c = cfg.Capture;
  fps->setText(qs(formatNumber(c.FPS)));
  maxEdge->setText(QString::number(c.MaxEdge));
  quality->setText(QString::number(c.JPEGQuality));
  diff->setText(QString::number(c.DiffThreshold));
  cooldown->setText(QString::number(c.CooldownMs));
  stable->setText(QString::number(c.StableFrames));
  turns->setText(QString::number(c.HistoryTurns));
  hkSelect->setText(qs(cfg.Hotkeys.SelectRegion));
  hkToggle->setText(qs(cfg.Hotkeys.ToggleWatch));
  alwaysTop->setChecked(cfg.AlwaysOnTopCard);
}

// Does nothing when nothing is selected or no profile has that name; the fields then keep their
// old text.
void settingsWindow::applyProfile() {
  const std::string name = selected(profileSel);
  if (name.empty()) return;
  for (const auto& p : cfg.Profiles) {
    if (p.Name != name) continue;
    pName->setText(qs(p.Name));
    pBase->setText(qs(p.BaseURL));
    pModel->setText(qs(p.Model));
    pKey->setText(qs(p.APIKey));
    pMax->setText(QString::number(p.MaxTokens));
    pTemp->setText(qs(formatNumber(p.Temperature)));
    return;
  }
}

void settingsWindow::applyTemplate() {
  const std::string key = selected(tmplSel);
  if (key.empty()) return;
  for (const auto& t : cfg.Templates) {
    if (t.Key != key) continue;
    tmplSystem->setPlainText(qs(t.System));
    return;
  }
}

// Unreadable numbers fall back to defaults: for example, "abc" in the token field gives 1024.
config::Profile settingsWindow::readProfile() const {
  config::Profile p;
  p.Name = trimmed(pName);
  p.BaseURL = trimmed(pBase);
  p.Model = trimmed(pModel);
  p.APIKey = trimmed(pKey);
  p.MaxTokens = atoiDefault(pMax->text().toStdString(), 1024);
  p.Temperature = atofDefault(pTemp->text().toStdString(), 0.3);
  return p;
}

// Every profile that carries the selected name takes the edited values. An empty selection changes
// no profile and leaves ActiveProfile as it was.
void settingsWindow::commitAll() {
  const config::Profile p = readProfile();
  const std::string profile = selected(profileSel);
  for (auto& q : cfg.Profiles) {
    if (profile.empty() || q.Name != profile) continue;
    // The name field only names new profiles, and extra headers are not
    // edited here: both stay as they are.
    q.BaseURL = p.BaseURL;
    q.APIKey = p.APIKey;
    q.Model = p.Model;
    q.MaxTokens = p.MaxTokens;
    q.Temperature = p.Temperature;
  }
  if (!profile.empty()) cfg.ActiveProfile = profile;
  const std::string tmpl = selected(tmplSel);
  if (!tmpl.empty()) cfg.PromptTemplate = tmpl;

  auto& c = cfg.Capture;
  // The second argument of each call is the value used when the field does not read as a number.
  c.FPS = atofDefault(fps->text().toStdString(), 2);
  c.MaxEdge = atoiDefault(maxEdge->text().toStdString(), 1280);
  c.JPEGQuality = atoiDefault(quality->text().toStdString(), 75);
  c.DiffThreshold = atoiDefault(diff->text().toStdString(), 5);
  c.CooldownMs = atoiDefault(cooldown->text().toStdString(), 3000);
  c.StableFrames = atoiDefault(stable->text().toStdString(), 2);
  c.HistoryTurns = atoiDefault(turns->text().toStdString(), 6);

  cfg.Hotkeys.SelectRegion = trimmed(hkSelect);
  cfg.Hotkeys.ToggleWatch = trimmed(hkToggle);
  cfg.AlwaysOnTopCard = alwaysTop->isChecked();
  cfg.Normalize();
}

// An empty name becomes custom-N with N one past the count: two profiles give "custom-3". The name
// is then checked for duplicates like a typed one.
void settingsWindow::addProfile() {
  std::string name = trimmed(pName);
  if (name.empty()) name = "custom-" + std::to_string(cfg.Profiles.size() + 1);
  for (const auto& p : cfg.Profiles) {
    if (p.Name == name) {
      showInfo(qs("重名"), qs("已有同名接入点，请换一个名字"));
      return;
    }
  }
  config::Profile p;
  p.Name = name;
  p.BaseURL = pBase->text().toStdString();
  p.Model = pModel->text().toStdString();
  p.APIKey = pKey->text().toStdString();
  p.MaxTokens = 1024;
  p.Temperature = 0.3;
  cfg.Profiles.push_back(std::move(p));
  cfg.ActiveProfile = name;
  // fillControls rewrites every control from cfg, so unsaved edits on the other tabs revert to the
  // working copy.
  fillControls();
}

void settingsWindow::testConnection() {
  if (waiting) return;  // one test at a time; its dialog blocks the window anyway
  // A previous test has already posted its result once waiting is null, so joining its thread here
  // returns quickly.
  stopPing();
  const config::Profile p = readProfile();
  auto* dlg = new waitDialog(win, qs("正在连接 ") + qs(p.BaseURL) + qs(" …"));
  waiting = dlg;
  dlg->open();

  pingCtx = base::Context::WithTimeout(kPingTimeout);
  auto engine = app->engine();
  // The thread owns copies of everything it uses. It is joined by stopPing,
  // which cancels it first, so it never outlives the window it reports to.
  pinger = std::thread([this, engine, p, ctx = pingCtx] {
    // The thread uses its own copies of the engine pointer, the profile and the context, never the
    // window's fields.
    base::Error err = engine->PingProfile(ctx, p);
    ctx.Cancel();  // releases the context's timer state at once
    // The queued call runs the lambda on the UI thread that owns win, so the dialog and message
    // boxes are touched only there.
    QMetaObject::invokeMethod(
        win,
        [this, err, model = p.Model] {
          if (auto* d = static_cast<waitDialog*>(waiting)) {
            d->finishWaiting();
            d->deleteLater();
          }
          waiting = nullptr;
          if (err) {
            showError(qs("连接失败：") + qs(err.message()));
          } else {
            showInfo(qs("连接成功"), qs("模型 ") + qs(model) + qs(" 可用"));
          }
        },
        Qt::QueuedConnection);
  });
}

// cfg stays the working copy after saving; the shell receives a clone because applyAndSave takes
// its argument for good.
void settingsWindow::saveAndApply(const QString& successMessage) {
  commitAll();
  if (base::Error err = app->applyAndSave(cfg.Clone())) {
    showError(qs(err.message()));
    return;
  }
  showInfo(qs("已保存"), successMessage);
}

// Unlike saveAndApply this skips commitAll: only the template text joins cfg, and edits in the
// other controls are not saved.
void settingsWindow::savePrompt() {
  const std::string key = selected(tmplSel);
  if (!key.empty()) {
    const std::string text = tmplSystem->toPlainText().toStdString();
    for (auto& t : cfg.Templates) {
      if (t.Key == key) t.System = text;
    }
  }
  if (base::Error err = app->applyAndSave(cfg.Clone())) {
    showError(qs(err.message()));
    return;
  }
  showInfo(qs("已保存"), qs("提示词已更新"));
}

void settingsWindow::openConfigDir() {
  auto store = app->engine()->Store();
  if (!store) return;
  if (base::Error err = desktop::OpenFolder(store->Dir())) showError(qs(err.message()));
}

// open shows the box without blocking; WA_DeleteOnClose frees it once dismissed.
void settingsWindow::showInfo(const QString& title, const QString& text) {
  auto* box = new QMessageBox(QMessageBox::Information, title, text, QMessageBox::Ok, win);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
}

void settingsWindow::showError(const QString& text) {
  auto* box = new QMessageBox(QMessageBox::Critical, qs(kErrorTitle), text, QMessageBox::Ok, win);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->open();
}

// A thread that was never started or has already been joined is not joinable, so repeated calls
// are harmless. The context is cancelled before join, which waits until PingProfile returns.
void settingsWindow::stopPing() {
  if (!pinger.joinable()) return;
  pingCtx.Cancel();
  pinger.join();
}

}  // namespace ui
