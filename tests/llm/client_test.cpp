// The client against the fake model server on 127.0.0.1.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "llm/fake_server.h"
#include "llm/openai.h"
#include "llm/provider.h"

namespace llm {
namespace {

using namespace std::chrono_literals;
using llmtest::FakeServer;

// A key that no message, log or error may ever show.
const std::string kKey = "sk-MARROWKITE-SECRET-5f3a9c";

// The extra scenarios these tests use, next to the server's built-in ones.
const char* kScenarios = R"({
  "mixed": {"writes": ["data: {\"choices\":[{\"delta\":{\"content\":\"A\"}}]}\n\n",
                       "data: {not json}\n\n",
                       "data: {\"choices\":[{\"delta\":{\"content\":7}}]}\n\n",
                       "event: ping\ndata: {\"choices\":[{\"delta\":{\"content\":\"B\"}}]}\n\n",
                       "data: {\"usage\":{\"prompt_tokens\":1,\"completion_tokens\":1,\"total_tokens\":2},\"choices\":[]}\n\n",
                       "data: {\"usage\":{\"prompt_tokens\":5,\"completion_tokens\":6,\"total_tokens\":11},\"choices\":[]}"]},
  "last-error": {"writes": ["data: {\"choices\":[{\"delta\":{\"content\":\"x\"}}],\"usage\":{\"prompt_tokens\":2,\"completion_tokens\":1,\"total_tokens\":3}}\n\n",
                            "data: {\"error\":{\"message\":\"坏了\"}}"]},
  "key-error": {"writes": ["data: {\"error\":{\"message\":\"bad key sk-MARROWKITE-SECRET-5f3a9c\"}}\n\n"]},
  "bad-utf8": {"writes_b64": ["ZGF0YTogeyJjaG9pY2VzIjpbeyJkZWx0YSI6eyJjb250ZW50IjoiYf9iIn19XX0KCg=="]},
  "no-type": {"content_type": null, "body_json": {"choices": [{"message": {"content": "无类型"}}]}},
  "whole-error": {"content_type": "application/json", "body_json": {"error": {"message": "模型不存在"}}},
  "whole-empty": {"content_type": "application/json", "body_json": {"choices": [{"message": {"content": ""}}]}},
  "whole-shape": {"content_type": "application/json", "body_json": {"choices": "x"}},
  "empty-200": {"content_type": "application/json", "framing": "length"},
  "status-204": {"status": 204, "content_type": null, "framing": "length"},
  "not-stream": {"content_type": "text/plain", "writes": ["hello"], "framing": "length"}
})";

// Records every piece the delta callback receives, in arrival order, so tests can check how an
// answer was split and not only its joined text.
struct Collected {
  std::vector<std::string> pieces;
  // Joins the pieces in order; used where only the whole answer matters, as in the describe test.
  std::string text() const {
    std::string s;
    for (auto& p : pieces) s += p;
    return s;
  }
};

// One fake server serves the whole suite, so its request log keeps growing across tests; tests
// that inspect requests pick theirs by path or by a tag in the body, or compare the log size
// before and after a call.
class ClientTest : public ::testing::Test {
 protected:
  // Started once before the first test, with kScenarios added to the server's built-in scenarios,
  // and deleted after the last test.
  static void SetUpTestSuite() { server_ = new FakeServer(kScenarios); }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  // Points a provider at one scenario's path on the shared server. The name, model and key feed
  // expected texts later: the wrapped Chat error quotes the name, the empty-answer error quotes
  // the model, and the key is searched for in every error.
  static std::shared_ptr<Provider> provider(const std::string& scenario,
                                            std::map<std::string, std::string> extra = {},
                                            std::string key = kKey) {
    Options o;
    o.Name = "本地";
    o.BaseURL = server_->Base(scenario);
    o.APIKey = std::move(key);
    o.Model = "vision-1";
    o.ExtraHeaders = std::move(extra);
    auto p = New(o);
    // gtest's ASSERT macros compile only in functions returning void, so this value-returning
    // helper reports with EXPECT.
    EXPECT_TRUE(p.ok()) << p.error().message();
    return *p;
  }

