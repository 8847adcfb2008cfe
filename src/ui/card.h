// The answer card: a small window "marrowkite-card" that shows the latest
// answer beside the watched region, placed in physical pixels through the
// desktop services. UI thread only.
#pragma once

#include <QWidget>
#include <optional>
#include <string>

#include "capture/region.h"
#include "desktop/desktop.h"

namespace ui {

class richText;

// Where the card goes: below the region when it fits in the monitor's work
// area, else above it, pulled inside the area horizontally, and at the area's
// bottom when it fits neither way. `card` is the card's outer rectangle (only
// its size is used). No answer when the region or the card has no size.
std::optional<desktop::Rect> cardPlacement(const capture::Region& region, const desktop::Rect& card,
                                           const desktop::Monitor& monitor);

class floatCard {
 public:
  floatCard();
  ~floatCard();
  floatCard(const floatCard&) = delete;
  floatCard& operator=(const floatCard&) = delete;

  void update(const std::string& text);
  void show();
  void hide();
  void toggle();
  void setRegion(const capture::Region& r) { region_ = r; }
  bool visibleNow() const { return visible_; }
  void place();

  // Whether placing the card also keeps it above other windows
  // (the setting AlwaysOnTopCard). Turning it off takes a shown card out of
  // the always-on-top band at once.
  void setAlwaysOnTop(bool on);

  QWidget* window() const { return win_; }
  QString bodyText() const;
  // The text the card shows now, as screen readers get it.
  QString shownText() const;

 private:
  friend class cardWindow;
  QWidget* win_;
  richText* body_;
  capture::Region region_;
  bool visible_ = false;
  bool alwaysOnTop_ = true;
};

floatCard* newFloatCard();

}  // namespace ui
