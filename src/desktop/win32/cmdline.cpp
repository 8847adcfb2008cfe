#include "desktop/win32/cmdline.h"

#include "base/text.h"
#include "desktop/win32/winapi.h"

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

base::Error StartDetached(const std::string& name, const std::vector<std::string>& args) {
  const std::string prefix = "exec: " + base::Quote(name) + ": ";
  base::Result<std::wstring> wname = ToWide(name);
  if (!wname.ok()) return base::Error::Wrap(prefix, wname.error());
  wchar_t exe[MAX_PATH];
  DWORD n = SearchPathW(nullptr, wname->c_str(), L".exe", MAX_PATH, exe, nullptr);
  if (n == 0 || n >= MAX_PATH) {
    return base::Error::New(prefix + "executable file not found in %PATH%");
  }
  const std::string program = ToUtf8(exe);
  base::Result<std::wstring> cmd = ToWide(CommandLine(program, args));
  if (!cmd.ok()) return base::Error::Wrap(prefix, cmd.error());

  STARTUPINFOW si{};
  si.cb = sizeof(si);
  PROCESS_INFORMATION pi{};
  // CreateProcessW may write into the command line, so it gets its own copy;
  // no handles are inherited.
  std::wstring line = *cmd;
  if (!CreateProcessW(exe, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    return base::Error::Wrap("fork/exec " + program + ": ", OSError(GetLastError()));
  }
  // Not waited for: the program lives on by itself.
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return {};
}

}  // namespace desktop::win32
