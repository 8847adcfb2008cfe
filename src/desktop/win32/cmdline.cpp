#include "desktop/win32/cmdline.h"

namespace desktop::win32 {

std::string QuoteArgument(std::string_view arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) {
    return std::string(arg);
  }
  std::string out = "\"";
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      // 2n backslashes give n, and one more escapes the quote itself.
      out.append(backslashes * 2 + 1, '\\');
    } else {
      // Backslashes not before a quote are taken literally.
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out += c;
  }
  // Doubled so that the closing quote is not escaped.
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

std::string CommandLine(std::string_view program, const std::vector<std::string>& args) {
  std::string out = "\"";
  out += program;
  out += '"';
  for (const std::string& a : args) {
    out += ' ';
    out += QuoteArgument(a);
  }
  return out;
}

}  // namespace desktop::win32
