// Reading and writing the numbers of the settings entries. The accepted forms
// are fixed here rather than left to strtod, which depends on the C locale
// (Qt sets it from the environment) and accepts more than we want (leading
// blanks, "nan(...)", a signed NaN).
#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <system_error>

#include "base/text.h"
#include "ui/settings.h"

namespace ui {
namespace {

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}
bool isHexDigit(char c) {
  return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

// Inf, Infinity (optional sign) or NaN (no sign), any letter case.
bool readSpecial(std::string_view s, double& out) {
  bool neg = false;
  std::string_view body = s;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    neg = body[0] == '-';
    body.remove_prefix(1);
    if (base::EqualFoldAscii(body, "inf") || base::EqualFoldAscii(body, "infinity")) {
      out =
          neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
      return true;
    }
    return false;
  }
  if (base::EqualFoldAscii(body, "inf") || base::EqualFoldAscii(body, "infinity")) {
    out = std::numeric_limits<double>::infinity();
    return true;
  }
  if (base::EqualFoldAscii(body, "nan")) {
    out = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  return false;
}

// Checks the shape of an unsigned number: digits of the base with an
// optional point (at least one digit in all), then the exponent, which
// hexadecimal numbers must have ('p', binary) and decimal numbers may have
// ('e'). Also tells whether the value is at least 1, which is how an
// overflow is told from an underflow when the number is out of range.
struct Shape {
  bool ok = false;
  bool large = false;
};
Shape checkShape(std::string_view s, bool hex) {
  Shape sh;
  auto digit = hex ? isHexDigit : isDigit;
  size_t i = 0;
  long long intDigits = 0;
  long long fracDigits = 0;
  // The power of the base of the leading significant digit, when there is one.
  bool significant = false;
  long long lead = 0;
  while (i < s.size() && digit(s[i])) {
    if (s[i] != '0' && !significant) {
      significant = true;
      lead = intDigits;  // fixed up below once the integer part is counted
    }
    i++;
    intDigits++;
  }
  if (significant) lead = intDigits - 1 - lead;
  if (i < s.size() && s[i] == '.') {
    i++;
    while (i < s.size() && digit(s[i])) {
      if (s[i] != '0' && !significant) {
        significant = true;
        lead = -(fracDigits + 1);
      }
      i++;
      fracDigits++;
    }
  }
  if (intDigits + fracDigits == 0) return sh;
  long long exp = 0;
  bool hasExp = false;
  const char expChar = hex ? 'p' : 'e';
  if (i < s.size() && std::tolower(static_cast<unsigned char>(s[i])) == expChar) {
    hasExp = true;
    i++;
    bool negExp = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
      negExp = s[i] == '-';
      i++;
    }
    size_t expDigits = 0;
    while (i < s.size() && isDigit(s[i])) {
      // Saturate: beyond this every value is out of range anyway.
      if (exp < 100000000) exp = exp * 10 + (s[i] - '0');
      i++;
      expDigits++;
    }
    if (expDigits == 0) return sh;
    if (negExp) exp = -exp;
  }
  if (hex && !hasExp) return sh;
  if (i != s.size()) return sh;
  sh.ok = true;
  // A hexadecimal digit holds four bits and its exponent counts bits.
  sh.large = significant && lead * (hex ? 4 : 1) + exp >= 0;
  return sh;
}

}  // namespace

int64_t atoiDefault(std::string_view text, int64_t def) {
  std::string_view s = base::TrimSpace(text);
  bool plus = false;
  if (!s.empty() && s[0] == '+') {
    plus = true;
    s.remove_prefix(1);
  }
  std::string_view digits = s;
  if (!plus && !digits.empty() && digits[0] == '-') digits.remove_prefix(1);
  if (digits.empty()) return def;
  for (char c : digits) {
    if (!isDigit(c)) return def;
  }
  int64_t v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 10);
  if (ec != std::errc() || ptr != s.data() + s.size()) return def;
  return v;
}

double atofDefault(std::string_view text, double def) {
  std::string_view s = base::TrimSpace(text);
  if (s.empty()) return def;
  double special = 0;
  if (readSpecial(s, special)) return special;

  bool neg = false;
  if (s[0] == '+' || s[0] == '-') {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    hex = true;
    s.remove_prefix(2);
  }
  const Shape sh = checkShape(s, hex);
  if (!sh.ok) return def;

  double v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v,
                                   hex ? std::chars_format::hex : std::chars_format::general);
  if (ptr != s.data() + s.size()) return def;
  if (ec == std::errc::result_out_of_range) {
    // Too large for a double fails; too small rounds to zero.
    if (sh.large) return def;
    v = 0;
  } else if (ec != std::errc()) {
    return def;
  }
  return neg ? -v : v;
}

std::string formatNumber(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "+Inf" : "-Inf";
  char buf[64];
  // The shortest round-trip digits in exponent form tell the decimal
  // exponent; C++ writes the exponent with a sign and at least two digits,
  // as wanted ("1e-05").
  auto sci = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string text(buf, sci.ptr);
  const auto e = text.find('e');
  const int exp = std::stoi(text.substr(e + 1));
  if (exp < -4 || exp >= 6) return text;
  auto fixed = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, fixed.ptr);
}

}  // namespace ui
