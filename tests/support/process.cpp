/*
 * Helpers that run child processes for tests. spawn starts a program with posix_spawnp: stdin
 * comes from /dev/null, stdout and stderr optionally go to one log fd, and the child gets its own
 * process group, an empty signal mask and the parent's environment merged with the extras. Process
 * owns a pid. Running reaps the child without blocking and caches its decoded status, Wait polls
 * Running, and Terminate sends SIGTERM and then SIGKILL to the group and the pid; the destructor
 * and move assignment both call Terminate. Run combines these with a TempDir log file to capture
 * output.
 */
#include "support/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace testsupport {
namespace {

// Entries without "=" are skipped, and an added key overrides the inherited one. The std::map
// yields the result sorted by name.
std::vector<std::string> mergedEnv(const std::map<std::string, std::string>& add) {
  std::map<std::string, std::string> all;
  for (char** e = environ; *e; ++e) {
    std::string kv(*e);
    auto eq = kv.find('=');
    if (eq == std::string::npos) continue;
    all[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (auto& [k, v] : add) all[k] = v;
  std::vector<std::string> out;
  for (auto& [k, v] : all) out.push_back(k + "=" + v);
  return out;
}

pid_t spawn(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
            int outFd) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // With O_CLOEXEC the parent's descriptor does not reach the child. The child sees /dev/null only
  // through the dup2 onto fd 0, which does not carry the flag.
  int devnull = open("/dev/null", O_RDONLY | O_CLOEXEC);
  posix_spawn_file_actions_adddup2(&fa, devnull, 0);
  if (outFd >= 0) {
    // One fd serves both streams, so stdout and stderr interleave in a single file. A negative
    // outFd leaves both inherited.
    posix_spawn_file_actions_adddup2(&fa, outFd, 1);
    posix_spawn_file_actions_adddup2(&fa, outFd, 2);
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own process group, so that Terminate reaches its children too.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
  // Group 0 makes the child's group id equal to its pid, which kill(-pid_) in Terminate relies on.
  posix_spawnattr_setpgroup(&attr, 0);
  sigset_t none;
  sigemptyset(&none);
  // Signals blocked in the calling thread would otherwise stay blocked in the child, and SIGTERM
  // from Terminate could not end it.
  posix_spawnattr_setsigmask(&attr, &none);
  std::vector<char*> args;
  // posix_spawnp takes char* arrays. The strings in argv and envs outlive the call.
  for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  auto envs = mergedEnv(env);
  std::vector<char*> envp;
  for (auto& e : envs) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawnp looks argv[0] up on PATH. It returns an error number instead of setting errno,
  // hence strerror(rc).
  int rc = posix_spawnp(&pid, argv[0].c_str(), &fa, &attr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  // Runs whether or not the spawn succeeded. The child keeps only its own dup2 copies.
  close(devnull);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
  return pid;
}

// A child killed by SIGKILL (9) gives 137, and any other state gives -1.
int decode(int st) {
  if (WIFEXITED(st)) return WEXITSTATUS(st);
  if (WIFSIGNALED(st)) return 128 + WTERMSIG(st);
  return -1;
}

}  // namespace

Process Process::Start(const std::vector<std::string>& argv,
                       const std::map<std::string, std::string>& env, const std::string& logPath) {
  int fd = -1;
  // O_APPEND lets several processes share one log file. The parent closes its copy right after
  // spawning.
  if (!logPath.empty()) fd = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  Process p;
  p.pid_ = spawn(argv, env, fd);
  if (fd >= 0) close(fd);
  return p;
}

// A pid of -1 keeps the moved-from object's destructor from signalling the child.
Process::Process(Process&& o) noexcept : pid_(o.pid_), status_(o.status_) { o.pid_ = -1; }

Process& Process::operator=(Process&& o) noexcept {
  if (this != &o) {
    // Any child this object already owns is ended first, so it is never left behind unowned.
    Terminate();
    pid_ = o.pid_;
    status_ = o.status_;
    o.pid_ = -1;
  }
  return *this;
}

Process::~Process() { Terminate(); }

bool Process::Running() {
  // Once a status is cached the child has been reaped, so waitpid is not called again. Any waitpid
  // result other than this pid, including 0 for still running, reports true.
  if (pid_ <= 0 || status_) return false;
  int st;
  pid_t r = waitpid(pid_, &st, WNOHANG);
  if (r == pid_) {
    status_ = decode(st);
    return false;
  }
  return true;
}

std::optional<int> Process::Wait(std::chrono::milliseconds timeout) {
  // After Terminate or a move the pid is -1, and only the cached status, if any, is returned.
  if (pid_ <= 0) return status_;
  auto until = std::chrono::steady_clock::now() + timeout;
  // Checks every 5 ms. Running is checked before the deadline, so a child that exits just before
  // the timeout still reports its status.
  while (!status_) {
    if (!Running()) break;
    if (std::chrono::steady_clock::now() >= until) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return status_;
}

void Process::Terminate() {
  if (pid_ <= 0) return;
  if (Running()) {
    // The negative pid signals the whole group. The second call reaches the child itself if it has
    // left that group.
    kill(-pid_, SIGTERM);
    kill(pid_, SIGTERM);
    if (!Wait(std::chrono::milliseconds(2000))) {
      kill(-pid_, SIGKILL);
      kill(pid_, SIGKILL);
      // The result of the last wait is not used, and the pid is dropped either way.
      Wait(std::chrono::milliseconds(2000));
    }
  }
  pid_ = -1;
}

RunResult Run(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
              std::chrono::milliseconds timeout) {
  // The log file lives in a TempDir, which is removed when Run returns, after the output has been
  // read.
  TempDir dir;
  std::string log = dir.file("out");
  RunResult res;
  auto p = Process::Start(argv, env, log);
  auto st = p.Wait(timeout);
  if (!st) {
    p.Terminate();
    // A timeout gives -1, the same value decode gives for an unknown state.
    res.status = -1;
  } else {
    res.status = *st;
  }
  // If the log file cannot be opened, the output stays empty.
  if (FILE* f = fopen(log.c_str(), "rb")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) res.output.append(buf, n);
    fclose(f);
  }
  return res;
}

TempDir::TempDir() {
  // mkdtemp replaces the XXXXXX in place, so the template must be a writable array.
  char tmpl[] = "/tmp/mk-test-XXXXXX";
  char* p = mkdtemp(tmpl);
  if (!p) throw std::runtime_error("mkdtemp failed");
  path_ = p;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing when removal fails.
  std::filesystem::remove_all(path_, ec);
}

}  // namespace testsupport
