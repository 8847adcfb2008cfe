// Building a Windows command line. CreateProcessW takes one string, and the
// started program splits it again (CommandLineToArgvW, the C runtime). These
// functions quote each argument so that it comes back as exactly one argument,
// spaces, quotes and backslashes included.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace desktop::win32 {

// One argument after the first, quoted for CommandLineToArgvW: left bare when
// it has no white space or double quote, otherwise put in double quotes with
// every quote escaped and the backslashes before a quote (or before the closing
// quote) doubled. UTF-8 in, UTF-8 out: only ASCII characters matter.
std::string QuoteArgument(std::string_view arg);

// The whole command line: the program path in plain double quotes (the first
// word follows simpler rules: it ends at the next quote, and a path cannot
// hold one), then each argument quoted as above.
std::string CommandLine(std::string_view program, const std::vector<std::string>& args);

// Starts `name` (".exe" added when it has no extension), found on the
// executable search path (the program's folder, the system folders, %PATH%),
// with `args`, without a shell and without waiting for it.
base::Error StartDetached(const std::string& name, const std::vector<std::string>& args);

}  // namespace desktop::win32
