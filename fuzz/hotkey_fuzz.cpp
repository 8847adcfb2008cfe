// Fuzzes the hotkey syntax: any bytes must parse to a well-formed hotkey or
// to one of the five messages, never crash, and the result must not depend on
// surrounding white space or on the letter case of ASCII letters.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/text.h"
#include "desktop/hotkey.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

bool validCode(uint32_t vk) {
  if ((vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9')) return true;
  if (vk >= 0x70 && vk <= 0x7B) return true;  // F1 to F12
  switch (vk) {
    case 0x08:
    case 0x09:
    case 0x0D:
    case 0x1B:
    case 0x20:
    case 0x21:
    case 0x22:
    case 0x23:
    case 0x24:
    case 0x25:
    case 0x26:
    case 0x27:
    case 0x28:
    case 0x2D:
    case 0x2E:
      return true;
    default:
      return false;
  }
}

bool knownMessage(const std::string& m, const std::string& text) {
  if (m == "热键为空") return true;
  std::string q = base::Quote(text);
  for (const char* tail : {" 含空段", " 只能有一个主键", " 缺少主键"}) {
    if (m == "热键 " + q + tail) return true;
  }
  // The unknown key is named as one segment of the text, quoted.
  std::string_view prefix = "无法识别的主键 \"";
  return m.starts_with(prefix) && m.ends_with("\"");
}

std::string upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto r = desktop::ParseHotkey(text);
  if (r.ok()) {
    check(r->ID == 0);
    check((r->Mods & desktop::MOD_NOREPEAT) != 0);
    check((r->Mods & ~uint32_t{0x400F}) == 0);
    check(validCode(r->VK));
    check(r->Spec == text);
  } else {
    const std::string& m = r.error().message();
    check(knownMessage(m, text));
    // %q escapes invalid bytes, so every message is valid UTF-8.
    check(base::ValidUTF8(m));
  }

  // Neither padding nor ASCII letter case changes what the text means.
  for (const std::string& variant : {" \t" + text + "\xE3\x80\x80", upper(text)}) {
    auto v = desktop::ParseHotkey(variant);
    check(v.ok() == r.ok());
    if (r.ok()) check(v->Mods == r->Mods && v->VK == r->VK);
  }
  return 0;
}
