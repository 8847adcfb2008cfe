// Asking the model: sink order, images, busy, history, failures, usage.
#include <thread>

#include "fakes.h"

namespace agenttest {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST_F(EngineTest, TypedQuestionWithRegionStreamsInOrderAndKeepsMarkedHistory) {
  make();
  // During runs its callback while the request is in progress, so the 1234ms advance falls between
  // the start and the end of the question and becomes both LastLatency and the elapsed=1.234s in
  // the log record.
  provider()->During([this] { clock->Advance(1234ms); });
  // A falsy error means success; true asks for a picture of the region, and the surrounding spaces
  // and newline are trimmed before the text reaches the sink or the request.
  ASSERT_FALSE(engine->Ask("  这道题怎么做？\n", true));

  // The order is fixed: busy state, the trimmed question with image=1, the stream start with
  // auto=0 for a typed question, each streamed piece, the end with the total and an empty error,
  // then the idle state carrying the 15 tokens.
  EXPECT_THAT(sink->Events(),
              ElementsAre("state watching=0 busy=1 triggers=0 tokens=0",
                          "user 这道题怎么做？ image=1", "start auto=0", "delta 答", "delta 案",
                          "end total=15 err=", "state watching=0 busy=0 triggers=0 tokens=15"));
  // The end errors are kept as objects, so success is checked as ok() and not only through the
  // empty err= text.
  EXPECT_TRUE(sink->EndErrors().at(0).ok());

  auto reqs = provider()->Requests();
  ASSERT_EQ(reqs.size(), 1u);
  // The system prompt of the chosen template, the question last, with the
  // picture of the region encoded with the configured limits.
  auto c = TestConfig();
  // The system prompt comes from the template named by the configuration, not from the message
  // list.
  EXPECT_EQ(reqs[0].system, c.Template(c.PromptTemplate).System);
  ASSERT_EQ(reqs[0].messages.size(), 1u);
  EXPECT_EQ(reqs[0].messages[0].Role, "user");
  EXPECT_EQ(reqs[0].messages[0].Text, "这道题怎么做？");
  // The fake encoder returns a description instead of bytes: the 2x1 frame it was given, and the
  // edge and quality taken from the test configuration.
  EXPECT_EQ(reqs[0].messages[0].Image, "jpeg 2x1 edge=1280 q=75");
  // The grabber was called exactly once, with the configured region.
  EXPECT_THAT(grabber->Regions(), ElementsAre(capture::Region{10, 20, 300, 200}));
  // The deadline is 90 seconds from the request.
  EXPECT_GT(reqs[0].remaining, 85s);
  EXPECT_LE(reqs[0].remaining, 90s);

  EXPECT_EQ(engine->State().LastLatency, 1234ms);
  // A successful question leaves exactly one record, the completion with its elapsed time and
  // tokens.
  EXPECT_THAT(LogCapture::Get().Records(),
              ElementsAre("level=INFO msg=回答完成 elapsed=1.234s tokens=15"));

