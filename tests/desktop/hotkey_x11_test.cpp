// The X11 hotkey listener against a real X server (Xvfb with openbox), with
// presses sent through XTEST by xdotool and rival grabs made by a second X
// client of our own.
// GoogleTest before Xlib: Xlib's macros (None, Bool, ...) break its headers.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <dirent.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "desktop/hotkey.h"
#include "support/xserver.h"

namespace {

using namespace std::chrono_literals;
using testsupport::XServer;

const std::string kBadAccess = "BadAccess (attempt to access private resource denied)";

std::string held(const std::string& combo) {
  return combo + " 已被其它程序占用（" + kBadAccess + "）";
}

// Records the presses the listener reports, with the thread they came on.
class Presses {
 public:
  std::function<void(const std::string&)> Callback() {
    return [this](const std::string& combo) {
      std::lock_guard<std::mutex> lock(mu_);
      combos_.push_back(combo);
      threads_.push_back(std::this_thread::get_id());
      cv_.notify_all();
    };
  }
  // Waits until `n` presses have arrived; all of them, whatever came.
  std::vector<std::string> WaitFor(size_t n) {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait_for(lock, 5s, [&] { return combos_.size() >= n; });
    return combos_;
  }
  std::vector<std::thread::id> Threads() {
    std::lock_guard<std::mutex> lock(mu_);
    return threads_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> combos_;
  std::vector<std::thread::id> threads_;
};

// A second X client: holds key grabs on the root until it goes away. Used
// from the test's main thread only, never while a listener is registering.
class OtherClient {
 public:
  explicit OtherClient(const std::string& display) : dpy_(XOpenDisplay(display.c_str())) {}
  ~OtherClient() {
    if (dpy_ != nullptr) XCloseDisplay(dpy_);
  }
  OtherClient(const OtherClient&) = delete;
  OtherClient& operator=(const OtherClient&) = delete;

  bool ok() const { return dpy_ != nullptr; }

  // Grabs `sym` with `mods` plus each of `locks`; the first X error code the
  // server answered with, 0 when every grab was granted.
  int Grab(KeySym sym, unsigned mods, std::vector<unsigned> locks = {0}) {
    lastError_ = 0;
    XErrorHandler prev = XSetErrorHandler([](Display*, XErrorEvent* ev) {
      if (lastError_ == 0) lastError_ = ev->error_code;
      return 0;
    });
    KeyCode code = XKeysymToKeycode(dpy_, sym);
    for (unsigned l : locks) {
      XGrabKey(dpy_, code, mods | l, DefaultRootWindow(dpy_), False, GrabModeAsync, GrabModeAsync);
    }
    XSync(dpy_, False);
    XSetErrorHandler(prev);
    return lastError_;
  }

 private:
  static inline int lastError_ = 0;
  Display* dpy_;
};

// Every combination of CapsLock and NumLock (Mod2 in Xvfb's keymap).
const std::vector<unsigned> kAllLocks = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

class HotkeyX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::XServerOptions opts;
    opts.width = 640;
    opts.height = 480;
    opts.windowManager = true;
    x_ = std::make_unique<XServer>(opts);
    x_->Activate();
  }

  void Keys(const std::vector<std::string>& keys) {
    std::vector<std::string> argv = {"xdotool", "key"};
    argv.insert(argv.end(), keys.begin(), keys.end());
    auto r = x_->Run(argv);
    ASSERT_EQ(r.status, 0) << r.output;
  }

  bool LedOn(const std::string& name) {
    auto r = x_->Run({"xset", "q"});
    size_t at = r.output.find(name + ":");
    if (at == std::string::npos) return false;
    size_t value = r.output.find_first_not_of(' ', at + name.size() + 1);
    return r.output.compare(value, 2, "on") == 0;
  }

  std::unique_ptr<XServer> x_;
};

TEST_F(HotkeyX11, PressCallsBackWithTheTextAsGivenOnListenerThread) {
  Presses presses;
  auto l = desktop::ListenHotkeys({"  ctrl + alt + x ", "Ctrl+Alt+Space"}, presses.Callback());
  ASSERT_FALSE(l.err) << l.err.message();
  EXPECT_TRUE(l.warnings.empty());

  // Ctrl+Alt+Y is no hotkey: only the two registered presses come back, in
  // the order they were made.
  Keys({"ctrl+alt+x", "ctrl+alt+y", "ctrl+alt+space"});
  EXPECT_EQ(presses.WaitFor(2), (std::vector<std::string>{"  ctrl + alt + x ", "Ctrl+Alt+Space"}));
  auto threads = presses.Threads();
  ASSERT_EQ(threads.size(), 2u);
  EXPECT_NE(threads[0], std::this_thread::get_id());
  EXPECT_EQ(threads[0], threads[1]);

  // Without Ctrl the combination is a different one.
  Keys({"alt+x", "ctrl+alt+shift+x", "ctrl+alt+x"});
  EXPECT_EQ(presses.WaitFor(3).size(), 3u);
  EXPECT_EQ(presses.WaitFor(3).back(), "  ctrl + alt + x ");
  l.stop();
}

