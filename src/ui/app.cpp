/*
 * Builds and drives the main window of the program. Run loads the configuration, sends toolkit
 * messages to the logger, creates the QApplication and the engine, and then builds the App,
 * connects its sink, starts the hotkeys and runs the event loop until the main window closes.
 * Control handlers run on the UI thread. Slow engine calls (Ask, Snapshot) run on detached threads
 * that hold shared pointers to the engine and sink and post results back through the sink. The
 * engine reports chat events and state back through the sinkTarget methods. While quietModelSel is
 * set, onModelChange ignores selections that the shell makes itself.
 */
#include "ui/app.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFile>
#include <QFrame>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <thread>

#include "base/text.h"
#include "capture/screen.h"
#include "desktop/desktop.h"
#include "desktop/hotkey.h"
#include "log/log.h"
#include "ui/card.h"
#include "ui/chat.h"
#include "ui/i18n.h"
#include "ui/overlay.h"
#include "ui/styles.h"

namespace ui {

namespace {

// The main window: closing it ends the program whatever other windows are
// shown (the answer card, the settings window).
class mainWindow : public QWidget {
 protected:
  // Quits the whole loop because Run turns off quitting on the last window closed; the card or
  // settings window may still be open.
  void closeEvent(QCloseEvent* e) override {
    e->accept();
    QCoreApplication::quit();
  }
};

// The preview picture: scaled to fit with its aspect ratio kept, centred.
class previewPicture : public QWidget {
 public:
  explicit previewPicture(QImage img) : img_(std::move(img)) {
    setMinimumSize(520, 300);
    setAccessibleName(QStringLiteral("区域预览"));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    if (img_.isNull()) return;
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    // A 1000x500 picture in a 520x300 widget scales to 520x260, and centring leaves a 20-pixel
    // band above and below.
    QSize s = img_.size().scaled(size(), Qt::KeepAspectRatio);
    QRect r(QPoint(0, 0), s);
    r.moveCenter(rect().center());
    p.drawImage(r, img_);
  }

 private:
  QImage img_;
};

// The frame has no parent until a layout adds it to the window.
QFrame* separator() {
  auto* f = new QFrame();
  f->setFrameShape(QFrame::HLine);
  f->setFrameShadow(QFrame::Sunken);
  return f;
}

QLabel* newLabel(const QString& text, Importance level) {
  auto* l = new QLabel(text);
  setImportance(l, level);
  return l;
}

}  // namespace

// Traced cases: null or "" give 1500, "+250" gives 250, "-5" and "12a" give 1500, "0" gives 1500,
// "000120" gives 120, and "3000000000" gives INT_MAX.
int shotDelayMs(const char* value) {
  constexpr int kDefault = 1500;
  if (!value || !*value) return kDefault;
  std::string_view s(value);
  bool negative = false;
  if (s.front() == '+' || s.front() == '-') {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return kDefault;
  for (char c : s) {
    if (c < '0' || c > '9') return kDefault;
  }
  // The sign is rejected only after the digit check; a non-digit string also ends at 1500.
  if (negative) return kDefault;
  // Digits only: skip leading zeros, and any value past what a timer takes is
  // as good as forever.
  while (s.size() > 1 && s.front() == '0') s.remove_prefix(1);
  int64_t ms = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), ms);
  // Covers values beyond int64 (out of range) and values that fit int64 but not int; both become
  // INT_MAX.
  if (ec == std::errc::result_out_of_range || ms > INT_MAX) return INT_MAX;
  // Only "0" after stripping reaches ms <= 0 here.
  if (ec != std::errc() || ptr != s.data() + s.size() || ms <= 0) return kDefault;
  return static_cast<int>(ms);
}

App::App(QApplication* app, std::shared_ptr<agent::Engine> engine)
    : uiApp(app), eng(std::move(engine)) {}

// Hotkeys stop first so the listener can no longer post startSelection or toggleWatch. The sink is
// detached before any widget is deleted.
App::~App() {
  stopHotkeys();
  if (sink_) sink_->detach();
  delete card;
  delete win;  // the conversation view's scroll area goes with it
  delete chat;
}

// Does nothing before build has created the sink.
void App::post(std::function<void()> fn) {
  if (sink_) sink_->postToUi(std::move(fn));
}

void App::addNotice(const std::string& text) {
  chat->addNotice(text);
}