  // The next request carries the pair, the question marked, no picture.
  ASSERT_FALSE(engine->Ask("再问", false));
  reqs = provider()->Requests();
  ASSERT_EQ(reqs[1].messages.size(), 3u);
  // The stored question gets the picture marker on a new line while its image is dropped, so later
  // requests never send the picture again.
  EXPECT_EQ(reqs[1].messages[0].Text, "这道题怎么做？\n[附带截图]");
  EXPECT_EQ(reqs[1].messages[0].Image, "");
  EXPECT_EQ(reqs[1].messages[1].Role, "assistant");
  EXPECT_EQ(reqs[1].messages[1].Text, "答案");
  EXPECT_EQ(reqs[1].messages[2].Text, "再问");
  // The total adds up across questions: 15 + 15.
  EXPECT_EQ(engine->State().TotalTokens, 30);
}

TEST_F(EngineTest, TypedQuestionWithoutRegionGoesWithoutImageAndLogsNothingElse) {
  auto c = TestConfig();
  // An empty region means there is nothing to grab, so no picture goes even though Ask asked for
  // one.
  c.Region = {};
  make(c);
  ASSERT_FALSE(engine->Ask("你好", true));
  EXPECT_THAT(sink->Events(),
              ElementsAre("state watching=0 busy=1 triggers=0 tokens=0", "user 你好 image=0",
                          "start auto=0", "delta 答", "delta 案",
                          "end total=15 err=", "state watching=0 busy=0 triggers=0 tokens=15"));
  EXPECT_EQ(grabber->Calls(), 0);
  EXPECT_EQ(provider()->Requests().at(0).messages.at(0).Image, "");
  // Only the completion record: a missing region is not worth a warning.
  EXPECT_EQ(LogCapture::Get().Records().size(), 1u);
  EXPECT_EQ(LogCapture::Get().With("回答完成").size(), 1u);

  ASSERT_FALSE(engine->Ask("再问", false));
  // No picture went with the first question, so its stored text has no marker.
  EXPECT_EQ(provider()->Requests().at(1).messages.at(0).Text, "你好");
}

TEST_F(EngineTest, FailedGrabOrEncodingSendsTheQuestionWithoutImage) {
  // Each case breaks one stage of the picture path; the question must still go, only without an
  // image.
  struct Case {
    bool grabFails;
    std::string record;
  } cases[] = {
      {true, "level=WARN msg=抓取监视区域失败 err=\"抓取区域 300x200@(10,20) 失败: 坏了\""},
      {false, "level=WARN msg=图像编码失败 err=\"JPEG 编码失败: 坏了\""},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.record);
    // The log and every fake are replaced for each case, so records and calls from one case don't
    // leak into the next.
    LogCapture::Get().Clear();
    grabber = std::make_shared<FakeGrabber>();
    encoder = std::make_shared<FakeEncoder>();
    factory.provider = std::make_shared<FakeProvider>();
    if (tc.grabFails) {
      // Play queues the outcome of the next grab; here it is an error instead of a frame.
      grabber->Play({base::Error::New("抓取区域 300x200@(10,20) 失败: 坏了")});
    } else {
      encoder->Fail(base::Error::New("JPEG 编码失败: 坏了"));
    }
    make();
    ASSERT_FALSE(engine->Ask("问题", true));
    // Index 1 is the user echo, which follows the busy state.
    EXPECT_EQ(sink->Events().at(1), "user 问题 image=0");
    EXPECT_EQ(provider()->Requests().at(0).messages.at(0).Image, "");
    auto recs = LogCapture::Get().Records();
    // Two records: the warning for the failed stage, then the completion.
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[0], tc.record);
    // No picture went, so the history has no marker.
    ASSERT_FALSE(engine->Ask("再问", false));
    EXPECT_EQ(provider()->Requests().at(1).messages.at(0).Text, "问题");
  }
}

TEST_F(EngineTest, RefusedQuestionsSendNothing) {
  auto noProvider = TestConfig();
  noProvider.Profiles[0].BaseURL = "";
  struct Case {
    config::Config cfg;
    std::string text;
    std::string want;
  } cases[] = {
      {TestConfig(), "", "请输入内容"},
      {TestConfig(), " \t\n　", "请输入内容"},  // the last one is U+3000
      {noProvider, "问题", "还没有可用的模型接入点，请到设置里填写"},
  };
  for (auto& tc : cases) {
    SCOPED_TRACE(tc.want);
    make(tc.cfg);
    auto err = engine->Ask(tc.text, true);
    EXPECT_EQ(err.message(), tc.want);
    // A refused question emits no events at all, not even a busy state.
    EXPECT_THAT(sink->Events(), IsEmpty());
    EXPECT_FALSE(engine->State().Busy);
  }
  EXPECT_EQ(provider()->Calls(), 0u);
  EXPECT_EQ(grabber->Calls(), 0);
}

