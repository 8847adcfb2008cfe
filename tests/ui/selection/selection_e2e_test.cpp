// Region selection end to end: the real program under Xvfb and openbox,
// driven with xdotool (pointer, keys) and the accessibility tree (buttons).
// The region is read back from the configuration file the program writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/image.h"
#include "capture/region.h"
#include "config/store.h"
#include "desktop/desktop.h"
#include "desktop/platform.h"
#include "support/process.h"
#include "support/xserver.h"

namespace {

using namespace std::chrono_literals;
using testsupport::WaitUntil;

std::string str(int64_t v) {
  return std::to_string(v);
}

// A tiled background without any short period, so that a picture shifted
// by one pixel no longer matches.
void paintRoot(const testsupport::XServer& x, const testsupport::TempDir& dir) {
  const int w = 61, h = 53;
  std::mt19937 gen(7);
  std::ostringstream xbm;
  xbm << "#define bg_width " << w << "\n#define bg_height " << h
      << "\nstatic unsigned char bg_bits[] = {";
  const int bytesPerRow = (w + 7) / 8;
  for (int i = 0; i < bytesPerRow * h; i++) {
    xbm << (i ? "," : "") << "0x" << std::hex << (gen() & 0xff) << std::dec;
  }
  xbm << "};\n";
  const std::string path = dir.file("bg.xbm");
  std::ofstream(path) << xbm.str();
  auto r = x.Run({"xsetroot", "-bitmap", path, "-fg", "#d04020", "-bg", "#2050a0"});
  ASSERT_EQ(r.status, 0) << r.output;
}

class Program {
 public:
  Program(const testsupport::XServer& x, const std::string& scale) : x_(x) {
    paintRoot(x, dir_);
    std::map<std::string, std::string> env{
        {"DISPLAY", x.display()},           {"XDG_CONFIG_HOME", dir_.file("config")},
        {"QT_QPA_PLATFORM", "xcb"},         {"QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1"},
        {"QT_SCREEN_SCALE_FACTORS", scale}, {"QT_AUTO_SCREEN_SCALE_FACTOR", "0"},
        {"QT_SCALE_FACTOR", "1"},
    };
    proc_ = testsupport::Process::Start({MK_PROGRAM}, env, dir_.file("program.log"));
    // The first start writes the configuration file and shows the window.
    started_ = waitVisible("Marrowkite", true, 15s) &&
               WaitUntil([&] { return config().has_value(); }, 10s);
  }

  bool started() const { return started_; }
  std::string log() const {
    auto r = desktop::ReadFile(dir_.file("program.log"));
    return r.ok() ? *r : std::string();
  }

  std::optional<config::Config> config() const {
    auto bytes = desktop::ReadFile(dir_.file("config/marrowkite/config.json"));
    if (!bytes.ok()) return std::nullopt;
    auto c = config::Decode(*bytes);
    if (!c.ok()) return std::nullopt;
    return *c;
  }
  capture::Region region() const {
    auto c = config();
    return c ? c->Region : capture::Region{};
  }

  testsupport::RunResult xdo(std::vector<std::string> args) const {
    args.insert(args.begin(), "xdotool");
    return x_.Run(args);
  }

  bool visible(const std::string& title) const {
    auto r = xdo({"search", "--onlyvisible", "--name", "^" + title + "$"});
    return r.status == 0 && !r.output.empty();
  }
  bool waitVisible(const std::string& title, bool want, std::chrono::milliseconds t) const {
    return WaitUntil([&] { return visible(title) == want; }, t);
  }

  // Opens the overlay with the hotkey and waits until it has calibrated.
  bool openByHotkey() const {
    xdo({"key", "ctrl+alt+x"});
    return afterOpen();
  }
  bool openByButton() const {
    auto r = testsupport::Run({"/usr/bin/python3", MK_ATSPI_PRESS, "Marrowkite", "框选", "10"},
                              {{"DISPLAY", x_.display()}}, 20s);
    if (r.status != 0) ADD_FAILURE() << r.output;
    return afterOpen();
  }
  bool afterOpen() const {
    bool ok = waitVisible("marrowkite-overlay", true, 5s);
    // Calibration runs 90 ms after the window shows.
    std::this_thread::sleep_for(400ms);
    return ok;
  }

