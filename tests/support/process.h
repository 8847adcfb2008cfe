// Child processes for tests (X servers, window managers, fake servers, the
// program itself): started without a shell, ended by PID.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

class Process {
 public:
  Process() = default;
  // Starts argv[0] (looked up on PATH) with `env` added to the environment.
  // Standard output and error go to `logPath` when given, else are inherited.
  static Process Start(const std::vector<std::string>& argv,
                       const std::map<std::string, std::string>& env = {},
                       const std::string& logPath = "");
  Process(Process&& o) noexcept;
  Process& operator=(Process&& o) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  // Terminates the process (SIGTERM, then SIGKILL after a grace time).
  ~Process();

  pid_t pid() const { return pid_; }
  bool Running();
  // Waits for the exit; the exit status, or 128+signal; nullopt on timeout.
  std::optional<int> Wait(std::chrono::milliseconds timeout);
  void Terminate();

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// Runs a command to its end and returns its exit status and output.
struct RunResult {
  int status = -1;
  std::string output;  // standard output and error together
};
RunResult Run(const std::vector<std::string>& argv,
              const std::map<std::string, std::string>& env = {},
              std::chrono::milliseconds timeout = std::chrono::seconds(30));

// A fresh directory under /tmp, removed with its contents at destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Waits until `pred` is true or `timeout` passes, polling every 10 ms.
template <typename Pred>
bool WaitUntil(Pred pred, std::chrono::milliseconds timeout) {
  auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    if (pred()) return true;
    struct timespec ts{0, 10 * 1000 * 1000};
    nanosleep(&ts, nullptr);
  }
  return pred();
}

}  // namespace testsupport
