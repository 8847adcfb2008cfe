// The hotkey text syntax and the texts the listeners report. Portable: it only turns text into
// Windows modifier flags and virtual-key codes, which each backend then maps to its own terms.
#include "desktop/hotkey.h"

#include <iterator>
#include <string_view>

#include "base/text.h"

namespace desktop {
namespace {

struct KeyName {
  std::string_view name;
  uint32_t vk;
};

// Named main keys, in lower case. A constant table, so it exists before the
// first parse and no thread can ever see it change.
constexpr KeyName kKeyNames[] = {
    {"space", 0x20},     {"esc", 0x1B},      {"escape", 0x1B}, {"enter", 0x0D}, {"tab", 0x09},
    {"backspace", 0x08}, {"delete", 0x2E},   {"insert", 0x2D}, {"home", 0x24},  {"end", 0x23},
    {"pageup", 0x21},    {"pagedown", 0x22}, {"left", 0x25},   {"up", 0x26},    {"right", 0x27},
    {"down", 0x28},      {"f1", 0x70},       {"f2", 0x71},     {"f3", 0x72},    {"f4", 0x73},
    {"f5", 0x74},        {"f6", 0x75},       {"f7", 0x76},     {"f8", 0x77},    {"f9", 0x78},
    {"f10", 0x79},       {"f11", 0x7A},      {"f12", 0x7B},
};
static_assert(std::size(kKeyNames) == 28);

// The flag of a modifier word (already lower-case), or 0 when it is none.
uint32_t modifierFlag(std::string_view word) {
  if (word == "alt") return MOD_ALT;
  if (word == "ctrl" || word == "control") return MOD_CONTROL;
  if (word == "shift") return MOD_SHIFT;
  if (word == "win" || word == "meta") return MOD_WIN;
  return 0;
}

// The virtual-key code of a main key (already lower-case), or 0 when the name
// is unknown. No valid code is 0, so 0 can stand for "none" here.
uint32_t keyCode(std::string_view key) {
  for (const KeyName& k : kKeyNames) {
    if (k.name == key) return k.vk;
  }
  if (key.size() == 1) {
    char c = key[0];
    // Letters take the code of the upper-case letter, digits their own.
    if (c >= 'a' && c <= 'z') return static_cast<uint32_t>(c - 'a' + 'A');
    if (c >= '0' && c <= '9') return static_cast<uint32_t>(c);
  }
  return 0;
}

}  // namespace

base::Result<Hotkey> ParseHotkey(const std::string& text) {
  std::string_view trimmed = base::TrimSpace(text);
  if (trimmed.empty()) return base::Error::New("热键为空");

  Hotkey hk;
  hk.Mods = MOD_NOREPEAT;
  bool haveKey = false;
  // Every "+" separates, so "+" itself can never be the main key and "++"
  // yields an empty segment.
  size_t start = 0;
  while (true) {
    size_t plus = trimmed.find('+', start);
    std::string_view raw = trimmed.substr(
        start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
    std::string seg = base::AsciiLower(base::TrimSpace(raw));
    if (seg.empty()) return base::Error::New("热键 " + base::Quote(text) + " 含空段");
    if (uint32_t flag = modifierFlag(seg)) {
      hk.Mods |= flag;
    } else {
      // A second main key is an error whatever it says, so it is not looked
      // up at all.
      if (haveKey) return base::Error::New("热键 " + base::Quote(text) + " 只能有一个主键");
      uint32_t vk = keyCode(seg);
      if (vk == 0) return base::Error::New("无法识别的主键 " + base::Quote(raw));
      hk.VK = vk;
      haveKey = true;
    }
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  if (!haveKey) return base::Error::New("热键 " + base::Quote(text) + " 缺少主键");
  hk.Spec = text;
  return hk;
}

std::string HotkeyTakenWarning(const std::string& combo, const std::string& why) {
  return combo + " 已被其它程序占用（" + why + "）";
}

base::Error NoHotkeyRegistered(const std::vector<std::string>& warnings) {
  return base::Error::New("所有全局热键都无法注册：" + base::Join(warnings, "；"));
}

}  // namespace desktop
