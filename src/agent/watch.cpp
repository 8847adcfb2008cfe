// Watch mode: a loop of its own grabs the region at the configured frame
// rate and asks the model when a change on screen has settled.
#include <cmath>
#include <optional>
#include <thread>
#include <utility>

#include "agent/engine.h"
#include "log/log.h"

namespace agent {

const char* const kAutoQuestion =
    "画面已更新。请针对当前画面中最新出现的内容作答，不要重复回答之前已经答过的题目；"
    "如果没有新内容，只回复「(无新内容)」。";

namespace {

using std::chrono::nanoseconds;

class steadyClock : public Clock {
 public:
  time_point Now() override { return std::chrono::steady_clock::now(); }
  bool SleepUntil(time_point t, const base::Context& stop) override {
    for (;;) {
      if (stop.Done()) return false;
      auto now = Now();
      if (now >= t) return true;
      stop.WaitFor(t - now);
    }
  }
};

// One second divided by the larger of the frame rate and 0.5, the fraction of
// a nanosecond cut off. A rate that is not a number counts as the default 2,
// and the interval never drops below a millisecond, so that an absurd rate
// cannot make the loop spin.
nanoseconds tickInterval(double fps) {
  constexpr nanoseconds kMin = std::chrono::milliseconds(1);
  if (std::isnan(fps)) fps = 2.0;
  if (fps < 0.5) fps = 0.5;
  const double ns = 1e9 / fps;  // at most 2e9; 0 for an infinite rate
  nanoseconds d(static_cast<int64_t>(ns));
  return d < kMin ? kMin : d;
}

// The first tick strictly after `now` on the grid start + k·interval. Ticks
// that fell due while a cycle ran are not queued up: the one that was due
// when the cycle ended has just been taken, the others are skipped.
Clock::time_point nextTick(Clock::time_point start, nanoseconds interval, Clock::time_point now) {
  if (now < start) return start + interval;
  const auto passed = std::chrono::duration_cast<nanoseconds>(now - start).count();
  return start + interval * (passed / interval.count() + 1);
}

// What one loop remembers between cycles; private to the loop's thread.
struct detection {
  std::optional<vision::Fingerprint> previous;
  bool pending = false;
  int64_t stable = 0;
  std::optional<Clock::time_point> lastAutoStart;
};

}  // namespace

std::shared_ptr<Clock> SteadyClock() {
  return std::make_shared<steadyClock>();
}

bool Engine::isBusy() {
  std::lock_guard lock(mu);
  return busy;
}

base::Error Engine::StartWatch() {
  base::Context stop = base::Context::Background();
  {
    std::lock_guard lock(mu);
    if (watching) return {};
    if (!region.Valid()) return base::Error::New("请先框选需要监视的屏幕区域");
    watching = true;
    stopWatch = stop;
  }
  // Detached on purpose: StopWatch does not wait for the loop, which may be
  // in the middle of an automatic question for up to its 90-second deadline,
  // and the program does not wait for it at exit either. The loop holds the
  // engine only weakly between cycles and ends on its own signal.
  std::thread(&Engine::watchLoop, self, stop).detach();
  emitState();
  return {};
}

void Engine::StopWatch() {
  {
    std::lock_guard lock(mu);
    if (!watching) return;
    watching = false;
    if (stopWatch) {
      stopWatch->Cancel();
      stopWatch.reset();
    }
  }
  emitState();
}

base::Error Engine::ToggleWatch() {
  bool on = false;
  {
    std::lock_guard lock(mu);
    on = watching;
  }
  if (!on) return StartWatch();
  StopWatch();
  return {};
}

// Watch-loop thread. Between cycles only `weak` refers to the engine, so the
// engine can go away while the loop waits; during a cycle (an automatic
// question included) the loop keeps it alive, and if the last other owner
// let go meanwhile the engine is destroyed here when the cycle ends.
void Engine::watchLoop(std::weak_ptr<Engine> weak, base::Context stop) {
  std::shared_ptr<Clock> clock;
  config::Capture params;
  if (auto e = weak.lock()) {
    clock = e->deps.clock;
    std::lock_guard lock(e->mu);
    params = e->cfg->Capture;
  } else {
    return;
  }
  const nanoseconds interval = tickInterval(params.FPS);
  const auto start = clock->Now();
  auto next = start + interval;
  logging::Info("开始监听区域", {{"interval", interval}, {"threshold", params.DiffThreshold}});

  detection d;
  for (;;) {
    if (stop.Done() || !clock->SleepUntil(next, stop)) break;
    next = nextTick(start, interval, clock->Now());
    auto e = weak.lock();
    if (!e) break;

    capture::Region r;
    {
      std::lock_guard lock(e->mu);
      r = e->region;
    }
    if (!r.Valid()) continue;
    vision::Fingerprint fp;
    {
      auto frame = e->deps.grabber->Grab(r);
      if (!frame.ok()) {
        logging::Debug("抓屏失败", {{"err", frame.error()}});
        continue;
      }
      // The frame is dropped here: only its fingerprint is kept.
      fp = e->deps.fingerprinter->Of(frame.value());
    }
    if (!d.previous) {
      d.previous = fp;
      continue;
    }
    const bool changed = e->deps.fingerprinter->Changed(*d.previous, fp, params.DiffThreshold);
    d.previous = fp;
    if (changed) {
      d.pending = true;
      d.stable = 0;
      continue;
    }
    if (!d.pending) continue;
    if (++d.stable < params.StableFrames) continue;
    // Settled: the change is used up whether or not a question follows.
    d.stable = 0;
    d.pending = false;
    const auto now = clock->Now();
    // Compared in whole milliseconds (the same answer for an integer bound)
    // so that a huge CooldownMs cannot overflow a nanosecond count.
    if (d.lastAutoStart &&
        std::chrono::duration_cast<std::chrono::milliseconds>(now - *d.lastAutoStart).count() <
            params.CooldownMs) {
      continue;
    }
    if (e->isBusy()) continue;
    {
      std::lock_guard lock(e->mu);
      ++e->triggers;
    }
    auto err = e->run(kAutoQuestion, true, true);
    if (err && !err.Is(ErrBusy)) logging::Warn("自动提问失败", {{"err", err}});
    e->emitState();
    d.lastAutoStart = now;
  }
  logging::Info("停止监听");
}

}  // namespace agent