// Must run before connectSink, startHotkeys and maybeAutoShot, because they use the window, the
// sink and the views created here.
void App::build() {
  win = new mainWindow();
  win->setWindowTitle(QStringLiteral("Marrowkite"));
  win->resize(520, 780);
  if (QScreen* s = QGuiApplication::primaryScreen()) {
    QRect r(QPoint(0, 0), win->size());
    r.moveCenter(s->availableGeometry().center());
    win->move(r.topLeft());
  }
  sink_ = std::make_shared<appSink>(win, this);

  chat = newChatView();
  card = newFloatCard();
  // The settings window is built when it is first opened (it reloads the
  // configuration on every showing anyway): most sessions never open it, and
  // its tabs would otherwise sit in memory from the start.

  const auto cfg = eng->Config();
  card->setAlwaysOnTop(cfg->AlwaysOnTopCard);

  // Top, row 1: model select and the icon-only buttons.
  modelSel = new QComboBox();
  modelSel->setPlaceholderText(QStringLiteral("请选择接入点"));
  modelSel->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  fillModels(*cfg);
  // The box starts empty and shows its placeholder. QComboBox::activated fires only on user
  // choices, so selections made in code call onModelChange directly.
  modelSel->setCurrentIndex(-1);
  QObject::connect(modelSel, &QComboBox::activated, win,
                   [this](int i) { onModelChange(modelSel->itemText(i).toStdString()); });
  auto* modelLbl = newLabel(QStringLiteral("模型"), Importance::Medium);
  modelLbl->setBuddy(modelSel);
  auto* cardBtn =
      newButton(QString(), Icon::Information, Importance::Low, QStringLiteral("答案浮窗"));
  auto* settingsBtn = newButton(QString(), Icon::Settings, Importance::Low, QStringLiteral("设置"));
  auto* row1 = new QHBoxLayout();
  row1->addWidget(modelLbl);
  row1->addWidget(modelSel);
  row1->addStretch(1);
  row1->addWidget(cardBtn);
  row1->addWidget(settingsBtn);

  // Top, row 2: region, preview, selection, watch mode.
  regionLbl = newLabel(QStringLiteral("未框选区域"), Importance::Low);
  auto* previewBtn = newButton(QStringLiteral("预览"), Icon::Search, Importance::Low);
  auto* selectBtn = newButton(QStringLiteral("框选"), Icon::EyeOff, Importance::Medium);
  watchBtn = newButton(QStringLiteral("开始监听"), Icon::Play, Importance::High);
  auto* row2 = new QHBoxLayout();
  row2->addWidget(regionLbl);
  row2->addStretch(1);
  row2->addWidget(previewBtn);
  row2->addWidget(selectBtn);
  row2->addWidget(watchBtn);

  // Bottom: the question, the screenshot switch, clear and send, the status.
  entry = new QPlainTextEdit();
  const QString placeholder = QStringLiteral("输入你的要求，例如：请帮我做练习题，实时给出答案");
  entry->setPlaceholderText(placeholder);
  entry->setAccessibleName(placeholder);
  entry->setTabChangesFocus(true);
  {
    // Limits the entry to 2 to 4 text lines. For example, with a line spacing of 20, a document
    // margin of 4 and a frame of 1, chrome is 12 and the height ranges from 52 to 92 pixels.
    const int line = entry->fontMetrics().lineSpacing();
    const int chrome =
        2 * static_cast<int>(entry->document()->documentMargin()) + 2 * entry->frameWidth() + 2;
    entry->setMinimumHeight(2 * line + chrome);
    entry->setMaximumHeight(4 * line + chrome);
    entry->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  }
  attach = new QCheckBox(QStringLiteral("附带区域截图"));
  attach->setChecked(true);
  attach->setAccessibleName(attach->text());
  auto* clearBtn = newButton(QString(), Icon::Clear, Importance::Low, QStringLiteral("清空对话"));
  sendBtn = newButton(QStringLiteral("发送"), Icon::Send, Importance::High);
  auto* row3 = new QHBoxLayout();
  row3->addWidget(attach);
  row3->addStretch(1);
  row3->addWidget(clearBtn);
  row3->addWidget(sendBtn);
  statusLbl = newLabel(QStringLiteral("就绪"), Importance::Low);
  // The Ignored horizontal policy keeps a long status text from widening the window.
  statusLbl->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);

  auto* root = new QVBoxLayout(win);
  root->setContentsMargins(2 * kPad, 2 * kPad, 2 * kPad, 2 * kPad);
  root->setSpacing(kPad);
  root->addLayout(row1);
  root->addLayout(row2);
  root->addWidget(separator());
  // Stretch 1 gives the conversation all the spare height.
  root->addWidget(chat->object(), 1);
  root->addWidget(separator());
  root->addWidget(entry);
  root->addLayout(row3);
  root->addWidget(statusLbl);

  // Using win as the context object drops these connections when the window is destroyed.
  QObject::connect(cardBtn, &QPushButton::clicked, win, [this] { toggleCard(); });
  QObject::connect(settingsBtn, &QPushButton::clicked, win, [this] { openSettings(); });
  QObject::connect(previewBtn, &QPushButton::clicked, win, [this] { showPreview(); });
  QObject::connect(selectBtn, &QPushButton::clicked, win, [this] { startSelection(); });
  QObject::connect(watchBtn, &QPushButton::clicked, win, [this] { toggleWatch(); });
  QObject::connect(clearBtn, &QPushButton::clicked, win, [this] { clearChat(); });
  QObject::connect(sendBtn, &QPushButton::clicked, win, [this] { send(); });

  // The active profile is selected like a user choice: the conversation opens
  // with "已切换模型：…" and the configuration is saved once.
  for (int i = 0; i < modelSel->count(); ++i) {
    // If no profile matches, the box stays empty and nothing is saved.
    if (modelSel->itemText(i).toStdString() == cfg->ActiveProfile) {
      modelSel->setCurrentIndex(i);
      onModelChange(cfg->ActiveProfile);
      break;
    }
  }
  // Fills the buttons and labels from the engine's state before the sink starts delivering
  // updates.
  applyState(eng->State());
}