TEST_F(HotkeyX11, WorksWhateverLockIsOn) {
  Presses presses;
  auto l = desktop::ListenHotkeys({"Ctrl+Alt+X"}, presses.Callback());
  ASSERT_FALSE(l.err) << l.err.message();

  Keys({"Num_Lock"});
  ASSERT_TRUE(LedOn("Num Lock"));
  Keys({"ctrl+alt+x"});
  EXPECT_EQ(presses.WaitFor(1).size(), 1u) << "missed with NumLock on";

  Keys({"Caps_Lock"});
  ASSERT_TRUE(LedOn("Caps Lock"));
  Keys({"ctrl+alt+x"});
  EXPECT_EQ(presses.WaitFor(2).size(), 2u) << "missed with NumLock and CapsLock on";

  Keys({"Num_Lock"});
  ASSERT_FALSE(LedOn("Num Lock"));
  Keys({"ctrl+alt+x"});
  EXPECT_EQ(presses.WaitFor(3).size(), 3u) << "missed with CapsLock on";
  l.stop();
}

TEST_F(HotkeyX11, ScrollLockOnAModifierIsIgnoredToo) {
  // Xvfb maps Scroll_Lock to no modifier; put it on Mod3 as some layouts do.
  auto r = x_->Run({"xmodmap", "-e", "add mod3 = Scroll_Lock"});
  ASSERT_EQ(r.status, 0) << r.output;
  Presses presses;
  auto l = desktop::ListenHotkeys({"Ctrl+Alt+X"}, presses.Callback());
  ASSERT_FALSE(l.err) << l.err.message();
  Keys({"Scroll_Lock"});
  ASSERT_TRUE(LedOn("Scroll Lock"));
  Keys({"ctrl+alt+x"});
  EXPECT_EQ(presses.WaitFor(1).size(), 1u) << "missed with ScrollLock on";
  l.stop();
}

TEST_F(HotkeyX11, EveryKeyNameReachesItsKey) {
  // Each combination with the keysym xdotool presses for it. Ctrl+Shift is free in
  // openbox's default bindings.
  const std::pair<std::string, std::string> keys[] = {
      {"space", "space"},
      {"esc", "Escape"},
      {"enter", "Return"},
      {"tab", "Tab"},
      {"backspace", "BackSpace"},
      {"delete", "Delete"},
      {"insert", "Insert"},
      {"home", "Home"},
      {"end", "End"},
      {"pageup", "Prior"},
      {"pagedown", "Next"},
      {"left", "Left"},
      {"up", "Up"},
      {"right", "Right"},
      {"down", "Down"},
      {"F1", "F1"},
      {"F2", "F2"},
      {"F3", "F3"},
      {"F4", "F4"},
      {"F5", "F5"},
      {"F6", "F6"},
      {"F7", "F7"},
      {"F8", "F8"},
      {"F9", "F9"},
      {"F10", "F10"},
      {"F11", "F11"},
      {"F12", "F12"},
      {"Q", "q"},
      {"z", "z"},
      {"0", "0"},
      {"7", "7"},
  };
  std::vector<std::string> combos, presses;
  for (const auto& [name, sym] : keys) {
    combos.push_back("Ctrl+Shift+" + name);
    presses.push_back("ctrl+shift+" + sym);
  }
  // The Windows key is Mod4.
  combos.push_back("Win+Alt+K");
  presses.push_back("super+alt+k");

  Presses got;
  auto l = desktop::ListenHotkeys(combos, got.Callback());
  ASSERT_FALSE(l.err) << l.err.message();
  EXPECT_TRUE(l.warnings.empty()) << l.warnings.front();
  Keys(presses);
  EXPECT_EQ(got.WaitFor(combos.size()), combos);
  l.stop();
}

