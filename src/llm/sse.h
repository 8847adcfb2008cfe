// The server-sent event reader of streamed chat replies.
//
// Framing: lines end at a line feed only (a carriage return alone does not end
// a line; trailing CR/LF bytes are removed), "data:" lines collect into the
// event data, "event:" names the event, ":" starts a comment, a blank line
// dispatches. The data handed on is trimmed of Unicode white space at both
// ends. The last event is dispatched at the end of the input even without a
// blank line after it. A line or an event's data above kMaxSSELine bytes ends
// the reading with a read failure.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace llm {

// Called once per event with its name (empty without an "event:" line) and
// its data. The bytes are valid only during the call. An error stops reading.
using SSEHandler = std::function<base::Error(std::string_view event, std::string_view data)>;

// The bound on one line and on the data of one event.
inline constexpr size_t kMaxSSELine = size_t{16} << 20;
// The read-ahead buffer of readSSE.
inline constexpr size_t kSSEReadAhead = size_t{64} << 10;

// A pull source of bytes: a file, a test fixture, a response body.
class ByteSource {
 public:
  struct ReadResult {
    size_t n = 0;      // bytes placed at the start of the buffer
    bool eof = false;  // the input has ended (after these n bytes)
    base::Error err;   // the read failed (after these n bytes)
  };
  virtual ~ByteSource() = default;
  // Reads at most buf.size() bytes. A result with n == 0 and neither eof nor
  // err is allowed and simply asks to be called again.
  virtual ReadResult Read(std::span<char> buf) = 0;
};

// The incremental form of the reader, for push sources such as curl's write
// callback: Feed the bytes as they come, then Finish once with the read's
// outcome. After Feed or Finish returned an error, the parser is done and
// must not be fed again.
class SSEParser {
 public:
  explicit SSEParser(SSEHandler handler) : handler_(std::move(handler)) {}

  // Processes every complete line in `bytes` (dispatching events as their
  // blank lines arrive) and keeps an unfinished last line for the next call.
  // Returns the handler's error, or a read failure for an over-long line.
  base::Error Feed(std::string_view bytes);

  // The input ended (`readErr` empty) or a read failed: handles the partial
  // last line and dispatches collected data, then returns the handler's error,
  // else `readErr`.
  base::Error Finish(const base::Error& readErr);

 private:
  base::Error line(std::string_view l);
  base::Error dispatch();
  size_t directEvent(std::string_view bytes, std::string_view l, size_t end);
  base::Error dispatchDirect(std::string_view l);

  SSEHandler handler_;
  std::string partial_;  // an unfinished line carried between Feed calls
  std::string data_;
  std::string event_;
};

// Reads `src` to its end through a 64 KiB read-ahead buffer. Returns no error
// at the end of the input, the handler's error when it stopped the reading,
// else the read's error (after the partial line and collected data were
// handled).
base::Error readSSE(ByteSource& src, const SSEHandler& handler);

}  // namespace llm
