/*
 * Checks base::Context: a timeout context ends by itself with a deadline error, a Cancel from
 * another thread wakes WaitFor and runs each watcher once, a second Cancel does nothing, Watch on
 * an ended context runs at once, and Unwatch drops a watcher.
 */
#include "base/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using namespace std::chrono_literals;

TEST(Context, DeadlineEndsTheContext) {
  auto ctx = base::Context::WithTimeout(20ms);
  EXPECT_FALSE(ctx.Done());
  // WaitFor returns true once the context ends; the 5s bound only keeps the test from hanging if
  // the 20ms deadline never fires.
  EXPECT_TRUE(ctx.WaitFor(5s));
  EXPECT_TRUE(ctx.Err().Is(base::ErrDeadlineExceeded));
}

TEST(Context, CancelWakesWaitersAndWatchers) {
  auto ctx = base::Context::Background();
  std::atomic<int> woken{0};
  ctx.Watch([&] { woken++; });
  std::thread t([&] {
    std::this_thread::sleep_for(10ms);
    ctx.Cancel();
  });
  EXPECT_TRUE(ctx.WaitFor(10s));
  t.join();
  EXPECT_EQ(woken.load(), 1);
  EXPECT_TRUE(ctx.Err().Is(base::ErrCanceled));
  ctx.Cancel();  // a second cancel changes nothing
  EXPECT_EQ(woken.load(), 1);
  // Watching a cancelled context runs the function at once.
  ctx.Watch([&] { woken++; });
  EXPECT_EQ(woken.load(), 2);
}

TEST(Context, UnwatchedFunctionIsNotCalled) {
  auto ctx = base::Context::Background();
  bool called = false;
  auto id = ctx.Watch([&] { called = true; });
  ctx.Unwatch(id);
  ctx.Cancel();
  EXPECT_FALSE(called);
}

}  // namespace
