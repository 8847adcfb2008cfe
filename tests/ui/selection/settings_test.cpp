// The settings window with real widgets on the offscreen platform, a real
// engine and a real configuration store in a temporary folder.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>

#include "agent/engine.h"
#include "config/config.h"
#include "config/secrets.h"
#include "config/store.h"
#include "desktop/platform.h"
#include "llm/fake_server.h"
#include "support/process.h"
#include "ui/settings.h"

namespace {

using namespace std::chrono_literals;

QString qs(const char* s) {
  return QString::fromUtf8(s);
}

// The shell's part of saving: repair, write the file, hand to the engine.
class TestHost : public ui::SettingsHost {
 public:
  std::shared_ptr<agent::Engine> eng;
  std::shared_ptr<config::Store> store;
  int saves = 0;

  std::shared_ptr<agent::Engine> engine() override { return eng; }
  // Increments before anything can fail, so `saves` counts every attempt, refused ones too; tests
  // expect 0 to prove nothing was committed. Normalize repairs the copy first, then the file is
  // written, and the engine is updated only if that write succeeded; the NaN test relies on this
  // early return to find the engine's temperature untouched.
  base::Error applyAndSave(config::Config cfg) override {
    saves++;
    cfg.Normalize();
    if (base::Error err = store->Save(cfg)) return err;
    return eng->ApplyConfig(std::move(cfg));
  }
};

// A dialog that the window opened, read and closed.
struct Seen {
  QString title;
  QString text;
  // True when the box's parent is the settings window itself, that is, it was opened over the
  // window and not as a free top-level.
  bool overWindow = false;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
};

// Each test gets its own temporary folder, a store backed by in-memory secrets, a real engine and
// a shown settings window, all built by start().
class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override { start(config::Default()); }

  // Normalizes once, so the engine and the file begin from the same repaired config. The save is
  // asserted so fileBytes() has content to compare against. Tests that need other starting values
  // call TearDown() and then start() again, reusing the same folder and overwriting its
  // config.json.
  void start(config::Config cfg) {
    host.store = std::make_shared<config::Store>(dir.file("config.json"),
                                                 std::make_shared<config::MemorySecretStore>());
    cfg.Normalize();
    host.eng = agent::Engine::New(cfg, host.store);
    ASSERT_FALSE(host.store->Save(cfg));
    w = ui::newSettingsWindow(&host);
    ui::showSettings(w);
  }

  // Order matters: open message boxes are accepted while the window still exists, the window is
  // deleted, then deferred deletes are flushed so no widget outlives the engine that is closed
  // last. With `w` reset to null, the second run that gtest makes after a test already called
  // TearDown() skips the window steps.
  void TearDown() override {
    if (w) closeDialogs();
    delete w;
    w = nullptr;
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (host.eng) host.eng->Close();
  }

  // The message box now shown over the window, if any; it is closed.
  std::optional<Seen> takeDialog() {
    // Lets boxes that were queued by the click show up before the top-level scan.
    QApplication::processEvents();
    for (QWidget* tl : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(tl);
      if (!box || !box->isVisible()) continue;
      Seen s{box->windowTitle(), box->text(), box->parentWidget() == w->win, box->icon()};
      // Only the first visible box is taken per call; closeDialogs() repeats until none remain.
      box->accept();
      QApplication::processEvents();
      // Flushes deleteLater so the accepted box is not found again by the next scan.
      QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      return s;
    }
    return std::nullopt;
  }

  void closeDialogs() {
    while (takeDialog()) {
    }
  }

