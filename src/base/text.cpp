/*
 * UTF-8 and text helpers built around DecodeRune, which reads one sequence and reports every
 * invalid byte as U+FFFD with size 1. The other scanners use that size to tell a bad byte from a
 * real U+FFFD in the input, which decodes with size 3. IsPrint searches a sorted range table and
 * IsSpace a fixed list. Quote and LogText build the printed string forms on top of them, and
 * FormatDuration writes durations with unit suffixes.
 */
#include "base/text.h"

#include <algorithm>
#include <array>

namespace base {
namespace {

struct Range {
  char32_t lo, hi;
};

// IsPrint binary-searches this table, so its ranges must be sorted by lo and must not overlap.
constexpr Range kPrintable[] = {
#include "base/unicode_print.inc"
};

}  // namespace

Rune DecodeRune(std::string_view s) {
  if (s.empty()) return {kRuneError, 0};
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  unsigned char b0 = p[0];
  if (b0 < 0x80) return {b0, 1};
  size_t need;
  char32_t r, min;
  // The second byte's range is narrowed for four lead bytes: E0 and F0 raise its minimum to reject
  // overlong forms, ED lowers its maximum to exclude surrogates, and F4 lowers it to stay at or
  // below U+10FFFF. Lead bytes C0, C1 and F5 to FF reach the else branch.
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 2, r = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 3, r = b0 & 0x0F, min = 0x800;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 4, r = b0 & 0x07, min = 0x10000;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return {kRuneError, 1};
  }
  // Example: a string ending in E4 B8 gives an error of size 1 here, and the next call, on B8
  // alone, gives another, so each byte is reported separately.
  if (s.size() < need) {
    // A truncated sequence is invalid as a whole; report its first byte.
    return {kRuneError, 1};
  }
  if (p[1] < lo || p[1] > hi) return {kRuneError, 1};
  r = (r << 6) | (p[1] & 0x3F);
  for (size_t i = 2; i < need; i++) {
    if ((p[i] & 0xC0) != 0x80) return {kRuneError, 1};
    r = (r << 6) | (p[i] & 0x3F);
  }
  if (r < min) return {kRuneError, 1};
  return {r, need};
}

void AppendRune(std::string& out, char32_t r) {
  // Example: 0x4E2D takes the three-byte branch and yields E4 B8 AD; a surrogate or a value above
  // 0x10FFFF is written as the three bytes of U+FFFD.
  if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = kRuneError;
  if (r < 0x80) {
    out += static_cast<char>(r);
  } else if (r < 0x800) {
    out += static_cast<char>(0xC0 | (r >> 6));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else if (r < 0x10000) {
    out += static_cast<char>(0xE0 | (r >> 12));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (r >> 18));
    out += static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (r & 0x3F));
  }
}

bool ValidUTF8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      i++;
      continue;
    }
    Rune d = DecodeRune(s.substr(i));
    // Only size 1 marks a bad byte; a correctly encoded U+FFFD decodes with size 3 and counts as
    // valid.
    if (d.r == kRuneError && d.size == 1) return false;
    i += d.size;
  }
  return true;
}

std::string RepairUTF8(std::string_view s) {
  std::string out;
  // Each bad byte grows from one byte to three, so the result can outgrow this reservation.
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    Rune d = DecodeRune(s.substr(i));
    if (d.r == kRuneError && d.size == 1) {
      AppendRune(out, kRuneError);
    } else {
      out.append(s.substr(i, d.size));
    }
    i += d.size;
  }
  return out;
}

