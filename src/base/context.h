// Context: a deadline and a cancel signal that travel with a call.
//
// The caller of a long operation (a model request, a connection test) decides
// how long it may take; the operation checks Done()/Err() and registers a wake
// function so that a blocking wait (curl_multi_poll, a condition variable)
// ends at once when the context is cancelled. Copies share one state.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "base/error.h"

namespace base {

// The errors a finished context reports. Recognise them with Error::Is.
// They are never destroyed, so threads that outlive main can still use them.
extern const Error& ErrDeadlineExceeded;  // "已超过截止时间"
extern const Error& ErrCanceled;          // "已取消"

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // A context that never ends on its own (it can still be cancelled).
  static Context Background();
  // A context that ends `timeout` from now or when cancelled.
  static Context WithTimeout(std::chrono::nanoseconds timeout);
  static Context WithDeadline(Clock::time_point deadline);

  // Ends the context with ErrCanceled unless it has already ended. Any thread.
  void Cancel() const;

  // True once the context is cancelled or its deadline has passed.
  bool Done() const;
  // ErrCanceled, ErrDeadlineExceeded, or the empty error while still running.
  Error Err() const;

  std::optional<Clock::time_point> Deadline() const;
  // Time left until the deadline (zero when passed); nullopt without deadline.
  std::optional<std::chrono::nanoseconds> Remaining() const;

  // Blocks until the context ends or `d` has passed; returns Done().
  bool WaitFor(std::chrono::nanoseconds d) const;

  // Registers a function that Cancel() calls (on the cancelling thread). If the
  // context is already cancelled it runs at once. Returns an id for Unwatch.
  // The deadline does not call it: waiters bound their own waits by Remaining().
  // After Unwatch returns the function is not running and will not run; a
  // wake function must not call Unwatch itself.
  uint64_t Watch(std::function<void()> wake) const;
  void Unwatch(uint64_t id) const;

 private:
  struct State;
  explicit Context(std::shared_ptr<State> s) : s_(std::move(s)) {}
  std::shared_ptr<State> s_;
};

}  // namespace base