  // Sends one fixed system prompt and one user message, storing each delta in got; returning an
  // empty base::Error from the callback lets the stream go on.
  static ChatResult chat(const std::string& scenario, Collected& got,
                         base::Context ctx = base::Context::WithTimeout(20s)) {
    auto p = provider(scenario);
    // Each message is {role, text, image bytes}; the image is empty here, while the describe test
    // passes a JPEG in the third slot.
    return p->Chat(ctx, "你是助手", {{"user", "问题", ""}}, [&](std::string_view piece) {
      got.pieces.emplace_back(piece);
      return base::Error();
    });
  }

  static FakeServer* server_;
};
FakeServer* ClientTest::server_ = nullptr;

// Three built-in scenarios must yield the same three deltas and the same usage; Usage is {prompt,
// completion, total}, as the DecodeWhole test shows with 1, 2, 3.
TEST_F(ClientTest, StreamedAnswer) {
  for (const char* scenario : {"stream", "gzip", "crlf"}) {
    SCOPED_TRACE(scenario);
    Collected got;
    ChatResult r = chat(scenario, got);
    EXPECT_FALSE(r.Err) << r.Err.message();
    EXPECT_EQ(got.pieces, (std::vector<std::string>{"你好", "，", "世界"}));
    EXPECT_EQ(r.Usage, (Usage{12, 3, 15}));
  }
  // The request as the server saw it.
  Options o;
  o.Model = "vision-1";
  o.MaxTokens = 1024;
  o.Temperature = 0.3;
  // provider() sets neither MaxTokens nor Temperature, so an exact body match shows the provider
  // sent 1024 and 0.3; the Ping body checked later carries the same two values.
  auto want = buildBody(o, "你是助手", {{"user", "问题", ""}}, true);
  bool seen = false;
  // Only the gzip scenario's request is checked; filtering by path skips the many other requests
  // in the shared log.
  for (const auto& r : server_->Requests()) {
    if (r.path != "/gzip/v1/chat/completions") continue;
    seen = true;
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.body, *want);
    EXPECT_EQ(r.Header("Content-Type"), std::vector<std::string>{"application/json"});
    EXPECT_EQ(r.Header("Accept"), std::vector<std::string>{"text/event-stream"});
    EXPECT_EQ(r.Header("Authorization"), std::vector<std::string>{"Bearer " + kKey});
    // An exact Content-Length with no Transfer-Encoding or Expect header means the body went out
    // in one piece, with no chunking and no 100-continue round trip.
    EXPECT_EQ(r.Header("Content-Length"), std::vector<std::string>{std::to_string(want->size())});
    EXPECT_TRUE(r.Header("Transfer-Encoding").empty());
    EXPECT_TRUE(r.Header("Expect").empty());
    // ASSERT first, so indexing [0] below never touches an empty vector.
    ASSERT_EQ(r.Header("Accept-Encoding").size(), 1u);
    EXPECT_NE(r.Header("Accept-Encoding")[0].find("gzip"), std::string::npos);
  }
  // Without this flag, a missing request would leave the loop body unrun and the test passing.
  EXPECT_TRUE(seen);
}

