// A private X server for tests: Xvfb on an unusual display number, with
// optional RandR monitors, Xft.dpi and openbox as window manager. Everything
// it starts is ended by PID when the object goes away.
#pragma once

#include <string>
#include <vector>

#include "support/process.h"

namespace testsupport {

struct MonitorSpec {
  std::string name;
  int w, h, x, y;
};

struct XServerOptions {
  int width = 1920;
  int height = 1080;
  // Split the one screen into monitors (xrandr --setmonitor). Empty: none.
  std::vector<MonitorSpec> monitors;
  int dpi = 0;            // Xft.dpi written to the root's resources when > 0
  bool windowManager = false;  // start openbox and wait until it manages
};

class XServer {
 public:
  explicit XServer(XServerOptions opts = {});
  ~XServer();
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  // ":123"
  const std::string& display() const { return display_; }
  // Sets DISPLAY in this process's environment to this server.
  void Activate() const;
  // Runs a command against this server (DISPLAY set); its exit status/output.
  RunResult Run(const std::vector<std::string>& argv) const;

 private:
  std::string display_;
  Process xvfb_;
  Process wm_;
  TempDir dir_;
};

}  // namespace testsupport