  void press(int64_t x, int64_t y) const {
    xdo({"mousemove", "--sync", str(x), str(y), "mousedown", "1"});
  }
  void moveTo(int64_t x, int64_t y) const { xdo({"mousemove", "--sync", str(x), str(y)}); }
  void release(int64_t x, int64_t y) const {
    xdo({"mousemove", "--sync", str(x), str(y), "mouseup", "1"});
  }
  void drag(int64_t x0, int64_t y0, int64_t x1, int64_t y1) const {
    press(x0, y0);
    moveTo((x0 + x1) / 2, (y0 + y1) / 2);
    moveTo(x1, y1);
    release(x1, y1);
  }

  // Waits for the selection to end: overlay gone, main window back.
  bool waitClosed() const {
    return waitVisible("marrowkite-overlay", false, 5s) && waitVisible("Marrowkite", true, 5s);
  }
  bool waitRegion(const capture::Region& want) const {
    return WaitUntil([&] { return region() == want; }, 5s);
  }

 private:
  const testsupport::XServer& x_;
  testsupport::TempDir dir_;
  testsupport::Process proc_;
  bool started_ = false;
};

base::Image grab(const capture::Region& r) {
  auto img = desktop::CaptureRect(r.Rect());
  EXPECT_TRUE(img.ok()) << img.error().message();
  return img.ok() ? *img : base::Image{};
}

bool samePixels(const base::Image& a, const base::Image& b) {
  return a.width == b.width && a.height == b.height && a.pix == b.pix;
}

class SelectionE2E : public ::testing::Test {
 protected:
  void open(testsupport::XServerOptions opts, const std::string& scale) {
    opts.windowManager = true;
    x = std::make_unique<testsupport::XServer>(opts);
    x->Activate();
    prog = std::make_unique<Program>(*x, scale);
    ASSERT_TRUE(prog->started()) << prog->log();
  }
  void TearDown() override {
    if (HasFailure() && prog) std::fprintf(stderr, "program log:\n%s\n", prog->log().c_str());
    prog.reset();
    x.reset();
  }

