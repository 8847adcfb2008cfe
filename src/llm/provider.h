// What passes between the engine and the model client: messages, token usage,
// the piece callback and the Provider interface.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace llm {

// "system" (made only by the client), "user" or "assistant"; empty means user.
using Role = std::string;

struct Message {
  llm::Role Role;
  std::string Text;
  std::string Image;  // a complete JPEG file; empty when there is no picture
};

struct Usage {
  int64_t PromptTokens = 0;
  int64_t CompletionTokens = 0;
  int64_t TotalTokens = 0;

  void Add(const Usage& o) {
    PromptTokens += o.PromptTokens;
    CompletionTokens += o.CompletionTokens;
    TotalTokens += o.TotalTokens;
  }
  bool operator==(const Usage&) const = default;
};

// Receives one piece of answer text; a non-empty error stops the answer.
using DeltaFunc = std::function<base::Error(std::string_view piece)>;

struct Options {
  std::string Name;  // the profile's display name, for messages only
  std::string BaseURL;
  std::string APIKey;
  std::string Model;
  std::map<std::string, std::string> ExtraHeaders;
  int64_t MaxTokens = 0;
  double Temperature = 0;
};

struct ChatResult {
  llm::Usage Usage;
  base::Error Err;
};

class Provider {
 public:
  virtual ~Provider() = default;
  // Sends the conversation and streams the answer into `onDelta` (may be
  // empty), on the calling thread, before returning. The usage is what the
  // service reported for this call. Thread-safe.
  virtual ChatResult Chat(const base::Context& ctx, const std::string& system,
                          const std::vector<Message>& messages, const DeltaFunc& onDelta) = 0;
  // Tests the endpoint; no error means it answered.
  virtual base::Error Ping(const base::Context& ctx) = 0;
};

// Checks and completes the options and builds the OpenAI-compatible client.
// No network traffic. Errors: "模型接入点缺少 BaseURL", "模型接入点 %s 缺少 model".
base::Result<std::shared_ptr<Provider>> New(Options opts);

}  // namespace llm
