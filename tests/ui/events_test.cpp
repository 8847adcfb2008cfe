/*
 * Tests the sink that carries engine callbacks from any thread onto the Qt UI thread and into a
 * sinkTarget, plus two status-text helpers. recordingTarget logs every call it receives with a
 * kind tag, a text summary and whether it ran on the QApplication's thread. The fixture makes the
 * application, a receiver QObject and an appSink bound to that receiver and the target. Engine
 * threads call the sink, and the test then pumps the event loop until the posted work lands. The
 * tests cover delta batching within a short delay, ordering, the per-answer reply, and dropping
 * work after detach.
 */
#include "ui/events.h"

#include <gtest/gtest.h>

#include <QObject>
#include <QThread>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "ui/qt_app.h"

namespace ui {
namespace {

using namespace std::chrono_literals;
using testsupport::pump;
using testsupport::pumpUntil;
using testsupport::qtApp;

// Records what the sink drives, with the thread it ran on.
class recordingTarget : public sinkTarget {
 public:
  // One recorded callback; onUiThread compares the calling thread with the application's thread at
  // the moment of the call.
  struct Call {
    std::string what;
    std::string text;
    bool onUiThread;
  };
  std::vector<Call> calls;

  // The image flag is folded into the text as "+img" so one string comparison checks both
  // arguments.
  void addUser(const std::string& text, bool withImage) override {
    rec("user", text + (withImage ? "+img" : ""));
  }
  void beginAssistant(bool automatic) override { rec("begin", automatic ? "auto" : ""); }
  void appendDelta(const std::string& text) override { rec("delta", text); }
  // A failed end records "err:" plus the message, otherwise "ok:" plus the reply, which is the
  // text the sink built up from the deltas.
  void endAssistant(const base::Error& err, const std::string& reply) override {
    rec("end", err ? "err:" + err.message() : "ok:" + reply);
  }
  void applyState(const agent::State& s) override { rec("state", s.Profile); }

  std::vector<std::string> kinds() const {
    std::vector<std::string> out;
    for (const auto& c : calls) out.push_back(c.what);
    return out;
  }

