// Watch mode on scripted frames and a hand-moved clock: detection states,
// stable frames, cool-down, the busy rule, stopping and the tick interval.
#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

#include "base/text.h"
#include "fakes.h"
#include "support/process.h"

namespace agenttest {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Fingerprints 8 bits apart: a change at the default threshold 5.
constexpr uint64_t A = 0;
constexpr uint64_t B = 0xFF;
constexpr uint64_t C = 0xFF00;
constexpr uint64_t D = 0xFF0000;
// 3 bits from A: no change at threshold 5.
constexpr uint64_t A2 = 0x7;

class WatchTest : public EngineTest {
 protected:
  // Starts watch mode and waits until the loop sleeps for its first tick.
  void start(std::vector<uint64_t> frames) {
    play(frames);
    ASSERT_FALSE(engine->StartWatch());
    ASSERT_TRUE(clock->WaitEntries(1));
  }
  void play(const std::vector<uint64_t>& frames) {
    std::vector<base::Result<base::Image>> fs;
    for (auto f : frames) fs.push_back(Frame(f));
    grabber->Play(fs);
  }
  // Lets `n` ticks come, each cycle running to its end.
  void ticks(int n, std::chrono::nanoseconds interval = 500ms) {
    for (int i = 0; i < n; ++i) {
      auto seen = clock->Entries();
      clock->Advance(interval);
      ASSERT_TRUE(clock->WaitEntries(seen + 1));
    }
  }
  int64_t triggers() { return engine->State().Triggers; }
};

TEST_F(WatchTest, ChangeThenTwoUnchangedFramesAsksOnce) {
  make();
  start({A, A, B, B, B, B, B, B});
  ticks(4);  // first frame, unchanged, change, one stable frame
  EXPECT_EQ(provider()->Calls(), 0u);
  EXPECT_EQ(triggers(), 0);
  sink->Clear();

  ticks(1);  // the second stable frame settles the change
  ASSERT_EQ(provider()->Calls(), 1u);
  EXPECT_EQ(triggers(), 1);
  auto req = provider()->Requests()[0];
  ASSERT_EQ(req.messages.size(), 1u);
  EXPECT_EQ(req.messages[0].Text,
            "画面已更新。请针对当前画面中最新出现的内容作答，不要重复回答之前已经答过的题目；"
            "如果没有新内容，只回复「(无新内容)」。");
  EXPECT_EQ(req.messages[0].Image, "jpeg 2x1 edge=1280 q=75");
  // No user message for an automatic question; the trigger is counted before
  // the question, and a state follows after it.
  EXPECT_THAT(
      sink->Events(),
      ElementsAre("state watching=1 busy=1 triggers=1 tokens=0", "start auto=1", "delta 答",
                  "delta 案", "end total=15 err=", "state watching=1 busy=0 triggers=1 tokens=15",
                  "state watching=1 busy=0 triggers=1 tokens=15"));
  // The grab of the question itself is the sixth one.
  EXPECT_EQ(grabber->Calls(), 6);
  EXPECT_THAT(fingerprinter->Thresholds(), ElementsAre(5, 5, 5, 5));

  ticks(4);  // nothing new on screen
  EXPECT_EQ(provider()->Calls(), 1u);
  // The history marks the automatic question as sent with a picture.
  ASSERT_FALSE(engine->Ask("刚才那题", false));
  EXPECT_EQ(provider()->Requests()[1].messages[0].Text.substr(0, 15), "画面已更新");
  EXPECT_TRUE(provider()->Requests()[1].messages[0].Text.ends_with("\n[附带截图]"));
}

TEST_F(WatchTest, SmallDifferencesAreNoChange) {
  make();
  start({A, A2, A, A2, A, A2});
  ticks(6);
  EXPECT_EQ(provider()->Calls(), 0u);
}

TEST_F(WatchTest, PictureThatKeepsChangingAsksOnlyOnceItSettles) {
  auto c = TestConfig();
  c.Capture.StableFrames = 3;
  make(c);
  start({A, B, A, B, A, C, C, B, B, B, B});
  ticks(7);  // ... A C C: one stable frame, then B breaks it
  ticks(3);  // B B B: three stable frames
  EXPECT_EQ(provider()->Calls(), 0u);
  ticks(1);
  EXPECT_EQ(provider()->Calls(), 1u);
  EXPECT_EQ(triggers(), 1);
}

TEST_F(WatchTest, ChangeSettlingInsideTheCooldownIsDropped) {
  make();  // cool-down 3000 ms, ticks every 500 ms
  // The question's own grab takes the first C.
  start({A, B, B, B, C, C, C, C, C, C, C, C, C, C, C, C, C, D});
  ticks(4);  // question at 2000 ms
  ASSERT_EQ(provider()->Calls(), 1u);
  ticks(3);  // C settles at 3500 ms: 1500 ms after the question's start
  EXPECT_EQ(provider()->Calls(), 1u);
  EXPECT_EQ(triggers(), 1);
  ticks(9);  // well past the cool-down, the dropped change does not come back
  EXPECT_EQ(provider()->Calls(), 1u);
  ticks(3);  // D settles at 9500 ms
  EXPECT_EQ(provider()->Calls(), 2u);
  EXPECT_EQ(triggers(), 2);
}

TEST_F(WatchTest, CooldownBoundary) {
  // The second change settles exactly 1500 ms after the first question.
  struct Case {
    int64_t cooldownMs;
    size_t calls;
  } cases[] = {{1500, 2}, {1501, 1}, {std::numeric_limits<int64_t>::max(), 1}, {-5, 2}};
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.cooldownMs);
    factory.provider = std::make_shared<FakeProvider>();
    clock = std::make_shared<FakeClock>();
    auto c = TestConfig();
    c.Capture.CooldownMs = tc.cooldownMs;
    make(c);
    start({A, B, B, B, C, C, C, C});
    ticks(7);
    EXPECT_EQ(provider()->Calls(), tc.calls);
    engine->Close();
  }
}

