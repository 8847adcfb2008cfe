// The pieces of a request: provider checks, address, head and body.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "llm/openai.h"
#include "llm/provider.h"

namespace llm {
namespace {

// Every case starts from these valid options and changes one thing. Name appears inside New's
// error messages, so the expected messages contain it.
Options opts() {
  Options o;
  o.Name = "测试";
  o.BaseURL = "http://127.0.0.1:1/v1";
  o.Model = "m1";
  o.MaxTokens = 1024;
  o.Temperature = 0.3;
  return o;
}

// An empty wantErr means New must succeed. On success error().message() is "", so one comparison
// covers both outcomes.
TEST(New, ChecksAndDefaults) {
  struct Case {
    const char* title;
    void (*edit)(Options&);
    const char* wantErr;
  };
  const Case cases[] = {
      {"no base url", [](Options& o) { o.BaseURL.clear(); }, "模型接入点缺少 BaseURL"},
      {"no model", [](Options& o) { o.Model.clear(); }, "模型接入点 测试 缺少 model"},
      {"white space is content",
       [](Options& o) {
         // Space-only values pass, so New rejects only values that are truly empty, not values
         // that are empty after trimming.
         o.Model = " ";
         o.BaseURL = " ";
       },
       ""},
      {"newline in header value", [](Options& o) { o.ExtraHeaders["X-Token"] = "a\r\nX-Evil: 1"; },
       "模型接入点 测试 的附加请求头 \"X-Token\" 含有回车、换行或空字符"},
      {"newline in header name", [](Options& o) { o.ExtraHeaders["X-A\nB"] = "v"; },
       "模型接入点 测试 的附加请求头 \"X-A\\nB\" 含有回车、换行或空字符"},
      {"nul in header value", [](Options& o) { o.ExtraHeaders["X-Z"] = std::string("a\0b", 3); },
       "模型接入点 测试 的附加请求头 \"X-Z\" 含有回车、换行或空字符"},
      {"header name with colon", [](Options& o) { o.ExtraHeaders["X-A: b"] = "v"; },
       "模型接入点 测试 的附加请求头名称 \"X-A: b\" 无效"},
      {"empty header name", [](Options& o) { o.ExtraHeaders[""] = "v"; },
       "模型接入点 测试 的附加请求头名称 \"\" 无效"},
      {"newline in key", [](Options& o) { o.APIKey = "sk-1\r\nX: y"; },
       "模型接入点 测试 的 API Key 含有回车、换行或空字符"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    Options o = opts();
    c.edit(o);
    auto p = New(o);
    // The header-name cases show the name quoted with a newline escaped as \n. The value itself is
    // never echoed.
    EXPECT_EQ(p.error().message(), c.wantErr);
    if (!p.ok()) {
      // An error message must not repeat the offending header value or key, so injected text such
      // as "X-Evil" or the key "sk-1" cannot reach logs.
      EXPECT_EQ(p.error().message().find("X-Evil"), std::string::npos);
      EXPECT_EQ(p.error().message().find("sk-1"), std::string::npos);
    }
  }
}

// endpoint strips every trailing slash and then appends /chat/completions, unless the path already
// ends with it. A bare host gets the path directly after it.
TEST(Endpoint, TrailingSlashesAndExistingPath) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://h/v1", "https://h/v1/chat/completions"},
      {"https://h/v1/", "https://h/v1/chat/completions"},
      {"https://h/v1///", "https://h/v1/chat/completions"},
      {"https://h/compatible-mode/v1/", "https://h/compatible-mode/v1/chat/completions"},
      {"https://h/x/chat/completions", "https://h/x/chat/completions"},
      {"https://h/x/chat/completions/", "https://h/x/chat/completions"},
      {"https://h", "https://h/chat/completions"},
  };
  for (auto [in, want] : cases) EXPECT_EQ(endpoint(in), want) << in;
}

// The fixed order is Content-Type, Accept, then Authorization. The bearer header is left out when
// APIKey is empty.
TEST(SetHeaders, OrderReplacementAndCanonicalNames) {
  Options o = opts();
  o.APIKey = "k1";
  EXPECT_EQ(setHeaders(o, "text/event-stream"), (HeaderList{{"Content-Type", "application/json"},
                                                            {"Accept", "text/event-stream"},
                                                            {"Authorization", "Bearer k1"}}));
  o.APIKey.clear();
  EXPECT_EQ(setHeaders(o, "application/json"),
            (HeaderList{{"Content-Type", "application/json"}, {"Accept", "application/json"}}))
      << "no key, no Authorization header";
  o.APIKey = "k1";
  // Extra headers are matched case-insensitively and stored under their canonical name. An extra
  // Authorization replaces the bearer token and an extra Content-Type replaces the default in its
  // place. The two X-Api-Key spellings collapse into one entry with value "a", and Host and
  // Content-Length are dropped.
  o.ExtraHeaders = {{"authorization", "Token t"},
                    {"x-api-KEY", "a"},
                    {"X-API-KEY", "b"},
                    {"content-type", "application/json; charset=utf-8"},
                    {"Host", "evil"},
                    {"content-length", "1"}};
  HeaderList h = setHeaders(o, "text/event-stream");
  EXPECT_EQ(h, (HeaderList{{"Content-Type", "application/json; charset=utf-8"},
                           {"Accept", "text/event-stream"},
                           {"Authorization", "Token t"},
                           {"X-Api-Key", "a"}}));
  // canonicalHeader upper-cases the first letter of each hyphen-separated part and lower-cases the
  // rest. Empty parts, as in "a--b", are kept.
  EXPECT_EQ(canonicalHeader("x-FOO-bar"), "X-Foo-Bar");
  EXPECT_EQ(canonicalHeader("a--b"), "A--B");
}

TEST(BuildBody, ExactCompactJSON) {
  Options o = opts();
  std::vector<Message> msgs = {
      {"", "你好 <b> & \u2028", ""},
      {"assistant", "", ""},
      {"user", " 看 ", std::string("\xff\xd8\x01", 3)},
      {"user", "  ", std::string("abcd", 4)},
      {"user", std::string("bad\xff", 4), ""},
  };
  auto body = buildBody(o, "  sys\n", msgs, true);
  ASSERT_TRUE(body.ok());
  EXPECT_EQ(
      *body,
      "{\"model\":\"m1\",\"messages\":["
      "{\"role\":\"system\",\"content\":\"  sys\\n\"},"
      "{\"role\":\"user\",\"content\":\"你好 \\u003cb\\u003e \\u0026 \\u2028\"},"
      "{\"role\":\"assistant\",\"content\":\"\"},"
      "{\"role\":\"user\",\"content\":[{\"type\":\"text\",\"text\":\" 看 \"},"
      "{\"type\":\"image_url\",\"image_url\":{\"url\":\"data:image/jpeg;base64,/9gB\"}}]},"
      "{\"role\":\"user\",\"content\":[{\"type\":\"text\",\"text\":\"请看图并回答。\"},"
      "{\"type\":\"image_url\",\"image_url\":{\"url\":\"data:image/jpeg;base64,YWJjZA==\"}}]},"
      "{\"role\":\"user\",\"content\":\"bad\\ufffd\"}],"
      "\"stream\":true,\"max_tokens\":1024,\"temperature\":0.3,"
      "\"stream_options\":{\"include_usage\":true}}");

  // A system prompt of only white space is left out entirely. With stream false, stream_options is
  // omitted as well.
  auto ping = buildBody(o, " \t", {{"user", "ping", ""}}, false);
  ASSERT_TRUE(ping.ok());
  EXPECT_EQ(*ping,
            "{\"model\":\"m1\",\"messages\":[{\"role\":\"user\",\"content\":\"ping\"}],"
            "\"stream\":false,\"max_tokens\":1024,\"temperature\":0.3}");

  // NaN has no JSON form, so buildBody must report an error instead of writing a body.
  o.Temperature = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(buildBody(o, "", {{"user", "x", ""}}, true).ok());
}

// New accepts a negative MaxTokens and a zero Temperature instead of rejecting them. The values it
// substitutes are not checked here.
TEST(BuildBody, DefaultsFromNewAndBadTemperature) {
  Options o = opts();
  o.MaxTokens = -5;
  o.Temperature = 0;
  auto p = New(o);
  ASSERT_TRUE(p.ok());
  // NaN is not greater than 0 either, so it becomes the default too.
  o.Temperature = std::nan("");
  EXPECT_TRUE(New(o).ok());
}

// Uses the standard alphabet with = padding. The bytes fb ff bf split into the 6-bit groups 62,
// 63, 62, 63, which checks both "+" and "/".
TEST(Base64, StandardWithPadding) {
  const std::pair<std::string, std::string> cases[] = {{"", ""},
                                                       {"f", "Zg=="},
                                                       {"fo", "Zm8="},
                                                       {"foo", "Zm9v"},
                                                       {"foob", "Zm9vYg=="},
                                                       {std::string("\xfb\xff\xbf", 3), "+/+/"},
                                                       {"foobar", "Zm9vYmFy"}};
  for (auto& [in, want] : cases) EXPECT_EQ(base64(in), want);
}

}  // namespace
}  // namespace llm