bool IsSpace(char32_t r) {
  switch (r) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

bool IsPrint(char32_t r) {
  if (r < 0x80) return r >= 0x20 && r < 0x7F;
  // upper_bound finds the first range that starts above r, so the range before it is the only one
  // that can hold r.
  auto it = std::upper_bound(std::begin(kPrintable), std::end(kPrintable), r,
                             [](char32_t v, const Range& rg) { return v < rg.lo; });
  if (it == std::begin(kPrintable)) return false;
  --it;
  return r <= it->hi;
}

std::string_view TrimSpace(std::string_view s) {
  // begin marks the first non-space rune and end the byte after the last one; invalid bytes count
  // as non-space. An empty or all-space input gives an empty view, and the result points into s,
  // so s must outlive it.
  size_t begin = s.size(), end = 0, i = 0;
  while (i < s.size()) {
    Rune d = DecodeRune(s.substr(i));
    bool space = IsSpace(d.r) && !(d.r == kRuneError);
    if (!space) {
      if (begin == s.size()) begin = i;
      end = i + d.size;
    }
    i += d.size;
  }
  if (begin == s.size()) return s.substr(0, 0);
  return s.substr(begin, end - begin);
}

std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool EqualFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string Quote(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    Rune d = DecodeRune(s.substr(i));
    if (d.r == kRuneError && d.size == 1) {
      unsigned char b = static_cast<unsigned char>(s[i]);
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
      i++;
      continue;
    }
    char32_t r = d.r;
    if (r == '"' || r == '\\') {
      out += '\\';
      out += static_cast<char>(r);
    } else if (IsPrint(r)) {
      out.append(s.substr(i, d.size));
    } else {
      // ASCII controls and DEL are never printable, so they always reach this switch.
      switch (r) {
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
          if (r < ' ' || r == 0x7F) {
            out += "\\x";
            out += kHex[(r >> 4) & 0xF];
            out += kHex[r & 0xF];
          } else if (r < 0x10000) {
            out += "\\u";
            for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(r >> shift) & 0xF];
          } else {
            out += "\\U";
            for (int shift = 28; shift >= 0; shift -= 4) out += kHex[(r >> shift) & 0xF];
          }
      }
    }
    i += d.size;
  }
  out += '"';
  return out;
}

bool NeedsLogQuoting(std::string_view s) {
  if (s.empty()) return true;
  size_t i = 0;
  while (i < s.size()) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      if (b == ' ' || b == '=' || b == '"' || b < 0x20 || b == 0x7F) return true;
      i++;
      continue;
    }
    Rune d = DecodeRune(s.substr(i));
    // Unlike Quote, any kRuneError counts here, so a correctly encoded U+FFFD in the value also
    // forces quoting.
    if (d.r == kRuneError || IsSpace(d.r) || !IsPrint(d.r)) return true;
    i += d.size;
  }
  return false;
}

std::string LogText(std::string_view s) {
  return NeedsLogQuoting(s) ? Quote(s) : std::string(s);
}

namespace {

// Writes v / 10^prec with up to `prec` fractional digits, trailing zeros and
// a bare point dropped.
void appendFrac(std::string& out, uint64_t v, int prec) {
  // Example: v = 1500, prec = 3 gives "1", then frac 500 padded to "500" and trimmed to "5", so
  // "1.5"; v = 1050 keeps the inner zero of "050" and gives "1.05".
  uint64_t unit = 1;
  for (int i = 0; i < prec; i++) unit *= 10;
  out += std::to_string(v / unit);
  uint64_t frac = v % unit;
  if (frac == 0) return;
  std::string digits(static_cast<size_t>(prec), '0');
  for (int i = prec - 1; i >= 0; i--) {
    digits[static_cast<size_t>(i)] = static_cast<char>('0' + frac % 10);
    frac /= 10;
  }
  while (!digits.empty() && digits.back() == '0') digits.pop_back();
  out += '.';
  out += digits;
}

}  // namespace

std::string FormatDuration(std::chrono::nanoseconds d) {
  int64_t ns = d.count();
  if (ns == 0) return "0s";
  std::string out;
  bool neg = ns < 0;
  // Work in unsigned so that the most negative value does not overflow.
  uint64_t u = neg ? uint64_t(0) - static_cast<uint64_t>(ns) : static_cast<uint64_t>(ns);
  if (neg) out += '-';
  // Below one second a single unit is chosen by size: 999 gives "999ns", 1500 gives "1.5µs",
  // 250000000 gives "250ms".
  if (u < 1000000000ULL) {
    if (u < 1000ULL) {
      out += std::to_string(u);
      out += "ns";
    } else if (u < 1000000ULL) {
      appendFrac(out, u, 3);
      out += "\xC2\xB5s";  // µs
    } else {
      appendFrac(out, u, 6);
      out += "ms";
    }
    return out;
  }
  uint64_t secs = u / 1000000000ULL;
  uint64_t sub = u % 1000000000ULL;
  // Minutes are written whenever hours are, even at zero, and seconds always: 120.5 s gives secs
  // 120, m 2, s 0 and then "2m0.5s"; 3600 s gives "1h0m0s".
  uint64_t h = secs / 3600, m = (secs / 60) % 60, s = secs % 60;
  if (h > 0) {
    out += std::to_string(h);
    out += 'h';
  }
  if (h > 0 || m > 0) {
    out += std::to_string(m);
    out += 'm';
  }
  appendFrac(out, s * 1000000000ULL + sub, 9);
  out += 's';
  return out;
}

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); i++) {
    // No separator precedes the first part, and an empty list gives an empty string.
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

}  // namespace base
