// Region selection end to end under Xvfb and openbox, driven with xdotool
// (pointer, keys) and the accessibility tree (buttons):
// - OverlayE2E runs the overlay alone through overlay_driver, which grabs
//   the desktop and opens the overlay exactly as the shell does;
// - ProgramE2E runs the real program and reads the region back from the
//   configuration file it writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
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
#include "llm/fake_server.h"
#include "support/process.h"
#include "support/xserver.h"

namespace {

using namespace std::chrono_literals;
using testsupport::WaitUntil;

std::string str(int64_t v) {
  return std::to_string(v);
}

// A desktop to select on: Xvfb with openbox and a tiled background without
// any short period, so that a picture shifted by one pixel no longer matches.
class Desk {
 public:
  explicit Desk(testsupport::XServerOptions opts) {
    opts.windowManager = true;
    x = std::make_unique<testsupport::XServer>(opts);
    x->Activate();  // desktop::CaptureRect reads the screen of DISPLAY
    const int w = 61, h = 53;
    std::mt19937 gen(7);
    std::ostringstream xbm;
    xbm << "#define bg_width " << w << "\n#define bg_height " << h
        << "\nstatic unsigned char bg_bits[] = {\n";
    // Short lines: the reader takes the file line by line.
    for (int i = 0; i < (w + 7) / 8 * h; i++) {
      xbm << (i ? (i % 12 ? "," : ",\n") : "") << "0x" << std::hex << (gen() & 0xff) << std::dec;
    }
    xbm << "};\n";
    std::ofstream(dir.file("bg.xbm")) << xbm.str();
    auto r =
        x->Run({"xsetroot", "-bitmap", dir.file("bg.xbm"), "-fg", "#d04020", "-bg", "#2050a0"});
    if (r.status != 0) ADD_FAILURE() << r.output;
  }

  testsupport::RunResult xdo(std::vector<std::string> args) const {
    args.insert(args.begin(), "xdotool");
    return x->Run(args);
  }
  bool visible(const std::string& title) const {
    auto r = xdo({"search", "--onlyvisible", "--name", "^" + title + "$"});
    return r.status == 0 && !r.output.empty();
  }
  bool waitVisible(const std::string& title, bool want, std::chrono::milliseconds t) const {
    return WaitUntil([&] { return visible(title) == want; }, t);
  }
  // Waits for the overlay and for its calibration (90 ms after it shows).
  bool waitOverlay() const {
    bool ok = waitVisible("marrowkite-overlay", true, 5s);
    std::this_thread::sleep_for(400ms);
    return ok;
  }

  void press(int64_t px, int64_t py) const {
    moveTo(px, py);
    xdo({"mousedown", "1"});
  }
  // "mousemove --sync" waits until the pointer has moved, which takes a
  // long time-out when it is already there, so such a move is skipped.
  void moveTo(int64_t px, int64_t py) const {
    if (px == lastX && py == lastY) return;
    xdo({"mousemove", "--sync", str(px), str(py)});
    lastX = px;
    lastY = py;
  }
  void release(int64_t px, int64_t py) const {
    moveTo(px, py);
    xdo({"mouseup", "1"});
  }
  void drag(int64_t x0, int64_t y0, int64_t x1, int64_t y1) const {
    press(x0, y0);
    moveTo((x0 + x1) / 2, (y0 + y1) / 2);
    moveTo(x1, y1);
    release(x1, y1);
  }

