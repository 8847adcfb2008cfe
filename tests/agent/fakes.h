// Stand-ins for the engine's collaborators: a scripted provider that can hold
// an answer open, a grabber that plays a sequence of frames and failures, an
// encoder, a fingerprinter that reads the hash straight from the frame, a
// clock that tests move by hand, a sink that records every event and a log
// writer that keeps the records.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "agent/engine.h"
#include "base/text.h"
#include "log/log.h"

namespace agenttest {

using namespace std::chrono_literals;

// Waits on `cv` with `lock` until `pred`, at most a few seconds, so that a
// broken engine fails the test instead of hanging it.
template <typename Lock, typename Pred>
bool waitFor(std::condition_variable& cv, Lock& lock, Pred pred) {
  return cv.wait_for(lock, std::chrono::seconds(10), pred);
}

// ---- provider ----

struct Script {
  std::vector<std::string> pieces;
  base::Error err;
  llm::Usage usage;
};

struct Request {
  std::string system;
  std::vector<llm::Message> messages;
  std::chrono::nanoseconds remaining{0};  // of the context's deadline at the call
};

class FakeProvider : public llm::Provider {
 public:
  // The answer of every call not scripted otherwise.
  Script fallback{{"答", "案"}, {}, {10, 5, 15}};

  void Push(Script s) {
    std::lock_guard l(mu_);
    scripts_.push_back(std::move(s));
  }
  // From now on every call stops after its pieces until Release().
  void Block() {
    std::lock_guard l(mu_);
    blocked_ = true;
  }
  // Lets one held call (or the next one to arrive) finish.
  void Release() {
    std::lock_guard l(mu_);
    ++releases_;
    cv_.notify_all();
  }
  void Unblock() {
    std::lock_guard l(mu_);
    blocked_ = false;
    releases_ += 1000;
    cv_.notify_all();
  }
  // Waits until `n` calls have reached the hold point in total.
  bool WaitHeld(int n) {
    std::unique_lock l(mu_);
    return waitFor(cv_, l, [&] { return held_ >= n; });
  }
  // Runs inside every call after the pieces, before returning.
  void During(std::function<void()> f) {
    std::lock_guard l(mu_);
    during_ = std::move(f);
  }
  std::vector<Request> Requests() {
    std::lock_guard l(mu_);
    return requests_;
  }
  size_t Calls() {
    std::lock_guard l(mu_);
    return requests_.size();
  }

  llm::ChatResult Chat(const base::Context& ctx, const std::string& system,
                       const std::vector<llm::Message>& messages,
                       const llm::DeltaFunc& onDelta) override {
    Script s;
    std::function<void()> during;
    {
      std::lock_guard l(mu_);
      requests_.push_back({system, messages, ctx.Remaining().value_or(0ns)});
      if (scripts_.empty()) {
        s = fallback;
      } else {
        s = scripts_.front();
        scripts_.pop_front();
      }
      during = during_;
    }
    for (const auto& p : s.pieces) {
      if (onDelta) onDelta(p);
    }
    {
      std::unique_lock l(mu_);
      if (blocked_) {
        ++held_;
        cv_.notify_all();
        waitFor(cv_, l, [&] { return releases_ > 0; });
        --releases_;
      }
    }
    if (during) during();
    return {s.usage, s.err};
  }
  base::Error Ping(const base::Context&) override {
    std::lock_guard l(mu_);
    ++pings_;
    return pingErr_;
  }
  void SetPingError(base::Error e) {
    std::lock_guard l(mu_);
    pingErr_ = std::move(e);
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Script> scripts_;
  std::vector<Request> requests_;
  std::function<void()> during_;
  bool blocked_ = false;
  int releases_ = 0;
  int held_ = 0;
  int pings_ = 0;
  base::Error pingErr_;
};

// Builds providers the way llm::New checks options, handing out `byModel`
// (or the default one) and remembering every Options it saw.
class FakeFactory {
 public:
  std::shared_ptr<FakeProvider> provider = std::make_shared<FakeProvider>();
  std::map<std::string, std::shared_ptr<FakeProvider>> byModel;

