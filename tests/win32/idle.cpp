// Helper of scripts/test-win32.
//   mk_wine_idle          starts Wine's desktop process, prints "ready" and
//                         then does nothing until it is ended. One runs for
//                         the whole run: the desktop process quits shortly
//                         after the last program of a prefix, and it inherits
//                         the standard handles of the program that started it,
//                         so a desktop started by a test would hold ctest's
//                         output pipe open.
//   mk_wine_idle monitors prints the number of displays Wine reports and ends.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "monitors") == 0) {
    std::printf("%d\n", GetSystemMetrics(SM_CMONITORS));
    return 0;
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