  std::unique_ptr<testsupport::XServer> x;
  std::unique_ptr<Program> prog;
};

TEST_F(SelectionE2E, ByHotkeyAndByButtonInBothDirectionsAtScale1) {
  open({}, "1");
  const capture::Region want{100, 120, 300, 200};

  // Down-right by hotkey. While the mouse is still down, the selection
  // shows the frozen desktop exactly where it lay.
  ASSERT_TRUE(prog->openByHotkey());
  prog->press(100, 120);
  prog->moveTo(250, 220);
  prog->moveTo(400, 320);
  std::this_thread::sleep_for(150ms);
  const capture::Region inner = want.Inset(4);
  const base::Image shown = grab(inner);
  prog->release(400, 320);
  ASSERT_TRUE(prog->waitClosed());
  ASSERT_TRUE(prog->waitRegion(want)) << prog->region().String();
  EXPECT_TRUE(samePixels(shown, grab(inner))) << "the overlay's picture is off its place";

  // Up-left by the button gives the same region.
  auto c = prog->config();
  ASSERT_TRUE(c);
  std::this_thread::sleep_for(200ms);
  ASSERT_TRUE(prog->openByButton());
  prog->drag(410, 330, 110, 130);
  ASSERT_TRUE(prog->waitClosed());
  EXPECT_TRUE(prog->waitRegion({110, 130, 300, 200})) << prog->region().String();
}

TEST_F(SelectionE2E, TooSmallAndEscapeCancel) {
  open({}, "1");
  ASSERT_TRUE(prog->openByHotkey());
  prog->drag(500, 500, 730, 400);
  ASSERT_TRUE(prog->waitClosed());
  const capture::Region first{500, 400, 230, 100};
  ASSERT_TRUE(prog->waitRegion(first)) << prog->region().String();

  // 7 by 7 pixels at scale 1: cancelled, the region stays.
  ASSERT_TRUE(prog->openByHotkey());
  prog->drag(100, 100, 107, 107);
  ASSERT_TRUE(prog->waitClosed());

  // Escape once the overlay has calibrated, and in the middle of a drag.
  ASSERT_TRUE(prog->openByHotkey());
  prog->xdo({"key", "Escape"});
  ASSERT_TRUE(prog->waitClosed());
  ASSERT_TRUE(prog->openByHotkey());
  prog->press(100, 100);
  prog->moveTo(300, 300);
  prog->xdo({"key", "Escape"});
  ASSERT_TRUE(prog->waitClosed());
  prog->xdo({"mouseup", "1"});

  // Escape at once, before the calibration's 90 ms are over.
  prog->xdo({"key", "ctrl+alt+x"});
  ASSERT_TRUE(prog->waitVisible("marrowkite-overlay", true, 5s));
  prog->xdo({"key", "Escape"});
  ASSERT_TRUE(prog->waitClosed());

  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(prog->region(), first);
}

TEST_F(SelectionE2E, Scale125ShowsUnitsAsPhysicalPixels) {
  open({}, "1.25");
  ASSERT_TRUE(prog->openByHotkey());
  // 200 by 100 logical units from (200, 200) units.
  prog->drag(250, 250, 500, 375);
  ASSERT_TRUE(prog->waitClosed());
  EXPECT_TRUE(prog->waitRegion({250, 250, 250, 125})) << prog->region().String();
}

// Qt reports pointer positions in whole logical units; at 1.5 a physical
// position between two units snaps to the nearer one. Measures how far the
// region's edges land from where the pointer was pressed and released.
TEST_F(SelectionE2E, Scale15EdgeErrorIsAtMostOnePixel) {
  open({}, "1.5");
  int64_t worst = 0;
  std::string table;
  for (int i = 0; i < 6; i++) {
    const int64_t x0 = 300 + i, y0 = 240 + 2 * i;
    const int64_t x1 = 601 + 3 * i, y1 = 451 + i;
    ASSERT_TRUE(prog->openByHotkey());
    const capture::Region before = prog->region();
    prog->drag(x0, y0, x1, y1);
    ASSERT_TRUE(prog->waitClosed());
    ASSERT_TRUE(WaitUntil([&] { return prog->region() != before; }, 5s)) << i;
    const capture::Region r = prog->region();
    const int64_t errs[] = {r.X - x0, r.Y - y0, r.X + r.W - x1, r.Y + r.H - y1};
    for (int64_t e : errs) worst = std::max(worst, std::abs(e));
    table += "(" + str(x0) + "," + str(y0) + ")-(" + str(x1) + "," + str(y1) + ") -> " +
             r.String() + " errors " + str(errs[0]) + " " + str(errs[1]) + " " + str(errs[2]) +
             " " + str(errs[3]) + "\n";
  }
  std::printf("edge errors at scale 1.5:\n%sworst: %lld\n", table.c_str(),
              static_cast<long long>(worst));
  RecordProperty("worst_edge_error_px", static_cast<int>(worst));
  EXPECT_LE(worst, 1) << table;

  // The frozen picture lies one to one on the screen at this scale too.
  ASSERT_TRUE(prog->openByHotkey());
  prog->press(150, 150);
  prog->moveTo(450, 390);
  std::this_thread::sleep_for(150ms);
  const capture::Region inner = capture::Region{150, 150, 300, 240}.Inset(5);
  const base::Image shown = grab(inner);
  prog->release(450, 390);
  ASSERT_TRUE(prog->waitClosed());
  EXPECT_TRUE(samePixels(shown, grab(inner))) << "the overlay's picture is off its place";

  // 6 by 6 units are 9 by 9 pixels: accepted.
  ASSERT_TRUE(prog->openByHotkey());
  prog->drag(900, 600, 909, 609);
  ASSERT_TRUE(prog->waitClosed());
  EXPECT_TRUE(prog->waitRegion({900, 600, 9, 9})) << prog->region().String();
}

TEST_F(SelectionE2E, OnTheSecondMonitorAndPastItsEdge) {
  testsupport::XServerOptions o;
  o.width = 3200;
  o.height = 1080;
  o.monitors = {{"left", 1920, 1080, 0, 0}, {"right", 1280, 1080, 1920, 0}};
  open(o, "1");
  prog->moveTo(2500, 500);
  ASSERT_TRUE(prog->openByHotkey());
  prog->drag(2100, 200, 2400, 500);
  ASSERT_TRUE(prog->waitClosed());
  ASSERT_TRUE(prog->waitRegion({2100, 200, 300, 300})) << prog->region().String();

  // Dragging onto the left monitor stops at the overlay's edge.
  prog->moveTo(2500, 500);
  ASSERT_TRUE(prog->openByHotkey());
  prog->drag(2200, 300, 1700, 600);
  ASSERT_TRUE(prog->waitClosed());
  EXPECT_TRUE(prog->waitRegion({1920, 300, 280, 300})) << prog->region().String();
}

}  // namespace
