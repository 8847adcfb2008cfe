// Monitors, the cursor and the program's own windows through user32. The
// functions are looked up by name at first use; GetDpiForMonitor lives in
// shcore.dll, which systems before Windows 8.1 lack, so a missing function
// there means "scale 1", not a failure.
#include "desktop/desktop.h"

#include <algorithm>
#include <mutex>

#include "base/text.h"
#include "desktop/win32/winapi.h"

namespace desktop {
namespace {

using win32::Lookup;

// MDT_EFFECTIVE_DPI of shellscalingapi.h; declared here so that the backend
// does not depend on that header.
constexpr int kEffectiveDpi = 0;

struct User32 {
  decltype(&::EnumDisplayMonitors) EnumDisplayMonitors;
  decltype(&::GetMonitorInfoW) GetMonitorInfoW;
  decltype(&::GetCursorPos) GetCursorPos;
  decltype(&::FindWindowW) FindWindowW;
  decltype(&::GetWindowRect) GetWindowRect;
  decltype(&::SetWindowPos) SetWindowPos;
  HRESULT(WINAPI* GetDpiForMonitor)(HMONITOR, int, UINT*, UINT*);
};

// Any thread. Looked up once; the libraries stay loaded.
const User32& user32() {
  static const User32 fns = [] {
    const wchar_t* u = L"user32.dll";
    User32 f{};
    f.EnumDisplayMonitors = Lookup<decltype(f.EnumDisplayMonitors)>(u, "EnumDisplayMonitors");
    f.GetMonitorInfoW = Lookup<decltype(f.GetMonitorInfoW)>(u, "GetMonitorInfoW");
    f.GetCursorPos = Lookup<decltype(f.GetCursorPos)>(u, "GetCursorPos");
    f.FindWindowW = Lookup<decltype(f.FindWindowW)>(u, "FindWindowW");
    f.GetWindowRect = Lookup<decltype(f.GetWindowRect)>(u, "GetWindowRect");
    f.SetWindowPos = Lookup<decltype(f.SetWindowPos)>(u, "SetWindowPos");
    f.GetDpiForMonitor = Lookup<decltype(f.GetDpiForMonitor)>(L"shcore.dll", "GetDpiForMonitor");
    return f;
  }();
  return fns;
}

Rect fromNative(const RECT& r) {
  return Rect{static_cast<int64_t>(r.left), static_cast<int64_t>(r.top),
              static_cast<int64_t>(r.right), static_cast<int64_t>(r.bottom)};
}

// The error for a user32 function that this system lacks.
base::Error missingFunction() {
  return win32::OSError(ERROR_PROC_NOT_FOUND);
}

// Only one enumeration runs at a time in the process. The list being filled
// travels through the callback's user data, so even without the lock two
// enumerations could not mix their results.
std::mutex enumerationMutex;

BOOL CALLBACK monitorCallback(HMONITOR handle, HDC, LPRECT, LPARAM data) {
  auto* list = reinterpret_cast<std::vector<Monitor>*>(data);
  if (!list) return TRUE;
  const User32& f = user32();
  MONITORINFO info{};
  static_assert(sizeof(MONITORINFO) == 40);
  info.cbSize = sizeof(info);
  if (!f.GetMonitorInfoW(handle, &info)) return TRUE;  // skipped: it gets no index
  Monitor m;
  m.Rect = fromNative(info.rcMonitor);
  m.Work = fromNative(info.rcWork);
  m.Primary = (info.dwFlags & MONITORINFOF_PRIMARY) != 0;
  m.Scale = 1;
  if (f.GetDpiForMonitor) {
    UINT dpiX = 0, dpiY = 0;
    if (f.GetDpiForMonitor(handle, kEffectiveDpi, &dpiX, &dpiY) == S_OK && dpiX != 0) {
      m.Scale = static_cast<double>(dpiX) / 96.0;
    }
  }
  list->push_back(m);
  return TRUE;  // visit every display
}

}  // namespace

std::vector<Monitor> Monitors() {
  const User32& f = user32();
  std::vector<Monitor> list;
  if (!f.EnumDisplayMonitors || !f.GetMonitorInfoW) return list;
  {
    std::lock_guard<std::mutex> lock(enumerationMutex);
    // The result is not examined: a failed enumeration leaves what was found.
    f.EnumDisplayMonitors(nullptr, nullptr, monitorCallback, reinterpret_cast<LPARAM>(&list));
  }
  for (size_t i = 0; i < list.size(); ++i) list[i].Index = static_cast<int64_t>(i);
  return list;
}

Point CursorPos() {
  const User32& f = user32();
  POINT p{};
  if (!f.GetCursorPos || !f.GetCursorPos(&p)) return Point{};
  return Point{p.x, p.y};
}

base::Result<WindowHandle> FindWindowByTitle(const std::string& title) {
  base::Result<std::wstring> wide = win32::ToWide(title);
  if (!wide.ok()) return wide.error();
  const User32& f = user32();
  DWORD code = ERROR_PROC_NOT_FOUND;
  if (f.FindWindowW) {
    HWND w = f.FindWindowW(nullptr, wide->c_str());
    if (w) return reinterpret_cast<WindowHandle>(w);
    // Usually ERROR_SUCCESS when simply no window has that title.
    code = GetLastError();
  }
  return base::Error::Wrap("未找到标题为 " + base::Quote(title) + " 的窗口: ",
                           win32::OSError(code));
}

base::Result<Rect> WindowRect(WindowHandle w) {
  const User32& f = user32();
  if (!f.GetWindowRect) return base::Error::Wrap("GetWindowRect 失败: ", missingFunction());
  RECT r{};
  if (!f.GetWindowRect(reinterpret_cast<HWND>(w), &r)) {
    return base::Error::Wrap("GetWindowRect 失败: ", win32::OSError(GetLastError()));
  }
  return fromNative(r);
}

base::Error SetTopMost(WindowHandle w) {
  const User32& f = user32();
  if (!f.SetWindowPos) return base::Error::Wrap("SetWindowPos(TOPMOST) 失败: ", missingFunction());
  if (!f.SetWindowPos(reinterpret_cast<HWND>(w), HWND_TOPMOST, 0, 0, 0, 0,
                      SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE)) {
    return base::Error::Wrap("SetWindowPos(TOPMOST) 失败: ", win32::OSError(GetLastError()));
  }
  return {};
}

base::Error MoveTo(WindowHandle w, Rect r) {
  const User32& f = user32();
  if (!f.SetWindowPos) return base::Error::Wrap("SetWindowPos(MoveTo) 失败: ", missingFunction());
  if (!f.SetWindowPos(reinterpret_cast<HWND>(w), nullptr, static_cast<int>(r.Left),
                      static_cast<int>(r.Top), static_cast<int>(r.Width()),
                      static_cast<int>(r.Height()),
                      SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW)) {
    return base::Error::Wrap("SetWindowPos(MoveTo) 失败: ", win32::OSError(GetLastError()));
  }
  return {};
}

}  // namespace desktop