// Each row gives a scenario, the pieces and usage it must yield, and an error prefix, where an
// empty prefix means success. In "mixed" the non-JSON event and the numeric content are skipped
// without error, the data after an event line still delivers B, and of two usage chunks the later
// {5, 6, 11} wins. In "last-error" the usage {2, 1, 3} from an earlier chunk survives the final
// error chunk.
TEST_F(ClientTest, StreamEdgeCases) {
  struct Case {
    const char* scenario;
    std::vector<std::string> pieces;
    Usage usage;
    const char* err;
  };
  const Case cases[] = {
      {"mixed", {"A", "B"}, {5, 6, 11}, ""},
      {"last-error", {"x"}, {2, 1, 3}, "模型返回错误: 坏了"},
      {"error-event", {"部分"}, {}, "模型返回错误: 配额已用完"},
      {"only-done", {}, {}, "模型没有返回任何内容，请确认 vision-1 是支持图片输入的视觉模型"},
      {"not-json", {}, {}, "模型没有返回任何内容，请确认 vision-1 是支持图片输入的视觉模型"},
      {"bad-utf8", {"a\uFFFDb"}, {}, ""},
      {"whole", {"整段回答"}, {7, 4, 11}, ""},
      {"no-type", {"无类型"}, {}, ""},
      {"whole-error", {}, {}, "模型返回错误: 模型不存在"},
      {"whole-empty", {}, {}, "模型返回内容为空"},
      {"whole-shape", {}, {}, "解析响应失败: JSON 成员 choices 的类型不符"},
      {"not-stream", {}, {}, "解析响应失败: JSON 格式错误: "},
      {"empty-200", {}, {}, "解析响应失败: JSON 格式错误: "},
      {"status-204", {}, {}, "模型返回 HTTP 204: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    Collected got;
    ChatResult r = chat(c.scenario, got);
    EXPECT_EQ(got.pieces, c.pieces);
    EXPECT_EQ(r.Usage, c.usage);
    // Only the prefix is compared, so rows ending in ": " match whatever server or parser detail
    // follows.
    EXPECT_EQ(r.Err.message().substr(0, std::string(c.err).size()), c.err);
    // An empty prefix matches every message, so this line is what fails success rows on an error
    // and error rows on success.
    EXPECT_EQ(r.Err.ok(), std::string(c.err).empty()) << r.Err.message();
  }
}

// The 401 body is expected to be two spaces followed by 500 items of "detail-NNNN " (12 bytes
// each). The first 2048 bytes are the two spaces plus 2046 bytes: 170 whole items and then the 6
// bytes "detail". Dropping the leading spaces and trimming trailing spaces gives the expected
// message.
TEST_F(ClientTest, ErrorStatusKeepsTheFirst2048BytesTrimmed) {
  Collected got;
  ChatResult r = chat("status-401", got);
  std::string body = "  ";
  for (int i = 0; i < 500; ++i) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "detail-%04d ", i);
    body += buf;
  }
  std::string want = "模型返回 HTTP 401: " + body.substr(2, 2046);
  while (want.back() == ' ') want.pop_back();
  EXPECT_EQ(r.Err.message(), want);
  // An error status delivers no pieces.
  EXPECT_TRUE(got.pieces.empty());
}

// A callback error stops the stream at once and comes back as the same error, not wrapped. In
// "mixed" it fires on the first piece, before any usage chunk is taken, so usage stays zero; in
// "whole" the usage of the complete reply, {7, 4, 11}, is still reported.
TEST_F(ClientTest, DeltaErrorIsReturnedUnchangedWithUsageSoFar) {
  const base::Error stop = base::Error::New("界面已关闭");
  auto p = provider("mixed");
  int calls = 0;
  ChatResult r =
      p->Chat(base::Context::WithTimeout(20s), "", {{"", "q", ""}}, [&](std::string_view) {
        ++calls;
        return stop;
      });
  EXPECT_TRUE(r.Err.Is(stop));
  EXPECT_EQ(r.Err.message(), "界面已关闭");
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(r.Usage, Usage{});

  p = provider("whole");
  r = p->Chat(base::Context::WithTimeout(20s), "", {{"", "q", ""}},
              [&](std::string_view) { return stop; });
  EXPECT_TRUE(r.Err.Is(stop));
  EXPECT_EQ(r.Usage, (Usage{7, 4, 11}));
}

TEST_F(ClientTest, NoMessagesSendsNothing) {
  auto p = provider("stream");
  size_t before = server_->Requests().size();
  // An empty message list is refused before any request is made, even with no callback and no
  // deadline.
  ChatResult r = p->Chat(base::Context::Background(), "s", {}, nullptr);
  EXPECT_EQ(r.Err.message(), "没有可发送的消息");
  EXPECT_EQ(server_->Requests().size(), before);
}

// With a null callback the reply is still read to its end, so the usage from the final chunk is
// filled in.
TEST_F(ClientTest, NoDeltaFuncStillReadsTheAnswer) {
  auto p = provider("stream");
  ChatResult r = p->Chat(base::Context::WithTimeout(20s), "", {{"", "q", ""}}, nullptr);
  EXPECT_FALSE(r.Err);
  EXPECT_EQ(r.Usage, (Usage{12, 3, 15}));
}