TEST_F(HotkeyX11, CombinationHeldByAnotherClientIsAWarning) {
  OtherClient other(x_->display());
  ASSERT_TRUE(other.ok());
  ASSERT_EQ(other.Grab(XK_x, ControlMask | Mod1Mask), 0);

  Presses presses;
  auto l = desktop::ListenHotkeys({"Ctrl+Alt+Space", "Ctrl+Alt+X"}, presses.Callback());
  ASSERT_FALSE(l.err) << l.err.message();
  EXPECT_EQ(l.warnings, std::vector<std::string>{held("Ctrl+Alt+X")});

  // The refused hotkey holds nothing: the lock variants the server may have
  // granted before refusing the plain one were handed back.
  OtherClient third(x_->display());
  EXPECT_EQ(third.Grab(XK_x, ControlMask | Mod1Mask, {LockMask, Mod2Mask, LockMask | Mod2Mask}), 0);

  Keys({"ctrl+alt+space"});
  EXPECT_EQ(presses.WaitFor(1), std::vector<std::string>{"Ctrl+Alt+Space"});
  l.stop();
}

TEST_F(HotkeyX11, NothingRegisteredIsAnError) {
  OtherClient other(x_->display());
  ASSERT_EQ(other.Grab(XK_x, ControlMask | Mod1Mask), 0);
  struct Case {
    std::vector<std::string> combos;
    std::string err;
  } cases[] = {
      {{"", "  "}, "所有全局热键都无法注册："},
      {{"Ctrl+", " ", "Foo"},
       "所有全局热键都无法注册：热键 \"Ctrl+\" 含空段；无法识别的主键 \"Foo\""},
      {{"Ctrl+Alt+X", "Ctrl+Alt"},
       "所有全局热键都无法注册：" + held("Ctrl+Alt+X") + "；热键 \"Ctrl+Alt\" 缺少主键"},
  };
  for (const Case& c : cases) {
    Presses presses;
    auto l = desktop::ListenHotkeys(c.combos, presses.Callback());
    EXPECT_EQ(l.err.message(), c.err);
    EXPECT_TRUE(l.warnings.empty());
    ASSERT_TRUE(l.stop);
    l.stop();
  }
}

TEST_F(HotkeyX11, IdenticalCombinationRegistersOnceAndFiresOnce) {
  Presses presses;
  auto l =
      desktop::ListenHotkeys({"Ctrl+Alt+X", "ctrl+alt+x", "Ctrl+Alt+Space"}, presses.Callback());
  ASSERT_FALSE(l.err) << l.err.message();
  EXPECT_EQ(l.warnings, std::vector<std::string>{held("ctrl+alt+x")});
  // The later press proves the earlier one has been handled completely.
  Keys({"ctrl+alt+x", "ctrl+alt+space"});
  EXPECT_EQ(presses.WaitFor(2), (std::vector<std::string>{"Ctrl+Alt+X", "Ctrl+Alt+Space"}));
  l.stop();
}

TEST_F(HotkeyX11, HeldKeyFiresOnce) {
  // Fast auto-repeat: after 100 ms the server repeats the held key 50 times a
  // second, so holding it for 400 ms makes about 15 repeats.
  ASSERT_EQ(x_->Run({"xset", "r", "rate", "100", "50"}).status, 0);
  Presses presses;
  auto l = desktop::ListenHotkeys({"Ctrl+Alt+X", "Ctrl+Alt+Space"}, presses.Callback());
  ASSERT_FALSE(l.err) << l.err.message();
  auto r = x_->Run({"xdotool", "keydown", "ctrl+alt+x", "sleep", "0.4", "keyup", "ctrl+alt+x",
                    "key", "ctrl+alt+space", "key", "ctrl+alt+x"});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(presses.WaitFor(3),
            (std::vector<std::string>{"Ctrl+Alt+X", "Ctrl+Alt+Space", "Ctrl+Alt+X"}));
  l.stop();
}

TEST_F(HotkeyX11, KeyReleasedAfterTheGrabEndedStillFiresNextTime) {
  Presses presses;
  auto l = desktop::ListenHotkeys({"Ctrl+Alt+X", "Ctrl+Alt+Space"}, presses.Callback());
  ASSERT_FALSE(l.err) << l.err.message();
  // Space goes down while the X grab is active, so its press comes to the
  // listener; X goes up first and ends that grab, so Space's release goes to
  // another window. The next Ctrl+Alt+Space is a new press all the same.
  auto r = x_->Run({"xdotool", "keydown", "ctrl+alt+x", "keydown", "space", "keyup", "x", "keyup",
                    "space", "keyup", "ctrl+alt", "key", "ctrl+alt+space"});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(presses.WaitFor(3),
            (std::vector<std::string>{"Ctrl+Alt+X", "Ctrl+Alt+Space", "Ctrl+Alt+Space"}));
  l.stop();
}