  agent::ProviderFactory Func() {
    return [this](llm::Options o) -> base::Result<std::shared_ptr<llm::Provider>> {
      {
        std::lock_guard l(mu_);
        seen_.push_back(o);
      }
      if (o.BaseURL.empty()) return base::Error::New("模型接入点缺少 BaseURL");
      if (o.Model.empty()) return base::Error::New("模型接入点 " + o.Name + " 缺少 model");
      auto it = byModel.find(o.Model);
      return std::shared_ptr<llm::Provider>(it != byModel.end() ? it->second : provider);
    };
  }
  std::vector<llm::Options> Seen() {
    std::lock_guard l(mu_);
    return seen_;
  }

 private:
  std::mutex mu_;
  std::vector<llm::Options> seen_;
};

// ---- frames ----

// A 2x1 frame whose eight bytes are the fingerprint FakeFingerprinter reads.
inline base::Image Frame(uint64_t hash) {
  base::Image img(2, 1);
  std::memcpy(img.pix.data(), &hash, sizeof hash);
  return img;
}

class FakeGrabber : public agent::Grabber {
 public:
  // Plays `frames` in order, then repeats the last one.
  void Play(std::vector<base::Result<base::Image>> frames) {
    std::lock_guard l(mu_);
    frames_.assign(frames.begin(), frames.end());
  }
  // Grabs wait here until Open() while closed.
  void Close() {
    std::lock_guard l(mu_);
    open_ = false;
  }
  void Open() {
    std::lock_guard l(mu_);
    open_ = true;
    cv_.notify_all();
  }
  bool WaitWaiting() {
    std::unique_lock l(mu_);
    return waitFor(cv_, l, [&] { return waiting_ > 0; });
  }
  int Calls() {
    std::lock_guard l(mu_);
    return calls_;
  }
  std::vector<capture::Region> Regions() {
    std::lock_guard l(mu_);
    return regions_;
  }

  base::Result<base::Image> Grab(const capture::Region& r) override {
    std::unique_lock l(mu_);
    ++calls_;
    regions_.push_back(r);
    ++waiting_;
    cv_.notify_all();
    waitFor(cv_, l, [&] { return open_; });
    --waiting_;
    if (frames_.empty()) return Frame(0);
    auto f = frames_.front();
    if (frames_.size() > 1) frames_.pop_front();
    return f;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<base::Result<base::Image>> frames_;
  int calls_ = 0;
  int waiting_ = 0;
  bool open_ = true;
  std::vector<capture::Region> regions_;
};

class FakeEncoder : public agent::Encoder {
 public:
  void Fail(base::Error e) {
    std::lock_guard l(mu_);
    err_ = std::move(e);
  }
  // "jpeg WxH edge=E q=Q"
  base::Result<std::string> Encode(const base::Image& img, int64_t maxEdge,
                                   int64_t quality) override {
    std::lock_guard l(mu_);
    if (err_) return err_;
    return "jpeg " + std::to_string(img.width) + "x" + std::to_string(img.height) +
           " edge=" + std::to_string(maxEdge) + " q=" + std::to_string(quality);
  }

 private:
  std::mutex mu_;
  base::Error err_;
};

// The frame's eight bytes as AHash; changed when more bits than the
// threshold (5 when 0 or less) differ.
class FakeFingerprinter : public agent::Fingerprinter {
 public:
  vision::Fingerprint Of(const base::Image& img) override {
    vision::Fingerprint f;
    if (img.pix.size() >= 8) std::memcpy(&f.AHash, img.pix.data(), 8);
    return f;
  }
  bool Changed(const vision::Fingerprint& prev, const vision::Fingerprint& cur,
               int64_t threshold) override {
    {
      std::lock_guard l(mu_);
      thresholds_.push_back(threshold);
    }
    if (threshold <= 0) threshold = 5;
    return std::popcount(prev.AHash ^ cur.AHash) > threshold;
  }
  std::vector<int64_t> Thresholds() {
    std::lock_guard l(mu_);
    return thresholds_;
  }

