// The Windows hotkey listener under Wine: real RegisterHotKey, presses made
// with SendInput, the warnings of refused registrations and the release of
// every hotkey on stop. All processes of one Wine prefix share one hotkey
// table, so these tests run serially (RESOURCE_LOCK in CMake).
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "desktop/hotkey.h"
#include "win32/testwin.h"

namespace {

using namespace std::chrono_literals;

// Presses Ctrl+Alt+`vk` with synthetic input.
void pressCtrlAlt(WORD vk) {
  INPUT in[6] = {};
  const WORD keys[3] = {VK_CONTROL, VK_MENU, vk};
  for (int i = 0; i < 3; ++i) {
    in[i].type = INPUT_KEYBOARD;
    in[i].ki.wVk = keys[i];
    in[5 - i].type = INPUT_KEYBOARD;
    in[5 - i].ki.wVk = keys[i];
    in[5 - i].ki.dwFlags = KEYEVENTF_KEYUP;
  }
  ASSERT_EQ(SendInput(6, in, sizeof(INPUT)), 6u);
}

// Records presses from the listener thread.
struct Presses {
  std::mutex mu;
  std::vector<std::string> combos;
  std::vector<DWORD> threads;
  void add(const std::string& s) {
    std::lock_guard<std::mutex> l(mu);
    combos.push_back(s);
    threads.push_back(GetCurrentThreadId());
  }
  size_t count() {
    std::lock_guard<std::mutex> l(mu);
    return combos.size();
  }
};

// True when this thread can register the combination now (and releases it
// again at once): nobody else holds it.
bool isFree(UINT mods, UINT vk) {
  if (!RegisterHotKey(nullptr, 0x5A5A, mods, vk)) return false;
  UnregisterHotKey(nullptr, 0x5A5A);
  return true;
}

TEST(Win32Hotkeys, PressCallsBackWithTheTextAndStopReleases) {
  Presses presses;
  // The first text registers, the identical second one is refused by the
  // system, the third does not parse, the blank one is skipped silently.
  const std::vector<std::string> combos = {" ctrl + alt + F7 ", "Ctrl+Alt+F7", "Ctrl+Nope", "  "};
  desktop::HotkeyListener l =
      desktop::ListenHotkeys(combos, [&](const std::string& s) { presses.add(s); });
  ASSERT_FALSE(l.err) << l.err.message();
  ASSERT_EQ(l.warnings.size(), 2u);
  const std::string dup = l.warnings[0];
  EXPECT_EQ(dup.rfind("Ctrl+Alt+F7 已被其它程序占用（", 0), 0u) << dup;
  EXPECT_EQ(dup.substr(dup.size() - 3), "）");
  // The system's text for ERROR_HOTKEY_ALREADY_REGISTERED sits in between.
  EXPECT_GT(dup.size(), std::string("Ctrl+Alt+F7 已被其它程序占用（）").size());
  EXPECT_EQ(l.warnings[1], "无法识别的主键 \"Nope\"");

  // Registered: nobody else can take it now.
  EXPECT_FALSE(isFree(MOD_CONTROL | MOD_ALT, VK_F7));

  pressCtrlAlt(VK_F7);
  ASSERT_TRUE(wintest::WaitFor([&] { return presses.count() >= 1; }, 3000ms));
  // One press, one call, even though the combination occurs twice.
  std::this_thread::sleep_for(200ms);
  ASSERT_EQ(presses.count(), 1u);
  EXPECT_EQ(presses.combos[0], " ctrl + alt + F7 ");
  EXPECT_NE(presses.threads[0], GetCurrentThreadId());

  l.stop();
  // Released: free for other programs at once.
  EXPECT_TRUE(isFree(MOD_CONTROL | MOD_ALT, VK_F7));
  l.stop();  // a second stop returns at once

  // A new listener gets the same combination again.
  desktop::HotkeyListener again =
      desktop::ListenHotkeys({"Ctrl+Alt+F7"}, [](const std::string&) {});
  ASSERT_FALSE(again.err) << again.err.message();
  EXPECT_TRUE(again.warnings.empty());
  again.stop();
}

TEST(Win32Hotkeys, TakenCombinationBecomesAWarningOthersStillWork) {
  // Another holder of Ctrl+Alt+F8: a registration of this test thread.
  ASSERT_TRUE(RegisterHotKey(nullptr, 1, MOD_CONTROL | MOD_ALT, VK_F8));
  Presses presses;
  desktop::HotkeyListener l = desktop::ListenHotkeys({"Ctrl+Alt+F8", "Ctrl+Alt+F9"},
                                                     [&](const std::string& s) { presses.add(s); });
  UnregisterHotKey(nullptr, 1);
  ASSERT_FALSE(l.err) << l.err.message();
  ASSERT_EQ(l.warnings.size(), 1u);
  EXPECT_EQ(l.warnings[0].rfind("Ctrl+Alt+F8 已被其它程序占用（", 0), 0u) << l.warnings[0];

  pressCtrlAlt(VK_F9);
  EXPECT_TRUE(wintest::WaitFor([&] { return presses.count() >= 1; }, 3000ms));
  l.stop();
  ASSERT_EQ(presses.count(), 1u);
  EXPECT_EQ(presses.combos[0], "Ctrl+Alt+F9");
}

TEST(Win32Hotkeys, NothingRegisteredIsAnErrorWithAllWarnings) {
  ASSERT_TRUE(RegisterHotKey(nullptr, 2, MOD_CONTROL | MOD_ALT, VK_F10));
  desktop::HotkeyListener l =
      desktop::ListenHotkeys({"Ctrl+Alt+F10", "Ctrl++X"}, [](const std::string&) {});
  UnregisterHotKey(nullptr, 2);
  ASSERT_TRUE(l.err);
  const std::string& m = l.err.message();
  EXPECT_EQ(m.rfind("所有全局热键都无法注册：Ctrl+Alt+F10 已被其它程序占用（", 0), 0u) << m;
  const std::string tail = "）；热键 \"Ctrl++X\" 含空段";
  ASSERT_GE(m.size(), tail.size());
  EXPECT_EQ(m.substr(m.size() - tail.size()), tail) << m;
  EXPECT_TRUE(l.warnings.empty());
  ASSERT_TRUE(l.stop);
  l.stop();  // does nothing
}

TEST(Win32Hotkeys, BlankTextsGiveTheErrorWithNothingAfterTheColon) {
  desktop::HotkeyListener l = desktop::ListenHotkeys({"", "   "}, [](const std::string&) {});
  ASSERT_TRUE(l.err);
  EXPECT_EQ(l.err.message(), "所有全局热键都无法注册：");
  l.stop();
}

TEST(Win32Hotkeys, EmptyListStartsNothing) {
  desktop::HotkeyListener l = desktop::ListenHotkeys({}, [](const std::string&) {});
  EXPECT_FALSE(l.err);
  EXPECT_TRUE(l.warnings.empty());
  l.stop();
}

TEST(Win32Hotkeys, StopFromAnotherThreadWhilePressesArrive) {
  std::atomic<int> calls{0};
  desktop::HotkeyListener l =
      desktop::ListenHotkeys({"Ctrl+Alt+F11"}, [&](const std::string&) { ++calls; });
  ASSERT_FALSE(l.err);
  for (int i = 0; i < 3; ++i) pressCtrlAlt(VK_F11);
  EXPECT_TRUE(wintest::WaitFor([&] { return calls.load() == 3; }, 3000ms)) << calls.load();
  std::thread stopper([&] { l.stop(); });
  stopper.join();
  EXPECT_TRUE(isFree(MOD_CONTROL | MOD_ALT, VK_F11));
}

TEST(Win32Hotkeys, ConflictWithANonWineProgram) {
  GTEST_SKIP() << "Wine does not grab keys on the X server, so a combination held by a "
                  "non-Wine X client is not refused: RegisterHotKey succeeds and presses never "
                  "arrive. Only conflicts inside the Wine prefix can be shown (tested above).";
}

TEST(Win32Hotkeys, NoRepeatWhileHeld) {
  GTEST_SKIP() << "Wine 8 ignores MOD_NOREPEAT (auto-repeat sends repeated WM_HOTKEY), so the "
                  "flag's effect cannot be observed here; the flag itself is checked by the "
                  "parser's tests.";
}

}  // namespace
