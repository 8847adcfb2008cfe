#include "llm/sse.h"

#include <cstring>
#include <vector>

#include "base/text.h"

namespace llm {

namespace {

// A line without its terminators may hold kMaxSSELine bytes; the unfinished
// line may carry a few carriage returns more before its line feed arrives.
constexpr size_t kPartialSlack = 64;

base::Error lineTooLong() {
  return base::Error::New("事件流中的一行超过 16 MiB");
}
base::Error eventTooLong() {
  return base::Error::New("事件流中的一个事件超过 16 MiB");
}

bool hasPrefix(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && std::memcmp(s.data(), p.data(), p.size()) == 0;
}

// The data without Unicode white space at both ends. Only the ends are
// decoded (base::TrimSpace decodes the whole text), which keeps long events
// cheap; a byte that is not valid UTF-8 is not white space.
std::string_view trimEnds(std::string_view s) {
  while (!s.empty()) {
    unsigned char c = static_cast<unsigned char>(s.front());
    if (c < 0x80) {
      if (!base::IsSpace(c)) break;
      s.remove_prefix(1);
      continue;
    }
    base::Rune r = base::DecodeRune(s);
    if (r.r == base::kRuneError || !base::IsSpace(r.r)) break;
    s.remove_prefix(r.size);
  }
  while (!s.empty()) {
    unsigned char c = static_cast<unsigned char>(s.back());
    if (c < 0x80) {
      if (!base::IsSpace(c)) break;
      s.remove_suffix(1);
      continue;
    }
    // Back to the lead byte of the last sequence (at most 4 bytes long).
    size_t start = s.size() - 1;
    while (start > 0 && s.size() - start < 4 &&
           (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) {
      --start;
    }
    base::Rune r = base::DecodeRune(s.substr(start));
    if (r.r == base::kRuneError || start + r.size != s.size() || !base::IsSpace(r.r)) break;
    s.remove_suffix(r.size);
  }
  return s;
}

// A line without the carriage returns and line feeds at its end.
std::string_view withoutTerminators(std::string_view l) {
  while (!l.empty() && (l.back() == '\n' || l.back() == '\r')) l.remove_suffix(1);
  return l;
}

// The value of a "data:" line: what follows the colon, less one space.
std::string_view dataValue(std::string_view l) {
  std::string_view value = l.substr(5);
  if (!value.empty() && value[0] == ' ') value.remove_prefix(1);
  return value;
}

}  // namespace

base::Error SSEParser::Feed(std::string_view bytes) {
  size_t pos = 0;
  if (!partial_.empty()) {
    const void* nl = std::memchr(bytes.data(), '\n', bytes.size());
    if (!nl) {
      if (partial_.size() + bytes.size() > kMaxSSELine + kPartialSlack) {
        return lineTooLong();
      }
      partial_.append(bytes);
      return {};
    }
    size_t end = static_cast<const char*>(nl) - bytes.data() + 1;
    partial_.append(bytes.substr(0, end));
    base::Error err = line(partial_);
    partial_.clear();
    if (err) return err;
    pos = end;
  }
  while (pos < bytes.size()) {
    const void* nl = std::memchr(bytes.data() + pos, '\n', bytes.size() - pos);
    if (!nl) {
      std::string_view rest = bytes.substr(pos);
      if (rest.size() > kMaxSSELine + kPartialSlack) {
        return lineTooLong();
      }
      partial_.assign(rest);
      break;
    }
    size_t end = static_cast<const char*>(nl) - bytes.data() + 1;
    std::string_view l = bytes.substr(pos, end - pos);
    if (size_t next = 0; data_.empty() && (next = directEvent(bytes, l, end)) != 0) {
      pos = next;
      if (base::Error err = dispatchDirect(l)) return err;
      continue;
    }
    if (base::Error err = line(l)) return err;
    pos = end;
  }
  return {};
}

// Chat streams send every event as one "data:" line followed at once by its
// blank line. Such an event is handed on straight from the buffer instead of
// being collected first. Returns where the input goes on after the blank
// line, or 0 when `l` (ending at `end`) is not such an event.
size_t SSEParser::directEvent(std::string_view bytes, std::string_view l, size_t end) {
  if (!hasPrefix(l, "data:")) return 0;
  size_t k = end;
  while (k < bytes.size() && bytes[k] == '\r') k++;
  if (k >= bytes.size() || bytes[k] != '\n') return 0;
  // An empty value collects nothing, and over-long lines are reported:
  // both take the ordinary path.
  if (dataValue(withoutTerminators(l)).empty() || l.size() > kMaxSSELine) return 0;
  return k + 1;
}

base::Error SSEParser::dispatchDirect(std::string_view l) {
  base::Error err = handler_(event_, trimEnds(dataValue(withoutTerminators(l))));
  event_.clear();
  return err;
}

base::Error SSEParser::Finish(const base::Error& readErr) {
  if (!partial_.empty()) {
    std::string last = std::move(partial_);
    partial_.clear();
    if (base::Error err = line(last)) return err;
  }
  if (base::Error err = dispatch()) return err;
  return readErr;
}

base::Error SSEParser::line(std::string_view l) {
  l = withoutTerminators(l);
  if (l.size() > kMaxSSELine) {
    return lineTooLong();
  }
  if (l.empty()) return dispatch();
  if (l[0] == ':') return {};
  if (hasPrefix(l, "data:")) {
    std::string_view value = dataValue(l);
    size_t grown = data_.size() + (data_.empty() ? 0 : 1) + value.size();
    if (grown > kMaxSSELine) {
      return eventTooLong();
    }
    if (!data_.empty()) data_.push_back('\n');
    data_.append(value);
    return {};
  }
  if (hasPrefix(l, "event:")) {
    event_.assign(base::TrimSpace(l.substr(6)));
  }
  return {};
}

base::Error SSEParser::dispatch() {
  if (data_.empty()) return {};
  base::Error err = handler_(event_, trimEnds(data_));
  data_.clear();
  event_.clear();
  return err;
}

base::Error readSSE(ByteSource& src, const SSEHandler& handler) {
  SSEParser parser(handler);
  std::vector<char> buf(kSSEReadAhead);
  for (;;) {
    ByteSource::ReadResult r = src.Read(buf);
    if (r.n > 0) {
      if (base::Error err = parser.Feed(std::string_view(buf.data(), r.n))) return err;
    }
    if (r.eof || r.err) return parser.Finish(r.err);
  }
}

}  // namespace llm