TEST_F(WatchTest, CooldownCountsFromTheStartOfTheQuestion) {
  auto c = TestConfig();
  c.Capture.CooldownMs = 2000;
  make(c);
  // The first answer takes 1600 ms of the clock.
  auto slow = std::make_shared<std::atomic<int>>(1);
  provider()->During([this, slow] {
    if (slow->fetch_sub(1) == 1) clock->Advance(1600ms);
  });
  start({A, B, B, B, C, C, C, C});
  // The question starts at 2000 ms and ends at 3600 ms; the tick due at
  // 2500 ms runs straight away (C: a change), the next ones keep to the grid.
  ticks(4);
  ASSERT_EQ(provider()->Calls(), 1u);
  ticks(1);  // 4100 ms: C stable once
  EXPECT_EQ(provider()->Calls(), 1u);
  // 4600 ms: settled 2600 ms after the first question started, though only
  // 1000 ms after it ended.
  ticks(1);
  EXPECT_EQ(provider()->Calls(), 2u);
}

TEST_F(WatchTest, ChangeSettlingWhileAQuestionIsInFlightIsDropped) {
  make();
  provider()->Block();
  std::thread typed([&] { EXPECT_FALSE(engine->Ask("手动", false)); });
  ASSERT_TRUE(provider()->WaitHeld(1));
  start({A, B, B, B, B, B, B});
  ticks(4);  // settles at the fourth tick while busy
  EXPECT_EQ(provider()->Calls(), 1u);
  EXPECT_EQ(triggers(), 0);
  provider()->Release();
  typed.join();
  ticks(3);
  EXPECT_EQ(provider()->Calls(), 1u);
  EXPECT_EQ(triggers(), 0);
}

TEST_F(WatchTest, FailedGrabsAndMissingRegionLeaveDetectionAsItWas) {
  make();
  const auto fail = base::Error::New("抓取区域失败");
  grabber->Play({Frame(A), Frame(B), fail, Frame(B), fail, Frame(B)});
  ASSERT_FALSE(engine->StartWatch());
  ASSERT_TRUE(clock->WaitEntries(1));
  ticks(5);  // A, B (pending), fail, B (1), fail
  EXPECT_EQ(provider()->Calls(), 0u);
  ASSERT_FALSE(engine->SetRegion({0, 0, 0, 0}));
  auto grabs = grabber->Calls();
  ticks(3);  // no region: nothing grabbed, nothing changes
  EXPECT_EQ(grabber->Calls(), grabs);
  ASSERT_FALSE(engine->SetRegion({10, 20, 300, 200}));
  ticks(1);  // B (2): settled
  EXPECT_EQ(provider()->Calls(), 1u);
  // "抓屏失败" is below the log threshold.
  EXPECT_THAT(LogCapture::Get().With("抓屏失败"), IsEmpty());
}

TEST_F(WatchTest, FailedAutomaticQuestionIsLoggedAndStillCounted) {
  make();
  provider()->Push({{}, base::Error::New("模型返回 HTTP 500: boom"), {3, 0, 3}});
  start({A, B, B, B});
  ticks(4);
  EXPECT_EQ(triggers(), 1);
  EXPECT_THAT(
      LogCapture::Get().With("自动提问失败"),
      ElementsAre("level=WARN msg=自动提问失败 err=\"调用模型失败: 模型返回 HTTP 500: boom\""));
  EXPECT_EQ(engine->State().TotalTokens, 3);
}