  // Presses "测试连接" and checks the waiting dialog on the way; returns the
  // dialog that reports the outcome.
  std::optional<Seen> testConnection(const std::string& base) {
    QDialog* waiting = nullptr;
    // The checks run inside an immediately called lambda because ASSERT_ returns from the
    // enclosing function; a failed assertion ends only these checks, and the wait for the outcome
    // still happens. They must run straight after the click, while the waiting dialog is still up.
    [&] {
      ASSERT_NE(w->waiting, nullptr);
      waiting = w->waiting;
      EXPECT_TRUE(waiting->isVisible());
      EXPECT_EQ(waiting->windowTitle(), qs("测试连接"));
      EXPECT_EQ(waiting->parentWidget(), w->win);
      EXPECT_TRUE(waiting->isModal());
      EXPECT_TRUE(waiting->findChildren<QPushButton*>().isEmpty());
      auto labels = waiting->findChildren<QLabel*>();
      ASSERT_EQ(labels.size(), 1);
      EXPECT_EQ(labels.front()->text(), qs("正在连接 ") + QString::fromStdString(base) + qs(" …"));
    }();
    std::optional<Seen> seen;
    // Spins the event loop for up to 30000 ms, taking a box on each poll, so the result box is
    // accepted as soon as it appears.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
          seen = takeDialog();
          return seen.has_value();
        },
        30000));
    // Once the result is reported, the window must have dropped its pointer to the waiting dialog.
    EXPECT_EQ(w->waiting, nullptr);
    return seen;
  }

  // Searches only the page of the given tab, since the same text, such as "保存并应用", sits on several
  // tabs. A miss is a non-fatal failure that returns null, and click() then does nothing.
  QPushButton* button(int tab, const char* text) {
    for (auto* b : w->tabs->widget(tab)->findChildren<QPushButton*>()) {
      if (b->text() == qs(text)) return b;
    }
    ADD_FAILURE() << "no button " << text << " on tab " << tab;
    return nullptr;
  }

  void click(int tab, const char* text) {
    if (auto* b = button(tab, text)) b->click();
  }

  std::string fileBytes() {
    auto r = desktop::ReadFile(host.store->Path());
    // An unreadable file yields an empty string, which the NaN test refuses as a starting point.
    return r.ok() ? *r : std::string();
  }

  testsupport::TempDir dir;
  TestHost host;
  ui::settingsWindow* w = nullptr;
};

TEST_F(SettingsTest, HasTheTabsRowsAndTexts) {
  EXPECT_EQ(w->win->windowTitle(), qs("marrowkite-settings"));
  EXPECT_EQ(w->win->size(), QSize(620, 620));
  ASSERT_EQ(w->tabs->count(), 4);
  EXPECT_EQ(w->tabs->tabText(0), qs("模型接入"));
  EXPECT_EQ(w->tabs->tabText(1), qs("提示词"));
  EXPECT_EQ(w->tabs->tabText(2), qs("抓屏与触发"));
  EXPECT_EQ(w->tabs->tabText(3), qs("其它"));

  struct Row {
    QWidget* control;
    const char* label;
    int tab;
  };
  // Each row ties a control to its accessible name, its tab and its buddy label; the end-to-end
  // tests find controls through the accessibility tree by exactly these names.
  const Row rows[] = {
      {w->profileSel, "接入点", 0},      {w->pName, "名称", 0},
      {w->pBase, "BaseURL", 0},          {w->pModel, "模型", 0},
      {w->pKey, "API Key", 0},           {w->pMax, "max_tokens", 0},
      {w->pTemp, "temperature", 0},      {w->tmplSel, "模板", 1},
      {w->fps, "监听帧率 (fps)", 2},     {w->maxEdge, "图片长边上限", 2},
      {w->quality, "JPEG 质量", 2},      {w->diff, "变化阈值", 2},
      {w->cooldown, "冷却时间 (ms)", 2}, {w->stable, "稳定帧数", 2},
      {w->turns, "历史轮数", 2},         {w->hkSelect, "框选热键", 3},
      {w->hkToggle, "监听开关热键", 3},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(r.control->accessibleName(), qs(r.label));
    EXPECT_TRUE(w->tabs->widget(r.tab)->isAncestorOf(r.control)) << r.label;
    // The visible label next to the control says the same.
    bool labelled = false;
    for (auto* l : w->tabs->widget(r.tab)->findChildren<QLabel*>()) {
      if (l->text() == qs(r.label) && l->buddy() == r.control) labelled = true;
    }
    EXPECT_TRUE(labelled) << r.label;
  }
  EXPECT_EQ(w->profileSel->placeholderText(), qs("请选择接入点"));
  EXPECT_EQ(w->tmplSel->placeholderText(), qs("请选择模板"));
  EXPECT_EQ(w->pBase->placeholderText(), qs("https://dashscope.aliyuncs.com/compatible-mode/v1"));
  EXPECT_EQ(w->pModel->placeholderText(), qs("qwen3-vl-plus"));
  EXPECT_EQ(w->alwaysTop->text(), qs("显示置顶答案浮窗"));

  for (const char* b : {"新增接入点", "测试连接", "保存并应用"}) EXPECT_NE(button(0, b), nullptr);
  EXPECT_NE(button(1, "保存提示词"), nullptr);
  EXPECT_NE(button(2, "保存并应用"), nullptr);
  EXPECT_NE(button(3, "打开配置目录"), nullptr);
  EXPECT_NE(button(3, "保存并应用"), nullptr);
  auto hasLabel = [&](int tab, const char* text) {
    for (auto* l : w->tabs->widget(tab)->findChildren<QLabel*>()) {
      if (l->text() == qs(text)) return true;
    }
    return false;
  };
  EXPECT_TRUE(
      hasLabel(2, "说明：变化阈值越小越灵敏（默认 5）；冷却时间决定两次自动提问的最小间隔。"));
  EXPECT_TRUE(hasLabel(3, "热键语法示例：Ctrl+Alt+Q、Ctrl+Shift+F2"));
}

