// The process-wide logger: one-line key=value records at threshold INFO.
//
//   time=2025-03-01T09:15:02.317+08:00 level=INFO msg=回答完成 elapsed=3.482s tokens=912
//
// Every module writes through the free functions below; the program entry
// installs the destination once. Records below INFO are dropped before they
// are formatted. Any thread may log.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"

namespace logging {

enum class Level : int { Debug = -4, Info = 0, Warn = 4, Error = 8 };

// One attribute value: text, integer, duration, error or a list of texts.
class Value {
 public:
  Value(std::string_view s) : v_(std::string(s)) {}  // NOLINT: implicit on purpose
  Value(const std::string& s) : v_(s) {}             // NOLINT
  Value(const char* s) : v_(std::string(s)) {}       // NOLINT
  Value(int64_t i) : v_(i) {}                        // NOLINT
  Value(int i) : v_(static_cast<int64_t>(i)) {}      // NOLINT
  template <typename Rep, typename Period>
  Value(std::chrono::duration<Rep, Period> d)  // NOLINT
      : v_(std::chrono::duration_cast<std::chrono::nanoseconds>(d)) {}
  Value(const base::Error& e) : v_(e) {}             // NOLINT
  Value(std::vector<std::string> list) : v_(std::move(list)) {}  // NOLINT

  // Appends the value in its record form.
  void AppendTo(std::string& out) const;

 private:
  std::variant<std::string, int64_t, std::chrono::nanoseconds, base::Error,
               std::vector<std::string>>
      v_;
};

struct Attr {
  std::string_view key;
  Value value;
};

// A destination of whole records. Write gets one record, line feed included.
class Writer {
 public:
  virtual ~Writer() = default;
  virtual void Write(std::string_view record) = 0;
};

// Writes to a C stream (standard error, an opened log file). Failures are
// ignored: a broken destination must not stop the caller.
class StreamWriter : public Writer {
 public:
  // Does not take ownership of `f` unless `own` is set.
  StreamWriter(std::FILE* f, bool own) : f_(f), own_(own) {}
  ~StreamWriter() override;
  void Write(std::string_view record) override;

 private:
  std::FILE* f_;
  bool own_;
};

// Fans each record out to several writers, in order; a failing one does not
// keep the record from the others.
class FanOut : public Writer {
 public:
  explicit FanOut(std::vector<std::unique_ptr<Writer>> ws) : ws_(std::move(ws)) {}
  void Write(std::string_view record) override;

 private:
  std::vector<std::unique_ptr<Writer>> ws_;
};

// Installs the process-wide destination. Until then records go to standard
// error. Not meant to race with logging calls: call it at start-up.
void Install(std::unique_ptr<Writer> w);

// Formats one record (without writing it). `now` is the record's time.
std::string Format(std::chrono::system_clock::time_point now, Level level, std::string_view msg,
                   std::initializer_list<Attr> attrs);
// The RFC 3339 local time with milliseconds: 2025-03-01T09:15:02.317+08:00.
std::string FormatTime(std::chrono::system_clock::time_point t);

void Log(Level level, std::string_view msg, std::initializer_list<Attr> attrs = {});
inline void Debug(std::string_view msg, std::initializer_list<Attr> attrs = {}) {
  Log(Level::Debug, msg, attrs);
}
inline void Info(std::string_view msg, std::initializer_list<Attr> attrs = {}) {
  Log(Level::Info, msg, attrs);
}
inline void Warn(std::string_view msg, std::initializer_list<Attr> attrs = {}) {
  Log(Level::Warn, msg, attrs);
}
inline void Error(std::string_view msg, std::initializer_list<Attr> attrs = {}) {
  Log(Level::Error, msg, attrs);
}

// A plain line from another component (the widget toolkit's diagnostics):
// logged at INFO with the line, less a final line feed, as the message.
void Line(std::string_view line);

}  // namespace logging