  std::unique_ptr<testsupport::XServer> x;
  testsupport::TempDir dir;
  mutable int64_t lastX = -1, lastY = -1;
};

base::Image grab(const capture::Region& r) {
  auto img = desktop::CaptureRect(r.Rect());
  EXPECT_TRUE(img.ok()) << img.error().message();
  return img.ok() ? *img : base::Image{};
}

bool samePixels(const base::Image& a, const base::Image& b) {
  return a.width > 0 && a.width == b.width && a.height == b.height && a.pix == b.pix;
}

std::map<std::string, std::string> qtEnv(const Desk& d, const std::string& scale) {
  return {
      {"DISPLAY", d.x->display()},        {"QT_QPA_PLATFORM", "xcb"},
      {"QT_SCREEN_SCALE_FACTORS", scale}, {"QT_AUTO_SCREEN_SCALE_FACTOR", "0"},
      {"QT_ENABLE_HIGHDPI_SCALING", "1"},
  };
}

// ---- The overlay alone ----

// What one selection ended with: "done X Y W H", "cancel" or nothing yet.
struct Result {
  bool cancelled = false;
  std::optional<capture::Region> region;
  std::string raw;
};

class OverlayRun {
 public:
  OverlayRun(const Desk& d, const std::string& scale) : log_(d.dir.file("driver.log")) {
    std::remove(log_.c_str());
    proc_ = testsupport::Process::Start({MK_OVERLAY_DRIVER}, qtEnv(d, scale), log_);
  }
  // Waits for the driver to print its outcome and exit.
  Result wait() {
    Result r;
    auto exited = proc_.Wait(10s);
    auto out = desktop::ReadFile(log_);
    r.raw = out.ok() ? *out : "(no output)";
    if (!exited) r.raw += " (still running)";
    long long x, y, w, h;
    for (std::istringstream lines(r.raw); std::getline(lines, line_);) {
      if (line_ == "cancel") r.cancelled = true;
      if (std::sscanf(line_.c_str(), "done %lld %lld %lld %lld", &x, &y, &w, &h) == 4) {
        r.region = capture::Region{x, y, w, h};
      }
    }
    return r;
  }