TEST_F(SettingsTest, TheKeyIsMaskedUntilRevealed) {
  EXPECT_EQ(w->pKey->echoMode(), QLineEdit::Password);
  // The key field carries one action, and each trigger flips the echo mode between Password and
  // Normal.
  ASSERT_EQ(w->pKey->actions().size(), 1);
  w->pKey->actions().front()->trigger();
  EXPECT_EQ(w->pKey->echoMode(), QLineEdit::Normal);
  w->pKey->actions().front()->trigger();
  EXPECT_EQ(w->pKey->echoMode(), QLineEdit::Password);
}

TEST_F(SettingsTest, ShowFillsEveryControlFromTheEngine) {
  // The default config has five profiles and five templates, with the first of each current.
  EXPECT_EQ(w->profileSel->count(), 5);
  EXPECT_EQ(w->profileSel->itemText(0), qs("qwen"));
  EXPECT_EQ(w->profileSel->currentText(), qs("qwen"));
  EXPECT_EQ(w->pName->text(), qs("qwen"));
  EXPECT_EQ(w->pModel->text(), qs("qwen3-vl-plus"));
  EXPECT_EQ(w->pMax->text(), qs("1024"));
  EXPECT_EQ(w->pTemp->text(), qs("0.3"));
  ASSERT_EQ(w->tmplSel->count(), 5);
  EXPECT_EQ(w->tmplSel->itemText(0), qs("exercise"));  // keys, not display names
  EXPECT_EQ(w->tmplSel->currentText(), qs("exercise"));
  EXPECT_EQ(w->tmplSystem->toPlainText().toStdString(),
            config::Default().Template("exercise").System);
  EXPECT_EQ(w->fps->text(), qs("2"));
  EXPECT_EQ(w->maxEdge->text(), qs("1280"));
  EXPECT_EQ(w->quality->text(), qs("75"));
  EXPECT_EQ(w->diff->text(), qs("5"));
  EXPECT_EQ(w->cooldown->text(), qs("3000"));
  EXPECT_EQ(w->stable->text(), qs("2"));
  EXPECT_EQ(w->turns->text(), qs("6"));
  EXPECT_EQ(w->hkSelect->text(), qs("Ctrl+Alt+X"));
  EXPECT_EQ(w->hkToggle->text(), qs("Ctrl+Alt+Space"));
  EXPECT_TRUE(w->alwaysTop->isChecked());

  // Choosing another profile or template fills its form.
  w->profileSel->setCurrentText(qs("ollama"));
  EXPECT_EQ(w->pName->text(), qs("ollama"));
  EXPECT_EQ(w->pBase->text(), qs("http://127.0.0.1:11434/v1"));
  w->tmplSel->setCurrentText(qs("code"));
  EXPECT_EQ(w->tmplSystem->toPlainText().toStdString(), config::Default().Template("code").System);
}

TEST_F(SettingsTest, AddingWithAnEmptyNameMakesCustom6) {
  w->pName->clear();
  // The trailing space is deliberate, to show that the base address is stored untrimmed.
  w->pBase->setText(qs("http://127.0.0.1:9/v1 "));
  click(0, "新增接入点");
  EXPECT_FALSE(takeDialog());
  ASSERT_EQ(w->cfg.Profiles.size(), 6u);
  // The empty name becomes "custom-" plus the new count: five profiles plus this one gives
  // "custom-6".
  EXPECT_EQ(w->cfg.Profiles.back().Name, "custom-6");
  EXPECT_EQ(w->cfg.Profiles.back().BaseURL, "http://127.0.0.1:9/v1 ");  // kept as typed
  EXPECT_EQ(w->cfg.ActiveProfile, "custom-6");
  EXPECT_EQ(w->profileSel->count(), 6);
  EXPECT_EQ(w->profileSel->currentText(), qs("custom-6"));
  EXPECT_EQ(w->pName->text(), qs("custom-6"));
  EXPECT_EQ(w->pMax->text(), qs("1024"));
  EXPECT_EQ(w->pTemp->text(), qs("0.3"));
  // Nothing reaches the file or the engine before a save.
  EXPECT_EQ(host.saves, 0);
  // Adding touches only the window's working copy `w->cfg`, while the engine still holds five
  // profiles.
  EXPECT_EQ(host.eng->Config()->Profiles.size(), 5u);
}

