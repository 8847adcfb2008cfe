/*
 * Tests the desktop platform helpers against the real environment, filesystem and process table.
 * Each test sets its own umask or environment variables and works under a testsupport::TempDir,
 * and those process-wide settings stay in force for later tests in the same binary. Errors come
 * back as base::Error values that are false on success, with messages of the form "<call> <path>:
 * <system error text>".
 */
#include "desktop/platform.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "config/helpers.h"
#include "support/process.h"

namespace {

using namespace cfgtest;

// A relative XDG_CONFIG_HOME is ignored like an empty one, and a trailing slash on HOME is not
// doubled: "/home/u/" still gives "/home/u/.config".
TEST(Platform, UserConfigDir) {
  struct Case {
    const char* xdg;   // nullptr: unset
    const char* home;  // nullptr: unset
    const char* want;  // nullptr: an error
  } cases[] = {
      {"/x/cfg", "/home/u", "/x/cfg"},
      {"", "/home/u", "/home/u/.config"},
      {nullptr, "/home/u/", "/home/u/.config"},
      {"relative/cfg", "/home/u", "/home/u/.config"},
      {nullptr, nullptr, nullptr},
      {"", "", nullptr},
  };
  // Every case sets or unsets both variables, so no value carries over from the case before.
  for (auto& c : cases) {
    c.xdg ? setenv("XDG_CONFIG_HOME", c.xdg, 1) : unsetenv("XDG_CONFIG_HOME");
    c.home ? setenv("HOME", c.home, 1) : unsetenv("HOME");
    auto got = desktop::UserConfigDir();
    if (c.want) {
      ASSERT_TRUE(got.ok()) << got.error().message();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().message(), "neither $XDG_CONFIG_HOME nor $HOME are defined");
    }
  }
}

TEST(Platform, FilesAndFolders) {
  testsupport::TempDir dir;
  ::umask(022);
  // MakeDirAll creates every missing parent; the second call shows that an existing directory,
  // even with a trailing slash, is not an error.
  ASSERT_FALSE(desktop::MakeDirAll(dir.file("a/b/c")));
  ASSERT_FALSE(desktop::MakeDirAll(dir.file("a/b/c/")));  // exists already
  EXPECT_EQ(mode(dir.file("a")), 0755);
  EXPECT_EQ(mode(dir.file("a/b/c")), 0755);
  put(dir.file("f"), "x");
  // A regular file in the middle of the path fails at that component, and the message names the
  // mkdir of the file, not the full path.
  base::Error e = desktop::MakeDirAll(dir.file("f/sub"));
  ASSERT_TRUE(e);
  EXPECT_EQ(e.message(), "mkdir " + dir.file("f") + ": Not a directory");

  std::string p = dir.file("a/data");
  // The explicit length keeps the embedded NUL; the literal alone would give the three-byte string
  // "one".
  ASSERT_FALSE(desktop::WriteFile(p, std::string("one\0two", 7), 0600, desktop::Sync::Yes));
  EXPECT_EQ(mode(p), 0600);
  EXPECT_EQ(desktop::ReadFile(p).value(), std::string("one\0two", 7));
  // Rewriting a wider-open file truncates it and takes away what the mode
  // does not grant.
  ::chmod(p.c_str(), 0666);
  ASSERT_FALSE(desktop::WriteFile(p, "2", 0600, desktop::Sync::No));
  EXPECT_EQ(mode(p), 0600);
  EXPECT_EQ(slurp(p), "2");
  ASSERT_FALSE(desktop::WriteFile(dir.file("pub"), "", 0644, desktop::Sync::No));
  EXPECT_EQ(mode(dir.file("pub")), 0644);

  auto missing = desktop::ReadFile(dir.file("none"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "open " + dir.file("none") + ": No such file or directory");
  e = desktop::WriteFile(dir.file("f/x"), "", 0600, desktop::Sync::No);
  EXPECT_EQ(e.message(), "open " + dir.file("f/x") + ": Not a directory");

  // ReplaceFile(from, to) moves p over the existing file f, so f now holds p's content and p is
  // gone.
  ASSERT_FALSE(desktop::ReplaceFile(p, dir.file("f")));
  EXPECT_EQ(slurp(dir.file("f")), "2");
  EXPECT_FALSE(exists(p));
  e = desktop::ReplaceFile(dir.file("none"), dir.file("f"));
  EXPECT_EQ(e.message(),
            "rename " + dir.file("none") + " " + dir.file("f") + ": No such file or directory");

  EXPECT_EQ(desktop::JoinPath("/a", "b"), "/a/b");
  EXPECT_EQ(desktop::JoinPath("/a/", "b"), "/a/b");
}

TEST(Platform, OpenAppendKeepsLinesAndCreates0644) {
  testsupport::TempDir dir;
  ::umask(022);
  std::string log = dir.file("app.log");
  put(log, "old line\n");
  ::chmod(log.c_str(), 0640);
  std::FILE* f = desktop::OpenAppend(log);
  ASSERT_NE(f, nullptr);
  std::fputs("new line\n", f);
  std::fclose(f);
  EXPECT_EQ(slurp(log), "old line\nnew line\n");
  EXPECT_EQ(mode(log), 0640);  // an existing file keeps its mode

  f = desktop::OpenAppend(dir.file("fresh.log"));
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_EQ(mode(dir.file("fresh.log")), 0644);
  // A missing parent folder gives nullptr: OpenAppend creates no folders.
  EXPECT_EQ(desktop::OpenAppend(dir.file("no/such/app.log")), nullptr);
}

// Children of this process that have exited but were not reaped.
int zombieChildren() {
  int n = 0;
  DIR* d = ::opendir("/proc");
  while (struct dirent* e = ::readdir(d)) {
    std::ifstream st(std::string("/proc/") + e->d_name + "/stat");
    std::string line;
    if (!std::getline(st, line)) continue;
    // The name in parentheses may itself hold spaces or ')', so the last ')' marks where state and
    // ppid begin: in "42 (a) b) Z 7 ..." the scan reads 'Z' and 7.
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == getpid() &&
        state == 'Z') {
      n++;
    }
  }
  ::closedir(d);
  return n;
}