 private:
  std::mutex mu_;
  std::vector<int64_t> thresholds_;
};

// ---- clock ----

class FakeClock : public agent::Clock {
 public:
  time_point Now() override {
    std::lock_guard l(mu_);
    return now_;
  }
  bool SleepUntil(time_point t, const base::Context& stop) override {
    auto id = stop.Watch([this] {
      std::lock_guard l(mu_);
      cv_.notify_all();
    });
    bool reached = false;
    {
      std::unique_lock l(mu_);
      ++entries_;
      ++sleepers_;
      target_ = t;
      cv_.notify_all();
      cv_.wait(l, [&] { return now_ >= t || stop.Done(); });
      --sleepers_;
      reached = now_ >= t && !stop.Done();
    }
    stop.Unwatch(id);
    return reached;
  }

  void Advance(std::chrono::nanoseconds d) {
    std::lock_guard l(mu_);
    now_ += d;
    cv_.notify_all();
  }
  // How often a loop has started to sleep.
  uint64_t Entries() {
    std::lock_guard l(mu_);
    return entries_;
  }
  // Waits until a loop has started to sleep `n` times in all.
  bool WaitEntries(uint64_t n) {
    std::unique_lock l(mu_);
    return waitFor(cv_, l, [&] { return entries_ >= n && sleepers_ > 0; });
  }
  // The time the latest sleeper waits for.
  time_point Target() {
    std::lock_guard l(mu_);
    return target_;
  }
  time_point Start() const { return start_; }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  const time_point start_ = time_point(std::chrono::hours(1000));
  time_point now_ = start_;
  time_point target_;
  uint64_t entries_ = 0;
  int sleepers_ = 0;
};

// ---- sink ----

inline std::string StateText(const agent::State& s) {
  return "state watching=" + std::to_string(s.Watching) + " busy=" + std::to_string(s.Busy) +
         " triggers=" + std::to_string(s.Triggers) + " tokens=" + std::to_string(s.TotalTokens);
}

// Records each event as a line. It also reads the engine's state from inside
// every callback, which deadlocks if the engine calls the sink while holding
// its mutex.
class RecordingSink : public agent::Sink {
 public:
  std::weak_ptr<agent::Engine> engine;

  void OnAssistantDelta(const std::string& text) override { add("delta " + text); }
  void OnAssistantEnd(const llm::Usage& u, const base::Error& err) override {
    {
      std::lock_guard l(mu_);
      endErrors_.push_back(err);
    }
    add("end total=" + std::to_string(u.TotalTokens) + " err=" + err.message());
  }
  void OnAssistantStart(bool automatic) override {
    add(std::string("start auto=") + (automatic ? "1" : "0"));
  }
  void OnState(const agent::State& s) override {
    {
      std::lock_guard l(mu_);
      states_.push_back(s);
    }
    add(StateText(s));
  }
  void OnUserMessage(const std::string& text, bool withImage) override {
    add("user " + text + " image=" + std::to_string(withImage));
  }

  std::vector<std::string> Events() {
    std::lock_guard l(mu_);
    return events_;
  }
  std::vector<agent::State> States() {
    std::lock_guard l(mu_);
    return states_;
  }
  std::vector<base::Error> EndErrors() {
    std::lock_guard l(mu_);
    return endErrors_;
  }
  void Clear() {
    std::lock_guard l(mu_);
    events_.clear();
    states_.clear();
    endErrors_.clear();
  }
  // Waits until an event equal to `e` has been recorded.
  bool WaitEvent(const std::string& e) {
    std::unique_lock l(mu_);
    return waitFor(cv_, l, [&] {
      for (const auto& x : events_) {
        if (x == e) return true;
      }
      return false;
    });
  }

