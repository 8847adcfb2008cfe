/*
 * Builds each log record as one line and writes it to the current destination under a single
 * mutex. Log drops levels below Info and calls Format, which writes the time, level, message and
 * then each attribute through Value::AppendTo. The current destination starts as a standard-error
 * StreamWriter that does not own the stream; Install moves a writer into installed() and points
 * current() at it. FormatTime prints local calendar fields and finds the UTC offset by turning
 * those fields back into seconds with daysFromCivil and subtracting the real epoch seconds.
 */
#include "log/log.h"

#include <cstdio>
#include <mutex>

#include "base/text.h"

namespace logging {
namespace {

// The logger's objects are never destroyed: threads that outlive main (a
// watch loop finishing its answer, a question task) may still log while the
// process runs its exit handlers.
std::mutex& outMu() {
  static auto* mu = new std::mutex;
  return *mu;
}

// Until Install runs this points at the stderr writer, which never closes the stream; afterwards
// it points at the writer owned by installed().
Writer*& current() {
  static Writer* w = new StreamWriter(stderr, false);
  return w;
}

// Owns the installed writer. Install replaces it while holding outMu, so the previous writer is
// destroyed while no Log call is writing through it.
std::unique_ptr<Writer>& installed() {
  static auto* w = new std::unique_ptr<Writer>;
  return *w;
}

const char* levelName(Level l) {
  switch (l) {
    case Level::Debug: return "DEBUG";
    case Level::Info: return "INFO";
    case Level::Warn: return "WARN";
    case Level::Error: return "ERROR";
  }
  // Reached only for a value outside the four enumerators.
  return "INFO";
}

// Days since 1970-01-01 of a proleptic Gregorian date.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  // January and February count as months 10 and 11 of the previous year, so leap day falls at the
  // end of the counted year. Trace for 1970-01-01: y=1969, era=4, yoe=369, doy=306, doe=135080,
  // and 4*146097+135080-719468 gives 0.
  y -= m <= 2;
  // Floors the division for negative years, so year -1 falls in era -1 and not era 0.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Days from March 1 to the first of the month, plus d-1; for March this gives 0 and for January
  // (m+9=10) it gives 306.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

}  // namespace

void Value::AppendTo(std::string& out) const {
  struct V {
    std::string& out;
    void operator()(const std::string& s) { out += base::LogText(s); }
    void operator()(int64_t i) { out += std::to_string(i); }
    void operator()(std::chrono::nanoseconds d) { out += base::FormatDuration(d); }
    void operator()(const base::Error& e) { out += base::LogText(e.message()); }
    void operator()(const std::vector<std::string>& list) {
      // A list reads as [a b c], quoted as a whole when needed.
      std::string text = "[";
      text += base::Join(list, " ");
      text += ']';
      out += base::LogText(text);
    }
  };
  std::visit(V{out}, v_);
}

StreamWriter::~StreamWriter() {
  // Closes the stream only when it was handed over with `own` set, so stderr stays open.
  if (own_ && f_) std::fclose(f_);
}

void StreamWriter::Write(std::string_view record) {
  if (!f_) return;
  std::fwrite(record.data(), 1, record.size(), f_);
  // Flushed after every record, so each record is on the stream before Write returns.
  std::fflush(f_);
}

void FanOut::Write(std::string_view record) {
  for (auto& w : ws_) w->Write(record);
}

void Install(std::unique_ptr<Writer> w) {
  std::lock_guard lock(outMu());
  installed() = std::move(w);
  current() = installed().get();
}

std::string FormatTime(std::chrono::system_clock::time_point t) {
  using namespace std::chrono;
  auto ms = duration_cast<milliseconds>(t.time_since_epoch()).count();
  // Floor division keeps millis in 0..999 before the epoch: ms=-1 gives secs=-1 and millis=999.
  int64_t secs = ms >= 0 ? ms / 1000 : (ms - 999) / 1000;
  int millis = static_cast<int>(ms - secs * 1000);
  std::time_t tt = static_cast<std::time_t>(secs);
  std::tm local{};
  {
    // std::localtime shares a static buffer; the lock keeps our own callers
    // from racing on it.
    static auto* tmMu = new std::mutex;
    std::lock_guard lock(*tmMu);
    std::tm* p = std::localtime(&tt);
    // If localtime fails, `local` keeps its all-zero fields.
    if (p) local = *p;
  }
  int64_t localSecs = daysFromCivil(local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1),
                                    static_cast<unsigned>(local.tm_mday)) *
                          86400 +
                      local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
  // For a zone at UTC+8, localSecs is 28800 more than secs, and the suffix becomes "+08:00".
  int64_t offset = localSecs - secs;  // seconds east of UTC
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, millis);
  std::string out(buf);
  if (offset == 0) {
    out += 'Z';
  } else {
    char sign = offset < 0 ? '-' : '+';
    int64_t a = offset < 0 ? -offset : offset;
    // Minutes come from (a/60)%60; for example, 19800 seconds west prints "-05:30".
    std::snprintf(buf, sizeof buf, "%c%02d:%02d", sign, static_cast<int>(a / 3600),
                  static_cast<int>((a / 60) % 60));
    out += buf;
  }
  return out;
}

std::string Format(std::chrono::system_clock::time_point now, Level level, std::string_view msg,
                   std::initializer_list<Attr> attrs) {
  std::string out;
  out.reserve(64 + msg.size());
  out += "time=";
  out += FormatTime(now);
  out += " level=";
  out += levelName(level);
  out += " msg=";
  out += base::LogText(msg);
  for (const Attr& a : attrs) {
    out += ' ';
    out += base::LogText(a.key);
    out += '=';
    a.value.AppendTo(out);
  }
  out += '\n';
  return out;
}

void Log(Level level, std::string_view msg, std::initializer_list<Attr> attrs) {
  // Compares the underlying ints, so Debug (-4) is dropped here before any formatting happens.
  if (static_cast<int>(level) < static_cast<int>(Level::Info)) return;
  std::string rec = Format(std::chrono::system_clock::now(), level, msg, attrs);
  // Formatting runs outside the lock. Only the write is serialized, so records from different
  // threads never interleave.
  std::lock_guard lock(outMu());
  current()->Write(rec);
}

void Line(std::string_view line) {
  // Removes only one final line feed; a CR or any earlier line feeds stay in the message.
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  Log(Level::Info, line);
}

}  // namespace logging