TEST_F(HotkeyX11, StopFreesTheCombinations) {
  Presses presses;
  auto l = desktop::ListenHotkeys({"Ctrl+Alt+X", "Shift+F12"}, presses.Callback());
  ASSERT_FALSE(l.err) << l.err.message();
  {
    OtherClient other(x_->display());
    EXPECT_EQ(other.Grab(XK_x, ControlMask | Mod1Mask), BadAccess) << "not grabbed while running";
  }
  // Two callers at once: both return only after the release.
  std::thread t([&] { l.stop(); });
  l.stop();
  t.join();
  l.stop();  // once more: harmless

  OtherClient other(x_->display());
  EXPECT_EQ(other.Grab(XK_x, ControlMask | Mod1Mask, kAllLocks), 0);
  EXPECT_EQ(other.Grab(XK_F12, ShiftMask, kAllLocks), 0);
}

TEST_F(HotkeyX11, DroppingTheListenerReleasesItsGrabs) {
  {
    auto l = desktop::ListenHotkeys({"Ctrl+Alt+X"}, [](const std::string&) {});
    ASSERT_FALSE(l.err) << l.err.message();
  }
  OtherClient other(x_->display());
  EXPECT_EQ(other.Grab(XK_x, ControlMask | Mod1Mask, kAllLocks), 0);
}

TEST_F(HotkeyX11, StopFromInsideTheCallbackDoesNotHang) {
  // Misuse, but it must neither deadlock nor throw: the listener is told to
  // stop and ends once the callback returns.
  std::mutex mu;
  std::function<void()> stop;
  std::promise<void> called;
  auto l = desktop::ListenHotkeys({"Ctrl+Alt+X"}, [&](const std::string&) {
    std::lock_guard<std::mutex> lock(mu);
    stop();
    called.set_value();
  });
  ASSERT_FALSE(l.err) << l.err.message();
  {
    std::lock_guard<std::mutex> lock(mu);
    stop = l.stop;
  }
  Keys({"ctrl+alt+x"});
  ASSERT_EQ(called.get_future().wait_for(5s), std::future_status::ready);
  l.stop();
  OtherClient other(x_->display());
  EXPECT_EQ(other.Grab(XK_x, ControlMask | Mod1Mask, kAllLocks), 0);
}

TEST_F(HotkeyX11, LostServerEndsTheListenerNotTheProcess) {
  // Xlib's own handler for a lost connection ends the process, as the
  // toolkit's does; a program that installs one that returns keeps running,
  // and the listener must then end by itself.
#if defined(__SANITIZE_THREAD__)
  // libX11 1.8's lost-connection path unlocks a display mutex it does not
  // hold (inside XPending), which ThreadSanitizer rightly reports.
  GTEST_SKIP() << "libX11's own lock imbalance on a lost connection";
#endif
  XSetIOErrorHandler([](Display*) { return 0; });
  Presses presses;
  auto l = desktop::ListenHotkeys({"Ctrl+Alt+X"}, presses.Callback());
  ASSERT_FALSE(l.err) << l.err.message();
  x_.reset();  // Xvfb and openbox are gone
  auto start = std::chrono::steady_clock::now();
  l.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

int threadCount() {
  int n = 0;
  DIR* d = opendir("/proc/self/task");
  while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
  closedir(d);
  return n;
}

TEST(HotkeyListen, EmptyListStartsNothing) {
  setenv("DISPLAY", "", 1);  // nothing to connect to, and nothing must try
  int before = threadCount();
  auto l = desktop::ListenHotkeys({}, [](const std::string&) {});
  EXPECT_FALSE(l.err) << l.err.message();
  EXPECT_TRUE(l.warnings.empty());
  EXPECT_EQ(threadCount(), before);
  ASSERT_TRUE(l.stop);
  l.stop();
}

TEST(HotkeyListen, NoDisplayIsAnError) {
  setenv("DISPLAY", "", 1);
  auto l =
      desktop::ListenHotkeys({"Ctrl+Alt+X", "Foo", "Ctrl+Alt+Space"}, [](const std::string&) {});
  EXPECT_EQ(l.err.message(),
            "所有全局热键都无法注册：cannot open display \"\"；无法识别的主键 \"Foo\"");
  l.stop();
}

}  // namespace
