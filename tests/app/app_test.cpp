// The program binary itself: its start-up path, its exit status and its log.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "support/process.h"

namespace {

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(Program, NoConfigurationDirectoryIsAFailedStart) {
  auto r = testsupport::Run({MK_PROGRAM}, {{"HOME", ""}, {"XDG_CONFIG_HOME", ""}});
  EXPECT_EQ(r.status, 1) << r.output;
  std::regex want(
      R"(^time=\S+ level=ERROR msg=启动失败 err="定位用户配置目录失败: neither \$XDG_CONFIG_HOME nor \$HOME are defined"\n$)");
  EXPECT_TRUE(std::regex_match(r.output, want)) << r.output;
}

TEST(Program, FolderThatCannotBeCreatedIsAFailedStart) {
  testsupport::TempDir dir;
  std::ofstream(dir.file("file")) << "x";
  auto r = testsupport::Run({MK_PROGRAM}, {{"XDG_CONFIG_HOME", dir.file("file")}});
  EXPECT_EQ(r.status, 1) << r.output;
  EXPECT_NE(r.output.find("level=ERROR msg=启动失败 err=\"创建配置目录失败: mkdir "),
            std::string::npos)
      << r.output;
}

// The program runs headless (offscreen) in screenshot mode, which quits it
// after its first frame; without an X display the global hotkeys fail, which
// is a WARN record in the log.
std::map<std::string, std::string> headless(const testsupport::TempDir& dir) {
  return {{"XDG_CONFIG_HOME", dir.path()},
          {"QT_QPA_PLATFORM", "offscreen"},
          {"DISPLAY", ""},
          {"MARROWKITE_SHOT", dir.file("shot.png")},
          {"MARROWKITE_SHOT_DELAY", "50"}};
}

TEST(Program, StartsAndAppendsToAppLog) {
  testsupport::TempDir dir;
  std::string folder = dir.file("marrowkite");
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  std::ofstream(folder + "/app.log") << "earlier line\n";
  auto r = testsupport::Run({MK_PROGRAM}, headless(dir));
  EXPECT_EQ(r.status, 0) << r.output;
  std::string log = slurp(folder + "/app.log");
  ASSERT_EQ(log.rfind("earlier line\n", 0), 0u) << log;
  std::string added = log.substr(13);
  EXPECT_NE(added.find("level=WARN msg=全局热键注册失败 err="), std::string::npos) << log;
  // Every record went to standard error too, in the same order.
  EXPECT_EQ(r.output, added);
  // The start-up selection of the active profile saves the configuration.
  std::ifstream cfg(folder + "/config.json");
  EXPECT_TRUE(cfg.good());
  std::ifstream shot(dir.file("shot.png"));
  EXPECT_TRUE(shot.good());
}

TEST(Program, LogFileThatCannotBeOpenedLeavesStandardErrorAlone) {
  testsupport::TempDir dir;
  // The configuration folder exists but app.log cannot be opened (a folder).
  std::string folder = dir.file("marrowkite");
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((folder + "/app.log").c_str(), 0755), 0);
  auto r = testsupport::Run({MK_PROGRAM}, headless(dir));
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("msg=全局热键注册失败"), std::string::npos) << r.output;
}

}  // namespace