 private:
  std::string log_;
  std::string line_;
  testsupport::Process proc_;
};

class OverlayE2E : public ::testing::Test {
 protected:
  // One selection by dragging from (x0, y0) to (x1, y1) in physical pixels.
  Result select(const Desk& d, const std::string& scale, int64_t x0, int64_t y0, int64_t x1,
                int64_t y1) {
    OverlayRun run(d, scale);
    if (!d.waitOverlay()) ADD_FAILURE() << "no overlay";
    d.drag(x0, y0, x1, y1);
    return run.wait();
  }
};

TEST_F(OverlayE2E, Scale1BothDirectionsOnThePictureWhereItLay) {
  Desk d({});
  {
    // While the mouse is still down, the selection shows the frozen desktop
    // exactly where it lay on the screen.
    OverlayRun run(d, "1");
    ASSERT_TRUE(d.waitOverlay());
    d.press(100, 120);
    d.moveTo(250, 220);
    d.moveTo(400, 320);
    std::this_thread::sleep_for(150ms);
    const capture::Region inner = capture::Region{100, 120, 300, 200}.Inset(4);
    const base::Image shown = grab(inner);
    d.release(400, 320);
    Result r = run.wait();
    ASSERT_TRUE(r.region) << r.raw;
    EXPECT_EQ(*r.region, (capture::Region{100, 120, 300, 200}));
    ASSERT_TRUE(d.waitVisible("marrowkite-overlay", false, 5s));
    EXPECT_TRUE(samePixels(shown, grab(inner))) << "the overlay's picture is off its place";
  }
  Result back = select(d, "1", 400, 320, 100, 120);
  ASSERT_TRUE(back.region) << back.raw;
  EXPECT_EQ(*back.region, (capture::Region{100, 120, 300, 200}));
  Result across = select(d, "1", 400, 120, 100, 320);
  ASSERT_TRUE(across.region) << across.raw;
  EXPECT_EQ(*across.region, (capture::Region{100, 120, 300, 200}));
}

TEST_F(OverlayE2E, TooSmallAndEscapeCancel) {
  Desk d({});
  Result small = select(d, "1", 100, 100, 107, 107);  // 7 by 7 pixels at scale 1
  EXPECT_TRUE(small.cancelled) << small.raw;
  EXPECT_FALSE(small.region);
  Result thin = select(d, "1", 100, 100, 105, 300);
  EXPECT_TRUE(thin.cancelled) << thin.raw;

  {
    // Escape at once, before the 90 ms of calibration are over.
    OverlayRun run(d, "1");
    ASSERT_TRUE(d.waitVisible("marrowkite-overlay", true, 5s));
    d.xdo({"key", "Escape"});
    Result r = run.wait();
    EXPECT_TRUE(r.cancelled) << r.raw;
  }
  {
    // Escape after calibration, in the middle of a drag.
    OverlayRun run(d, "1");
    ASSERT_TRUE(d.waitOverlay());
    d.press(100, 100);
    d.moveTo(300, 300);
    d.xdo({"key", "Escape"});
    Result r = run.wait();
    d.xdo({"mouseup", "1"});
    EXPECT_TRUE(r.cancelled) << r.raw;
    EXPECT_FALSE(r.region);
  }
}

TEST_F(OverlayE2E, Scale125CountsUnitsAsPhysicalPixels) {
  Desk d({});
  // 200 by 100 logical units from (200, 200) units: the label reads
  // 250 × 125 and so does the region.
  Result r = select(d, "1.25", 250, 250, 500, 375);
  ASSERT_TRUE(r.region) << r.raw;
  EXPECT_EQ(*r.region, (capture::Region{250, 250, 250, 125}));
}

// Qt reports pointer positions in whole logical units; at 1.5 a physical
// position between two units snaps to the nearer one. Measures how far the
// region's edges land from where the pointer was pressed and released.
TEST_F(OverlayE2E, Scale15EdgesWithinOnePixel) {
  Desk d({});
  int64_t worst = 0;
  std::string table;
  // Each edge takes every position modulo 3 pixels (2 units) once.
  for (int i = 0; i < 3; i++) {
    const int64_t x0 = 300 + i, y0 = 240 + 2 * i;
    const int64_t x1 = 601 + 4 * i, y1 = 451 + i;
    Result res = select(d, "1.5", x0, y0, x1, y1);
    ASSERT_TRUE(res.region) << res.raw;
    const capture::Region r = *res.region;
    const int64_t errs[] = {r.X - x0, r.Y - y0, r.X + r.W - x1, r.Y + r.H - y1};
    for (int64_t e : errs) worst = std::max(worst, std::abs(e));
    table += "(" + str(x0) + "," + str(y0) + ")-(" + str(x1) + "," + str(y1) + ") -> " +
             r.String() + " edge errors " + str(errs[0]) + " " + str(errs[1]) + " " + str(errs[2]) +
             " " + str(errs[3]) + "\n";
  }
  std::printf("edge errors at scale 1.5:\n%sworst: %lld px\n", table.c_str(),
              static_cast<long long>(worst));
  RecordProperty("worst_edge_error_px", static_cast<int>(worst));
  EXPECT_LE(worst, 1) << table;

  // The frozen picture lies one to one on the screen at this scale too.
  {
    OverlayRun run(d, "1.5");
    ASSERT_TRUE(d.waitOverlay());
    d.press(150, 150);
    d.moveTo(450, 390);
    std::this_thread::sleep_for(150ms);
    const capture::Region inner = capture::Region{150, 150, 300, 240}.Inset(5);
    const base::Image shown = grab(inner);
    d.release(450, 390);
    Result r = run.wait();
    ASSERT_TRUE(r.region) << r.raw;
    ASSERT_TRUE(d.waitVisible("marrowkite-overlay", false, 5s));
    EXPECT_TRUE(samePixels(shown, grab(inner))) << "the overlay's picture is off its place";
  }

  // 6 by 6 units are 9 by 9 pixels: accepted.
  Result six = select(d, "1.5", 900, 600, 909, 609);
  ASSERT_TRUE(six.region) << six.raw;
  EXPECT_EQ(*six.region, (capture::Region{900, 600, 9, 9}));
}

TEST_F(OverlayE2E, OnTheSecondMonitorAndPastItsEdge) {
  testsupport::XServerOptions o;
  o.width = 3200;
  o.height = 1080;
  o.monitors = {{"left", 1920, 1080, 0, 0}, {"right", 1280, 1080, 1920, 0}};
  Desk d(o);
  // The overlay opens on the monitor under the pointer.
  d.moveTo(2500, 500);
  Result r = select(d, "1", 2100, 200, 2400, 500);
  ASSERT_TRUE(r.region) << r.raw;
  EXPECT_EQ(*r.region, (capture::Region{2100, 200, 300, 300}));
  // Dragging onto the left monitor stops at the overlay's edge.
  d.moveTo(2500, 500);
  Result past = select(d, "1", 2200, 300, 1700, 600);
  ASSERT_TRUE(past.region) << past.raw;
  EXPECT_EQ(*past.region, (capture::Region{1920, 300, 280, 300}));
}

// ---- The real program ----

#ifdef MK_PROGRAM
class Program {
 public:
  Program(const Desk& d, const std::string& scale) : d_(d) {
    auto env = qtEnv(d, scale);
    env["XDG_CONFIG_HOME"] = dir_.file("config");
    env["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1";
    proc_ = testsupport::Process::Start({MK_PROGRAM}, env, dir_.file("program.log"));
    // The first start writes the configuration file and shows the window.
    started_ = d.waitVisible("Marrowkite", true, 15s) &&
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

  bool openByHotkey() const {
    d_.xdo({"key", "ctrl+alt+x"});
    return d_.waitOverlay();
  }
  bool openByButton() const {
    auto r = atspi("press", "框选");
    EXPECT_EQ(r.status, 0) << r.output;
    return d_.waitOverlay();
  }
  // True once the main window shows an object named `text`.
  bool shows(const std::string& text) const { return atspi("find", text).status == 0; }
  testsupport::RunResult atspi(const std::string& verb, const std::string& name,
                               const std::string& window = "Marrowkite",
                               const std::string& value = "") const {
    std::vector<std::string> argv{"/usr/bin/python3", MK_ATSPI, verb, window, name};
    if (verb == "settext") argv.push_back(value);
    argv.push_back("10");
    return testsupport::Run(
        argv, {{"DISPLAY", d_.x->display()}, {"MK_ATSPI_PID", std::to_string(proc_.pid())}}, 20s);
  }
  std::string configBytes() const {
    auto r = desktop::ReadFile(dir_.file("config/marrowkite/config.json"));
    return r.ok() ? *r : std::string();
  }
  // The selection has ended: overlay gone, main window back.
  bool waitClosed() const {
    return d_.waitVisible("marrowkite-overlay", false, 5s) &&
           d_.waitVisible("Marrowkite", true, 5s);
  }
  bool waitRegion(const capture::Region& want) const {
    return WaitUntil([&] { return region() == want; }, 5s);
  }

 private:
  const Desk& d_;
  testsupport::TempDir dir_;
  testsupport::Process proc_;
  bool started_ = false;
};

TEST(ProgramE2E, HotkeyAndButtonSaveTheRegionAndEscapeKeepsIt) {
  Desk d({});
  Program p(d, "1");
  ASSERT_TRUE(p.started()) << p.log();

  ASSERT_TRUE(p.openByHotkey());
  EXPECT_FALSE(d.visible("Marrowkite")) << "the main window hides during a selection";
  d.drag(100, 120, 400, 320);
  ASSERT_TRUE(p.waitClosed()) << p.log();
  ASSERT_TRUE(p.waitRegion({100, 120, 300, 200})) << p.region().String();
  EXPECT_TRUE(p.shows("区域 300 × 200")) << "the region's size in the main window";

  std::this_thread::sleep_for(300ms);
  ASSERT_TRUE(p.openByButton());
  d.drag(410, 330, 110, 130);
  ASSERT_TRUE(p.waitClosed());
  ASSERT_TRUE(p.waitRegion({110, 130, 300, 200})) << p.region().String();

  // Cancelled selections leave the region as it is.
  ASSERT_TRUE(p.openByHotkey());
  d.xdo({"key", "Escape"});
  ASSERT_TRUE(p.waitClosed());
  ASSERT_TRUE(p.openByHotkey());
  d.drag(500, 500, 505, 505);
  ASSERT_TRUE(p.waitClosed());
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(p.region(), (capture::Region{110, 130, 300, 200}));
}

// The settings window of the running program, through its accessibility
// tree: a capture value and a profile saved to the file and the engine, a
// connection test against the fake model server and against a closed port,
// and a NaN temperature that is refused without writing anything.
TEST(ProgramE2E, SettingsSaveTestAndRefuseNaN) {
  Desk d({});
  Program p(d, "1");
  ASSERT_TRUE(p.started()) << p.log();
  llmtest::FakeServer server;
  const std::string S = "marrowkite-settings";
  auto ok = [](const testsupport::RunResult& r) { return r.status == 0 ? "" : r.output; };
  // Closes the dialog that has the focus.
  auto dismiss = [&](const std::string& title) {
    EXPECT_TRUE(d.waitVisible(title, true, 5s)) << title;
    d.xdo({"key", "Return"});
    EXPECT_TRUE(d.waitVisible(title, false, 5s)) << title;
  };

  ASSERT_EQ(ok(p.atspi("press", "设置")), "");
  ASSERT_TRUE(d.waitVisible(S, true, 5s));
  ASSERT_EQ(ok(p.atspi("tab", "抓屏与触发", S)), "");
  ASSERT_EQ(ok(p.atspi("settext", "冷却时间 (ms)", S, "4500")), "");
  ASSERT_EQ(ok(p.atspi("press", "保存并应用", S)), "");
  EXPECT_EQ(ok(p.atspi("find", "抓屏与触发参数已更新", "已保存")), "");
  dismiss("已保存");
  EXPECT_TRUE(WaitUntil([&] { return p.config() && p.config()->Capture.CooldownMs == 4500; }, 5s));

  ASSERT_EQ(ok(p.atspi("tab", "模型接入", S)), "");
  ASSERT_EQ(ok(p.atspi("settext", "模型", S, "m-e2e")), "");
  ASSERT_EQ(ok(p.atspi("settext", "BaseURL", S, server.Base("describe"))), "");
  ASSERT_EQ(ok(p.atspi("press", "测试连接", S)), "");
  EXPECT_EQ(ok(p.atspi("find", "模型 m-e2e 可用", "连接成功")), "");
  dismiss("连接成功");
  EXPECT_FALSE(server.Requests().empty());

  ASSERT_EQ(ok(p.atspi("settext", "BaseURL", S, "http://127.0.0.1:1/v1")), "");
  ASSERT_EQ(ok(p.atspi("press", "测试连接", S)), "");
  EXPECT_EQ(ok(p.atspi("find", "连接失败：*", "错误")), "");
  dismiss("错误");

  // A saved profile reaches the file and the engine (the status line).
  ASSERT_EQ(ok(p.atspi("press", "保存并应用", S)), "");
  EXPECT_EQ(ok(p.atspi("find", "配置已写入并立即生效", "已保存")), "");
  dismiss("已保存");
  EXPECT_TRUE(
      WaitUntil([&] { return p.config() && p.config()->Profile("qwen")->Model == "m-e2e"; }, 5s));
  EXPECT_EQ(ok(p.atspi("find", "就绪 · 模型 m-e2e · 自动触发 0 次 · 累计 0 tokens")), "");

  const std::string before = p.configBytes();
  ASSERT_EQ(ok(p.atspi("settext", "temperature", S, "NaN")), "");
  ASSERT_EQ(ok(p.atspi("press", "保存并应用", S)), "");
  EXPECT_EQ(ok(p.atspi("find", "序列化配置失败*", "错误")), "");
  dismiss("错误");
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(p.configBytes(), before) << "a refused save writes nothing";
}

TEST(ProgramE2E, SecondMonitorAtScale15) {
  testsupport::XServerOptions o;
  o.width = 3200;
  o.height = 1080;
  o.monitors = {{"left", 1920, 1080, 0, 0}, {"right", 1280, 1080, 1920, 0}};
  Desk d(o);
  Program p(d, "1.5;1.5");
  ASSERT_TRUE(p.started()) << p.log();
  d.moveTo(2500, 500);
  ASSERT_TRUE(p.openByHotkey());
  d.drag(2100, 300, 2400, 600);
  ASSERT_TRUE(p.waitClosed()) << p.log();
  ASSERT_TRUE(WaitUntil([&] { return p.region().Valid(); }, 5s));
  const capture::Region r = p.region();
  EXPECT_GE(r.X, 1920) << r.String();
  EXPECT_LE(std::abs(r.X - 2100), 1) << r.String();
  EXPECT_LE(std::abs(r.Y - 300), 1) << r.String();
  EXPECT_LE(std::abs(r.X + r.W - 2400), 1) << r.String();
  EXPECT_LE(std::abs(r.Y + r.H - 600), 1) << r.String();
}
#endif

}  // namespace
