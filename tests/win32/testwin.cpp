/*
 * Implements the helpers declared in testwin.h. One window class is registered once per process;
 * each window receives its seed at creation and stores it in GWLP_USERDATA, and its WM_PAINT fills
 * every client pixel from PatternAt. TestWindow creates, shows and pumps the window, while Pump
 * and WaitFor drain this thread's queue so painting happens while a test waits. Wide and Env are
 * plain string helpers.
 */
#include "win32/testwin.h"

#include <thread>
#include <vector>

namespace wintest {
namespace {

constexpr wchar_t kClass[] = L"MarrowkiteTestWindow";

struct Paint {
  int seed;
};

LRESULT CALLBACK windowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  // WM_NCCREATE arrives before WM_PAINT and carries the CREATESTRUCT, so the seed from
  // lpCreateParams is stored here for the painter to read.
  if (msg == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(lp);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
  }
  if (msg == WM_PAINT) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd, &ps);
    RECT rc;
    GetClientRect(hwnd, &rc);
    const int seed = static_cast<int>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    const int w = rc.right, h = rc.bottom;
    // Four bytes per pixel: a 3×2 client area takes 24 bytes.
    std::vector<uint8_t> bgra(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        auto c = PatternAt(x, y, seed);
        uint8_t* p = &bgra[(static_cast<size_t>(y) * w + x) * 4];
        // A 32-bit DIB stores blue, green, red, unused, so red c[0] goes to p[2].
        p[0] = c[2];
        p[1] = c[1];
        p[2] = c[0];
        p[3] = 0;
      }
    }
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = w;
    // A negative height makes the bitmap top-down, so buffer row 0 lands on screen row 0.
    bi.bmiHeader.biHeight = -h;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    SetDIBitsToDevice(dc, 0, 0, w, h, 0, 0, 0, h, bgra.data(), &bi, DIB_RGB_COLORS);
    EndPaint(hwnd, &ps);
    return 0;
  }
  // Claiming the background as erased skips the default fill, since the paint covers every pixel.
  if (msg == WM_ERASEBKGND) return 1;
  return DefWindowProcW(hwnd, msg, wp, lp);
}

void registerClass() {
  // A function-local static runs its initialiser once, even with several threads; a failed
  // registration is not reported.
  static const bool once = [] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = windowProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kClass;
    wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    RegisterClassW(&wc);
    return true;
  }();
  (void)once;
}

}  // namespace

// Each channel wraps modulo 256: pixel (1, 0) with seed 0 gives (5, 0, 71).
std::array<uint8_t, 3> PatternAt(int x, int y, int seed) {
  return {static_cast<uint8_t>(x * 5 + y * 3 + seed * 40), static_cast<uint8_t>(y * 7 + seed * 11),
          static_cast<uint8_t>(x * 11 + y * 2 + 60)};
}

TestWindow::TestWindow(const std::wstring& title, RECT r, int seed) {
  registerClass();
  hwnd_ = CreateWindowExW(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, kClass, title.c_str(), WS_POPUP, r.left,
                          r.top, r.right - r.left, r.bottom - r.top, nullptr, nullptr,
                          GetModuleHandleW(nullptr),
                          reinterpret_cast<void*>(static_cast<intptr_t>(seed)));
  if (!hwnd_) return;
  // The window is shown without taking focus; UpdateWindow paints at once, and Pump handles
  // whatever else was queued.
  ShowWindow(hwnd_, SW_SHOWNOACTIVATE);
  UpdateWindow(hwnd_);
  Pump();
}

TestWindow::~TestWindow() {
  if (hwnd_) DestroyWindow(hwnd_);
  // Pumping after destruction handles the messages the destruction queued.
  Pump();
}

void Pump() {
  MSG m;
  while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
}

// check runs at least once, even with a zero limit, with 20 ms pauses between tries.
bool WaitFor(const std::function<bool()>& check, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    Pump();
    if (check()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::wstring Wide(const std::string& s) {
  // The empty case returns early because the converter reports a zero length as failure.
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

}  // namespace wintest