void App::connectSink() {
  eng->SetSink(sink_);
}

void App::fillModels(const config::Config& cfg) {
  // Restores the previous flag value instead of clearing it, so a call made inside a quiet section
  // stays quiet.
  const bool quiet = quietModelSel;
  quietModelSel = true;
  modelSel->clear();
  for (const auto& p : cfg.Profiles) modelSel->addItem(QString::fromStdString(p.Name));
  quietModelSel = quiet;
}

void App::selectModelQuietly(const std::string& name) {
  // Because the flag is set, the onModelChange call below returns at once. The flag is reset to
  // false afterwards, not restored.
  quietModelSel = true;
  for (int i = 0; i < modelSel->count(); ++i) {
    if (modelSel->itemText(i).toStdString() == name) {
      modelSel->setCurrentIndex(i);
      onModelChange(name);  // ignored: the selection is the shell's own
      break;
    }
  }
  quietModelSel = false;
}

void App::onModelChange(const std::string& name) {
  // Unknown names are ignored. A known name is applied as a clone of the config with only the
  // active profile changed.
  if (quietModelSel || name.empty()) return;
  const auto current = eng->Config();
  if (!current->Profile(name)) return;
  config::Config next = current->Clone();
  next.ActiveProfile = name;
  if (base::Error err = eng->ApplyConfig(next)) {
    addNotice("切换模型失败：" + err.message());
    return;
  }
  if (auto store = eng->Store()) {
    // A save failure is only logged, because the engine already runs with the new profile.
    if (base::Error err = store->Save(next)) logging::Warn("保存模型选择失败", {{"err", err}});
  }
  addNotice("已切换模型：" + name);
}

base::Error App::applyAndSave(config::Config cfg) {
  cfg.Normalize();
  // The settings window edits a copy taken when it opened; a region chosen
  // since then must not be rolled back in the file.
  cfg.Region = eng->Region();
  // Saving comes before ApplyConfig, so a failing save leaves the engine on its current
  // configuration.
  if (auto store = eng->Store()) {
    if (base::Error err = store->Save(cfg)) return err;
  }
  // This copy is needed because cfg is moved into ApplyConfig, and the profiles and card setting
  // are still read afterwards.
  const config::Config kept = cfg;
  if (base::Error err = eng->ApplyConfig(std::move(cfg))) return err;
  fillModels(kept);
  // Clears the selection first, so a profile name that no longer exists leaves the box empty.
  modelSel->setCurrentIndex(-1);
  selectModelQuietly(kept.ActiveProfile);
  card->setAlwaysOnTop(kept.AlwaysOnTopCard);
  return {};
}

void App::send() {
  // A whitespace-only text is ignored, and the entry keeps it.
  const std::string text(base::TrimSpace(entry->toPlainText().toStdString()));
  if (text.empty()) return;
  entry->clear();
  // The checkbox is read on the UI thread before the worker thread starts.
  const bool attached = attach->isChecked();
  // Ask runs the whole exchange; the answer arrives through the sink. The
  // task is not awaited at shut-down, so it holds the engine and the sink.
  std::thread([e = eng, s = sink_, this, text, attached] {
    base::Error err = e->Ask(text, attached);
    if (err) s->postToUi([this, msg = err.message()] { addNotice(msg); });
  }).detach();
}

