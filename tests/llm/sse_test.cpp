/*
 * Tests server-sent-event framing. readSSE pulls bytes from a ByteSource and calls a handler with
 * each event's name and data. SSEParser is the push form: it is fed pieces of input and then
 * Finish with the source's end error. One shared case table runs through both, through ChunkSource
 * for the pull form and split at every byte offset for the push form. Further tests cover handler
 * errors, lines longer than one read, empty reads, and the 16 MiB line and event bounds.
 */
#include "llm/sse.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace llm {
namespace {

// Tests compare against this error with Is, to show that readSSE hands back the source's error
// itself.
const base::Error kBroken = base::Error::New("连接中断: 测试");

// Hands out the given pieces one read at a time, then the end or a failure.
class ChunkSource : public ByteSource {
 public:
  // An empty endErr means the source ends cleanly after the chunks. Any other value is reported as
  // a read failure instead.
  ChunkSource(std::vector<std::string> chunks, base::Error endErr = {})
      : chunks_(chunks.begin(), chunks.end()), endErr_(std::move(endErr)) {}

  // Each call copies at most buf.size() bytes from the front chunk, so a chunk larger than the
  // buffer spans several reads.
  ReadResult Read(std::span<char> buf) override {
    ++reads;
    ReadResult r;
    if (!chunks_.empty()) {
      std::string& c = chunks_.front();
      r.n = std::min(c.size(), buf.size());
      std::copy_n(c.data(), r.n, buf.data());
      c.erase(0, r.n);
      if (c.empty()) chunks_.pop_front();
    }
    // The end flag or error comes on the same read that hands out the last bytes, and again on
    // every later read. A reader must therefore consume r.n bytes even when eof or err is set.
    if (chunks_.empty()) {
      r.eof = !endErr_;
      r.err = endErr_;
    }
    return r;
  }
  // Counts calls so that a test can prove reading stopped early.
  int reads = 0;

