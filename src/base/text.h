// Text helpers shared by every module: UTF-8 decoding, white space, quoting
// in the two forms the program prints (%q of messages, the log's quoting) and
// the duration form of log records.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace base {

// The Unicode replacement character U+FFFD.
inline constexpr char32_t kRuneError = 0xFFFD;

// Decodes one UTF-8 sequence at the start of `s`. Invalid input (a stray or
// truncated byte, an overlong form, a surrogate, a value above U+10FFFF)
// decodes as kRuneError with size 1, so each bad byte is reported on its own.
// An empty input gives kRuneError with size 0.
struct Rune {
  char32_t r;
  size_t size;
};
Rune DecodeRune(std::string_view s);
void AppendRune(std::string& out, char32_t r);

// True when `s` is valid UTF-8.
bool ValidUTF8(std::string_view s);
// `s` with every invalid byte replaced by U+FFFD.
std::string RepairUTF8(std::string_view s);

// Unicode white space (tab, line feed, vertical tab, form feed, carriage
// return, space, U+0085, U+00A0 and the space separators, U+2028, U+2029).
bool IsSpace(char32_t r);
// Letters, marks, numbers, punctuation, symbols and the ASCII space.
bool IsPrint(char32_t r);

// `s` without Unicode white space at both ends.
std::string_view TrimSpace(std::string_view s);
// `s` with ASCII letters in lower case; other bytes unchanged.
std::string AsciiLower(std::string_view s);
bool EqualFoldAscii(std::string_view a, std::string_view b);

// The %q form: `s` in double quotes; a quote or backslash gets a backslash;
// \a \b \f \n \r \t \v for those controls; other controls and invalid bytes as
// \xNN; non-printable characters as \uNNNN or \UNNNNNNNN; printable ones,
// Chinese included, as they are.
std::string Quote(std::string_view s);

// True when a log value must be quoted: empty, or holding a space, "=", a
// double quote, a control character, Unicode white space, a non-printable
// character or invalid UTF-8.
bool NeedsLogQuoting(std::string_view s);
// `s` bare, or Quote(s) when NeedsLogQuoting(s).
std::string LogText(std::string_view s);

// Duration as the log writes it: 250ms, 1.5µs, 3.482s, 2m0.5s, 1h0m0s, 0s.
std::string FormatDuration(std::chrono::nanoseconds d);

// Joins `parts` with `sep`.
std::string Join(const std::vector<std::string>& parts, std::string_view sep);

}  // namespace base