TEST(Platform, OpenFolderStartsXdgOpenWithoutAShellAndReapsIt) {
  testsupport::TempDir dir;
  // A stand-in for xdg-open that records its arguments, one per line.
  std::string bin = dir.file("bin");
  ASSERT_FALSE(desktop::MakeDirAll(bin));
  // The script writes args.part and then renames it, so the args file only appears with its full
  // content and the wait below never reads half a list.
  put(bin + "/xdg-open", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" +
                             dir.file("args") + ".part\"\nmv \"" + dir.file("args") + ".part\" \"" +
                             dir.file("args") + "\"\n");
  ::chmod((bin + "/xdg-open").c_str(), 0755);
  setenv("PATH", (bin + ":/usr/bin:/bin").c_str(), 1);

  // The name holds $(...), quotes and a semicolon: run through a shell it would create a file
  // named pwned, while here the script must receive it as one argument.
  std::string folder = dir.file("my $(touch pwned) 'config'; dir");
  ASSERT_FALSE(desktop::OpenFolder(folder));
  ASSERT_TRUE(
      testsupport::WaitUntil([&] { return exists(dir.file("args")); }, std::chrono::seconds(10)));
  EXPECT_EQ(slurp(dir.file("args")), folder + "\n");
  EXPECT_FALSE(exists("pwned"));
  EXPECT_FALSE(exists(dir.file("pwned")));
  // OpenFolder returns before the child ends; this waits until no exited child of this process is
  // left unreaped.
  EXPECT_TRUE(
      testsupport::WaitUntil([] { return zombieChildren() == 0; }, std::chrono::seconds(10)));

  // A path starting with '-' reaches the program as "./-rf", so it cannot be read as an option;
  // the wait watches for the args file from the first call to change.
  ASSERT_FALSE(desktop::OpenFolder("-rf"));
  ASSERT_TRUE(testsupport::WaitUntil([&] { return slurp(dir.file("args")) == "./-rf\n"; },
                                     std::chrono::seconds(10)));

  // With PATH naming only a missing folder the program cannot be found, and the error must name
  // it.
  setenv("PATH", dir.file("empty").c_str(), 1);
  base::Error e = desktop::OpenFolder(dir.path());
  ASSERT_TRUE(e);
  EXPECT_NE(e.message().find("xdg-open"), std::string::npos);
}

}  // namespace
