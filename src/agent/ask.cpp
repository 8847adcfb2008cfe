// Asking the model: one question (typed or automatic) to one streamed answer,
// with a bounded history of question-and-answer pairs.
#include <limits>
#include <utility>

#include "agent/engine.h"
#include "base/text.h"
#include "log/log.h"

namespace agent {

const base::Error& ErrBusy = *new base::Error(base::Error::New("上一条回答还没结束，请稍候"));

namespace {

// Each model call gets this long, counted from the moment the request is made.
constexpr std::chrono::seconds kAnswerDeadline{90};

// Marks a question in the history that went with a screenshot, so that later
// requests tell the model an image was shown (the history keeps no images).
constexpr const char* kImageMarker = "\n[附带截图]";

}  // namespace

base::Error Engine::Ask(const std::string& text, bool withImage) {
  auto trimmed = base::TrimSpace(text);
  if (trimmed.empty()) return base::Error::New("请输入内容");
  return run(std::string(trimmed), withImage, false);
}

// Runs on the caller's thread: the question task for a typed question, the
// watch-loop thread for an automatic one.
base::Error Engine::run(const std::string& text, bool withImage, bool automatic) {
  std::shared_ptr<llm::Provider> prov;
  config::Capture capture;
  capture::Region r;
  std::shared_ptr<Sink> to;
  std::string system;
  std::vector<llm::Message> messages;
  {
    std::lock_guard lock(mu);
    if (busy) return ErrBusy;
    if (!provider) return base::Error::New("还没有可用的模型接入点，请到设置里填写");
    busy = true;
    // A configuration applied from here on does not change this question:
    // it keeps the provider and system prompt it started with.
    prov = provider;
    capture = cfg->Capture;
    r = region;
    to = sink;
    system = cfg->Template(cfg->PromptTemplate).System;
    messages = history;
  }
  emitState();

  // Every way out below clears the busy mark and reports the state.
  struct Done {
    Engine* e;
    ~Done() {
      {
        std::lock_guard lock(e->mu);
        e->busy = false;
      }
      e->emitState();
    }
  } done{this};

  std::string image;
  if (withImage && r.Valid()) {
    auto grabbed = deps.grabber->Grab(r);
    if (!grabbed.ok()) {
      logging::Warn("抓取监视区域失败", {{"err", grabbed.error()}});
    } else {
      auto jpeg = deps.encoder->Encode(grabbed.value(), capture.MaxEdge, capture.JPEGQuality);
      if (!jpeg.ok()) {
        logging::Warn("图像编码失败", {{"err", jpeg.error()}});
      } else {
        image = std::move(jpeg.value());
      }
    }
  }
  const bool hasImage = !image.empty();

  if (to) {
    if (!automatic) to->OnUserMessage(text, hasImage);
    to->OnAssistantStart(automatic);
  }

  messages.push_back(llm::Message{"user", text, std::move(image)});
  auto ctx = base::Context::WithTimeout(kAnswerDeadline);

  std::string answer;
  llm::DeltaFunc onDelta = [&answer, &to](std::string_view piece) -> base::Error {
    answer.append(piece);
    if (to) to->OnAssistantDelta(std::string(piece));
    return {};
  };
  const auto start = deps.clock->Now();
  auto result = prov->Chat(ctx, system, messages, onDelta);
  const auto elapsed =
      std::chrono::duration_cast<std::chrono::nanoseconds>(deps.clock->Now() - start);

  {
    std::lock_guard lock(mu);
    // Failed calls cost tokens too.
    usage.Add(result.Usage);
    lastLatency = elapsed;
    if (!result.Err) appendHistoryLocked(hasImage ? text + kImageMarker : text, answer);
  }

  if (to) to->OnAssistantEnd(result.Usage, result.Err);
  if (result.Err) return base::Error::Wrap("调用模型失败: ", result.Err);
  logging::Info("回答完成", {{"elapsed", elapsed}, {"tokens", result.Usage.TotalTokens}});
  return {};
}

void Engine::appendHistoryLocked(const std::string& question, const std::string& answer) {
  history.push_back(llm::Message{"user", question, {}});
  history.push_back(llm::Message{"assistant", answer, {}});
  // The limit comes from the configuration in use now, which may differ from
  // the one the question started with. Guard the doubling against overflow.
  const int64_t turns = cfg->Capture.HistoryTurns;
  size_t limit = 2;
  if (turns > 1) {
    limit = turns > static_cast<int64_t>(std::numeric_limits<size_t>::max() / 2)
                ? std::numeric_limits<size_t>::max()
                : static_cast<size_t>(turns) * 2;
  }
  if (history.size() > limit) {
    history = std::vector<llm::Message>(history.end() - static_cast<std::ptrdiff_t>(limit),
                                        history.end());
  }
}

}  // namespace agent
