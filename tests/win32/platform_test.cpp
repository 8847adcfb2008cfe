// The Windows platform layer under Wine: the configuration folder, files,
// the atomic replace and the command line that starts the file manager.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "desktop/platform.h"
#include "desktop/win32/cmdline.h"
#include "desktop/win32/winapi.h"
#include "win32/testwin.h"

// After windows.h, which it needs.
#include <shellapi.h>

// windows.h maps ReplaceFile to ReplaceFileW.
#undef ReplaceFile

namespace {

using desktop::win32::ToUtf8;

// A fresh folder under %TEMP% with Chinese and a space in its name, removed
// with its content at the end.
class TempFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t tmp[MAX_PATH];
    ASSERT_GT(GetTempPathW(MAX_PATH, tmp), 0u);
    dir = ToUtf8(tmp) + "mk 配置 " + std::to_string(GetCurrentProcessId()) + "-" +
          std::to_string(GetTickCount64());
  }
  void TearDown() override {
    // SHFileOperation wants a double NUL at the end.
    std::wstring from = wintest::Wide(dir);
    from.push_back(L'\0');
    SHFILEOPSTRUCTW op{};
    op.wFunc = FO_DELETE;
    op.pFrom = from.c_str();
    op.fFlags = FOF_NO_UI;
    SHFileOperationW(&op);
  }
  std::string dir;
};

// Restores an environment variable at the end of a test.
class EnvGuard {
 public:
  explicit EnvGuard(const wchar_t* name) : name_(name) {
    wchar_t buf[32768];
    DWORD n = GetEnvironmentVariableW(name, buf, 32768);
    had_ = n > 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND;
    old_.assign(buf, n);
  }
  ~EnvGuard() { SetEnvironmentVariableW(name_, had_ ? old_.c_str() : nullptr); }

 private:
  const wchar_t* name_;
  std::wstring old_;
  bool had_ = false;
};

TEST(Win32ConfigDir, IsAppData) {
  EnvGuard g(L"APPDATA");
  ASSERT_TRUE(SetEnvironmentVariableW(L"APPDATA", L"C:\\users\\测试\\AppData\\Roaming"));
  auto d = desktop::UserConfigDir();
  ASSERT_TRUE(d.ok()) << d.error().message();
  EXPECT_EQ(*d, "C:\\users\\测试\\AppData\\Roaming");
}

TEST(Win32ConfigDir, EmptyOrMissingAppDataIsAnError) {
  EnvGuard g(L"APPDATA");
  ASSERT_TRUE(SetEnvironmentVariableW(L"APPDATA", L""));
  auto d = desktop::UserConfigDir();
  ASSERT_FALSE(d.ok());
  EXPECT_EQ(d.error().message(), "%AppData% is not defined");
  ASSERT_TRUE(SetEnvironmentVariableW(L"APPDATA", nullptr));
  EXPECT_EQ(desktop::UserConfigDir().error().message(), "%AppData% is not defined");
}

