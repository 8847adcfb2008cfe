/*
 * Tests the logging package. Format builds one record of the form time=... level=... msg=...
 * followed by key=value pairs and a newline, and FormatTime renders local time as RFC 3339 with
 * milliseconds and a zone offset. Install replaces the process-wide Writer that Debug, Info and
 * Line send their records to. Capture stores records under a mutex, so the concurrency test can
 * count and match them.
 */
#include "log/log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <regex>
#include <thread>

namespace {

using namespace std::chrono;

class Capture : public logging::Writer {
 public:
  // Four threads log at once, so the lock keeps records from being corrupted.
  void Write(std::string_view record) override {
    std::lock_guard lock(mu);
    records.emplace_back(record);
  }
  std::mutex mu;
  std::vector<std::string> records;
};

// Strips the time field so that records compare independent of the clock.
std::string body(const std::string& rec) {
  // When there is no space, find gives npos and npos + 1 wraps to 0, so the whole record is
  // returned.
  auto sp = rec.find(' ');
  return rec.substr(sp + 1);
}

TEST(Log, RecordFormatAndQuoting) {
  auto t = system_clock::now();
  // The cases show these rules. A duration of a second or more prints as seconds with milliseconds
  // (3482 ms gives 3.482s), and a shorter one prints as ms (500ms). Values containing a space, "="
  // or a tab, as well as empty values, are quoted, and a tab is escaped as \t. A string vector
  // prints as [a b] inside quotes.
  struct Case {
    std::string got, want;
  } cases[] = {
      {logging::Format(t, logging::Level::Info, "回答完成",
                       {{"elapsed", milliseconds(3482)}, {"tokens", int64_t(912)}}),
       "level=INFO msg=回答完成 elapsed=3.482s tokens=912\n"},
      {logging::Format(t, logging::Level::Info, "停止监听", {}), "level=INFO msg=停止监听\n"},
      {logging::Format(t, logging::Level::Warn, "自动提问失败",
                       {{"err", base::Error::New("请求 qwen 失败: connection refused")}}),
       "level=WARN msg=自动提问失败 err=\"请求 qwen 失败: connection refused\"\n"},
      {logging::Format(t, logging::Level::Error, "启动失败", {{"err", "a=b"}}),
       "level=ERROR msg=启动失败 err=\"a=b\"\n"},
      {logging::Format(t, logging::Level::Warn, "部分全局热键注册失败",
                       {{"warnings", std::vector<std::string>{"x 已被其它程序占用（BadAccess）"}}}),
       "level=WARN msg=部分全局热键注册失败 warnings=\"[x 已被其它程序占用（BadAccess）]\"\n"},
      {logging::Format(t, logging::Level::Info, "开始监听区域",
                       {{"interval", milliseconds(500)}, {"threshold", int64_t(5)}}),
       "level=INFO msg=开始监听区域 interval=500ms threshold=5\n"},
      {logging::Format(t, logging::Level::Info, "tab\there", {{"empty", ""}}),
       "level=INFO msg=\"tab\\there\" empty=\"\"\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(body(c.got), c.want);
}

TEST(Log, TimeIsRfc3339WithMillisecondsAndOffset) {
  // FormatTime uses the local zone, so TZ must be set and tzset called before each check. UTC
  // prints as Z instead of +00:00.
  setenv("TZ", "Asia/Shanghai", 1);
  tzset();
  // 2025-03-01T01:15:02.317Z is 09:15:02.317 in Shanghai.
  auto t = system_clock::time_point(milliseconds(1740791702317LL));
  EXPECT_EQ(logging::FormatTime(t), "2025-03-01T09:15:02.317+08:00");
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(logging::FormatTime(t), "2025-03-01T01:15:02.317Z");
  setenv("TZ", "America/St_Johns", 1);  // a half-hour zone west of UTC
  tzset();
  EXPECT_EQ(logging::FormatTime(t), "2025-02-28T21:45:02.317-03:30");
  // Brings back the default zone for later tests in the process.
  unsetenv("TZ");
  tzset();
}

TEST(Log, DebugIsDroppedAndThreadsWriteWholeLines) {
  auto cap = std::make_unique<Capture>();
  Capture* c = cap.get();
  logging::Install(std::move(cap));
  logging::Debug("抓屏失败", {{"err", "x"}});
  std::vector<std::thread> ts;
  for (int i = 0; i < 4; i++) {
    ts.emplace_back([] {
      for (int j = 0; j < 200; j++) logging::Info("并发", {{"n", int64_t(j)}});
    });
  }
  for (auto& t : ts) t.join();
  logging::Line("toolkit says hi\n");
  std::regex line(R"(^time=\S+ level=INFO msg=并发 n=\d+\n$)");
  // 4 threads × 200 Info records plus the one Line record make 801. The Debug record below the
  // default level is absent, and every record matching the whole-line pattern shows that no lines
  // were interleaved.
  ASSERT_EQ(c->records.size(), 801u);
  for (size_t i = 0; i + 1 < c->records.size(); i++) {
    EXPECT_TRUE(std::regex_match(c->records[i], line)) << c->records[i];
  }
  // Line turns raw text into an INFO record. The trailing newline is dropped, and msg is quoted
  // because the text has spaces.
  EXPECT_EQ(body(c->records.back()), "level=INFO msg=\"toolkit says hi\"\n");
  // Puts a stderr writer back, so later tests no longer write into the Capture.
  logging::Install(std::make_unique<logging::StreamWriter>(stderr, false));
}

}  // namespace