TEST_F(SettingsTest, AddingADuplicateNameShowsTheDialogAndAddsNothing) {
  // The name is trimmed before the duplicate check, so the surrounding spaces and tab do not make
  // "kimi" distinct from the existing profile.
  w->pName->setText(qs("  kimi \t"));
  click(0, "新增接入点");
  auto d = takeDialog();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->title, qs("重名"));
  EXPECT_EQ(d->text, qs("已有同名接入点，请换一个名字"));
  EXPECT_TRUE(d->overWindow);
  EXPECT_EQ(w->cfg.Profiles.size(), 5u);
  EXPECT_EQ(w->profileSel->count(), 5);
}

TEST_F(SettingsTest, SavingKeepsTheProfileNameAndSavesTheOtherFields) {
  w->profileSel->setCurrentText(qs("zhipu"));
  // The profile name is not editable through save: the name field is ignored and "zhipu" keeps its
  // name. The model is trimmed, and "abc" for max_tokens falls back to 1024.
  w->pName->setText(qs("renamed"));
  w->pModel->setText(qs("  glm-x  "));
  w->pMax->setText(qs("abc"));
  w->pTemp->setText(qs("0.7"));
  click(0, "保存并应用");
  auto d = takeDialog();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->title, qs("已保存"));
  EXPECT_EQ(d->text, qs("配置已写入并立即生效"));
  EXPECT_TRUE(d->overWindow);

  const config::Config saved = host.store->Load();
  EXPECT_FALSE(saved.Profile("renamed"));
  auto z = saved.Profile("zhipu");
  ASSERT_TRUE(z);
  EXPECT_EQ(z->Model, "glm-x");
  EXPECT_EQ(z->MaxTokens, 1024);
  EXPECT_EQ(z->Temperature, 0.7);
  EXPECT_EQ(saved.ActiveProfile, "zhipu");
  EXPECT_EQ(host.eng->Config()->ActiveProfile, "zhipu");
  EXPECT_EQ(host.eng->Config()->Profile("zhipu")->Model, "glm-x");

  // Shown again: freshly loaded, the temperature written back as typed.
  w->win->close();
  ui::showSettings(w);
  EXPECT_EQ(w->profileSel->currentText(), qs("zhipu"));
  EXPECT_EQ(w->pName->text(), qs("zhipu"));
  EXPECT_EQ(w->pTemp->text(), qs("0.7"));
}

TEST_F(SettingsTest, CaptureValuesAreParsedWithTheirFallbacks) {
  // Start from values that differ from the fallbacks, so a fallback shows.
  config::Config c = config::Default();
  // The cooldown starts at 5000, not 3000, so that a saved 3000 can only come from the fallback
  // for an unparsable "1e3".
  c.Capture.CooldownMs = 5000;
  c.Capture.MaxEdge = 999;
  TearDown();
  start(c);
  EXPECT_EQ(w->cooldown->text(), qs("5000"));

  w->fps->setText(qs(" 0.5 "));
  w->cooldown->setText(qs("1e3"));  // integers take no exponent: the fallback
  // A leading plus sign parses, so MaxEdge goes from 999 to 1600.
  w->maxEdge->setText(qs("+1600"));
  w->quality->setText(qs("-3"));  // read, then repaired to the default
  w->stable->setText(qs("4"));
  w->hkSelect->setText(qs("  Ctrl+Shift+F2 "));
  w->alwaysTop->setChecked(false);
  click(2, "保存并应用");
  auto d = takeDialog();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->title, qs("已保存"));
  EXPECT_EQ(d->text, qs("抓屏与触发参数已更新"));

  const config::Config saved = host.store->Load();
  EXPECT_EQ(saved.Capture.FPS, 0.5);
  EXPECT_EQ(saved.Capture.CooldownMs, 3000);
  EXPECT_EQ(saved.Capture.MaxEdge, 1600);
  EXPECT_EQ(saved.Capture.JPEGQuality, 75);
  EXPECT_EQ(saved.Capture.StableFrames, 4);
  EXPECT_EQ(saved.Hotkeys.SelectRegion, "Ctrl+Shift+F2");
  EXPECT_FALSE(saved.AlwaysOnTopCard);
  EXPECT_EQ(host.eng->Config()->Capture.FPS, 0.5);

  // Tab 3 saves the hotkeys too, and its message says a restart is needed for them to take effect.
  click(3, "保存并应用");
  d = takeDialog();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->text, qs("热键修改需要重启程序生效"));
}

