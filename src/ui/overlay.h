// The region selection overlay: a borderless full-screen window showing the
// frozen desktop, darkened, in which the user drags a rectangle. It reports a
// Region in physical pixels, or a cancel, always after its window has closed.
#pragma once

#include <QColor>
#include <QImage>
#include <QObject>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QWidget>
#include <array>
#include <functional>
#include <string>

#include "base/error.h"
#include "base/image.h"
#include "capture/mapping.h"
#include "capture/region.h"
#include "desktop/desktop.h"
#include "desktop/rect.h"

namespace ui {

class overlay;

// Builds the overlay without showing it. `picture` is the frozen desktop that
// covers `vd`. Exactly one of the callbacks runs, once, on the UI thread, after
// the window has closed; the overlay then deletes itself.
overlay* newOverlay(base::Image picture, desktop::Rect vd,
                    std::function<void(const capture::Region&)> onDone,
                    std::function<void()> onCancel);

// Shows the overlay full-screen and schedules its calibration.
void showOverlay(overlay* o);

// How calibration learns where the overlay's window really lies on the
// screen. The program asks the desktop services; tests give fixed answers so
// that any scale or monitor layout can be simulated without a window system.
struct OverlayLocator {
  std::function<base::Result<desktop::Rect>(const std::string& title)> windowRectByTitle;
  std::function<desktop::Monitor()> monitorAtCursor;
};
OverlayLocator desktopLocator();

overlay* newOverlay(base::Image picture, desktop::Rect vd,
                    std::function<void(const capture::Region&)> onDone,
                    std::function<void()> onCancel, OverlayLocator locator);

// The window title by which the overlay finds itself on the screen.
inline constexpr const char* kOverlayTitle = "marrowkite-overlay";

class catcher;

// A canvas position in logical units.
struct CanvasPoint {
  float x = 0;
  float y = 0;
};

// An object drawn by the overlay: its top-left corner and its size, in
// logical units. A size of zero hides it.
struct Placed {
  QPointF pos;
  QSizeF size;
};

// The overlay owns its window; everything runs on the UI thread.
class overlay : public QObject {
 public:
  overlay(base::Image picture, desktop::Rect vd, std::function<void(const capture::Region&)> done,
          std::function<void()> cancelled, OverlayLocator locator);
  ~overlay() override;

  // Shows the window full-screen on the screen under the cursor and
  // calibrates 90 ms later.
  void show();
  // Measures the window and derives the mapping; without a usable
  // measurement the overlay stays uncalibrated.
  void calibrate();
  // The selection in logical units (x0, y0, x1, y1), normalised and clamped
  // to the canvas.
  struct Selection {
    float x0, y0, x1, y1;
  };
  Selection selection() const;
  // Places the dimming rectangles, the frame and the hint for the selection.
  void updateSelection();
  // Ends a press: reports the selection, or cancels one that is too small.
  void finish();
  // Closes the window and reports the cancel.
  void cancel();
  // Closes the window unless it already is.
  void close();
  base::Result<desktop::Rect> windowRectByTitle(const std::string& title) const;

  // Pointer input, in canvas coordinates (the catcher covers the canvas from
  // its origin).
  void mouseDown(CanvasPoint p);
  void dragged(CanvasPoint p);
  void mouseUp(CanvasPoint p);

  // Called by the window when the system closes it.
  void closedBySystem();
  void paint(QWidget* canvas, const QRect& exposed);

  QWidget* window() const { return win; }
  catcher* inputCatcher() const { return catcherWidget; }

  // State. Read by tests; written only by the operations above.
  QWidget* win = nullptr;
  desktop::Rect vd;
  capture::Mapping mapping;
  QSizeF size;  // the canvas size measured by calibration; zero until then
  bool calibrated = false;
  QImage bgImage;  // the frozen desktop
  Placed bg;
  std::array<Placed, 4> dims;   // above, below, left, right
  std::array<Placed, 4> edges;  // top, bottom, left, right
  struct Hint {
    QString text;
    QPointF pos;
  } hint;
  catcher* catcherWidget = nullptr;
  CanvasPoint start;
  CanvasPoint cur;
  bool dragging = false;
  bool closed = false;
  std::function<void(const capture::Region&)> onDone;
  std::function<void()> onCancel;

  static constexpr int kDimAlpha = 130;
  static constexpr int kEdgeWidth = 2;
  static QColor edgeColor() { return QColor(90, 200, 255); }
  // The theme's standard padding; the idle hint sits at twice that.
  static constexpr int kPadding = 4;
  static QString initialHint();

 private:
  // Moves and resizes `obj` only when a value differs, marking the old and
  // the new area for repainting.
  void place(Placed& obj, QPointF pos, QSizeF sz);
  void setHint(const QString& text, QPointF pos);
  QRectF hintRect(const Hint& h) const;
  // Runs `report` after the window has closed, then deletes the overlay.
  void reportLater(std::function<void()> report);

  OverlayLocator locator;
  QRegion dirty;
  bool reported = false;
};

// The transparent widget that takes the mouse for the overlay.
class catcher : public QWidget {
 public:
  explicit catcher(overlay* owner, QWidget* parent);
  overlay* o;

 protected:
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
};

catcher* newCatcher(overlay* o, QWidget* parent);

}  // namespace ui
