// How engine events reach the main window: the sink that the engine calls on
// its threads, the 40 ms batching of streamed answer text, and the texts that
// show an engine State.
#pragma once

#include <QPointer>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "agent/engine.h"

class QObject;

namespace ui {

// What the sink drives, on the UI thread. The application shell implements
// it; tests give their own.
class sinkTarget {
 public:
  virtual ~sinkTarget() = default;
  virtual void addUser(const std::string& text, bool withImage) = 0;
  virtual void beginAssistant(bool automatic) = 0;
  virtual void appendDelta(const std::string& text) = 0;
  // `reply` is the whole text of the answer, from its start.
  virtual void endAssistant(const base::Error& err, const std::string& reply) = 0;
  virtual void applyState(const agent::State& state) = 0;
};

// The engine's Sink. Every operation returns at once and posts its work to
// `receiver`'s thread, in calling order. The engine holds it by shared_ptr, so
// it outlives the window: after detach() nothing more is posted, and work
// already posted to a receiver that is gone is dropped by the toolkit.
class appSink : public agent::Sink, public std::enable_shared_from_this<appSink> {
 public:
  // `target` lives as long as `receiver`, which lives in the UI thread.
  appSink(QObject* receiver, sinkTarget* target,
          std::chrono::milliseconds delay = std::chrono::milliseconds(40));

  // UI thread: the receiver is going away.
  void detach();

  // Any thread.
  void OnAssistantDelta(const std::string& text) override;
  void OnAssistantEnd(const llm::Usage& usage, const base::Error& err) override;
  void OnAssistantStart(bool automatic) override;
  void OnState(const agent::State& state) override;
  void OnUserMessage(const std::string& text, bool withImage) override;

  // Moves the batched text to the view (posted). Any thread.
  void flushPending();
  // Runs `fn` on the receiver's thread after everything posted before it,
  // unless the receiver is gone by then. Any thread.
  void postToUi(std::function<void()> fn);

 private:
  template <typename F>
  void post(F&& fn);

  const std::chrono::milliseconds delay_;

  std::mutex postMu_;  // guards receiver_ and target_ against detach()
  QPointer<QObject> receiver_;
  sinkTarget* target_;

  std::mutex pendMu;
  std::string pending;
  bool pendScheduled = false;

  std::mutex replyMu;
  std::string lastReply;
};

// "区域 %d × %d", or "未框选区域" when the region has no size.
std::string regionText(const capture::Region& r);
// "%s · 模型 %s · 自动触发 %d 次 · 累计 %d tokens" [+ " · 上次 %dms"].
std::string statusLine(const agent::State& s);

}  // namespace ui