TEST_F(EngineTest, SecondQuestionWhileStreamingIsBusyAndChangesNothing) {
  make();
  // Block holds the provider inside its call until Release, so the first question stays in flight.
  provider()->Block();
  std::thread first([&] { EXPECT_FALSE(engine->Ask("第一", false)); });
  // Waits until one request is held, which guarantees the engine is busy before the second Ask.
  ASSERT_TRUE(provider()->WaitHeld(1));
  auto before = sink->Events();
  auto state = engine->State();
  EXPECT_TRUE(state.Busy);

  auto err = engine->Ask("第二", true);
  // The busy refusal is recognised through Is with ErrBusy, not by its message.
  EXPECT_TRUE(err.Is(agent::ErrBusy));
  EXPECT_EQ(err.message(), "上一条回答还没结束，请稍候");
  // A distinct error with the same text is not the busy error.
  EXPECT_FALSE(base::Error::New("上一条回答还没结束，请稍候").Is(agent::ErrBusy));
  // The refused question changes neither the events nor the state.
  EXPECT_EQ(sink->Events(), before);
  EXPECT_EQ(engine->State(), state);
  // Although an image was asked for, nothing was grabbed: the busy check comes before grabbing.
  EXPECT_EQ(grabber->Calls(), 0);

  provider()->Release();
  first.join();
  EXPECT_EQ(provider()->Calls(), 1u);
  EXPECT_FALSE(engine->State().Busy);
}

TEST_F(EngineTest, HistoryKeepsTheConfiguredNumberOfTurns) {
  struct Case {
    int64_t turns;
    size_t carried;  // history messages in the eighth request
  } cases[] = {{6, 12}, {0, 2}, {1, 2}, {-3, 2}, {100, 14}};
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.turns);
    // A fresh provider for each case, so Requests().back() belongs to this case.
    factory.provider = std::make_shared<FakeProvider>();
    auto c = TestConfig();
    c.Capture.HistoryTurns = tc.turns;
    make(c);
    for (int i = 1; i <= 7; ++i) {
      provider()->Push({{"答" + std::to_string(i)}, {}, {}});
      ASSERT_FALSE(engine->Ask("问" + std::to_string(i), false));
    }
    ASSERT_FALSE(engine->Ask("问8", false));
    auto msgs = provider()->Requests().back().messages;
    ASSERT_EQ(msgs.size(), tc.carried + 1);
    // The newest pairs, oldest first, then the new question.
    const int firstKept = 8 - static_cast<int>(tc.carried / 2);
    for (size_t k = 0; k < tc.carried; k += 2) {
      const auto n = std::to_string(firstKept + static_cast<int>(k / 2));
      EXPECT_EQ(msgs[k].Role, "user");
      EXPECT_EQ(msgs[k].Text, "问" + n);
      EXPECT_EQ(msgs[k + 1].Role, "assistant");
      EXPECT_EQ(msgs[k + 1].Text, "答" + n);
    }
    EXPECT_EQ(msgs.back().Text, "问8");
  }
}

TEST_F(EngineTest, ProviderFailingAfterTwoPiecesKeepsPiecesAndUsageButNotHistory) {
  make();
  const auto cause = base::Error::New("模型返回错误: 过载");
  // Two pieces, then the cause, with usage totalling 7 tokens.
  provider()->Push({{"第一段", "第二段"}, cause, {7, 0, 7}});
  provider()->During([this] { clock->Advance(2500ms); });
  auto err = engine->Ask("问题", false);

  // The returned error adds a prefix to the cause yet still matches it through Is.
  EXPECT_EQ(err.message(), "调用模型失败: 模型返回错误: 过载");
  EXPECT_TRUE(err.Is(cause));
  // The pieces streamed before the failure stay delivered, and the idle state already counts the
  // failed call's 7 tokens.
  EXPECT_THAT(sink->Events(), ElementsAre("state watching=0 busy=1 triggers=0 tokens=0",
                                          "user 问题 image=0", "start auto=0", "delta 第一段",
                                          "delta 第二段", "end total=7 err=模型返回错误: 过载",
                                          "state watching=0 busy=0 triggers=0 tokens=7"));
  // The sink gets the provider's error itself, not a wrapped one.
  EXPECT_TRUE(sink->EndErrors().at(0).Is(cause));
  EXPECT_EQ(sink->EndErrors().at(0).message(), cause.message());
  EXPECT_EQ(engine->State().LastLatency, 2500ms);
  EXPECT_EQ(engine->State().TotalTokens, 7);
  // A failed call leaves no log record; the caller gets the error instead.
  EXPECT_THAT(LogCapture::Get().Records(), IsEmpty());

  // History unchanged; the next call's usage adds to the failed one's.
  provider()->During({});
  ASSERT_FALSE(engine->Ask("再问", false));
  // Only the new question: the failed exchange never entered the history.
  EXPECT_EQ(provider()->Requests().at(1).messages.size(), 1u);
  // 7 from the failed call + 15 from this one.
  EXPECT_EQ(engine->State().TotalTokens, 22);
}

