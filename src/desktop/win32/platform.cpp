// Files, folders and processes on Windows, through the wide-character API so
// that any path the user has (Chinese included) works regardless of the
// active code page.
#include "desktop/platform.h"

#include <algorithm>
#include <cstdio>

#include "desktop/win32/cmdline.h"
#include "desktop/win32/winapi.h"

// windows.h maps ReplaceFile to ReplaceFileW, which would rename ours.
#undef ReplaceFile

namespace desktop {
namespace {

using win32::OSError;
using win32::ToWide;

// A kernel handle closed at the end of its scope.
class Handle {
 public:
  explicit Handle(HANDLE h) : h_(h) {}
  ~Handle() {
    if (valid()) CloseHandle(h_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

// "OP PATH: system message", the form of every file error here.
base::Error pathError(const char* op, const std::string& path, DWORD code) {
  return base::Error::Wrap(std::string(op) + " " + path + ": ", OSError(code));
}

bool isSeparator(wchar_t c) {
  return c == L'\\' || c == L'/';
}

bool isDirectory(const std::wstring& p) {
  DWORD a = GetFileAttributesW(p.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// Creates `dir` after its parents. Returns the failing system code or 0.
DWORD makeDirAll(const std::wstring& dir) {
  if (isDirectory(dir)) return 0;
  if (CreateDirectoryW(dir.c_str(), nullptr)) return 0;
  DWORD code = GetLastError();
  if (code == ERROR_ALREADY_EXISTS) return isDirectory(dir) ? 0 : code;
  if (code != ERROR_PATH_NOT_FOUND) return code;
  // Make the parent and try again. A drive root or a bare name has no parent
  // left to make, so the original error stands.
  size_t end = dir.size();
  while (end > 0 && isSeparator(dir[end - 1])) --end;
  while (end > 0 && !isSeparator(dir[end - 1])) --end;
  while (end > 0 && isSeparator(dir[end - 1])) --end;
  if (end == 0 || (end == 2 && dir[1] == L':')) return code;
  if (DWORD p = makeDirAll(dir.substr(0, end))) return p;
  if (CreateDirectoryW(dir.c_str(), nullptr)) return 0;
  code = GetLastError();
  return code == ERROR_ALREADY_EXISTS && isDirectory(dir) ? 0 : code;
}

}  // namespace

base::Result<std::string> UserConfigDir() {
  // GetEnvironmentVariableW: the size with the terminator, or 0 when unset
  // or empty.
  DWORD n = GetEnvironmentVariableW(L"AppData", nullptr, 0);
  std::wstring value;
  if (n > 1) {
    value.resize(n);
    n = GetEnvironmentVariableW(L"AppData", value.data(), n);
    value.resize(n);
  }
  if (value.empty()) return base::Error::New("%AppData% is not defined");
  return win32::ToUtf8(value);
}

base::Error MakeDirAll(const std::string& dir) {
  base::Result<std::wstring> w = ToWide(dir);
  if (!w.ok()) return base::Error::Wrap("mkdir " + dir + ": ", w.error());
  if (DWORD code = makeDirAll(*w)) return pathError("mkdir", dir, code);
  return {};
}

std::string JoinPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == '\\' || dir.back() == '/') return dir + name;
  return dir + "\\" + name;
}

std::FILE* OpenAppend(const std::string& path) {
  base::Result<std::wstring> w = ToWide(path);
  if (!w.ok()) return nullptr;
  return _wfopen(w->c_str(), L"ab");
}

base::Error WriteFile(const std::string& path, std::string_view data, int mode, Sync sync) {
  base::Result<std::wstring> w = ToWide(path);
  if (!w.ok()) return base::Error::Wrap("open " + path + ": ", w.error());
  // Windows has no permission bits; a mode without the owner's write bit
  // makes a read-only file, as the nearest equivalent.
  DWORD attrs = (mode & 0200) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
  Handle h(CreateFileW(w->c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, attrs,
                       nullptr));
  if (!h.valid()) return pathError("open", path, GetLastError());
  while (!data.empty()) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size(), 1u << 30));
    DWORD written = 0;
    if (!::WriteFile(h.get(), data.data(), chunk, &written, nullptr)) {
      return pathError("write", path, GetLastError());
    }
    data.remove_prefix(written);
  }
  if (sync == Sync::Yes && !FlushFileBuffers(h.get())) {
    return pathError("sync", path, GetLastError());
  }
  return {};
}

base::Result<std::string> ReadFile(const std::string& path) {
  base::Result<std::wstring> w = ToWide(path);
  if (!w.ok()) return base::Error::Wrap("open " + path + ": ", w.error());
  Handle h(CreateFileW(w->c_str(), GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!h.valid()) return pathError("open", path, GetLastError());
  std::string out;
  LARGE_INTEGER size{};
  if (GetFileSizeEx(h.get(), &size) && size.QuadPart > 0) {
    out.reserve(static_cast<size_t>(size.QuadPart));
  }
  // Read until the end rather than trusting the size: the file may grow.
  char buf[64 * 1024];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(h.get(), buf, sizeof(buf), &got, nullptr)) {
      return pathError("read", path, GetLastError());
    }
    if (got == 0) break;
    out.append(buf, got);
  }
  return out;
}

base::Error ReplaceFile(const std::string& from, const std::string& to) {
  const std::string op = "rename " + from + " " + to + ": ";
  base::Result<std::wstring> wf = ToWide(from);
  if (!wf.ok()) return base::Error::Wrap(op, wf.error());
  base::Result<std::wstring> wt = ToWide(to);
  if (!wt.ok()) return base::Error::Wrap(op, wt.error());
  // One rename on the same volume: readers see the old file or the new one,
  // never a mix; WRITE_THROUGH returns only once it is on the disk.
  if (!MoveFileExW(wf->c_str(), wt->c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return base::Error::Wrap(op, OSError(GetLastError()));
  }
  return {};
}

base::Error OpenFolder(const std::string& dir) {
  return win32::StartDetached("explorer", {dir});
}

}  // namespace desktop