TEST_F(WatchTest, AutomaticQuestionWithoutProviderIsLogged) {
  auto c = TestConfig();
  c.Profiles[0].BaseURL = "";
  make(c);
  start({A, B, B, B});
  ticks(4);
  EXPECT_EQ(triggers(), 1);
  EXPECT_THAT(LogCapture::Get().With("自动提问失败"),
              ElementsAre("level=WARN msg=自动提问失败 "
                          "err=还没有可用的模型接入点，请到设置里填写"));
}

TEST_F(WatchTest, StopWatchDuringAnAutomaticAnswerLetsItFinishThenStops) {
  make();
  provider()->Block();
  start({A, B, B, B});
  ticks(3);
  clock->Advance(500ms);  // the fourth tick: a question that is held
  ASSERT_TRUE(provider()->WaitHeld(1));
  sink->Clear();

  engine->StopWatch();
  EXPECT_FALSE(engine->State().Watching);
  EXPECT_THAT(sink->Events(), ElementsAre("state watching=0 busy=1 triggers=1 tokens=0"));
  auto& logs = LogCapture::Get();
  EXPECT_THAT(logs.With("停止监听"), IsEmpty());

  provider()->Release();
  ASSERT_TRUE(logs.WaitCount("停止监听", 1));
  auto recs = logs.Records();
  ASSERT_GE(recs.size(), 3u);
  EXPECT_EQ(recs[recs.size() - 2].rfind("level=INFO msg=回答完成 ", 0), 0u);
  EXPECT_EQ(recs.back(), "level=INFO msg=停止监听");
  EXPECT_TRUE(sink->WaitEvent("end total=15 err="));
}

TEST_F(WatchTest, OldLoopEndsOnItsOwnSignalWhileANewOneRuns) {
  make();
  provider()->Block();
  start({A, B, B, B, B, B, B, B, B, B, C, C, C});
  ticks(3);
  clock->Advance(500ms);  // the fourth tick: a question that is held
  ASSERT_TRUE(provider()->WaitHeld(1));

  engine->StopWatch();
  auto seen = clock->Entries();
  ASSERT_FALSE(engine->StartWatch());
  ASSERT_TRUE(clock->WaitEntries(seen + 1));  // the new loop sleeps
  auto& logs = LogCapture::Get();
  EXPECT_EQ(logs.With("开始监听区域").size(), 2u);

  provider()->Release();
  ASSERT_TRUE(logs.WaitCount("停止监听", 1));
  provider()->Unblock();
  EXPECT_TRUE(engine->State().Watching);
  // The new loop still runs: it sees C settle and asks.
  ticks(8);
  EXPECT_EQ(provider()->Calls(), 2u);
  EXPECT_EQ(logs.With("停止监听").size(), 1u);
}

TEST_F(WatchTest, TicksAreNotQueuedAfterALongCycle) {
  make();
  auto slow = std::make_shared<std::atomic<int>>(1);
  provider()->During([this, slow] {
    // The first answer takes three and a half intervals.
    if (slow->fetch_sub(1) == 1) clock->Advance(1750ms);
  });
  start({A, B, B, B, B, B});
  ticks(4);  // the question at 2000 ms; the cycle ends at 3750 ms
  // One cycle has run straight away (the tick that came due at 2500 ms), the
  // others were not kept: the loop now sleeps until the grid's 4000 ms.
  EXPECT_EQ(grabber->Calls(), 6);
  EXPECT_EQ(clock->Target(), clock->Start() + 4000ms);
  EXPECT_EQ(clock->Now(), clock->Start() + 3750ms);
}

TEST_F(WatchTest, StartWatchNeedsARegionAndStartsOneLoop) {
  auto c = TestConfig();
  c.Region = {10, 20, 0, 5};
  make(c);
  EXPECT_EQ(engine->StartWatch().message(), "请先框选需要监视的屏幕区域");
  EXPECT_FALSE(engine->State().Watching);
  EXPECT_THAT(sink->Events(), IsEmpty());
  EXPECT_EQ(engine->ToggleWatch().message(), "请先框选需要监视的屏幕区域");

  ASSERT_FALSE(engine->SetRegion({10, 20, 5, 5}));
  sink->Clear();
  ASSERT_FALSE(engine->StartWatch());
  ASSERT_FALSE(engine->StartWatch());
  EXPECT_THAT(sink->Events(), ElementsAre("state watching=1 busy=0 triggers=0 tokens=0"));
  ASSERT_TRUE(clock->WaitEntries(1));
  EXPECT_EQ(LogCapture::Get().With("开始监听区域").size(), 1u);

  ASSERT_FALSE(engine->ToggleWatch());
  EXPECT_FALSE(engine->State().Watching);
  engine->StopWatch();  // already off: no state
  EXPECT_EQ(sink->Events().size(), 2u);
  ASSERT_FALSE(engine->ToggleWatch());
  EXPECT_TRUE(engine->State().Watching);
}