TEST_F(ClientTest, DripArrivesPieceByPiece) {
  auto p = provider("drip");
  std::vector<std::chrono::steady_clock::time_point> at;
  ChatResult r =
      p->Chat(base::Context::WithTimeout(20s), "", {{"", "q", ""}}, [&](std::string_view) {
        at.push_back(std::chrono::steady_clock::now());
        return base::Error();
      });
  EXPECT_FALSE(r.Err) << r.Err.message();
  // The drip scenario is expected to give 20 pieces, each in its own callback.
  ASSERT_EQ(at.size(), 20u);
  // The server waits 50 ms between pieces: handed on one by one, the first
  // and the last are ~950 ms apart; batched, they would be together.
  EXPECT_GT(at.back() - at.front(), 700ms);
}

TEST_F(ClientTest, CutInTheMiddleOfALineIsAReadError) {
  Collected got;
  // Pieces that arrived before the connection broke are kept.
  ChatResult r = chat("cut", got);
  EXPECT_EQ(got.pieces, (std::vector<std::string>{"一", "二"}));
  // rfind from position 0 can only match at the start, so this is a starts-with check.
  EXPECT_EQ(r.Err.message().rfind("连接中断: ", 0), 0u) << r.Err.message();
}

// A helper thread cancels after 300 ms, and the call must return within 100 ms of that. Before any
// response ("hang") the error is wrapped with the provider name and endpoint; once streaming has
// begun ("hang-stream") the first piece is kept and the bare cancel message comes back.
TEST_F(ClientTest, CancelEndsAQuietCallWithin100ms) {
  for (const char* scenario : {"hang", "hang-stream"}) {
    SCOPED_TRACE(scenario);
    auto p = provider(scenario);
    base::Context ctx = base::Context::WithTimeout(30s);
    std::chrono::steady_clock::time_point cancelledAt;
    std::thread canceller([&] {
      std::this_thread::sleep_for(300ms);
      cancelledAt = std::chrono::steady_clock::now();
      ctx.Cancel();
    });
    Collected got;
    ChatResult r = p->Chat(ctx, "", {{"", "q", ""}}, [&](std::string_view piece) {
      got.pieces.emplace_back(piece);
      return base::Error();
    });
    auto returned = std::chrono::steady_clock::now();
    // cancelledAt is written by the other thread, so it is read only after join, which makes that
    // write visible here.
    canceller.join();
    EXPECT_LT(returned - cancelledAt, 100ms);
    // Is() sees through the wrapper, so both the wrapped and the bare message count as
    // cancellation.
    EXPECT_TRUE(r.Err.Is(base::ErrCanceled)) << r.Err.message();
    if (std::string(scenario) == "hang") {
      EXPECT_EQ(r.Err.message(),
                "请求 本地 失败: POST \"" + endpoint(server_->Base("hang")) + "\": 已取消");
    } else {
      EXPECT_EQ(got.pieces, std::vector<std::string>{"开始"});
      EXPECT_EQ(r.Err.message(), "已取消") << "a failure while streaming is not wrapped";
    }
  }
}

// A 400 ms deadline must end the call no earlier than 400 ms and within 100 ms after that, both
// before and during streaming.
TEST_F(ClientTest, DeadlineEndsAQuietCallWithin100ms) {
  for (const char* scenario : {"hang", "hang-stream"}) {
    SCOPED_TRACE(scenario);
    auto p = provider(scenario);
    auto start = std::chrono::steady_clock::now();
    base::Context ctx = base::Context::WithTimeout(400ms);
    ChatResult r = p->Chat(ctx, "", {{"", "q", ""}}, nullptr);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(r.Err.Is(base::ErrDeadlineExceeded)) << r.Err.message();
    EXPECT_GE(took, 400ms);
    EXPECT_LT(took, 500ms);
  }
}

