#include "ui/events.h"

#include <QMetaObject>
#include <QObject>
#include <thread>

namespace ui {

appSink::appSink(QObject* receiver, sinkTarget* target, std::chrono::milliseconds delay)
    : delay_(delay), receiver_(receiver), target_(target) {}

void appSink::detach() {
  std::lock_guard lock(postMu_);
  receiver_ = nullptr;
  target_ = nullptr;
}

template <typename F>
void appSink::post(F&& fn) {
  // Posting is thread-safe in Qt; the guard only keeps detach() from racing
  // with the check of the receiver. Events queued before the receiver is
  // destroyed are discarded with it, so `t` is never used after it is gone.
  std::lock_guard lock(postMu_);
  QObject* r = receiver_.data();
  sinkTarget* t = target_;
  if (!r || !t) return;
  QMetaObject::invokeMethod(
      r, [t, fn = std::forward<F>(fn)]() { fn(t); }, Qt::QueuedConnection);
}

void appSink::postToUi(std::function<void()> fn) {
  post([fn = std::move(fn)](sinkTarget*) { fn(); });
}

void appSink::OnUserMessage(const std::string& text, bool withImage) {
  post([text, withImage](sinkTarget* t) { t->addUser(text, withImage); });
}

void appSink::OnAssistantStart(bool automatic) {
  {
    std::lock_guard lock(replyMu);
    lastReply.clear();
  }
  post([automatic](sinkTarget* t) { t->beginAssistant(automatic); });
}

void appSink::OnAssistantDelta(const std::string& text) {
  {
    std::lock_guard lock(replyMu);
    lastReply += text;
  }
  {
    std::lock_guard lock(pendMu);
    pending += text;
    if (pendScheduled) return;
    pendScheduled = true;
  }
  // The batching timer is a task of its own so that the engine's thread never
  // waits. Detached on purpose: it only sleeps and posts, and it keeps this
  // sink alive through its own reference.
  std::thread([self = shared_from_this()] {
    std::this_thread::sleep_for(self->delay_);
    self->flushPending();
  }).detach();
}

void appSink::flushPending() {
  std::string text;
  {
    std::lock_guard lock(pendMu);
    text.swap(pending);
    pendScheduled = false;
  }
  if (text.empty()) return;
  post([text = std::move(text)](sinkTarget* t) { t->appendDelta(text); });
}

void appSink::OnAssistantEnd(const llm::Usage&, const base::Error& err) {
  // The rest of the text goes out before the end.
  flushPending();
  std::string reply;
  {
    std::lock_guard lock(replyMu);
    reply = lastReply;
  }
  post([err, reply = std::move(reply)](sinkTarget* t) { t->endAssistant(err, reply); });
}

void appSink::OnState(const agent::State& state) {
  post([state](sinkTarget* t) { t->applyState(state); });
}

std::string regionText(const capture::Region& r) {
  if (r.W <= 0 || r.H <= 0) return "未框选区域";
  return "区域 " + std::to_string(r.W) + " × " + std::to_string(r.H);
}

std::string statusLine(const agent::State& s) {
  const char* phase = "就绪";
  if (s.Watching && s.Busy) {
    phase = "监听中 · 正在回答";
  } else if (s.Watching) {
    phase = "监听中";
  } else if (s.Busy) {
    phase = "正在回答";
  }
  std::string line = std::string(phase) + " · 模型 " + s.Model + " · 自动触发 " +
                     std::to_string(s.Triggers) + " 次 · 累计 " + std::to_string(s.TotalTokens) +
                     " tokens";
  if (s.LastLatency.count() > 0) {
    line += " · 上次 " +
            std::to_string(
                std::chrono::duration_cast<std::chrono::milliseconds>(s.LastLatency).count()) +
            "ms";
  }
  return line;
}

}  // namespace ui
