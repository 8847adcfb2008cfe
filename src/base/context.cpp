/*
 * Implements a cancellable context with an optional deadline; every copy shares one State. Cancel
 * marks the state, wakes waiters on the condition variable and runs each registered wake function.
 * Err reports cancellation ahead of an expired deadline. WaitFor sleeps until its timeout, the
 * deadline or cancellation, whichever comes first. Watch registers wake functions by id and
 * Unwatch removes them.
 */
#include "base/context.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

namespace base {

// Allocated and never freed, so these references stay valid even during static destruction.
const Error& ErrDeadlineExceeded = *new Error(Error::New("已超过截止时间"));
const Error& ErrCanceled = *new Error(Error::New("已取消"));

struct Context::State {
  std::mutex mu;
  // Held while Cancel runs the wake functions, so that Unwatch returns only
  // when no wake function of this context is still running.
  std::mutex wakeMu;
  std::condition_variable cv;
  std::optional<Clock::time_point> deadline;
  bool cancelled = false;
  uint64_t nextId = 1;
  std::map<uint64_t, std::function<void()>> watchers;
};

Context Context::Background() { return Context(std::make_shared<State>()); }

Context Context::WithTimeout(std::chrono::nanoseconds timeout) {
  return WithDeadline(Clock::now() + timeout);
}

Context Context::WithDeadline(Clock::time_point deadline) {
  auto s = std::make_shared<State>();
  s->deadline = deadline;
  return Context(std::move(s));
}

void Context::Cancel() const {
  std::lock_guard wakeLock(s_->wakeMu);
  std::vector<std::function<void()>> wake;
  {
    std::lock_guard lock(s_->mu);
    // A repeated Cancel returns here, so registered wake functions run only on the first call.
    if (s_->cancelled) return;
    s_->cancelled = true;
    for (auto& [id, fn] : s_->watchers) wake.push_back(fn);
  }
  s_->cv.notify_all();
  // Called outside the lock so that a wake function may use the context.
  for (auto& fn : wake) fn();
}

bool Context::Done() const { return static_cast<bool>(Err()); }

Error Context::Err() const {
  std::lock_guard lock(s_->mu);
  if (s_->cancelled) return ErrCanceled;
  if (s_->deadline && Clock::now() >= *s_->deadline) return ErrDeadlineExceeded;
  return Error();
}

std::optional<Context::Clock::time_point> Context::Deadline() const {
  std::lock_guard lock(s_->mu);
  return s_->deadline;
}

std::optional<std::chrono::nanoseconds> Context::Remaining() const {
  auto d = Deadline();
  if (!d) return std::nullopt;
  auto left = *d - Clock::now();
  if (left < Clock::duration::zero()) left = Clock::duration::zero();
  return std::chrono::duration_cast<std::chrono::nanoseconds>(left);
}

bool Context::WaitFor(std::chrono::nanoseconds d) const {
  std::unique_lock lock(s_->mu);
  auto until = Clock::now() + d;
  // Clamped to the deadline so a waiter wakes when the context expires: WaitFor(10s) with 2s left
  // waits about 2s, then Done() is true.
  if (s_->deadline && *s_->deadline < until) until = *s_->deadline;
  s_->cv.wait_until(lock, until, [&] { return s_->cancelled; });
  lock.unlock();
  return Done();
}

uint64_t Context::Watch(std::function<void()> wake) const {
  std::unique_lock lock(s_->mu);
  if (s_->cancelled) {
    lock.unlock();
    wake();
    // Registered watchers get ids from 1 up, so Unwatch(0) erases nothing.
    return 0;
  }
  uint64_t id = s_->nextId++;
  s_->watchers.emplace(id, std::move(wake));
  return id;
}

void Context::Unwatch(uint64_t id) const {
  std::lock_guard wakeLock(s_->wakeMu);
  std::lock_guard lock(s_->mu);
  s_->watchers.erase(id);
}

}  // namespace base
