// Global hotkeys: the text syntax ("Ctrl+Alt+X") and the listener that makes
// them work from anywhere on the desktop.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/error.h"

namespace desktop {

// Modifier flags and virtual-key codes as Windows' RegisterHotKey takes them;
// the X11 backend maps them to its own modifiers and keysyms.
inline constexpr uint32_t MOD_ALT = 0x0001;
inline constexpr uint32_t MOD_CONTROL = 0x0002;
inline constexpr uint32_t MOD_SHIFT = 0x0004;
inline constexpr uint32_t MOD_WIN = 0x0008;
inline constexpr uint32_t MOD_NOREPEAT = 0x4000;

struct Hotkey {
  int64_t ID = 0;     // registration identifier; 0 until registered
  uint32_t Mods = 0;  // MOD_* flags, MOD_NOREPEAT always set
  uint32_t VK = 0;    // virtual-key code of the main key
  std::string Spec;   // the text exactly as the caller gave it
};

// Parses one hotkey text. Errors: "热键为空", "热键 %q 含空段",
// "热键 %q 只能有一个主键", "无法识别的主键 %q", "热键 %q 缺少主键".
base::Result<Hotkey> ParseHotkey(const std::string& text);

// What ListenHotkeys hands back.
struct HotkeyListener {
  // Ends the listener; returns when every hotkey is released. Harmless to call
  // twice; never call it from inside the press callback.
  std::function<void()> stop;
  std::vector<std::string> warnings;
  base::Error err;  // "所有全局热键都无法注册：%s" when nothing registered
};

// The texts every listener reports: a combination the system refused (with
// the system's reason), and the error when nothing could be registered.
std::string HotkeyTakenWarning(const std::string& combo, const std::string& why);
base::Error NoHotkeyRegistered(const std::vector<std::string>& warnings);

// Registers `combos` as global hotkeys on a listener thread of their own and
// calls `onPress` with the pressed hotkey's Spec, on that thread. Returns after
// registration. An empty list starts nothing.
HotkeyListener ListenHotkeys(const std::vector<std::string>& combos,
                             std::function<void(const std::string& combo)> onPress);

}  // namespace desktop
