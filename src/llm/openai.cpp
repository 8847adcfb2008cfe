/*
 * Builds and sends OpenAI-style chat-completions requests and reads the replies through the HTTP
 * layer. New checks and completes the Options and creates an openAI provider that owns one
 * HttpClient; Chat and Ping each build a JSON body with buildBody, a header list with setHeaders
 * and the URL with endpoint, then pass a sink to HttpClient::Do. ChatSink picks its reading mode
 * once the response head is in: it collects an error body, parses an event stream piece by piece
 * into the caller's DeltaFunc, or keeps a whole JSON reply to decode after the transfer. Every
 * error text that could hold the API key passes through redact.
 */
#include "llm/openai.h"

#include <memory>

#include "base/json.h"
#include "base/text.h"
#include "llm/decode.h"
#include "llm/http.h"
#include "llm/sse.h"

namespace llm {

namespace {

// How many bytes of a non-200 chat reply are kept for the error message; the transfer ends once
// this many have arrived.
constexpr size_t kChatErrorBody = 2048;
constexpr size_t kPingBody = 4096;
// 8 MiB cap on a non-streamed reply that is buffered whole before decoding.
constexpr size_t kWholeReplyLimit = size_t{8} << 20;

// Accepts only the token characters that HTTP allows in a header name; New rejects an extra header
// whose name has any other byte.
bool isTokenChar(unsigned char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool hasLineBreakOrNul(std::string_view s) {
  // The explicit length of 3 keeps the NUL in the set; a plain literal would end at it and search
  // only for "\r\n".
  return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// Body of a reply that is only read for its first bytes (an error status, a
// connection test).
class PrefixSink : public ResponseSink {
 public:
  explicit PrefixSink(size_t limit) : limit_(limit) {}
  void Head(long status, std::string_view) override { status_ = status; }
  // body_ never grows past limit_, so limit_ - body_.size() does not underflow. With limit 4096,
  // 4000 bytes held and a 200-byte piece, 96 bytes are appended and false ends the transfer.
  bool Body(std::string_view bytes) override {
    body_.append(bytes.substr(0, limit_ - body_.size()));
    return body_.size() < limit_;
  }
  long status() const { return status_; }
  const std::string& body() const { return body_; }

 private:
  size_t limit_;
  long status_ = 0;
  std::string body_;
};

class openAI final : public Provider {
 public:
  // The proxy variables are read once, when the provider is built; the key is given to HttpClient
  // so that its own error texts leave it out.
  explicit openAI(Options opts)
      : opts_(std::move(opts)), http_(ProxyEnv::FromEnvironment(), opts_.APIKey) {}

  ChatResult Chat(const base::Context& ctx, const std::string& system,
                  const std::vector<Message>& messages, const DeltaFunc& onDelta) override;
  base::Error Ping(const base::Context& ctx) override;

 private:
  // fail and wrap redact the key from the message text they are given.
  base::Error fail(std::string text) const {
    return base::Error::New(redact(std::move(text), opts_.APIKey));
  }
  base::Error wrap(std::string text, const base::Error& cause) const {
    return base::Error::Wrap(redact(std::move(text), opts_.APIKey), cause);
  }

  const Options opts_;
  HttpClient http_;
};

// Reads one chat reply as it arrives: the error body of a status other than
// 200, an event stream, or a whole reply, chosen when the head is in.
class ChatSink : public ResponseSink {
 public:
  enum class Mode { None, ErrorBody, Stream, Whole };

  // The parser's callback captures this, so the sink must stay where it was built. onDelta and
  // secret are held by reference and must outlive it; in Chat they belong to the caller and to
  // opts_.
  ChatSink(const DeltaFunc& onDelta, std::string_view secret)
      : onDelta_(onDelta),
        secret_(secret),
        parser_([this](std::string_view, std::string_view d) { return onEvent(d); }) {}

  // Any status but 200 is read as an error body, whatever its type. A 200 reply without
  // "event-stream" in its Content-Type is treated as a whole JSON reply, which covers a service
  // that ignores the stream flag.
  void Head(long status, std::string_view contentType) override {
    status_ = status;
    if (status != 200) {
      mode_ = Mode::ErrorBody;
    } else if (contentType.find("event-stream") != std::string_view::npos) {
      mode_ = Mode::Stream;
    } else {
      mode_ = Mode::Whole;
    }
  }

  bool Body(std::string_view bytes) override {
    switch (mode_) {
      case Mode::ErrorBody:
        return keepPrefix(bytes, kChatErrorBody);
      case Mode::Whole:
        return keepPrefix(bytes, kWholeReplyLimit);
      case Mode::Stream:
        feedErr_ = parser_.Feed(bytes);
        return !feedErr_;
      // Body before any Head falls out of the switch and returns false, which ends the transfer.
      case Mode::None:
        break;
    }
    return false;
  }

  Mode mode() const { return mode_; }
  long status() const { return status_; }
  const std::string& body() const { return body_; }
  const Usage& usage() const { return usage_; }
  bool gotText() const { return gotText_; }

  // The end of a streamed body: the partial last line and the collected data
  // are handled unless the reading already stopped on an error.
  base::Error finishStream(const base::Error& readErr) {
    // A handler error stored by Body ends the transfer first, so the parser is not finished on top
    // of it and that error is reported instead of the read error.
    if (feedErr_) return feedErr_;
    return parser_.Finish(readErr);
  }

 private:
  bool keepPrefix(std::string_view bytes, size_t limit) {
    body_.append(bytes.substr(0, limit - body_.size()));
    return body_.size() < limit;
  }

  base::Error onEvent(std::string_view data) {
    // "[DONE]" closes an OpenAI stream; an empty event carries nothing to decode.
    if (data.empty() || data == "[DONE]") return {};
    // A document that is not JSON or does not fit is skipped without a word.
    if (decoder_.DecodeChunk(data, chunk_)) return {};
    if (chunk_.hasError) {
      return base::Error::New("模型返回错误: " + redact(std::string(chunk_.errorMessage), secret_));
    }
    // The last chunk that reports usage replaces any earlier value instead of adding to it; the
    // request asks for usage with stream_options.
    if (chunk_.hasUsage) usage_ = chunk_.usage;
    for (std::string_view piece : chunk_.pieces) {
      // Text counts as received even with no callback, so the empty-answer check in Chat still
      // works.
      gotText_ = true;
      if (onDelta_) {
        if (base::Error err = onDelta_(piece)) return err;
      }
    }
    return {};
  }

  const DeltaFunc& onDelta_;
  std::string_view secret_;
  SSEParser parser_;
  Decoder decoder_;
  StreamChunk chunk_;
  Mode mode_ = Mode::None;
  long status_ = 0;
  std::string body_;
  Usage usage_;
  bool gotText_ = false;
  base::Error feedErr_;
};

ChatResult openAI::Chat(const base::Context& ctx, const std::string& system,
                        const std::vector<Message>& messages, const DeltaFunc& onDelta) {
  // An empty conversation is refused before any request is built.
  if (messages.empty()) return {{}, base::Error::New("没有可发送的消息")};
  auto body = buildBody(opts_, system, messages, true);
  if (!body.ok()) return {{}, wrap("构造请求失败: ", body.error())};
  HttpRequest req;
  req.url = endpoint(opts_.BaseURL);
  if (base::Error err = http_.CheckURL(req.url)) return {{}, wrap("创建请求失败: ", err)};
  req.headers = setHeaders(opts_, "text/event-stream");
  req.body = std::move(body).value();

  ChatSink sink(onDelta, opts_.APIKey);
  HttpOutcome out = http_.Do(ctx, req, sink);
  // No head means nothing reached the sink, so out.err is the only cause to report.
  if (!out.gotHead) return {{}, wrap("请求 " + opts_.Name + " 失败: ", out.err)};

  switch (sink.mode()) {
    case ChatSink::Mode::Stream: {
      // out.err, such as a cancel or a broken connection, comes back from finishStream only after
      // the pending line and event were handed on and none of them failed.
      base::Error err = sink.finishStream(out.err);
      if (err) return {sink.usage(), err};
      // A stream that ended without any text piece is an error whose message suggests the model
      // may not take image input.
      if (!sink.gotText()) {
        return {sink.usage(),
                fail("模型没有返回任何内容，请确认 " + opts_.Model + " 是支持图片输入的视觉模型")};
      }
      return {sink.usage(), {}};
    }
    // Any read error is fatal here, because a cut-off JSON document cannot be used; the whole
    // content goes to onDelta as one piece.
    case ChatSink::Mode::Whole: {
      if (out.err) return {{}, wrap("读取响应失败: ", out.err)};
      Decoder decoder;
      WholeReply reply;
      if (base::Error err = decoder.DecodeWhole(sink.body(), reply)) {
        return {{}, wrap("解析响应失败: ", err)};
      }
      if (reply.hasError) return {{}, fail("模型返回错误: " + std::string(reply.errorMessage))};
      // A reply with no choice and a choice with empty content both count as an empty answer.
      if (!reply.hasChoice || reply.content.empty()) return {{}, fail("模型返回内容为空")};
      base::Error err;
      if (onDelta) err = onDelta(reply.content);
      return {reply.usage, err};
    }
    case ChatSink::Mode::ErrorBody:
    case ChatSink::Mode::None:
      break;
  }
  // Reached for every status other than 200, and for a head that never chose a mode; the first
  // bytes of the body are shown, trimmed and redacted by fail.
  return {{},
          fail("模型返回 HTTP " + std::to_string(sink.status()) + ": " +
               std::string(base::TrimSpace(sink.body())))};
}

// A minimal non-streamed request with one "ping" user message; only the status and the first 4 KiB
// of the reply are looked at.
base::Error openAI::Ping(const base::Context& ctx) {
  auto body = buildBody(opts_, "", {Message{"user", "ping", ""}}, false);
  if (!body.ok()) return wrap("构造请求失败: ", body.error());
  HttpRequest req;
  req.url = endpoint(opts_.BaseURL);
  if (base::Error err = http_.CheckURL(req.url)) return wrap("创建请求失败: ", err);
  req.headers = setHeaders(opts_, "application/json");
  req.body = std::move(body).value();

  PrefixSink sink(kPingBody);
  HttpOutcome out = http_.Do(ctx, req, sink);
  if (!out.gotHead) return wrap("连接 " + opts_.BaseURL + " 失败: ", out.err);
  // Status 200 with an empty body still counts as a failure.
  if (sink.status() == 200) {
    if (sink.body().empty()) return base::Error::New("服务返回空响应");
    return {};
  }
  return fail("HTTP " + std::to_string(sink.status()) + ": " +
              std::string(base::TrimSpace(sink.body())));
}

}  // namespace

std::string endpoint(std::string_view baseURL) {
  while (!baseURL.empty() && baseURL.back() == '/') baseURL.remove_suffix(1);
  std::string url(baseURL);
  if (!url.ends_with("/chat/completions")) url += "/chat/completions";
  return url;
}

// Traced example: "x-API-key" gives "X-Api-Key". The flag is set only right after a hyphen, so
// "x-1ab" gives "X-1ab", because the digit clears it.
std::string canonicalHeader(std::string_view name) {
  std::string out(name);
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') {
      c = static_cast<char>(c - 'a' + 'A');
    } else if (!upper && c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
    }
    upper = c == '-';
  }
  return out;
}

HeaderList setHeaders(const Options& opts, std::string_view accept) {
  HeaderList h;
  // A repeated name replaces the value in the slot where the name first appeared; it is not
  // appended again.
  auto set = [&h](std::string name, std::string value) {
    for (auto& [n, v] : h) {
      if (n == name) {
        v = std::move(value);
        return;
      }
    }
    h.emplace_back(std::move(name), std::move(value));
  };
  set("Content-Type", "application/json");
  set("Accept", std::string(accept));
  if (!opts.APIKey.empty()) set("Authorization", "Bearer " + opts.APIKey);
  // ExtraHeaders is a std::map, sorted by raw name, so of "X-Key" and "x-key" the lower-case one
  // comes later and its value wins. An extra "authorization" replaces the Bearer value in its own
  // slot.
  for (const auto& [name, value] : opts.ExtraHeaders) {
    std::string n = canonicalHeader(name);
    // The HTTP layer writes these itself from the request it sends.
    if (n == "Host" || n == "Content-Length" || n == "Transfer-Encoding" || n == "Trailer")
      continue;
    set(std::move(n), value);
  }
  return h;
}

std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  // The cast to unsigned char keeps bytes of 0x80 and above from sign-extending when they are
  // shifted.
  auto at = [&bytes](size_t k) { return static_cast<unsigned char>(bytes[k]); };
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t v = (at(i) << 16) | (at(i + 1) << 8) | at(i + 2);
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(kAlphabet[(v >> 6) & 63]);
    out.push_back(kAlphabet[v & 63]);
  }
  size_t rest = bytes.size() - i;
  // One leftover byte yields two characters and "=="; two leftover bytes yield three characters
  // and "=".
  if (rest > 0) {
    uint32_t v = at(i) << 16;
    if (rest == 2) v |= at(i + 1) << 8;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(rest == 2 ? kAlphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

base::Result<std::string> buildBody(const Options& opts, std::string_view system,
                                    const std::vector<Message>& messages, bool stream) {
  base::json::Writer w;
  w.BeginObject();
  w.Key("model");
  w.String(opts.Model);
  w.Key("messages");
  w.BeginArray();
  // A system prompt made only of white space is left out.
  if (!base::TrimSpace(system).empty()) {
    w.BeginObject();
    w.Key("role");
    w.String("system");
    w.Key("content");
    w.String(system);
    w.EndObject();
  }
  for (const Message& m : messages) {
    w.BeginObject();
    w.Key("role");
    w.String(m.Role.empty() ? "user" : m.Role);
    w.Key("content");
    // A message with a picture turns content into a text part and an image_url part that holds the
    // JPEG as a base64 data URL; empty text is replaced by a fixed prompt.
    if (m.Image.empty()) {
      w.String(m.Text);
    } else {
      w.BeginArray();
      w.BeginObject();
      w.Key("type");
      w.String("text");
      w.Key("text");
      w.String(base::TrimSpace(m.Text).empty() ? "请看图并回答。" : m.Text);
      w.EndObject();
      w.BeginObject();
      w.Key("type");
      w.String("image_url");
      w.Key("image_url");
      w.BeginObject();
      w.Key("url");
      w.String("data:image/jpeg;base64," + base64(m.Image));
      w.EndObject();
      w.EndObject();
      w.EndArray();
    }
    w.EndObject();
  }
  w.EndArray();
  w.Key("stream");
  w.Bool(stream);
  // Zero leaves the field out, so the service uses its own default; options that went through New
  // never hold zero here.
  if (opts.MaxTokens != 0) {
    w.Key("max_tokens");
    w.Int(opts.MaxTokens);
  }
  if (opts.Temperature != 0) {
    w.Key("temperature");
    w.Number(opts.Temperature);
  }
  // include_usage makes the stream send a usage chunk, which ChatSink stores.
  if (stream) {
    w.Key("stream_options");
    w.BeginObject();
    w.Key("include_usage");
    w.Bool(true);
    w.EndObject();
  }
  w.EndObject();
  if (w.error()) return w.error();
  return w.take();
}

base::Result<std::shared_ptr<Provider>> New(Options opts) {
  if (opts.BaseURL.empty()) return base::Error::New("模型接入点缺少 BaseURL");
  if (opts.Model.empty()) return base::Error::New("模型接入点 " + opts.Name + " 缺少 model");
  // A CR, LF or NUL in the key would end up inside the Authorization header line.
  if (hasLineBreakOrNul(opts.APIKey)) {
    return base::Error::New("模型接入点 " + opts.Name + " 的 API Key 含有回车、换行或空字符");
  }
  for (const auto& [name, value] : opts.ExtraHeaders) {
    // The header name is quoted and redacted before it is shown, in case it holds the key.
    std::string shown = redact(base::Quote(name), opts.APIKey);
    if (hasLineBreakOrNul(name) || hasLineBreakOrNul(value)) {
      return base::Error::New("模型接入点 " + opts.Name + " 的附加请求头 " + shown +
                              " 含有回车、换行或空字符");
    }
    // An empty name fails the token check.
    bool token = !name.empty();
    for (unsigned char c : name) token = token && isTokenChar(c);
    if (!token) {
      return base::Error::New("模型接入点 " + opts.Name + " 的附加请求头名称 " + shown + " 无效");
    }
  }
  // Both defaults are filled in here. NaN fails the > 0 test, so it becomes 0.3 as well.
  if (opts.MaxTokens <= 0) opts.MaxTokens = 1024;
  if (!(opts.Temperature > 0)) opts.Temperature = 0.3;
  return std::shared_ptr<Provider>(std::make_shared<openAI>(std::move(opts)));
}

}  // namespace llm