// A context cancelled before the call sends nothing; the request count is compared before and
// after.
TEST_F(ClientTest, AlreadyCancelledContextSendsNothing) {
  auto p = provider("stream");
  base::Context ctx = base::Context::Background();
  ctx.Cancel();
  size_t before = server_->Requests().size();
  ChatResult r = p->Chat(ctx, "", {{"", "q", ""}}, nullptr);
  EXPECT_TRUE(r.Err.Is(base::ErrCanceled));
  EXPECT_EQ(server_->Requests().size(), before);
}

// "authorization" from ExtraHeaders replaces the Bearer header despite its letter case. "x-a" and
// "X-A" are distinct std::map keys, but only one X-A header may reach the server, and an empty
// value is sent as an empty header. The second provider has an empty key, which must send no
// Authorization at all.
TEST_F(ClientTest, HeadersFromOptions) {
  auto p = provider("stream",
                    {{"authorization", "Token abc"}, {"x-a", "1"}, {"X-A", "2"}, {"X-Empty", ""}});
  EXPECT_FALSE(p->Chat(base::Context::WithTimeout(20s), "", {{"", "hdr", ""}}, nullptr).Err);
  p = provider("whole", {}, "");
  EXPECT_FALSE(p->Chat(base::Context::WithTimeout(20s), "", {{"", "nokey", ""}}, nullptr).Err);
  int seen = 0;
  for (const auto& r : server_->Requests()) {
    // The tags "hdr" and "nokey" appear quoted in the JSON body and pick out these two requests in
    // the shared log.
    if (r.body.find("\"hdr\"") != std::string::npos) {
      ++seen;
      EXPECT_EQ(r.Header("Authorization"), std::vector<std::string>{"Token abc"});
      EXPECT_EQ(r.Header("X-A").size(), 1u);
      EXPECT_EQ(r.Header("X-Empty"), std::vector<std::string>{""});
    }
    if (r.body.find("\"nokey\"") != std::string::npos) {
      ++seen;
      EXPECT_TRUE(r.Header("Authorization").empty());
    }
  }
  EXPECT_EQ(seen, 2);
}

// The "v1" scenario describes what it received. The JPEG below is 8 + 13 + 2 = 23 bytes, and the
// four messages it counts are the system prompt plus the three listed.
TEST_F(ClientTest, DescribeModeReportsTheImage) {
  // A minimal JPEG: SOI, an APP0 stub, SOF0 with 480 x 640, EOI.
  std::string jpeg = std::string("\xff\xd8\xff\xe0\x00\x04\x00\x00", 8) +
                     std::string("\xff\xc0\x00\x0b\x08\x01\xe0\x02\x80\x01\x01\x11\x00", 13) +
                     std::string("\xff\xd9", 2);
  auto p = provider("v1");
  Collected got;
  ChatResult r = p->Chat(base::Context::WithTimeout(20s), "sys",
                         {{"user", "早", ""}, {"assistant", "好", ""}, {"user", "这是什么", jpeg}},
                         [&](std::string_view piece) {
                           got.pieces.emplace_back(piece);
                           return base::Error();
                         });
  EXPECT_FALSE(r.Err) << r.Err.message();
  EXPECT_EQ(got.text(),
            "模型 vision-1，收到 4 条消息；最后的问题：这是什么；图片 23 字节，640×480。");
  // More than one piece shows that the description arrived in several deltas.
  EXPECT_GT(got.pieces.size(), 1u);
  EXPECT_GT(r.Usage.TotalTokens, 0);
  // Ping on the same scenario succeeds: an ok base::Error converts to false.
  EXPECT_FALSE(p->Ping(base::Context::WithTimeout(20s)));
}

