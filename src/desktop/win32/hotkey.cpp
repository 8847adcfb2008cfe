// Global hotkeys on Windows: RegisterHotKey without a window binds each
// hotkey to the registering thread, whose message queue then receives
// WM_HOTKEY. So one dedicated thread registers, runs the message loop and
// unregisters, and the stop message is addressed to that thread.
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "base/text.h"
#include "desktop/hotkey.h"
#include "desktop/win32/winapi.h"

namespace desktop {
namespace {

// What the listener thread reports once it has tried every hotkey.
struct registration {
  std::vector<Hotkey> hotkeys;
  DWORD tid = 0;
  std::vector<std::string> warnings;
  base::Error err;  // set when nothing could be registered
};

// Shared by the listener thread and the stop function.
struct listenerState {
  DWORD tid = 0;
  std::shared_future<void> done;
};

// Listener thread.
void listen(const std::vector<std::string>& combos,
            const std::function<void(const std::string&)>& onPress,
            std::promise<registration>& report, std::promise<void>& done) {
  registration reg;
  reg.tid = GetCurrentThreadId();
  // Make sure the thread has a message queue before anyone can post to it.
  MSG m;
  PeekMessageW(&m, nullptr, WM_USER, WM_USER, PM_NOREMOVE);

  for (size_t i = 0; i < combos.size(); ++i) {
    const std::string& combo = combos[i];
    if (base::TrimSpace(combo).empty()) continue;
    base::Result<Hotkey> hk = ParseHotkey(combo);
    if (!hk.ok()) {
      reg.warnings.push_back(hk.error().message());
      continue;
    }
    const int id = 100 + static_cast<int>(i);
    if (!RegisterHotKey(nullptr, id, hk->Mods, hk->VK)) {
      reg.warnings.push_back(HotkeyTakenWarning(combo, win32::SystemMessage(GetLastError())));
      continue;
    }
    hk->ID = id;
    reg.hotkeys.push_back(*hk);
  }

  if (reg.hotkeys.empty()) {
    reg.err = NoHotkeyRegistered(reg.warnings);
    reg.warnings.clear();
    report.set_value(std::move(reg));
    done.set_value();
    return;
  }
  // The caller gets copies; this thread keeps its own list.
  const std::vector<Hotkey> hotkeys = reg.hotkeys;
  report.set_value(std::move(reg));

  // 0 is WM_QUIT, -1 a failure: both end the loop. Nothing is translated or
  // dispatched; only WM_HOTKEY matters here.
  while (GetMessageW(&m, nullptr, 0, 0) > 0) {
    if (m.message != WM_HOTKEY) continue;
    for (const Hotkey& hk : hotkeys) {
      if (static_cast<WPARAM>(hk.ID) == m.wParam) {
        onPress(hk.Spec);
        break;
      }
    }
  }
  for (const Hotkey& hk : hotkeys) UnregisterHotKey(nullptr, static_cast<int>(hk.ID));
  done.set_value();
}

}  // namespace

HotkeyListener ListenHotkeys(const std::vector<std::string>& combos,
                             std::function<void(const std::string& combo)> onPress) {
  HotkeyListener out;
  out.stop = [] {};
  if (combos.empty()) return out;

  // Both promises are shared with the thread: it may still be inside
  // set_value when this function has already returned.
  auto report = std::make_shared<std::promise<registration>>();
  std::future<registration> reported = report->get_future();
  auto done = std::make_shared<std::promise<void>>();
  auto state = std::make_shared<listenerState>();
  state->done = done->get_future().share();

  // The thread is detached on purpose: the done signal, not a join, tells the
  // stop function that every hotkey is released, and a listener that nobody
  // stops simply lives as long as the process.
  std::thread([combos, onPress = std::move(onPress), report, done] {
    listen(combos, onPress, *report, *done);
  }).detach();

  registration reg = reported.get();
  if (reg.err) {
    out.err = reg.err;
    return out;
  }
  state->tid = reg.tid;
  out.warnings = std::move(reg.warnings);
  out.stop = [state] {
    // Once the listener is done its thread identifier may belong to another
    // thread, so nothing is posted any more.
    if (state->done.wait_for(std::chrono::seconds(0)) == std::future_status::ready) return;
    PostThreadMessageW(state->tid, WM_QUIT, 0, 0);
    state->done.wait();
  };
  return out;
}

}  // namespace desktop
