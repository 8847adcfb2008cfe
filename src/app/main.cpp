// The process entry: sets up the log, runs the shell and turns a failed start
// into exit status 1. Reads no arguments and no environment of its own.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "desktop/platform.h"
#include "log/log.h"
#include "ui/app.h"

namespace {

// Standard error and app.log in the program's folder, or standard error alone
// when that folder or file is not available.
std::unique_ptr<logging::Writer> logWriter() {
  auto console = std::make_unique<logging::StreamWriter>(stderr, false);
  auto dir = desktop::UserConfigDir();
  if (!dir.ok()) return console;
  std::string folder = desktop::JoinPath(*dir, "marrowkite");
  if (desktop::MakeDirAll(folder)) return console;
  std::FILE* f = desktop::OpenAppend(desktop::JoinPath(folder, "app.log"));
  if (!f) return console;
  std::vector<std::unique_ptr<logging::Writer>> both;
  both.push_back(std::move(console));
  both.push_back(std::make_unique<logging::StreamWriter>(f, true));
  return std::make_unique<logging::FanOut>(std::move(both));
}

}  // namespace

int main() {
  logging::Install(logWriter());
  if (base::Error err = ui::Run()) {
    logging::Error("启动失败", {{"err", err}});
    std::_Exit(1);
  }
  return 0;
}
