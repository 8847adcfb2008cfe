// Small helpers shared by the Windows backends: UTF-8 <-> UTF-16, the
// system's text for an error code and functions looked up by name.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>
#include <string_view>

#include "base/error.h"

namespace desktop::win32 {

// UTF-8 to UTF-16. Invalid UTF-8 becomes U+FFFD. A NUL character cannot be
// handed to an API that takes a NUL-terminated string, so it is an error.
base::Result<std::wstring> ToWide(std::string_view s);
// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string ToUtf8(std::wstring_view s);

// The system's message for an error code: in English where the system has
// it, otherwise in its own language, without trailing line breaks. Codes
// without a message read "错误码 N".
std::string SystemMessage(DWORD code);
// An error whose message is SystemMessage(code).
base::Error OSError(DWORD code);

// A function of a system library, looked up by name. Null when the library or
// the function is missing on this system.
void* LookupFunction(const wchar_t* library, const char* name);

// Casts the result of LookupFunction to the function pointer type F.
template <typename F>
F Lookup(const wchar_t* library, const char* name) {
  return reinterpret_cast<F>(LookupFunction(library, name));
}

}  // namespace desktop::win32