 private:
  std::deque<std::string> chunks_;
  base::Error endErr_;
};

// The name stays empty when the event had no event field.
struct Event {
  std::string name, data;
  bool operator==(const Event&) const = default;
};
// Lets gtest print events in failure messages.
void PrintTo(const Event& e, std::ostream* os) {
  *os << "{" << e.name << "|" << e.data << "}";
}

struct Case {
  const char* title;
  std::vector<std::string> chunks;
  bool failRead;  // the source fails after the chunks instead of ending
  std::vector<Event> want;
  const char* wantErr;  // message, or "" for none
};

std::vector<Case> cases() {
  // The cases show these rules. After the colon and one optional space, an empty value adds
  // nothing, while any other value is trimmed of Unicode white space and joined to earlier data
  // lines with "\n". A blank line dispatches only if data was added, and an event name waits for
  // the next event that has data. A leading byte-order mark is not stripped, so it spoils the
  // first field name. A lone CR stays inside the line, and a partial last line is still dispatched
  // at the end.
  return {
      {"space after colon", {"data: a\n\n"}, false, {{"", "a"}}, ""},
      {"no space", {"data:a\n\n"}, false, {{"", "a"}}, ""},
      {"two spaces are trimmed", {"data:  a\n\n"}, false, {{"", "a"}}, ""},
      {"two data lines", {"data: a\ndata: b\n\n"}, false, {{"", "a\nb"}}, ""},
      {"crlf lines",
       {"event: x\r\ndata: y\r\n\r\ndata: z\r\n\r\n"},
       false,
       {{"x", "y"}, {"", "z"}},
       ""},
      {"mixed terminators", {"data: a\r\r\n\n\r\n"}, false, {{"", "a"}}, ""},
      {"name waits for data",
       {"event: e1\n\ndata: z\n\ndata: w\n\n"},
       false,
       {{"e1", "z"}, {"", "w"}},
       ""},
      {"name trimmed", {"event:  spaced \ndata: d\n\n"}, false, {{"spaced", "d"}}, ""},
      {"comments", {": hi\ndata: a\n\n: c\n"}, false, {{"", "a"}}, ""},
      {"partial last line", {"data: a\n\ndata: last"}, false, {{"", "a"}, {"", "last"}}, ""},
      {"last line without blank", {"data: a\n"}, false, {{"", "a"}}, ""},
      {"empty first value", {"data:\ndata: x\n\n"}, false, {{"", "x"}}, ""},
      {"empty value keeps the name",
       {"event: e\r\ndata:\r\n\r\ndata: v\r\n\r\n"},
       false,
       {{"e", "v"}},
       ""},
      {"one space is an empty value", {"event: e\ndata: \n\ndata: v\n\n"}, false, {{"e", "v"}}, ""},
      {"lone CR does not end a line", {"data: a\rdata: b\n\n"}, false, {{"", "a\rdata: b"}}, ""},
      {"bare field name ignored", {"data\n\ndata: q\n\n"}, false, {{"", "q"}}, ""},
      {"other fields ignored",
       {"DATA: x\nid: 1\nretry: 5\nfoo\ndata: q\n\n"},
       false,
       {{"", "q"}},
       ""},
      {"byte-order mark kept",
       {"\xEF\xBB\xBF"
        "data: a\n\ndata: b\n\n"},
       false,
       {{"", "b"}},
       ""},
      {"unicode white space trimmed", {"data: \u3000x y\u00a0\t\n\n"}, false, {{"", "x y"}}, ""},
      {"blank data after trimming", {"data:   \n\ndata: n\n\n"}, false, {{"", ""}, {"", "n"}}, ""},
      {"read error after partial line",
       {"data: a\n\ndata: par"},
       true,
       {{"", "a"}, {"", "par"}},
       "连接中断: 测试"},
      {"read error after whole line", {"data: a\n"}, true, {{"", "a"}}, "连接中断: 测试"},
      {"read error with nothing", {}, true, {}, "连接中断: 测试"},
      {"empty input", {}, false, {}, ""},
      {"split everywhere",
       {"da", "ta", ": ", "a\r", "\n", "\r\n", "data: b"},
       false,
       {{"", "a"}, {"", "b"}},
       ""},
  };
}

// The handler never fails, so the whole stream is read and every event is collected.
std::vector<Event> run(ByteSource& src, base::Error& err) {
  std::vector<Event> got;
  err = readSSE(src, [&](std::string_view name, std::string_view data) {
    got.push_back({std::string(name), std::string(data)});
    return base::Error();
  });
  return got;
}

TEST(ReadSSE, FramingTable) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.title);
    ChunkSource src(c.chunks, c.failRead ? kBroken : base::Error());
    base::Error err;
    EXPECT_EQ(run(src, err), c.want);
    EXPECT_EQ(err.message(), c.wantErr);
    if (c.failRead) {
      // Is must match, not only the message text, so readSSE may not wrap or replace the source's
      // error.
      EXPECT_TRUE(err.Is(kBroken)) << "the read error comes back unchanged";
    }
  }
}

// Wherever the input is cut into two pushes, the events are the same.
TEST(ReadSSE, PushParserIgnoresChunkBoundaries) {
  for (const Case& c : cases()) {
    std::string all;
    for (auto& s : c.chunks) all += s;
    // The cut runs from 0 to all.size() inclusive, so an empty first or second Feed is covered. So
    // are cuts inside a CRLF or a field name.
    for (size_t cut = 0; cut <= all.size(); ++cut) {
      SCOPED_TRACE(std::string(c.title) + " cut at " + std::to_string(cut));
      std::vector<Event> got;
      SSEParser p([&](std::string_view name, std::string_view data) {
        got.push_back({std::string(name), std::string(data)});
        return base::Error();
      });
      base::Error err = p.Feed(std::string_view(all).substr(0, cut));
      if (!err) err = p.Feed(std::string_view(all).substr(cut));
      // Finish takes the source's end error and returns it after flushing any partial last line.
      // "read error after partial line" expects both "par" and the error.
      if (!err) err = p.Finish(c.failRead ? kBroken : base::Error());
      EXPECT_EQ(got, c.want);
      EXPECT_EQ(err.message(), c.wantErr);
    }
  }
}

// A handler error is returned as it is, and reading stops at once. The first chunk holds exactly
// one event, so one read proves the second chunk was never requested.
TEST(ReadSSE, HandlerErrorStopsAtOnce) {
  const base::Error stop = base::Error::New("停");
  ChunkSource src({"data: a\n\n", "data: b\n\n"});
  int calls = 0;
  base::Error err = readSSE(src, [&](std::string_view, std::string_view) {
    ++calls;
    return stop;
  });
  EXPECT_TRUE(err.Is(stop));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(src.reads, 1) << "nothing more is read after the handler stopped";
}

