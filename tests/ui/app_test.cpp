// The main window with a real engine whose model client, grabber and encoder
// are fakes: start-up, sending, the state display, the model select and the
// hotkey notices.
#include "ui/app.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <atomic>
#include <fstream>
#include <sstream>

#include "config/secrets.h"
#include "config/store.h"
#include "support/process.h"
#include "support/xserver.h"
#include "ui/card.h"
#include "ui/chat.h"
#include "ui/qt_app.h"

namespace ui {
namespace {

using testsupport::pump;
using testsupport::pumpUntil;
using testsupport::qtApp;

// Streams its answer in three pieces, or fails after the first.
class fakeProvider : public llm::Provider {
 public:
  // fail picks the branch in Chat. The same flag goes to every provider the engine creates.
  explicit fakeProvider(bool fail) : fail_(fail) {}
  llm::ChatResult Chat(const base::Context&, const std::string&, const std::vector<llm::Message>&,
                       const llm::DeltaFunc& onDelta) override {
    // The first piece is sent even on failure, so a failed answer has streamed some text before
    // its error arrives.
    if (onDelta) (void)onDelta("你好，");
    if (fail_) return {{}, base::Error::New("连接被重置")};
    if (onDelta) {
      (void)onDelta("**世界**");
      (void)onDelta("！");
    }
    // The send test waits for 累计 15 tokens in the status label, which matches the 15 in this
    // result.
    return {{10, 5, 15}, base::Error()};
  }
  base::Error Ping(const base::Context&) override { return {}; }