 private:
  void add(std::string e) {
    if (auto eng = engine.lock()) (void)eng->State();
    std::lock_guard l(mu_);
    events_.push_back(std::move(e));
    cv_.notify_all();
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> events_;
  std::vector<agent::State> states_;
  std::vector<base::Error> endErrors_;
};

// ---- log ----

// Keeps every record without its time field. Installed once per process,
// before any engine thread exists.
class LogCapture : public logging::Writer {
 public:
  static LogCapture& Get() {
    static LogCapture* c = [] {
      auto w = std::make_unique<LogCapture>();
      auto* p = w.get();
      logging::Install(std::move(w));
      return p;
    }();
    return *c;
  }
  void Write(std::string_view record) override {
    std::string r(record);
    auto sp = r.find(' ');
    if (sp != std::string::npos) r = r.substr(sp + 1);
    if (!r.empty() && r.back() == '\n') r.pop_back();
    std::lock_guard l(mu_);
    records_.push_back(std::move(r));
    cv_.notify_all();
  }
  std::vector<std::string> Records() {
    std::lock_guard l(mu_);
    return records_;
  }
  void Clear() {
    std::lock_guard l(mu_);
    records_.clear();
  }
  // Records whose message is `msg`.
  std::vector<std::string> With(const std::string& msg) {
    std::lock_guard l(mu_);
    return withLocked(msg);
  }
  // Waits until `n` records with message `msg` exist.
  bool WaitCount(const std::string& msg, size_t n) {
    std::unique_lock l(mu_);
    return waitFor(cv_, l, [&] { return withLocked(msg).size() >= n; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> records_;

  std::vector<std::string> withLocked(const std::string& msg) const {
    const std::string key = "msg=" + msg;
    std::vector<std::string> out;
    for (const auto& r : records_) {
      auto at = r.find(key);
      if (at == std::string::npos || (at > 0 && r[at - 1] != ' ')) continue;
      auto end = at + key.size();
      if (end == r.size() || r[end] == ' ') out.push_back(r);
    }
    return out;
  }
};

// ---- fixture ----

inline config::Config TestConfig() {
  config::Config c = config::Default();
  c.Region = {10, 20, 300, 200};
  return c;
}

// An engine on fakes with a recording sink. Every watch loop it starts is
// stopped and awaited at the end, so none outlives the test.
class EngineTest : public ::testing::Test {
 protected:
  EngineTest() { LogCapture::Get().Clear(); }

  void TearDown() override {
    factory.provider->Unblock();
    for (auto& [m, p] : factory.byModel) p->Unblock();
    grabber->Open();
    if (engine) engine->Close();
    engine.reset();
    // Every loop that logged its start must have logged its end.
    auto& logs = LogCapture::Get();
    EXPECT_TRUE(logs.WaitCount("停止监听", logs.With("开始监听区域").size()));
  }

  agent::Deps deps() {
    agent::Deps d;
    d.grabber = grabber;
    d.encoder = encoder;
    d.newProvider = factory.Func();
    d.fingerprinter = fingerprinter;
    d.clock = clock;
    return d;
  }

  void make(config::Config c = TestConfig(), std::shared_ptr<config::Store> store = nullptr) {
    engine = agent::Engine::New(std::move(c), std::move(store), deps());
    sink->engine = engine;
    engine->SetSink(sink);
    sink->Clear();
  }

  std::shared_ptr<FakeProvider> provider() { return factory.provider; }

  FakeFactory factory;
  std::shared_ptr<FakeGrabber> grabber = std::make_shared<FakeGrabber>();
  std::shared_ptr<FakeEncoder> encoder = std::make_shared<FakeEncoder>();
  std::shared_ptr<FakeFingerprinter> fingerprinter = std::make_shared<FakeFingerprinter>();
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  std::shared_ptr<agent::Engine> engine;
};

}  // namespace agenttest
