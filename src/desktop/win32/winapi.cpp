/*
 * Converts text between UTF-8 and the UTF-16 that the wide Windows calls take, turns system error
 * codes into UTF-8 messages and finds functions in system libraries by name. SystemMessage and
 * OSError run through ToUtf8, so every error text leaves here as UTF-8.
 */
#include "desktop/win32/winapi.h"

#include "base/text.h"

namespace desktop::win32 {

base::Result<std::wstring> ToWide(std::string_view s) {
  std::wstring out;
  out.reserve(s.size());
  while (!s.empty()) {
    base::Rune r = base::DecodeRune(s);
    s.remove_prefix(r.size);
    if (r.r == 0) return base::Error::New("文本含有 NUL 字符，无法转换为 UTF-16");
    if (r.r >= 0x10000) {
      // Code points above U+FFFF become a surrogate pair: U+1F600 gives v = 0xF600, so 0xD83D then
      // 0xDE00.
      char32_t v = r.r - 0x10000;
      out.push_back(static_cast<wchar_t>(0xD800 + (v >> 10)));
      out.push_back(static_cast<wchar_t>(0xDC00 + (v & 0x3FF)));
    } else {
      out.push_back(static_cast<wchar_t>(r.r));
    }
  }
  return out;
}

std::string ToUtf8(std::wstring_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // Going through char16_t reads each unit as an unsigned 16-bit value.
    char32_t c = static_cast<char16_t>(s[i]);
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size()) {
      char32_t lo = static_cast<char16_t>(s[i + 1]);
      if (lo >= 0xDC00 && lo < 0xE000) {
        c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
        ++i;
      } else {
        // The unit after the lone high surrogate is not consumed; the next pass handles it on its
        // own.
        c = base::kRuneError;
      }
    } else if (c >= 0xD800 && c < 0xE000) {
      c = base::kRuneError;
    }
    base::AppendRune(out, c);
  }
  return out;
}

namespace {

// FormatMessageW into a string, or empty when the system has no text for the
// code in that language.
std::wstring formatMessage(DWORD code, DWORD langId) {
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, langId, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::wstring text;
  if (n > 0 && buf) text.assign(buf, n);
  if (buf) LocalFree(buf);
  return text;
}

}  // namespace

std::string SystemMessage(DWORD code) {
  std::wstring text = formatMessage(code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US));
  // Language 0 lets the system pick its own language order.
  if (text.empty()) text = formatMessage(code, 0);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n')) text.pop_back();
  if (text.empty()) return "错误码 " + std::to_string(code);
  return ToUtf8(text);
}

base::Error OSError(DWORD code) {
  return base::Error::New(SystemMessage(code));
}

void* LookupFunction(const wchar_t* library, const char* name) {
  // Libraries stay loaded for the life of the process: the cached pointers
  // of the callers depend on it.
  HMODULE m = GetModuleHandleW(library);
  // Only the system directory is searched, not the current or application directory.
  if (!m) m = LoadLibraryExW(library, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (!m) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(m, name));
}

}  // namespace desktop::win32