 private:
  bool fail_;
};

// Every grab fails. Tests that send uncheck the screenshot box, so the question bubble carries no
// screenshot marker line.
class fakeGrabber : public agent::Grabber {
 public:
  base::Result<base::Image> Grab(const capture::Region&) override {
    return base::Error::New("抓取失败");
  }
};

// Every image gets the same empty fingerprint, and no pair ever counts as changed.
class fakeFingerprinter : public agent::Fingerprinter {
 public:
  vision::Fingerprint Of(const base::Image&) override { return {}; }
  bool Changed(const vision::Fingerprint&, const vision::Fingerprint&, int64_t) override {
    return false;
  }
};

// Encoding always succeeds with a fixed string, whatever the image and the two numbers.
class fakeEncoder : public agent::Encoder {
 public:
  base::Result<std::string> Encode(const base::Image&, int64_t, int64_t) override {
    return std::string("jpeg");
  }
};

// Reads the whole file into a string. Tests use it to check that the saved config stayed byte for
// byte the same.
std::string readFile(const std::string& path) {
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

class AppTest : public ::testing::Test {
 protected:
  void SetUp() override { qtApp(); }

  // Each call builds a new store in the test's temp directory, with secrets kept in memory. It
  // then builds an engine on the fakes and a window. build comes before connectSink, and the pump
  // lets posted start-up events reach the window before a test inspects it.
  void start(config::Config cfg, bool failingModel = false) {
    store = std::make_shared<config::Store>(dir.file("config.json"),
                                            std::make_shared<config::MemorySecretStore>());
    agent::Deps deps;
    deps.grabber = std::make_shared<fakeGrabber>();
    deps.encoder = std::make_shared<fakeEncoder>();
    deps.fingerprinter = std::make_shared<fakeFingerprinter>();
    // The options are ignored: every profile gets a fake provider with the same failure setting.
    deps.newProvider =
        [failingModel](llm::Options) -> base::Result<std::shared_ptr<llm::Provider>> {
      return std::shared_ptr<llm::Provider>(std::make_shared<fakeProvider>(failingModel));
    };
    eng = agent::Engine::New(std::move(cfg), store, deps);
    app = std::make_unique<App>(qtApp(), eng);
    app->build();
    app->connectSink();
    app->window()->show();
    pump(20);
  }

  // The window goes first, then the engine's watch is stopped. eng is null when a test never
  // called start.
  void TearDown() override {
    app.reset();
    if (eng) eng->StopWatch();
  }

  // Returns each bubble's header and shown text, oldest first.
  std::vector<std::pair<QString, QString>> bubbles() const {
    std::vector<std::pair<QString, QString>> out;
    for (bubble* b : app->conversation()->bubbles())
      out.emplace_back(b->headerText(), b->shownText());
    return out;
  }

  // A fresh directory for each test. config.json appears in it only once something is saved, which
  // the tests detect with stat.
  testsupport::TempDir dir;
  std::shared_ptr<config::Store> store;
  std::shared_ptr<agent::Engine> eng;
  std::unique_ptr<App> app;
};

TEST_F(AppTest, FirstStartWithTheDefaults) {
  start(config::Default());
  auto bs = bubbles();
  ASSERT_EQ(bs.size(), 1u);
  EXPECT_EQ(bs[0].first, QStringLiteral("系统"));
  EXPECT_EQ(bs[0].second, QStringLiteral("已切换模型：qwen"));
  EXPECT_EQ(app->modelSelect()->currentText(), QStringLiteral("qwen"));
  EXPECT_EQ(app->regionLabel()->text(), QStringLiteral("未框选区域"));
  EXPECT_EQ(app->watchButton()->text(), QStringLiteral("开始监听"));
  EXPECT_FALSE(app->watchIconIsPause());
  EXPECT_EQ(app->statusLabel()->text(),
            QStringLiteral("就绪 · 模型 qwen3-vl-plus · 自动触发 0 次 · 累计 0 tokens"));
  EXPECT_TRUE(app->attachBox()->isChecked());
  EXPECT_TRUE(app->sendButton()->isEnabled());
  // Saved once, at the start-up selection.
  struct stat st;
  // stat succeeding shows the start-up selection wrote config.json, and the loaded profile
  // matches.
  ASSERT_EQ(stat(dir.file("config.json").c_str(), &st), 0);
  EXPECT_EQ(store->Load().ActiveProfile, "qwen");
  EXPECT_EQ(app->window()->size(), QSize(520, 780));
  EXPECT_EQ(app->window()->windowTitle(), QStringLiteral("Marrowkite"));
}

TEST_F(AppTest, NoActiveProfileMatchStartsWithoutNoticeOrSave) {
  config::Config cfg = config::Default();
  cfg.ActiveProfile = "不存在";
  start(cfg);
  EXPECT_TRUE(bubbles().empty());
  // The engine falls back to the first profile; the state shows it quietly.
  EXPECT_EQ(app->modelSelect()->currentText(), QStringLiteral("qwen"));
  struct stat st;
  // stat failing shows nothing was written: with an unknown profile the start-up fallback neither
  // saves nor posts a notice.
  EXPECT_NE(stat(dir.file("config.json").c_str(), &st), 0);
}

TEST_F(AppTest, EveryControlHasAnAccessibleName) {
  start(config::Default());
  std::vector<QString> names;
  for (QPushButton* b : app->window()->findChildren<QPushButton*>()) {
    EXPECT_FALSE(b->accessibleName().isEmpty()) << b->text().toStdString();
    names.push_back(b->accessibleName());
  }
  // Each of these seven names must belong to some button; extra buttons may have other names.
  for (const char* want : {"答案浮窗", "设置", "清空对话", "预览", "框选", "开始监听", "发送"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), QString::fromUtf8(want)), names.end()) << want;
  }
  EXPECT_EQ(app->questionEntry()->accessibleName(),
            QStringLiteral("输入你的要求，例如：请帮我做练习题，实时给出答案"));
  EXPECT_EQ(app->attachBox()->accessibleName(), QStringLiteral("附带区域截图"));
}

TEST_F(AppTest, SendWithOnlyWhiteSpaceDoesNothing) {
  start(config::Default());
  app->questionEntry()->setPlainText("  \n\t ");
  app->send();
  pump(100);
  // The entry keeps its text and no question bubble is added, so only the start-up notice remains.
  EXPECT_EQ(app->questionEntry()->toPlainText(), QStringLiteral("  \n\t "));
  EXPECT_EQ(bubbles().size(), 1u);
}

TEST_F(AppTest, SentQuestionStreamsItsAnswerAndUpdatesTheShownCard) {
  start(config::Default());
  // The card is shown so it receives the answer; the hidden-card test checks the opposite case.
  app->answerCard()->show();
  app->attachBox()->setChecked(false);
  // The surrounding spaces are trimmed: the question bubble shows just 问题.
  app->questionEntry()->setPlainText("  问题  ");
  app->send();
  EXPECT_TRUE(app->questionEntry()->toPlainText().isEmpty());
  // Three bubbles are expected: the start-up notice, the question and the answer. The wait also
  // needs the answer to be finished and its tokens added to the status.
  ASSERT_TRUE(pumpUntil([&] {
    auto bs = bubbles();
    return bs.size() == 3 && !app->conversation()->current() &&
           app->statusLabel()->text().contains(QStringLiteral("累计 15 tokens"));
  }));
  auto bs = bubbles();
  EXPECT_EQ(bs[1], std::make_pair(QStringLiteral("你"), QStringLiteral("问题")));
  EXPECT_EQ(bs[2], std::make_pair(QStringLiteral("助手"), QStringLiteral("你好，**世界**！")));
  EXPECT_EQ(app->answerCard()->bodyText(), QStringLiteral("你好，**世界**！"));
  EXPECT_TRUE(app->sendButton()->isEnabled());
  EXPECT_TRUE(app->statusLabel()->text().contains(QStringLiteral(" · 上次 ")));
}

TEST_F(AppTest, FailedAnswerKeepsTheCardAndAddsTheNotice) {
  start(config::Default(), /*failingModel=*/true);
  app->answerCard()->update("旧答案");
  app->answerCard()->show();
  app->attachBox()->setChecked(false);
  app->questionEntry()->setPlainText("问题");
  app->send();
  // Four bubbles are expected: the start-up notice, the question, the failed answer and a system
  // notice repeating the error.
  ASSERT_TRUE(pumpUntil([&] { return bubbles().size() == 4; }));
  auto bs = bubbles();
  EXPECT_EQ(bs[2].first, QStringLiteral("助手"));
  EXPECT_EQ(bs[2].second.left(2), QStringLiteral("⚠ "));
  EXPECT_TRUE(bs[2].second.contains(QStringLiteral("连接被重置")));
  EXPECT_EQ(bs[3].first, QStringLiteral("系统"));
  EXPECT_TRUE(bs[3].second.contains(QStringLiteral("连接被重置")));
  // The failed answer leaves the shown card with its earlier text.
  EXPECT_EQ(app->answerCard()->bodyText(), QStringLiteral("旧答案"));
}

TEST_F(AppTest, HiddenCardIsNotUpdated) {
  start(config::Default());
  app->answerCard()->update("旧答案");
  app->attachBox()->setChecked(false);
  app->questionEntry()->setPlainText("问题");
  app->send();
  ASSERT_TRUE(pumpUntil([&] { return bubbles().size() == 3 && !app->conversation()->current(); }));
  EXPECT_EQ(app->answerCard()->bodyText(), QStringLiteral("旧答案"));
}

TEST_F(AppTest, StateIsShownInTheWindow) {
  start(config::Default());
  agent::State s = eng->State();
  s.Watching = true;
  s.Busy = true;
  s.Region = {10, 20, 800, 600};
  // 2345678901 ns is 2345.678901 ms, shown as 2345ms, so the fraction is dropped. Only the
  // region's width and height appear in its label, not its position.
  s.LastLatency = std::chrono::nanoseconds(2345678901);
  app->applyState(s);
  EXPECT_EQ(app->watchButton()->text(), QStringLiteral("暂停监听"));
  EXPECT_TRUE(app->watchIconIsPause());
  EXPECT_EQ(app->regionLabel()->text(), QStringLiteral("区域 800 × 600"));
  // While busy, the send button is disabled.
  EXPECT_FALSE(app->sendButton()->isEnabled());
  EXPECT_EQ(
      app->statusLabel()->text(),
      QStringLiteral(
          "监听中 · 正在回答 · 模型 qwen3-vl-plus · 自动触发 0 次 · 累计 0 tokens · 上次 2345ms"));

  s.Watching = false;
  s.Busy = false;
  s.Region = {};
  app->applyState(s);
  EXPECT_EQ(app->watchButton()->text(), QStringLiteral("开始监听"));
  EXPECT_FALSE(app->watchIconIsPause());
  EXPECT_EQ(app->regionLabel()->text(), QStringLiteral("未框选区域"));
  EXPECT_TRUE(app->sendButton()->isEnabled());
}

TEST_F(AppTest, StateWithAnotherProfileSelectsItQuietly) {
  start(config::Default());
  const std::string before = readFile(dir.file("config.json"));
  const size_t notices = bubbles().size();
  agent::State s = eng->State();
  // Uses the second profile in the select, so the default config needs at least two.
  s.Profile = app->modelSelect()->itemText(1).toStdString();
  app->applyState(s);
  EXPECT_EQ(app->modelSelect()->currentText().toStdString(), s.Profile);
  EXPECT_EQ(bubbles().size(), notices);
  EXPECT_EQ(readFile(dir.file("config.json")), before);
  // Applying a state only moves the select. There is no notice, no save and no switch in the
  // engine.
  EXPECT_EQ(eng->Config()->ActiveProfile, "qwen");
}

TEST_F(AppTest, ChoosingAProfileSwitchesAndSaves) {
  start(config::Default());
  const std::string other = app->modelSelect()->itemText(1).toStdString();
  app->modelSelect()->setCurrentIndex(1);
  // Emitting activated copies a user's choice. It is this signal that switches the profile, posts
  // the notice and saves.
  emit app->modelSelect()->activated(1);
  EXPECT_EQ(bubbles().back().second, QString::fromStdString("已切换模型：" + other));
  EXPECT_EQ(eng->Config()->ActiveProfile, other);
  EXPECT_EQ(store->Load().ActiveProfile, other);
  // The same choice again is handled again.
  emit app->modelSelect()->activated(1);
  // Three bubbles: the start-up notice and one notice for each of the two activations.
  EXPECT_EQ(bubbles().size(), 3u);
}

TEST_F(AppTest, ClearChatResetsAndSaysSo) {
  start(config::Default());
  app->clearChat();
  auto bs = bubbles();
  ASSERT_EQ(bs.size(), 1u);
  EXPECT_EQ(bs[0].second, QStringLiteral("已清空对话上下文"));
}

TEST_F(AppTest, PreviewWithoutRegionSaysSo) {
  start(config::Default());
  app->showPreview();
  // The preview reports back asynchronously, so the test waits for the second bubble.
  ASSERT_TRUE(pumpUntil([&] { return bubbles().size() == 2; }));
  EXPECT_EQ(bubbles()[1].second, QStringLiteral("预览失败：还没有框选监视区域"));
}

TEST_F(AppTest, WatchWithoutRegionSaysSo) {
  start(config::Default());
  app->toggleWatch();
  EXPECT_EQ(bubbles().back().second, QStringLiteral("请先框选需要监视的屏幕区域"));
}

TEST_F(AppTest, RegionSelectedIsSavedAndAnnounced) {
  start(config::Default());
  app->onRegionSelected({100, 200, 800, 600});
  // The notice gives the region as WxH@(x,y). The region label changes only after pumping.
  EXPECT_EQ(bubbles().back().second, QStringLiteral("已框选监视区域 800x600@(100,200)"));
  EXPECT_EQ(eng->Region(), (capture::Region{100, 200, 800, 600}));
  EXPECT_TRUE(app->window()->isVisible());
  ASSERT_TRUE(
      pumpUntil([&] { return app->regionLabel()->text() == QStringLiteral("区域 800 × 600"); }));
}

// Only plain decimal digits with an optional leading plus, above zero, are accepted. Anything
// else, including an unset value, gives 1500. For example, "007" gives 7, while "-0", " 300" and
// "1e3" fall back.
TEST(ShotDelayTest, StrictDecimalAboveZeroElseDefault) {
  struct Case {
    const char* in;
    int want;
  } cases[] = {
      {nullptr, 1500}, {"", 1500},    {"abc", 1500},  {"0", 1500},     {"-5", 1500},
      {"300", 300},    {"+300", 300}, {" 300", 1500}, {"300ms", 1500}, {"1e3", 1500},
      {"+", 1500},     {"007", 7},    {"-0", 1500},
  };
  for (const auto& c : cases) EXPECT_EQ(shotDelayMs(c.in), c.want) << (c.in ? c.in : "(unset)");
}

// The listener needs an X server; Qt itself stays offscreen.
TEST_F(AppTest, SameTextForBothHotkeysGivesTheSkippedNotice) {
  // A private Xvfb; Activate points DISPLAY at it for the hotkey listener.
  testsupport::XServer x;
  x.Activate();
  config::Config cfg = config::Default();
  // Both hotkeys have the same text, so one is skipped, and the second notice reports that.
  cfg.Hotkeys.ToggleWatch = cfg.Hotkeys.SelectRegion;
  start(cfg);
  app->startHotkeys();
  auto bs = bubbles();
  ASSERT_EQ(bs.size(), 2u);
  EXPECT_EQ(bs[0].second, QStringLiteral("已切换模型：qwen"));
  EXPECT_TRUE(bs[1].second.startsWith(QStringLiteral("部分热键被其他程序占用，已跳过：")))
      << bs[1].second.toStdString();
  // The listener is stopped before the server and the window are torn down.
  app->stopHotkeys();
}

}  // namespace
}  // namespace ui