TEST_F(SettingsTest, NaNTemperatureFailsTheSaveAndWritesNothing) {
  const std::string before = fileBytes();
  ASSERT_FALSE(before.empty());
  w->pTemp->setText(qs("NaN"));
  click(0, "保存并应用");
  auto d = takeDialog();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->icon, QMessageBox::Critical);
  EXPECT_TRUE(d->text.startsWith(qs("序列化配置失败"))) << d->text.toStdString();
  EXPECT_TRUE(d->overWindow);
  EXPECT_EQ(fileBytes(), before);
  // The save failed before the engine was updated, so the engine keeps its earlier temperature.
  EXPECT_FALSE(std::isnan(host.eng->Config()->Active().Temperature));
  // The working copy keeps the value: another press fails again.
  EXPECT_TRUE(std::isnan(w->cfg.Profile("qwen")->Temperature));
  click(0, "保存并应用");
  d = takeDialog();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->icon, QMessageBox::Critical);
}

TEST_F(SettingsTest, ExtraHeadersSurviveASave) {
  config::Config c = config::Default();
  // ExtraHeaders has no control in the form, so it must pass through the working copy untouched.
  c.Profiles[0].ExtraHeaders = {{"X-Team", "vision"}};
  TearDown();
  start(c);
  w->pModel->setText(qs("qwen-other"));
  click(0, "保存并应用");
  ASSERT_TRUE(takeDialog());
  const auto q = host.store->Load().Profile("qwen");
  ASSERT_TRUE(q);
  EXPECT_EQ(q->Model, "qwen-other");
  EXPECT_EQ(q->ExtraHeaders, (std::map<std::string, std::string>{{"X-Team", "vision"}}));
}

TEST_F(SettingsTest, SavingThePromptCommitsOnlyThePrompt) {
  w->tmplSel->setCurrentText(qs("translate"));
  // The leading spaces and final newline must be kept exactly as typed.
  w->tmplSystem->setPlainText(qs("  只翻译成英文。\n"));
  // The fps and model edits made here must not be committed by the prompt save.
  w->fps->setText(qs("9"));  // an unsaved edit elsewhere
  w->pModel->setText(qs("not-saved"));
  click(1, "保存提示词");
  auto d = takeDialog();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->title, qs("已保存"));
  EXPECT_EQ(d->text, qs("提示词已更新"));
  const config::Config saved = host.store->Load();
  EXPECT_EQ(saved.Template("translate").System, "  只翻译成英文。\n");
  EXPECT_EQ(saved.Template("exercise").System, config::Default().Template("exercise").System);
  EXPECT_EQ(saved.Capture.FPS, 2);
  EXPECT_EQ(saved.Profile("qwen")->Model, "qwen3-vl-plus");
}

TEST_F(SettingsTest, TestConnectionReportsAFailure) {
  // Nothing listens on port 1 of the loopback.
  const std::string base = "http://127.0.0.1:1/fail";
  // The spaces around the address check that the connection test trims it; testConnection()
  // expects the bare address in the waiting label.
  w->pBase->setText(QString::fromStdString("  " + base + " "));
  click(0, "测试连接");
  auto d = testConnection(base);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->icon, QMessageBox::Critical);
  EXPECT_TRUE(d->text.startsWith(qs("连接失败："))) << d->text.toStdString();
  EXPECT_GT(d->text.size(), qs("连接失败：").size());
  EXPECT_TRUE(d->overWindow);
}