void App::toggleWatch() {
  if (base::Error err = eng->ToggleWatch()) addNotice(err.message());
}

void App::toggleCard() {
  // The card gets the engine's current region before it is shown or hidden.
  card->setRegion(eng->Region());
  card->toggle();
}

void App::clearChat() {
  eng->ResetHistory();
  chat->clear();
  addNotice("已清空对话上下文");
}

void App::openSettings() {
  // Built on the first opening and reused afterwards.
  if (!settings) settings = newSettingsWindow(this);
  showSettings(settings);
}

void App::startSelection() {
  // Ignores the request while an overlay is open or the 220 ms wait is running.
  if (overlay || selecting_) return;
  selecting_ = true;
  win->hide();
  // The window must have left the screen before the desktop is grabbed; the
  // wait is a timer so that the UI thread keeps running meanwhile.
  QTimer::singleShot(220, win, [this] {
    auto picture = capture::Screen().Desktop();
    // On a failed grab, the window comes back and selecting_ is cleared so a later attempt can
    // start.
    if (!picture.ok()) {
      selecting_ = false;
      win->show();
      addNotice("抓屏失败：" + picture.error().message());
      return;
    }
    const desktop::Rect vd = desktop::VirtualScreen();
    // The overlay gets the grabbed picture and the virtual-screen rectangle. Its callbacks return
    // to onRegionSelected or onRegionCancel.
    overlay = newOverlay(
        std::move(*picture), vd, [this](const capture::Region& r) { onRegionSelected(r); },
        [this] { onRegionCancel(); });
    showOverlay(overlay);
  });
}

void App::onRegionSelected(const capture::Region& region) {
  // Both callbacks clear overlay and selecting_ and show the window again, which allows a new
  // selection.
  overlay = nullptr;
  selecting_ = false;
  win->show();
  // When the engine rejects the region, the card keeps its old region and no selection notice
  // appears.
  if (base::Error err = eng->SetRegion(region)) {
    addNotice(err.message());
    return;
  }
  card->setRegion(region);
  addNotice("已框选监视区域 " + region.String());
}

void App::onRegionCancel() {
  overlay = nullptr;
  selecting_ = false;
  win->show();
}

void App::showPreview() {
  // Snapshot runs off the UI thread; the JPEG is decoded on the UI thread. If decoding fails, the
  // dialog opens empty because paintEvent returns early.
  std::thread([e = eng, s = sink_, this] {
    auto jpeg = e->Snapshot();
    if (!jpeg.ok()) {
      s->postToUi([this, msg = jpeg.error().message()] { addNotice("预览失败：" + msg); });
      return;
    }
    s->postToUi([this, bytes = std::move(*jpeg)] {
      QImage img =
          QImage::fromData(QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())), "JPG");
      auto* dlg = new QDialog(win);
      // The dialog deletes itself on close, so repeated previews do not pile up under win.
      dlg->setAttribute(Qt::WA_DeleteOnClose);
      dlg->setWindowTitle(QStringLiteral("区域预览"));
      auto* lay = new QVBoxLayout(dlg);
      lay->addWidget(new previewPicture(std::move(img)), 1);
      auto* buttons = new QDialogButtonBox();
      auto* close = buttons->addButton(QStringLiteral("关闭"), QDialogButtonBox::RejectRole);
      close->setAccessibleName(QStringLiteral("关闭"));
      QObject::connect(buttons, &QDialogButtonBox::rejected, dlg, &QDialog::reject);
      lay->addWidget(buttons);
      dlg->resize(560, 380);
      dlg->show();
    });
  }).detach();
}

void App::startHotkeys() {
  const auto cfg = eng->Config();
  // The combos are copied when the listener starts; changes saved later do not reach this
  // listener.
  const std::string selectCombo = cfg->Hotkeys.SelectRegion;
  const std::string watchCombo = cfg->Hotkeys.ToggleWatch;
  // Listener thread: only posts.
  auto onPress = [this, s = sink_, selectCombo, watchCombo](const std::string& combo) {
    if (combo == selectCombo) {
      s->postToUi([this] { startSelection(); });
    } else if (combo == watchCombo) {
      s->postToUi([this] { toggleWatch(); });
    }
  };
  desktop::HotkeyListener l = desktop::ListenHotkeys({selectCombo, watchCombo}, onPress);
  // On a hard error, a partly started listener is stopped and hotkeyStop stays empty.
  if (l.err) {
    logging::Warn("全局热键注册失败", {{"err", l.err}});
    addNotice("全局热键不可用（请到设置页改快捷键）：" + l.err.message());
    if (l.stop) l.stop();
    return;
  }
  if (!l.warnings.empty()) {
    logging::Warn("部分全局热键注册失败", {{"warnings", l.warnings}});
    std::string joined;
    for (size_t i = 0; i < l.warnings.size(); ++i) {
      // Warnings are joined with a full-width semicolon, to match the Chinese notice.
      if (i > 0) joined += "；";
      joined += l.warnings[i];
    }
    addNotice("部分热键被其他程序占用，已跳过：" + joined);
  }
  hotkeyStop = l.stop;
}

