// A typed question through the real collaborators: a grab of a private X
// server, the upload JPEG, and the chat-completions client talking to the
// fake model server on the loopback interface.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <mutex>
#include <regex>

#include "agent/engine.h"
#include "llm/fake_server.h"
#include "support/xserver.h"

namespace {

using ::testing::HasSubstr;

// Collects what one engine sends to its sink; every callback takes mu, so the test holds mu while
// reading the fields.
class collectingSink : public agent::Sink {
 public:
  // Pieces are appended and never reset, so after the second Ask the answer holds both replies,
  // which is why the later check uses HasSubstr.
  void OnAssistantDelta(const std::string& text) override {
    std::lock_guard l(mu);
    answer += text;
    ++deltas;
  }
  void OnAssistantEnd(const llm::Usage& u, const base::Error& err) override {
    std::lock_guard l(mu);
    usage = u;
    endErr = err;
  }
  void OnAssistantStart(bool) override {}
  void OnState(const agent::State&) override {}
  void OnUserMessage(const std::string& text, bool withImage) override {
    std::lock_guard l(mu);
    user = text;
    userImage = withImage;
  }

  std::mutex mu;
  std::string answer, user;
  bool userImage = false;
  int deltas = 0;
  llm::Usage usage;
  base::Error endErr;
};

TEST(EngineIntegration, TypedQuestionWithScreenshotThroughTheRealClient) {
  testsupport::XServerOptions o;
  o.width = 800;
  o.height = 600;
  testsupport::XServer x(o);
  x.Activate();
  llmtest::FakeServer server;

  config::Config c = config::Default();
  config::Profile p;
  p.Name = "本地";
  p.BaseURL = server.Base("describe");
  p.APIKey = "sk-integration";
  p.Model = "vision-model";
  c.Profiles = {p};
  c.ActiveProfile = "本地";
  c.Region = {100, 50, 320, 200};
  auto engine = agent::Engine::New(c, nullptr);
  auto sink = std::make_shared<collectingSink>();
  engine->SetSink(sink);

  // Ask returns once the answer has ended (a false error means success), so the sink can be read
  // right after; the surrounding spaces are trimmed from the recorded question.
  ASSERT_FALSE(engine->Ask("  看看这个  ", true));
  {
    std::lock_guard l(sink->mu);
    EXPECT_EQ(sink->user, "看看这个");
    EXPECT_TRUE(sink->userImage);
    EXPECT_TRUE(sink->endErr.ok());
    EXPECT_GT(sink->deltas, 1);  // streamed in pieces
    // The system prompt and the question; the picture is the region's size.
    std::smatch m;
    ASSERT_TRUE(std::regex_match(
        sink->answer, m,
        std::regex("模型 vision-model，收到 2 条消息；最后的问题：看看这个；图片 [0-9]+ "
                   "字节，320×200。")))
        << sink->answer;
    EXPECT_GT(sink->usage.TotalTokens, 0);
    // This is the first question, so the engine's running total equals this single answer's usage.
    EXPECT_EQ(engine->State().TotalTokens, sink->usage.TotalTokens);
  }
  EXPECT_GT(engine->State().LastLatency.count(), 0);

  // The server now counts 4 messages: the earlier two plus the first answer and the new question.
  ASSERT_FALSE(engine->Ask("再问一次", false));
  {
    std::lock_guard l(sink->mu);
    EXPECT_THAT(sink->answer, HasSubstr("收到 4 条消息；最后的问题：再问一次；没有图片。"));
  }
  auto reqs = server.Requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_THAT(reqs[0].Header("Authorization"), ::testing::ElementsAre("Bearer sk-integration"));
  // The history carries the first question marked, without its picture.
  EXPECT_THAT(reqs[1].body, HasSubstr("\"看看这个\\n[附带截图]\""));
  EXPECT_THAT(reqs[1].body, ::testing::Not(HasSubstr("image_url")));
}

TEST(EngineIntegration, ModelFailureIsWrapped) {
  llmtest::FakeServer server;
  config::Config c = config::Default();
  c.Profiles[0].BaseURL = server.Base("status-503");
  c.Region = {};
  auto engine = agent::Engine::New(c, nullptr);
  auto err = engine->Ask("你好", true);
  // rfind at position 0 checks the prefix: the engine wraps the client's HTTP 503 error, and the
  // empty region does not stop the question from reaching the server.
  EXPECT_EQ(err.message().rfind("调用模型失败: 模型返回 HTTP 503: ", 0), 0u) << err.message();
}

}  // namespace