 private:
  void rec(std::string what, std::string text) {
    calls.push_back(
        {std::move(what), std::move(text), QThread::currentThread() == qtApp()->thread()});
  }
};

class EventsTest : public ::testing::Test {
 protected:
  // The application must exist before the receiver QObject is made; the fixture keeps ownership of
  // both the receiver and the target and hands the sink raw pointers.
  void SetUp() override {
    qtApp();
    receiver = std::make_unique<QObject>();
    sink = std::make_shared<appSink>(receiver.get(), &target);
  }
  recordingTarget target;
  std::unique_ptr<QObject> receiver;
  // Shared so engine threads can capture their own copy by value.
  std::shared_ptr<appSink> sink;
};

// All ten pieces are sent before the loop runs at all, so a single flush must carry "0123456789".
TEST_F(EventsTest, TenPiecesWithinTheDelayArriveInOneAppend) {
  std::thread engine([s = sink] {
    for (int i = 0; i < 10; ++i) s->OnAssistantDelta(std::to_string(i));
  });
  engine.join();
  ASSERT_TRUE(pumpUntil([&] { return !target.calls.empty(); }));
  pump(120);  // a second flush, if one were scheduled, would have come by now
  ASSERT_EQ(target.calls.size(), 1u);
  EXPECT_EQ(target.calls[0].what, "delta");
  EXPECT_EQ(target.calls[0].text, "0123456789");
  EXPECT_TRUE(target.calls[0].onUiThread);
}

TEST_F(EventsTest, PiecesSpreadOverTimeAreBatchedPerDelay) {
  // 30 pieces, one every 5 ms: 150 ms of streaming gives a handful of
  // appends, each no sooner than 40 ms after the first piece it carries.
  std::thread engine([s = sink] {
    for (int i = 0; i < 30; ++i) {
      s->OnAssistantDelta("x");
      std::this_thread::sleep_for(5ms);
    }
  });
  // Pumping while the engine streams lets flushes happen mid-stream; the second pump drains
  // whatever arrived last.
  pump(200);
  engine.join();
  pump(150);
  std::string all;
  for (const auto& c : target.calls) {
    ASSERT_EQ(c.what, "delta");
    all += c.text;
  }
  EXPECT_EQ(all, std::string(30, 'x'));
  // At least two appends shows the text is delivered as it streams, not only once at the end.
  EXPECT_GE(target.calls.size(), 2u);
  EXPECT_LE(target.calls.size(), 6u);  // 150 ms / 40 ms, plus one for timing slack
}

// The end event reports the reply joined from the two deltas, so the buffered deltas have to be
// flushed before the end reaches the target.
TEST_F(EventsTest, EventsArriveOnTheUiThreadInOrderWithTheRestBeforeTheEnd) {
  agent::State st;
  st.Profile = "qwen";
  std::thread engine([s = sink, st] {
    s->OnState(st);
    s->OnUserMessage("问", true);
    s->OnAssistantStart(false);
    s->OnAssistantDelta("答");
    s->OnAssistantDelta("案");
    s->OnAssistantEnd(llm::Usage{}, base::Error());
  });
  engine.join();
  ASSERT_TRUE(pumpUntil([&] { return target.calls.size() >= 5; }));
  // Extra time to catch any duplicate or late call.
  pump(80);
  EXPECT_EQ(target.kinds(), (std::vector<std::string>{"state", "user", "begin", "delta", "end"}));
  EXPECT_EQ(target.calls[1].text, "问+img");
  EXPECT_EQ(target.calls[3].text, "答案");
  EXPECT_EQ(target.calls[4].text, "ok:答案");
  for (const auto& c : target.calls) EXPECT_TRUE(c.onUiThread) << c.what;
}

// Six calls in order: begin, delta, end for the first answer, then begin "auto", delta, end for
// the second; the first end's reply holds only the first answer's text.
TEST_F(EventsTest, LastReplyStartsAfreshWithEachAnswer) {
  sink->OnAssistantStart(false);
  sink->OnAssistantDelta("第一");
  sink->OnAssistantEnd(llm::Usage{}, base::Error());
  sink->OnAssistantStart(true);
  sink->OnAssistantDelta("第二");
  sink->OnAssistantEnd(llm::Usage{}, base::Error::New("超时"));
  ASSERT_TRUE(pumpUntil([&] { return target.calls.size() >= 6; }));
  EXPECT_EQ(target.calls[2].text, "ok:第一");
  EXPECT_EQ(target.calls[3].text, "auto");
  EXPECT_EQ(target.calls[5].text, "err:超时");
}

// After detach and the receiver's destruction, both new events and the flush already scheduled
// must reach nothing.
TEST_F(EventsTest, NothingIsPostedAfterDetachAndLateTimersAreHarmless) {
  sink->OnAssistantDelta("在途");  // schedules a flush 40 ms from now
  sink->detach();
  receiver.reset();
  sink->OnState(agent::State{});
  sink->OnAssistantEnd(llm::Usage{}, base::Error());
  pump(100);
  EXPECT_TRUE(target.calls.empty());
}

// Work posted while the receiver still existed is dropped once it is gone.
TEST_F(EventsTest, WorkPostedBeforeTheReceiverGoesIsDropped) {
  sink->OnState(agent::State{});
  sink->detach();
  receiver.reset();
  pump(20);
  EXPECT_TRUE(target.calls.empty());
}

// Segments are joined by " · "; watching and busy each add a leading word, and both appear when
// both are set. The latency segment shows only for a nonzero latency, truncated to whole ms:
// 2345678901 ns gives 2345ms, 999999 ns gives 0ms.
TEST(StatusTextTest, StatusLineByPhase) {
  using std::chrono::nanoseconds;
  struct Case {
    bool watching, busy;
    int64_t triggers, tokens;
    nanoseconds latency;
    std::string want;
  } cases[] = {
      {false, false, 0, 1520, nanoseconds(2345000000),
       "就绪 · 模型 qwen3-vl-plus · 自动触发 0 次 · 累计 1520 tokens · 上次 2345ms"},
      {false, false, 0, 0, nanoseconds(0),
       "就绪 · 模型 qwen3-vl-plus · 自动触发 0 次 · 累计 0 tokens"},
      {true, false, 3, 10, nanoseconds(0),
       "监听中 · 模型 qwen3-vl-plus · 自动触发 3 次 · 累计 10 tokens"},
      {false, true, 0, 0, nanoseconds(0),
       "正在回答 · 模型 qwen3-vl-plus · 自动触发 0 次 · 累计 0 tokens"},
      {true, true, 7, 99, nanoseconds(2345678901),
       "监听中 · 正在回答 · 模型 qwen3-vl-plus · 自动触发 7 次 · 累计 99 tokens · 上次 2345ms"},
      {false, false, 0, 0, nanoseconds(999999),
       "就绪 · 模型 qwen3-vl-plus · 自动触发 0 次 · 累计 0 tokens · 上次 0ms"},
  };
  for (const auto& c : cases) {
    agent::State s;
    s.Watching = c.watching;
    s.Busy = c.busy;
    s.Triggers = c.triggers;
    s.TotalTokens = c.tokens;
    s.LastLatency = c.latency;
    s.Model = "qwen3-vl-plus";
    EXPECT_EQ(statusLine(s), c.want);
  }
}

// An empty region, or one with zero or negative width or height, gives the unselected label; a
// negative X still shows "800 × 600".
TEST(StatusTextTest, RegionLabel) {
  EXPECT_EQ(regionText({}), "未框选区域");
  EXPECT_EQ(regionText({5, 5, 0, 600}), "未框选区域");
  EXPECT_EQ(regionText({5, 5, 800, -1}), "未框选区域");
  EXPECT_EQ(regionText({-100, 0, 800, 600}), "区域 800 × 600");
}

}  // namespace
}  // namespace ui