void App::stopHotkeys() {
  if (hotkeyStop) {
    // The stop function is moved out and cleared before it is called, so a second call, such as
    // the one from the destructor after Run's, does nothing.
    auto stop = std::move(hotkeyStop);
    hotkeyStop = nullptr;
    stop();
  }
}

void App::maybeAutoShot() {
  // Screenshot mode: after the delay, the window is saved as a PNG at this path and the program
  // quits even if the grab or the save failed.
  const char* path = std::getenv("MARROWKITE_SHOT");
  if (!path || !*path) return;
  const int delay = shotDelayMs(std::getenv("MARROWKITE_SHOT_DELAY"));
  QTimer::singleShot(delay, win, [this, file = QString::fromLocal8Bit(path)] {
    const QImage img = win->grab().toImage();
    if (!img.isNull()) {
      QFile f(file);
      // ReadWrite with Truncate creates the file or empties an existing one.
      if (f.open(QIODevice::ReadWrite | QIODevice::Truncate)) {
        img.save(&f, "PNG");
        f.close();
      }
    }
    QCoreApplication::quit();
  });
}

// ---- the sink's target ----

void App::addUser(const std::string& text, bool withImage) {
  chat->addUser(text, withImage);
}
void App::beginAssistant(bool automatic) {
  chat->beginAssistant(automatic);
}
void App::appendDelta(const std::string& text) {
  chat->appendDelta(text);
}

void App::endAssistant(const base::Error& err, const std::string& reply) {
  chat->endAssistant(err);
  // The card follows finished answers only, and only while it is shown.
  if (!err && card->visibleNow()) card->update(reply);
}

void App::applyState(const agent::State& state) {
  // Mirrors the icon choice so that watchIconIsPause can report it.
  watchPause_ = state.Watching;
  watchBtn->setText(state.Watching ? QStringLiteral("暂停监听") : QStringLiteral("开始监听"));
  watchBtn->setAccessibleName(watchBtn->text());
  setIcon(watchBtn, state.Watching ? Icon::Pause : Icon::Play);
  regionLbl->setText(QString::fromStdString(regionText(state.Region)));
  card->setRegion(state.Region);
  sendBtn->setEnabled(!state.Busy);
  statusLbl->setText(QString::fromStdString(statusLine(state)));
  // The selection follows the engine's profile quietly, which avoids a second notice and a second
  // save.
  if (!state.Profile.empty() && modelSel->currentText().toStdString() != state.Profile) {
    selectModelQuietly(state.Profile);
  }
}

// ---- Run ----

namespace {

// The message type is ignored; every toolkit message is logged at Info.
void qtMessage(QtMsgType, const QMessageLogContext&, const QString& msg) {
  logging::Line(msg.toStdString());
}

}  // namespace

base::Error Run() {
  auto store = config::NewStore();
  if (!store.ok()) return store.error();
  // Only a failure to create the store ends Run; the result of Load is used as it stands.
  config::Config cfg = (*store)->Load();

  qInstallMessageHandler(qtMessage);
  // The program takes no arguments; the toolkit gets its name only.
  static int argc = 1;
  static char arg0[] = "marrowkite";
  static char* argv[] = {arg0, nullptr};
  QGuiApplication::setDesktopFileName(QStringLiteral("com.marrowkite.desktop"));
  QApplication uiApp(argc, argv);
  // With this off, only the main window's close or the screenshot timer ends exec.
  QApplication::setQuitOnLastWindowClosed(false);
  installTranslations(&uiApp);

  auto eng = agent::Engine::New(std::move(cfg), *store, agent::RealDeps());
  {
    // The order is fixed: build creates the widgets and the sink that connectSink, startHotkeys
    // and maybeAutoShot use. The scope destroys the App before the message handler is removed.
    App app(&uiApp, eng);
    app.build();
    app.connectSink();
    app.startHotkeys();
    app.maybeAutoShot();
    app.window()->show();
    QApplication::exec();
    app.stopHotkeys();
    // Watching stops before the App and its sink are destroyed.
    eng->StopWatch();
  }
  qInstallMessageHandler(nullptr);
  return {};
}

}  // namespace ui
