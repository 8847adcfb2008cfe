// POSIX files, folders and processes. Error texts follow the form
// "<operation> <path>: <system message>" so that a message names the file it
// is about.
#include "desktop/platform.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

extern char** environ;

namespace desktop {
namespace {

base::Error sysError(const std::string& what, int err) {
  return base::Error::New(what + ": " + std::strerror(err));
}

std::string getenvString(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// Closes a descriptor on every way out.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now and reports the result; the destructor then does nothing.
  int close() {
    int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

}  // namespace

base::Result<std::string> UserConfigDir() {
  // A relative $XDG_CONFIG_HOME is invalid by the XDG rules and is ignored,
  // so that the configuration never lands below the working directory.
  std::string xdg = getenvString("XDG_CONFIG_HOME");
  if (!xdg.empty() && xdg.front() == '/') return xdg;
  std::string home = getenvString("HOME");
  if (home.empty()) {
    return base::Error::New("neither $XDG_CONFIG_HOME nor $HOME are defined");
  }
  return JoinPath(home, ".config");
}

base::Error MakeDirAll(const std::string& dir) {
  if (dir.empty()) return base::Error::New("mkdir : " + std::string(std::strerror(ENOENT)));
  // Create each missing component from the top down; a component that exists
  // must be a folder.
  size_t pos = 0;
  while (pos != std::string::npos) {
    pos = dir.find('/', pos + 1);
    std::string part = dir.substr(0, pos);
    if (part.empty() || part == "/") continue;
    if (::mkdir(part.c_str(), 0755) == 0) continue;
    int err = errno;
    struct stat st;
    if (::stat(part.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) continue;
      return sysError("mkdir " + part, ENOTDIR);
    }
    return sysError("mkdir " + part, err);
  }
  return base::Error();
}

std::string JoinPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  if (dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

std::FILE* OpenAppend(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return nullptr;
  std::FILE* f = ::fdopen(fd, "a");
  if (!f) {
    ::close(fd);
    return nullptr;
  }
  // A buffer larger than any record, so that each flushed record reaches the
  // file in one write and lines of several instances never interleave.
  std::setvbuf(f, nullptr, _IOFBF, 1 << 16);
  return f;
}

base::Error WriteFile(const std::string& path, std::string_view data, int mode, Sync sync) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
  if (fd.get() < 0) return sysError("open " + path, errno);
  // An existing file keeps its old mode through O_CREAT; take away whatever
  // the requested mode does not grant (never add, so the umask still holds).
  struct stat st;
  if (::fstat(fd.get(), &st) == 0 && (st.st_mode & 07777 & ~static_cast<mode_t>(mode)) != 0) {
    ::fchmod(fd.get(), st.st_mode & static_cast<mode_t>(mode));
  }
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(fd.get(), p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return sysError("write " + path, errno);
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (sync == Sync::Yes && ::fsync(fd.get()) != 0) return sysError("sync " + path, errno);
  if (fd.close() != 0) return sysError("close " + path, errno);
  return base::Error();
}

base::Result<std::string> ReadFile(const std::string& path) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return sysError("open " + path, errno);
  std::string out;
  struct stat st;
  if (::fstat(fd.get(), &st) == 0 && st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return sysError("read " + path, errno);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

base::Error ReplaceFile(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return sysError("rename " + from + " " + to, errno);
  return base::Error();
}

base::Error OpenFolder(const std::string& dir) {
  // xdg-open takes an argument that starts with "-" for an option.
  std::string arg = (!dir.empty() && dir.front() == '-') ? "./" + dir : dir;
  std::vector<char*> argv = {const_cast<char*>("xdg-open"), arg.data(), nullptr};

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return sysError("无法启动文件管理器 xdg-open", rc);

  // The file manager is not waited for, but its exit status is collected in
  // the background so that no zombie stays behind.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return base::Error();
}

}  // namespace desktop
