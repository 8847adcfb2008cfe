// Helper of scripts/test-win32.
//   mk_wine_idle          starts Wine's desktop process, prints "ready" and
//                         then does nothing until it is ended. One runs for
//                         the whole run: the desktop process quits shortly
//                         after the last program of a prefix, and it inherits
//                         the standard handles of the program that started it,
//                         so a desktop started by a test would hold ctest's
//                         output pipe open.
//   mk_wine_idle monitors prints the number of displays Wine reports and ends.
//   mk_wine_idle args FILE ...
//                         writes the arguments after FILE, as the program's own
//                         command-line parser splits them, to FILE (each one
//                         followed by a NUL), for the tests of the quoting.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <shellapi.h>

#include <string>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "monitors") == 0) {
    std::printf("%d\n", GetSystemMetrics(SM_CMONITORS));
    return 0;
  }
  if (argc > 2 && std::strcmp(argv[1], "args") == 0) {
    int n = 0;
    LPWSTR* args = CommandLineToArgvW(GetCommandLineW(), &n);
    std::string out;
    for (int i = 3; i < n; ++i) {
      int len = WideCharToMultiByte(CP_UTF8, 0, args[i], -1, nullptr, 0, nullptr, nullptr);
      std::string a(static_cast<size_t>(len), '\0');  // the NUL terminates the argument
      WideCharToMultiByte(CP_UTF8, 0, args[i], -1, a.data(), len, nullptr, nullptr);
      out += a;
    }
    // Written under another name and renamed, so a reader sees all or nothing.
    const std::wstring file = args[2], tmp = file + L".tmp";
    LocalFree(args);
    HANDLE h = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return 1;
    DWORD written = 0;
    WriteFile(h, out.data(), static_cast<DWORD>(out.size()), &written, nullptr);
    CloseHandle(h);
    return MoveFileExW(tmp.c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING) ? 0 : 1;
  }
  GetDesktopWindow();
  std::printf("ready\n");
  std::fflush(stdout);
  // A message loop rather than a sleep: Wine may send messages to every
  // thread of the desktop, and a thread that never takes them blocks the
  // sender.
  MSG m;
  while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
  return 0;
}
