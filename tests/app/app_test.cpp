// The program binary itself: its start-up path, its exit status and its log.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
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

TEST(Program, StartsAndAppendsToAppLog) {
  testsupport::TempDir dir;
  std::string folder = dir.file("marrowkite");
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  std::ofstream(folder + "/app.log") << "earlier line\n";
  auto r = testsupport::Run({MK_PROGRAM}, {{"XDG_CONFIG_HOME", dir.path()}});
  EXPECT_EQ(r.status, 0) << r.output;
  std::string log = slurp(folder + "/app.log");
  ASSERT_EQ(log.rfind("earlier line\n", 0), 0u) << log;
  std::string added = log.substr(13);
  EXPECT_NE(added.find("level=INFO msg=配置已载入 path=" + folder + "/config.json"),
            std::string::npos)
      << log;
  // Every record went to standard error too, in the same order.
  EXPECT_EQ(r.output, added);
  // Loading writes no configuration file.
  std::ifstream cfg(folder + "/config.json");
  EXPECT_FALSE(cfg.good());
}

TEST(Program, LogFileThatCannotBeOpenedLeavesStandardErrorAlone) {
  testsupport::TempDir dir;
  // The configuration folder exists but app.log cannot be opened (a folder).
  std::string folder = dir.file("marrowkite");
  ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
  ASSERT_EQ(::mkdir((folder + "/app.log").c_str(), 0755), 0);
  auto r = testsupport::Run({MK_PROGRAM}, {{"XDG_CONFIG_HOME", dir.path()}});
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("msg=配置已载入"), std::string::npos) << r.output;
}

}  // namespace