// The final event has no blank line and is dispatched only at the end of input. Its handler error
// must win over both a clean end and a read failure.
TEST(ReadSSE, HandlerErrorOnLastEventAtEndOfInput) {
  const base::Error stop = base::Error::New("最后一个失败");
  for (bool failRead : {false, true}) {
    ChunkSource src({"data: a\n\n", "data: {\"error\":1}"}, failRead ? kBroken : base::Error());
    std::vector<std::string> seen;
    base::Error err = readSSE(src, [&](std::string_view, std::string_view data) {
      seen.emplace_back(data);
      return data == "a" ? base::Error() : stop;
    });
    EXPECT_TRUE(err.Is(stop)) << "handler error wins over the end of input; failRead=" << failRead;
    EXPECT_EQ(seen, (std::vector<std::string>{"a", "{\"error\":1}"}));
  }
}

// The 200 KiB line arrives in two reads, split at byte 70000. The single 'y' at 12345 catches
// bytes that are lost or reordered while the line is assembled.
TEST(ReadSSE, LinesLongerThanTheReadAheadArriveWhole) {
  std::string big(200 * 1024, 'x');
  big[12345] = 'y';
  ChunkSource src({"data: " + big.substr(0, 70000), big.substr(70000) + "\n\ndata: tail\n\n"});
  base::Error err;
  auto got = run(src, err);
  EXPECT_FALSE(err);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].data, big);
  EXPECT_EQ(got[1].data, "tail");
}

TEST(ReadSSE, EmptyReadsAreRetried) {
  class Stutter : public ByteSource {
   public:
    ReadResult Read(std::span<char> buf) override {
      // Odd calls return an empty result: no bytes, no end and no error. readSSE must read again
      // instead of treating this as the end. Call 2 delivers the event and call 4 reports the end.
      if (++n % 2) return {};
      static const std::string s = "data: a\n\n";
      if (n > 2) return {0, true, {}};
      std::copy(s.begin(), s.end(), buf.data());
      return {s.size(), false, {}};
    }
    int n = 0;
  } src;
  base::Error err;
  EXPECT_EQ(run(src, err), (std::vector<Event>{{"", "a"}}));
  EXPECT_FALSE(err);
}

// The message names a 16 MiB bound, and the tests cover it for one line, for one event made of
// many lines, and exactly at kMaxSSELine.
TEST(ReadSSE, OverlongLineOrEventIsAReadFailure) {
  const std::string chunk(1 << 20, 'z');
  {
    // One line that never ends: fails once it passes the bound, long before
    // the input ends.
    int fed = 0;
    SSEParser p([](std::string_view, std::string_view) { return base::Error(); });
    p.Feed("data: ");
    base::Error err;
    // After 16 chunks the line holds 6 + 16 × 1 MiB bytes, which is past 16 MiB, so the failure
    // must come by the seventeenth feed, long before 40.
    while (!err && fed < 40) {
      err = p.Feed(chunk);
      ++fed;
    }
    EXPECT_EQ(err.message(), "事件流中的一行超过 16 MiB");
    EXPECT_LE(fed, 17);
  }
  {
    // Many 1 MiB data lines of one event.
    int calls = 0;
    SSEParser p([&](std::string_view, std::string_view) {
      ++calls;
      return base::Error();
    });
    base::Error err;
    // Each line of 1 MiB + 6 bytes is within the line bound. With no blank line they all build up
    // one event, which must fail once past 16 MiB without reaching the handler.
    for (int i = 0; i < 20 && !err; ++i) {
      err = p.Feed("data: ");
      if (!err) err = p.Feed(chunk);
      if (!err) err = p.Feed("\n");
    }
    EXPECT_EQ(err.message(), "事件流中的一个事件超过 16 MiB");
    EXPECT_EQ(calls, 0);
  }
  {
    // Exactly at the bound is still fine.
    std::string line = "data: " + std::string(kMaxSSELine - 6, 'q') + "\r\n\n";
    size_t got = 0;
    SSEParser p([&](std::string_view, std::string_view d) {
      got = d.size();
      return base::Error();
    });
    // A line of exactly kMaxSSELine bytes, not counting its CRLF, is accepted, so the bound is
    // inclusive and excludes the terminator. The data left after "data: " is 6 bytes shorter.
    EXPECT_FALSE(p.Feed(line));
    EXPECT_FALSE(p.Finish({}));
    EXPECT_EQ(got, kMaxSSELine - 6);
  }
}

}  // namespace
}  // namespace llm
