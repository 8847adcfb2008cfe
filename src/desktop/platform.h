// Files, folders and processes as the operating system offers them. Small and
// free of any window-system dependency, so the configuration store and the
// program entry can use it without pulling in the desktop backends.
#pragma once

#include <cstdio>
#include <string>

#include "base/error.h"

namespace desktop {

// The user's configuration directory: %APPDATA% on Windows ("%AppData% is not
// defined" when empty), $XDG_CONFIG_HOME or else $HOME/.config elsewhere.
base::Result<std::string> UserConfigDir();

// Creates `dir` and its missing parents (mode 0755 where modes exist).
base::Error MakeDirAll(const std::string& dir);

// Joins two path pieces with the platform's separator.
std::string JoinPath(const std::string& dir, const std::string& name);

// Opens `path` for appending (write-only, created with mode 0644 when
// missing). Returns nullptr on failure.
std::FILE* OpenAppend(const std::string& path);

// Writes `data` to `path`, creating or truncating it with the given mode
// (0600, 0644; only "writable" matters where modes do not exist). With
// `sync` the bytes are flushed to the disk before the file is closed.
enum class Sync { No, Yes };
base::Error WriteFile(const std::string& path, std::string_view data, int mode, Sync sync);

// Reads the whole file.
base::Result<std::string> ReadFile(const std::string& path);

// Renames `from` over `to` atomically, replacing `to`. The error names both
// paths.
base::Error ReplaceFile(const std::string& from, const std::string& to);

// Opens `dir` in the system file manager ("explorer" on Windows, xdg-open
// elsewhere) with the folder as its one argument, without a shell and without
// waiting for it.
base::Error OpenFolder(const std::string& dir);

}  // namespace desktop