// Ping errors carry no "模型返回" prefix. The 500 body here is cut to 4094 bytes, which is 341 whole
// 12-byte items plus "de", with trailing spaces trimmed. A text/plain 200 counts as a successful
// ping, while an empty 200 gets its own message.
TEST_F(ClientTest, PingOutcomes) {
  struct Case {
    const char* scenario;
    std::string want;
  };
  std::string body;
  for (int i = 0; i < 500; ++i) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "detail-%04d ", i);
    body += buf;
  }
  std::string status = "HTTP 500: " + body.substr(0, 4094);
  while (status.back() == ' ') status.pop_back();
  const Case cases[] = {
      {"v1", ""},
      {"not-stream", ""},
      {"empty-200", "服务返回空响应"},
      {"status-500", status},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.scenario);
    EXPECT_EQ(provider(c.scenario)->Ping(base::Context::WithTimeout(20s)).message(), c.want);
  }
  // The last request logged is the status-500 ping. It asks for JSON and sends a fixed
  // non-streaming body with the user message "ping", max_tokens 1024 and temperature 0.3.
  auto last = server_->Requests().back();
  EXPECT_EQ(last.Header("Accept"), std::vector<std::string>{"application/json"});
  EXPECT_EQ(last.body,
            "{\"model\":\"vision-1\",\"messages\":[{\"role\":\"user\",\"content\":\"ping\"}],"
            "\"stream\":false,\"max_tokens\":1024,\"temperature\":0.3}");

  // Ping honours the context deadline and names the base URL, not the provider name, in its error
  // prefix.
  auto p = provider("hang");
  auto start = std::chrono::steady_clock::now();
  base::Error err = p->Ping(base::Context::WithTimeout(300ms));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 400ms);
  EXPECT_TRUE(err.Is(base::ErrDeadlineExceeded));
  EXPECT_EQ(err.message().rfind("连接 " + server_->Base("hang") + " 失败: POST ", 0), 0u)
      << err.message();
}

// Six threads each make five calls on one shared provider, so all 30 must finish with the full
// answer; each call has its own text buffer, and only the counter is shared.
TEST_F(ClientTest, ConcurrentCallsOnOneProvider) {
  auto p = provider("stream");
  std::vector<std::thread> ts;
  std::atomic<int> ok{0};
  for (int i = 0; i < 6; ++i) {
    ts.emplace_back([&] {
      for (int k = 0; k < 5; ++k) {
        std::string text;
        ChatResult r = p->Chat(base::Context::WithTimeout(20s), "", {{"", "q", ""}},
                               [&](std::string_view piece) {
                                 text += piece;
                                 return base::Error();
                               });
        if (!r.Err && text == "你好，世界") ++ok;
      }
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(ok.load(), 30);
}

// Every way a call can fail, with a recognisable key: the key is in no
// error text.
TEST_F(ClientTest, KeyNeverInErrors) {
  // Every scenario is tried with both Chat and Ping under a 300 ms deadline, so the hanging ones
  // end quickly and still add their timeout messages.
  std::vector<std::string> messages;
  for (const char* s : {"echo-auth", "key-error", "status-401", "cut", "hang-stream", "whole-shape",
                        "whole-error", "only-done", "hang"}) {
    Collected got;
    messages.push_back(chat(s, got, base::Context::WithTimeout(300ms)).Err.message());
    messages.push_back(provider(s)->Ping(base::Context::WithTimeout(300ms)).message());
  }
  // Connection refused, a name that does not resolve, a broken address, and
  // the key itself in the address.
  for (std::string base : {std::string("http://127.0.0.1:1/v1"), std::string("http://[::1/v1"),
                           std::string("ftp://x/v1"), "http://127.0.0.1:1/" + kKey + "/v1"}) {
    Options o;
    o.Name = "n";
    o.BaseURL = base;
    o.APIKey = kKey;
    o.Model = "m";
    // New accepts all four addresses, including the unparsable and non-HTTP ones, so their errors
    // can only come from Chat and Ping.
    auto p = New(o);
    ASSERT_TRUE(p.ok());
    messages.push_back(
        (*p)->Chat(base::Context::WithTimeout(5s), "", {{"", "q", ""}}, nullptr).Err.message());
    messages.push_back((*p)->Ping(base::Context::WithTimeout(5s)).message());
  }
  // The second search, for the key's last characters, also catches a key that was cut short rather
  // than printed whole.
  for (const std::string& m : messages) {
    EXPECT_EQ(m.find(kKey), std::string::npos) << m;
    EXPECT_EQ(m.find("5f3a9c"), std::string::npos) << m;
  }
  // The echoed key is still recognisable as masked.
  EXPECT_NE(messages[0].find("bad key: Bearer ***"), std::string::npos) << messages[0];
}

}  // namespace
}  // namespace llm