TEST_F(WatchTest, StartRecordShowsTheTickIntervalAndThreshold) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double fps;
    int64_t threshold;
    std::string want;
  } cases[] = {
      {2, 5, "interval=500ms threshold=5"},
      {0.1, 5, "interval=2s threshold=5"},
      {0.5, 5, "interval=2s threshold=5"},
      {-1, 0, "interval=2s threshold=0"},
      {4, -2, "interval=250ms threshold=-2"},
      {3, 5,
       "interval=" + base::FormatDuration(std::chrono::nanoseconds(333333333)) + " threshold=5"},
      {nan, 5, "interval=500ms threshold=5"},
      {1e7, 5, "interval=1ms threshold=5"},
      {inf, 5, "interval=1ms threshold=5"},
      {1000, 5, "interval=1ms threshold=5"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.want);
    LogCapture::Get().Clear();
    auto c = TestConfig();
    c.Capture.FPS = tc.fps;
    c.Capture.DiffThreshold = tc.threshold;
    make(c);
    ASSERT_FALSE(engine->StartWatch());
    ASSERT_TRUE(LogCapture::Get().WaitCount("开始监听区域", 1));
    EXPECT_EQ(LogCapture::Get().With("开始监听区域")[0], "level=INFO msg=开始监听区域 " + tc.want);
    engine->StopWatch();
    ASSERT_TRUE(LogCapture::Get().WaitCount("停止监听", 1));
  }
}

TEST_F(WatchTest, ThresholdReachesTheComparison) {
  auto c = TestConfig();
  c.Capture.DiffThreshold = 9;
  make(c);
  start({A, B, B, B, B});  // 8 bits apart: no change at threshold 9
  ticks(5);
  EXPECT_EQ(provider()->Calls(), 0u);
  EXPECT_THAT(fingerprinter->Thresholds(), ElementsAre(9, 9, 9, 9));
}

TEST_F(WatchTest, DroppingTheEngineWhileWaitingEndsTheLoop) {
  make();
  start({A});
  std::weak_ptr<agent::Engine> weak = engine;
  engine.reset();
  EXPECT_TRUE(weak.expired());
  ASSERT_TRUE(LogCapture::Get().WaitCount("停止监听", 1));
}

TEST_F(WatchTest, DroppingTheEngineDuringAnAutomaticAnswerIsSafe) {
  make();
  provider()->Block();
  start({A, B, B, B});
  ticks(3);
  clock->Advance(500ms);
  ASSERT_TRUE(provider()->WaitHeld(1));
  std::weak_ptr<agent::Engine> weak = engine;
  engine.reset();
  // The loop keeps the engine for the rest of its cycle.
  EXPECT_FALSE(weak.expired());
  provider()->Release();
  ASSERT_TRUE(LogCapture::Get().WaitCount("停止监听", 1));
  EXPECT_TRUE(sink->WaitEvent("end total=15 err="));
  EXPECT_TRUE(testsupport::WaitUntil([&] { return weak.expired(); }, 10s));
}

// The steady clock in place of the hand-moved one: ticks come by themselves
// and a stop wakes the sleeping loop.
TEST_F(EngineTest, WatchModeRunsOnTheSteadyClock) {
  clock = nullptr;  // New puts in the steady clock
  auto c = TestConfig();
  c.Capture.FPS = 50;
  make(c);
  grabber->Play({Frame(0), Frame(0), Frame(0xFF), Frame(0xFF), Frame(0xFF)});
  ASSERT_FALSE(engine->StartWatch());
  ASSERT_TRUE(sink->WaitEvent("start auto=1"));
  ASSERT_TRUE(sink->WaitEvent("end total=15 err="));
  EXPECT_EQ(engine->State().Triggers, 1);
  engine->StopWatch();
  ASSERT_TRUE(LogCapture::Get().WaitCount("停止监听", 1));
}

}  // namespace
}  // namespace agenttest