TEST_F(TempFolder, MakeDirAllCreatesParentsAndAcceptsExisting) {
  const std::string deep = desktop::JoinPath(desktop::JoinPath(dir, "a b"), "marrowkite");
  ASSERT_FALSE(desktop::MakeDirAll(deep)) << desktop::MakeDirAll(deep).message();
  DWORD a = GetFileAttributesW(wintest::Wide(deep).c_str());
  ASSERT_NE(a, INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(a & FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_FALSE(desktop::MakeDirAll(deep));         // already there
  EXPECT_FALSE(desktop::MakeDirAll(deep + "\\"));  // trailing separator

  // A file in the way is an error that names the path.
  const std::string file = desktop::JoinPath(dir, "file");
  ASSERT_FALSE(desktop::WriteFile(file, "x", 0644, desktop::Sync::No));
  base::Error e = desktop::MakeDirAll(desktop::JoinPath(file, "sub"));
  ASSERT_TRUE(e);
  EXPECT_NE(e.message().find(file), std::string::npos) << e.message();
  EXPECT_TRUE(desktop::MakeDirAll(file));
}

TEST_F(TempFolder, WriteReadAppendKeepBytesExactly) {
  ASSERT_FALSE(desktop::MakeDirAll(dir));
  const std::string path = desktop::JoinPath(dir, "config.json");
  const std::string bytes = std::string("{\r\n\"中\":\n1}\0\x1a\xff", 14);
  ASSERT_FALSE(desktop::WriteFile(path, bytes, 0600, desktop::Sync::Yes));
  auto got = desktop::ReadFile(path);
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(*got, bytes);

  // Truncates on rewrite.
  ASSERT_FALSE(desktop::WriteFile(path, "ab", 0644, desktop::Sync::No));
  EXPECT_EQ(*desktop::ReadFile(path), "ab");

  std::FILE* f = desktop::OpenAppend(path);
  ASSERT_NE(f, nullptr);
  std::fputs("c\nd", f);
  std::fclose(f);
  EXPECT_EQ(*desktop::ReadFile(path), "abc\nd");  // no text-mode translation

  auto missing = desktop::ReadFile(desktop::JoinPath(dir, "missing"));
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().message().find("missing"), std::string::npos);
}

TEST_F(TempFolder, ReplaceFileReplacesAnExistingFile) {
  ASSERT_FALSE(desktop::MakeDirAll(dir));
  const std::string to = desktop::JoinPath(dir, "config.json");
  const std::string from = to + ".tmp";
  ASSERT_FALSE(desktop::WriteFile(to, "old", 0600, desktop::Sync::No));
  ASSERT_FALSE(desktop::WriteFile(from, "new", 0600, desktop::Sync::Yes));
  ASSERT_FALSE(desktop::ReplaceFile(from, to)) << desktop::ReplaceFile(from, to).message();
  EXPECT_EQ(*desktop::ReadFile(to), "new");
  EXPECT_EQ(GetFileAttributesW(wintest::Wide(from).c_str()), INVALID_FILE_ATTRIBUTES);

  // A missing source fails and names both paths; the target stays.
  base::Error e = desktop::ReplaceFile(from, to);
  ASSERT_TRUE(e);
  EXPECT_NE(e.message().find(from), std::string::npos) << e.message();
  EXPECT_NE(e.message().find(" " + to + ": "), std::string::npos) << e.message();
  EXPECT_EQ(*desktop::ReadFile(to), "new");
}

// The quoting must survive the parser the started program uses.
std::vector<std::string> splitAgain(const std::string& line) {
  int argc = 0;
  std::wstring w = wintest::Wide(line);
  LPWSTR* argv = CommandLineToArgvW(w.c_str(), &argc);
  std::vector<std::string> out;
  for (int i = 0; i < argc; ++i) out.push_back(ToUtf8(argv[i]));
  LocalFree(argv);
  return out;
}

TEST(Win32CommandLine, EveryFolderStaysOneArgument) {
  struct Case {
    std::string arg, quoted;
  } cases[] = {
      {"C:\\Users\\me\\AppData\\Roaming\\marrowkite",
       "C:\\Users\\me\\AppData\\Roaming\\marrowkite"},
      {"C:\\Program Files\\x", "\"C:\\Program Files\\x\""},
      {"C:\\a b\\", "\"C:\\a b\\\\\""},  // the trailing backslash must not eat the quote
      {"C:\\a\\\\b c", "\"C:\\a\\\\b c\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\\\"b", "\"a\\\\\\\"b\""},
      {"", "\"\""},
      {"tab\there", "\"tab\there\""},
      {"C:\\用户\\配置 目录", "\"C:\\用户\\配置 目录\""},
      {"C:\\no-space\\", "C:\\no-space\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    EXPECT_EQ(desktop::win32::QuoteArgument(c.arg), c.quoted);
    const std::string line = desktop::win32::CommandLine("C:\\windows\\explorer.exe", {c.arg});
    std::vector<std::string> back = splitAgain(line);
    ASSERT_EQ(back.size(), 2u) << line;
    EXPECT_EQ(back[0], "C:\\windows\\explorer.exe");
    EXPECT_EQ(back[1], c.arg) << line;
  }
}

// Starts a program of ours through the search path (the test's own folder
// comes first) and reads back the arguments it received: folders with
// spaces, quotes and trailing backslashes arrive as one argument each, and
// nothing is interpreted by a shell.
TEST_F(TempFolder, StartedProgramGetsEveryArgumentIntact) {
  ASSERT_FALSE(desktop::MakeDirAll(dir));
  const std::string out = desktop::JoinPath(dir, "args.bin");
  const std::vector<std::string> args = {dir, "C:\\a b\\", "say \"hi\" & echo no", "", "%PATH%"};
  std::vector<std::string> argv = {"args", out};
  argv.insert(argv.end(), args.begin(), args.end());
  ASSERT_FALSE(desktop::win32::StartDetached("mk_wine_idle", argv));
  std::string got;
  ASSERT_TRUE(wintest::WaitFor(
      [&] {
        auto r = desktop::ReadFile(out);
        if (r.ok()) got = *r;
        return r.ok();
      },
      std::chrono::milliseconds(10000)));
  std::string want;
  for (const std::string& a : args) want += a + '\0';
  EXPECT_EQ(got, want);
}

TEST(Win32Start, MissingProgramIsNamed) {
  base::Error e = desktop::win32::StartDetached("mk-no-such-program", {"x"});
  EXPECT_EQ(e.message(), "exec: \"mk-no-such-program\": executable file not found in %PATH%");
}

TEST(Win32ErrorText, SystemMessagesHaveNoTrailingLineBreak) {
  // Windows' English text, or Wine's own.
  EXPECT_THAT(desktop::win32::SystemMessage(ERROR_FILE_NOT_FOUND),
              ::testing::AnyOf("The system cannot find the file specified.", "File not found."));
  EXPECT_THAT(desktop::win32::SystemMessage(ERROR_ACCESS_DENIED),
              ::testing::AnyOf("Access is denied.", "Access denied."));
  EXPECT_EQ(desktop::win32::SystemMessage(0xDEADBEEF), "错误码 3735928559");
}

}  // namespace
