// A window of the test itself, painted with a known pattern, for the window
// services and the screen grabs. Borderless, so its outer rectangle is
// exactly the painted area.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace wintest {

// The colour the pattern gives pixel (x, y) of a window (R, G, B). Every
// neighbour differs in every channel's low bits, so a shift by one pixel, a
// flipped row order or swapped channels all show.
std::array<uint8_t, 3> PatternAt(int x, int y, int seed);

class TestWindow {
 public:
  // A shown, topmost popup window at `r` (screen coordinates) painted with
  // PatternAt(.., seed).
  TestWindow(const std::wstring& title, RECT r, int seed);
  ~TestWindow();
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;
  HWND hwnd() const { return hwnd_; }

 private:
  HWND hwnd_ = nullptr;
};

// Handles pending messages of this thread (painting, placement).
void Pump();

// Calls `check` (after pumping messages) until it returns true or `limit`
// passes; returns its last answer.
bool WaitFor(const std::function<bool()>& check,
             std::chrono::milliseconds limit = std::chrono::milliseconds(3000));

// UTF-8 to UTF-16 through the system's own converter.
std::wstring Wide(const std::string& s);

// The value of an environment variable, empty when unset.
std::string Env(const char* name);

}  // namespace wintest