TEST_F(EngineTest, ResetHistoryDuringAnAnswerKeepsOnlyThatAnswer) {
  make();
  ASSERT_FALSE(engine->Ask("旧问题", false));
  provider()->Block();
  // The second question is held in flight while the history is reset.
  std::thread t([&] { EXPECT_FALSE(engine->Ask("新问题", false)); });
  ASSERT_TRUE(provider()->WaitHeld(1));
  sink->Clear();
  engine->ResetHistory();
  EXPECT_THAT(sink->Events(), IsEmpty());  // no state for a reset
  provider()->Release();
  t.join();
  // Lets later requests through without holding them, so the third question can finish.
  provider()->Unblock();
  ASSERT_FALSE(engine->Ask("第三", false));
  auto msgs = provider()->Requests().back().messages;
  // The answer that finished after the reset is kept as the only pair; the pair from before the
  // reset is gone.
  ASSERT_EQ(msgs.size(), 3u);
  EXPECT_EQ(msgs[0].Text, "新问题");
}

// A configuration applied while a question is under way leaves that
// question's provider and system prompt alone; only the history limit at its
// end comes from the new one.
TEST_F(EngineTest, ConfigurationAppliedDuringAQuestionOnlyChangesTheHistoryLimit) {
  auto first = TestConfig();
  first.PromptTemplate = "exercise";
  make(first);
  // Three pairs are in the history before the question under test.
  for (int i = 0; i < 3; ++i) ASSERT_FALSE(engine->Ask("早" + std::to_string(i), false));

  auto other = std::make_shared<FakeProvider>();
  factory.byModel["另一个模型"] = other;
  // A closed grabber makes the next grab wait, parking the question in its picture step until
  // Open.
  grabber->Close();
  std::thread t([&] { EXPECT_FALSE(engine->Ask("问题", true)); });
  // The question has now chosen its provider and prompt and is waiting on the grab.
  ASSERT_TRUE(grabber->WaitWaiting());
  auto next = TestConfig();
  next.Profiles[0].Model = "另一个模型";
  next.PromptTemplate = "translate";
  next.Capture.HistoryTurns = 1;
  ASSERT_FALSE(engine->ApplyConfig(next));
  grabber->Open();
  t.join();

  // The question in flight keeps the provider it started with; the new model's provider is not
  // used for it.
  EXPECT_EQ(other->Calls(), 0u);
  auto reqs = provider()->Requests();
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[3].system, first.Template("exercise").System);
  // 3 old pairs + the new question = 7, because the new limit of one turn only applies when the
  // answer is stored.
  EXPECT_EQ(reqs[3].messages.size(), 7u);

  ASSERT_FALSE(engine->Ask("之后", false));
  ASSERT_EQ(other->Calls(), 1u);
  auto after = other->Requests()[0];
  EXPECT_EQ(after.system, first.Template("translate").System);
  ASSERT_EQ(after.messages.size(), 3u);
  // After trimming to one turn, only the pair with the picture question remains, marked, followed
  // by the new question.
  EXPECT_EQ(after.messages[0].Text, "问题\n[附带截图]");
}

}  // namespace
}  // namespace agenttest