TEST_F(SettingsTest, TestConnectionSucceedsAgainstTheModelServer) {
  llmtest::FakeServer server;
  const std::string base = server.Base("describe");
  w->pBase->setText(QString::fromStdString(base));
  w->pModel->setText(qs("m-test"));
  click(0, "测试连接");
  auto d = testConnection(base);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->icon, QMessageBox::Information);
  EXPECT_EQ(d->title, qs("连接成功"));
  EXPECT_EQ(d->text, qs("模型 m-test 可用"));
  EXPECT_TRUE(d->overWindow);
  EXPECT_FALSE(server.Requests().empty()) << "the test must reach the endpoint";
  // The form was tested as it stood, unsaved.
  EXPECT_EQ(host.saves, 0);
}

TEST_F(SettingsTest, TheWaitingDialogStaysAndShutDownEndsTheTestAtOnce) {
  llmtest::FakeServer server;
  // The "hang" endpoint never answers, so the waiting dialog stays up for the whole test.
  w->pBase->setText(QString::fromStdString(server.Base("hang")));
  click(0, "测试连接");
  ASSERT_NE(w->waiting, nullptr);
  QDialog* waiting = w->waiting;
  QTest::qWait(200);
  // The user cannot dismiss the waiting dialog.
  QTest::keyClick(waiting, Qt::Key_Escape);
  // Neither Escape nor close() may dismiss it; it must still be visible and still be the window's
  // waiting dialog.
  waiting->close();
  QApplication::processEvents();
  EXPECT_TRUE(waiting->isVisible());
  EXPECT_EQ(w->waiting, waiting);
  const auto t0 = std::chrono::steady_clock::now();
  // Deleting the window while a request hangs must return well within 5 s.
  delete w;
  w = nullptr;
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s)
      << "the 25 s limit must not hold up shut-down";
}

// Sets PATH for the test's duration.
class PathOverride {
 public:
  // The old value is restored on scope exit, so only the click inside the scope sees the
  // overridden PATH.
  explicit PathOverride(const std::string& path) {
    if (const char* p = std::getenv("PATH")) old_ = p;
    // The final argument 1 makes setenv replace any existing value.
    setenv("PATH", path.c_str(), 1);
  }
  ~PathOverride() { setenv("PATH", old_.c_str(), 1); }

 private:
  std::string old_;
};

TEST_F(SettingsTest, OpensTheConfigurationFolderInTheFileManager) {
  testsupport::TempDir bin;
  const std::string record = bin.file("args");
  // The fake xdg-open writes its argument count and then each argument, one per line, into
  // `record`.
  ASSERT_FALSE(desktop::WriteFile(bin.file("xdg-open"),
                                  "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > " + record + "\n",
                                  0755, desktop::Sync::No));
  {
    PathOverride path(bin.path());
    click(3, "打开配置目录");
  }
  EXPECT_FALSE(takeDialog());
  ASSERT_TRUE(testsupport::WaitUntil([&] { return desktop::ReadFile(record).ok(); }, 5000ms));
  std::string args;
  // The script may still be writing after the file appears, so the wait continues until the
  // content ends with a newline.
  ASSERT_TRUE(testsupport::WaitUntil(
      [&] {
        args = desktop::ReadFile(record).ok() ? *desktop::ReadFile(record) : "";
        return !args.empty() && args.back() == '\n';
      },
      5000ms));
  // One argument: the folder of config.json.
  EXPECT_EQ(args, "1\n" + dir.path() + "\n");
}

TEST_F(SettingsTest, AFileManagerThatCannotStartShowsTheError) {
  testsupport::TempDir empty;
  {
    // An empty folder on PATH leaves no xdg-open to start, which must produce a Critical box over
    // the window.
    PathOverride path(empty.path());
    click(3, "打开配置目录");
  }
  auto d = takeDialog();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->icon, QMessageBox::Critical);
  EXPECT_FALSE(d->text.isEmpty());
  EXPECT_TRUE(d->overWindow);
}

TEST_F(SettingsTest, ClosingHidesAndShowingReloads) {
  // Closing the window discards these unsaved edits, and showing it again refills every control
  // from the engine.
  w->pModel->setText(qs("edited"));
  w->fps->setText(qs("7"));
  w->win->close();
  EXPECT_FALSE(w->win->isVisible());
  ui::showSettings(w);
  EXPECT_TRUE(w->win->isVisible());
  EXPECT_EQ(w->pModel->text(), qs("qwen3-vl-plus"));
  EXPECT_EQ(w->fps->text(), qs("2"));
  // The widget handed out for the window is the same object as `w->win`.
  EXPECT_EQ(ui::settingsWidget(w), w->win);
}

}  // namespace
