// The selection overlay with real widgets on the offscreen platform. Where
// the window lies on the screen (and so the scale) comes from a fake
// locator, which is how any monitor layout is simulated here.
#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>
#include <QImage>
#include <QMouseEvent>
#include <QPointer>
#include <QTest>
#include <cmath>
#include <memory>
#include <optional>

#include "ui/overlay.h"

namespace {

// Where the fake desktop says the overlay's window lies.
struct FakeScreen {
  // Set by open before any calibration, since windowRect reads the window through it.
  ui::overlay* o = nullptr;
  // Physical pixels per window unit.
  double scale = 1;
  int64_t offX = 0, offY = 0;
  bool findable = true;      // the window is found by its title
  bool monitorKnown = true;  // the monitor under the cursor is known
  std::string askedTitle;

  // The physical rectangle is the offset plus the window size times the scale, rounded: a 600-unit
  // width at 1.5 with offset 1920 ends at 2820.
  desktop::Rect windowRect() const {
    return desktop::Rect{offX, offY, offX + std::llround(o->win->width() * scale),
                         offY + std::llround(o->win->height() * scale)};
  }
};

// Counting each callback lets tests assert exactly one report.
struct Outcome {
  int done = 0;
  int cancelled = 0;
  capture::Region region;
  // Tests require false: the outcome must be reported after the window is hidden.
  bool visibleAtCallback = false;
};

// Four bytes per pixel with channels taken from x and y, wrapping at 256, so nearby pixels differ;
// the paint test reads bytes 0 to 2 back as red, green and blue.
base::Image pattern(int64_t w, int64_t h) {
  base::Image img(w, h);
  for (int64_t y = 0; y < h; y++) {
    for (int64_t x = 0; x < w; x++) {
      uint8_t* p = img.row(y) + x * 4;
      p[0] = static_cast<uint8_t>(x * 3);
      p[1] = static_cast<uint8_t>(y * 5);
      p[2] = static_cast<uint8_t>(x + y);
      p[3] = 255;
    }
  }
  return img;
}

// sendEvent delivers synchronously, so the overlay has reacted by the time this returns.
void mouse(QWidget* w, QEvent::Type type, QPointF p, Qt::MouseButton button,
           Qt::MouseButtons buttons) {
  QMouseEvent e(type, p, w->mapToGlobal(p), button, buttons, Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}

class OverlayTest : public ::testing::Test {
 protected:
  // Builds and shows an overlay and calibrates it at once (the timer would
  // do the same 90 ms later).
  ui::overlay* open(double scale, int64_t offX = 0, int64_t offY = 0,
                    std::optional<desktop::Rect> vd = std::nullopt, bool calibrateNow = true) {
    // The locator lambdas read fake later, so its values must be set before the overlay is built.
    fake.scale = scale;
    fake.offX = offX;
    fake.offY = offY;
    // The title lookup records the title it was asked for and fails when not findable; the monitor
    // lookup leaves Rect empty when the monitor is unknown. Calibration falls back to the monitor
    // when the title lookup fails.
    ui::OverlayLocator loc{[this](const std::string& title) -> base::Result<desktop::Rect> {
                             fake.askedTitle = title;
                             if (!fake.findable)
                               return base::Error::New("未找到标题为 \"x\" 的窗口: none");
                             return fake.windowRect();
                           },
                           [this] {
                             desktop::Monitor m;
                             if (fake.monitorKnown) m.Rect = fake.windowRect();
                             return m;
                           }};
    // Defaults to a 900×700 desktop at the origin; the picture always matches the cover's size.
    desktop::Rect cover = vd.value_or(desktop::Rect{0, 0, 900, 700});
    auto* o = ui::newOverlay(
        pattern(cover.Width(), cover.Height()), cover,
        [this](const capture::Region& r) {
          out.done++;
          out.region = r;
          // Goes through fake.o because this lambda is made before o exists.
          out.visibleAtCallback = fake.o->win->isVisible();
        },
        [this] {
          out.cancelled++;
          out.visibleAtCallback = fake.o->win->isVisible();
        },
        loc);
    fake.o = o;
    // A QPointer, so it turns null once the overlay deletes itself.
    alive = o;
    ui::showOverlay(o);
    // Without this, the overlay's own timer calibrates about 90 ms after showing.
    if (calibrateNow) o->calibrate();
    return o;
  }

  // Press, a midpoint move, the final move and release, with button states as a real drag sends
  // them.
  void drag(ui::overlay* o, QPointF from, QPointF to) {
    QWidget* c = o->inputCatcher();
    mouse(c, QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    mouse(c, QEvent::MouseMove, (from + to) / 2, Qt::NoButton, Qt::LeftButton);
    mouse(c, QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
    mouse(c, QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
  }

  // Cancels only an overlay not yet closed, so nothing reports twice; then runs queued callbacks
  // and flushes deferred deletions so the overlay is gone before the next case opens one.
  void TearDown() override {
    // An overlay a test left open is closed (and reports) here.
    if (alive && !alive->closed) alive->cancel();
    QApplication::processEvents();
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }

  FakeScreen fake;
  Outcome out;
  QPointer<ui::overlay> alive;
};

struct DragCase {
  const char* name;
  double scale;
  int64_t offX, offY;
  // Negative or past the canvas size means beyond the canvas.
  QPointF from, to;  // relative to the canvas; negative or past W/H means beyond it
  bool fromEnd;      // `from` and `to` count back from the canvas's far corner
  bool cancelled;
  capture::Region want;
};

// The region is window units times scale plus the monitor offset: "right monitor at 1.5" gives X =
// 1920 + 100 × 1.5 = 2070, Y = 75, size 200 × 1.5 = 300. Drags past an edge are clamped to the
// canvas. A click and the tiny cases cancel, yet 6×6 units at 1.5 still gives 9×9.
TEST_F(OverlayTest, DragGivesThePhysicalRegionOrCancels) {
  const DragCase cases[] = {
      {"down-right", 1, 0, 0, {100, 50}, {300, 250}, false, false, {100, 50, 200, 200}},
      {"up-left", 1, 0, 0, {300, 250}, {100, 50}, false, false, {100, 50, 200, 200}},
      {"down-left", 1, 0, 0, {300, 50}, {100, 250}, false, false, {100, 50, 200, 200}},
      {"past the top-left", 1, 0, 0, {50, 40}, {-30, -500}, false, false, {0, 0, 50, 40}},
      {"past the bottom-right", 1, 0, 0, {-100, -50}, {200, 300}, true, false, {0, 0, 100, 50}},
      {"7x7 at 1", 1, 0, 0, {10, 10}, {17, 17}, false, true, {}},
      {"6x6 at 1.5", 1.5, 0, 0, {10, 10}, {16, 16}, false, false, {15, 15, 9, 9}},
      {"5x100 at 1.5", 1.5, 0, 0, {10, 10}, {15, 110}, false, true, {}},
      {"100x5 at 3", 3, 0, 0, {10, 10}, {110, 15}, false, true, {}},
      {"200x100 at 1.25", 1.25, 0, 0, {40, 80}, {240, 180}, false, false, {50, 100, 250, 125}},
      {"right monitor at 1.5",
       1.5,
       1920,
       0,
       {100, 50},
       {300, 250},
       false,
       false,
       {2070, 75, 300, 300}},
      {"left monitor", 1, -1280, 200, {100, 50}, {300, 250}, false, false, {-1180, 250, 200, 200}},
      {"a click", 1, 0, 0, {100, 100}, {100, 100}, false, true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    out = Outcome{};
    auto* o = open(c.scale, c.offX, c.offY);
    ASSERT_TRUE(o->calibrated);
    QPointF from = c.from, to = c.to;
    // Both points shift by the window size, so the drag ends beyond the far corner and is clamped
    // to a 100×50 region ending there.
    if (c.fromEnd) {
      const QPointF end(o->win->width(), o->win->height());
      from += end;
      to += end;
      // The expected region is counted from the far corner too.
    }
    drag(o, from, to);
    if (c.cancelled) {
      EXPECT_EQ(out.cancelled, 1);
      EXPECT_EQ(out.done, 0);
    } else {
      EXPECT_EQ(out.done, 1);
      EXPECT_EQ(out.cancelled, 0);
      capture::Region want = c.want;
      if (c.fromEnd) {
        // The expected origin is the physical size minus 100 and 50.
        want.X += std::llround(o->win->width() * c.scale) - 100;
        want.Y += std::llround(o->win->height() * c.scale) - 50;
      }
      EXPECT_EQ(out.region, want) << out.region.String();
    }
    EXPECT_FALSE(out.visibleAtCallback) << "the callback must come after the window closed";
    // Called per case so each overlay is closed and deleted before the next one opens.
    TearDown();
    EXPECT_TRUE(alive.isNull()) << "the overlay deletes itself after reporting";
  }
}

// The desktop is 3720×1200 physical starting at (-1920, -100); at scale 1.5 the picture sits at
// (-1280, -66.7) in window units and measures 2480×800.
TEST_F(OverlayTest, CalibrationMeasuresTheWindowAndPlacesThePicture) {
  // A virtual desktop reaching left of the overlay's monitor.
  const desktop::Rect vd{-1920, -100, 1800, 1100};
  auto* o = open(1.5, 0, 0, vd, /*calibrateNow=*/false);
  EXPECT_FALSE(o->calibrated);
  // The window is measured 90 ms after it is shown, not before.
  ASSERT_TRUE(QTest::qWaitFor([&] { return o->calibrated; }, 2000));
  EXPECT_EQ(fake.askedTitle, "marrowkite-overlay");
  EXPECT_EQ(o->mapping.OffsetX, 0);
  EXPECT_EQ(o->mapping.ScaleX, 1.5);
  EXPECT_EQ(o->mapping.ScaleY, 1.5);
  EXPECT_EQ(o->size, QSizeF(o->win->width(), o->win->height()));
  EXPECT_FLOAT_EQ(o->bg.pos.x(), -1280.0f);
  EXPECT_FLOAT_EQ(o->bg.pos.y(), -100 / 1.5f);
  EXPECT_FLOAT_EQ(o->bg.size.width(), static_cast<float>(3720 / 1.5));
  EXPECT_FLOAT_EQ(o->bg.size.height(), static_cast<float>(1200 / 1.5));
  EXPECT_EQ(o->inputCatcher()->geometry(), QRect(0, 0, o->win->width(), o->win->height()));
  // Idle: the whole canvas darkened, the instruction near the corner.
  EXPECT_EQ(o->dims[0].size, o->size);
  EXPECT_EQ(o->hint.text, ui::overlay::initialHint());
  EXPECT_EQ(o->hint.pos, QPointF(2 * ui::overlay::kPadding, 2 * ui::overlay::kPadding));
}

// With no window found, the monitor's rectangle supplies both offset and scale.
TEST_F(OverlayTest, CalibrationFallsBackToTheMonitorUnderTheCursor) {
  fake.findable = false;
  auto* o = open(1.25, 1920, 0);
  ASSERT_TRUE(o->calibrated);
  EXPECT_EQ(o->mapping.OffsetX, 1920);
  EXPECT_EQ(o->mapping.ScaleX, 1.25);
}

// With neither lookup, calibration fails and the input catcher stays zero-sized; direct calls
// still end in a cancel.
TEST_F(OverlayTest, WithoutAMeasurementTheSelectionIsCancelled) {
  fake.findable = false;
  fake.monitorKnown = false;
  auto* o = open(1);
  EXPECT_FALSE(o->calibrated);
  EXPECT_TRUE(o->inputCatcher()->size().isEmpty()) << "no input before calibration";
  EXPECT_EQ(o->hint.pos, QPointF(0, 0));
  o->mouseDown({10, 10});
  o->dragged({200, 200});
  o->mouseUp({200, 200});
  EXPECT_EQ(out.cancelled, 1);
  EXPECT_EQ(out.done, 0);
}

// At 1.25, 200×100 units read as "250 × 125". Four dims surround the selection: full-width strips
// above y 80 and below y 180, side strips between. The 2-unit frame edges lie inside the
// selection, so the bottom edge starts at 178 and the right at 238. The hint sits at left + 6, top
// - 26.
TEST_F(OverlayTest, DrawsDimsFrameAndSizeLabelWhileDragging) {
  auto* o = open(1.25);
  QWidget* c = o->inputCatcher();
  mouse(c, QEvent::MouseButtonPress, {40, 80}, Qt::LeftButton, Qt::LeftButton);
  mouse(c, QEvent::MouseMove, {240, 180}, Qt::NoButton, Qt::LeftButton);
  const QSizeF S = o->size;
  EXPECT_EQ(o->hint.text, QString::fromUtf8("250 × 125"));
  EXPECT_EQ(o->hint.pos, QPointF(46, 54));
  EXPECT_EQ(o->dims[0].pos, QPointF(0, 0));
  EXPECT_EQ(o->dims[0].size, QSizeF(S.width(), 80));
  EXPECT_EQ(o->dims[1].pos, QPointF(0, 180));
  EXPECT_EQ(o->dims[1].size, QSizeF(S.width(), S.height() - 180));
  EXPECT_EQ(o->dims[2].pos, QPointF(0, 80));
  EXPECT_EQ(o->dims[2].size, QSizeF(40, 100));
  EXPECT_EQ(o->dims[3].pos, QPointF(240, 80));
  EXPECT_EQ(o->dims[3].size, QSizeF(S.width() - 240, 100));
  EXPECT_EQ(o->edges[0].pos, QPointF(40, 80));
  EXPECT_EQ(o->edges[0].size, QSizeF(200, 2));
  EXPECT_EQ(o->edges[1].pos, QPointF(40, 178));
  EXPECT_EQ(o->edges[1].size, QSizeF(200, 2));
  EXPECT_EQ(o->edges[2].pos, QPointF(40, 80));
  EXPECT_EQ(o->edges[2].size, QSizeF(2, 100));
  EXPECT_EQ(o->edges[3].pos, QPointF(238, 80));
  EXPECT_EQ(o->edges[3].size, QSizeF(2, 100));
  EXPECT_TRUE(o->dragging);

  // Back to (almost) a point: the idle look again.
  mouse(c, QEvent::MouseMove, {41, 81}, Qt::NoButton, Qt::LeftButton);
  EXPECT_EQ(o->dims[0].size, S);
  for (int i = 1; i < 4; i++) EXPECT_TRUE(o->dims[i].size.isEmpty()) << i;
  for (const auto& e : o->edges) EXPECT_TRUE(e.size.isEmpty());
  EXPECT_EQ(o->hint.text, ui::overlay::initialHint());
}

// With room above, the hint sits at top - 26 (a top of 30 gives 4); otherwise just inside at top +
// 6 (a top of 20 gives 26).
TEST_F(OverlayTest, HintSitsAboveTheSelectionOrJustInsideNearTheTop) {
  auto* o = open(1);
  o->mouseDown({50, 20});
  o->dragged({150, 120});
  EXPECT_EQ(o->hint.pos, QPointF(56, 26));
  o->mouseDown({50, 100});
  o->dragged({150, 200});
  EXPECT_EQ(o->hint.pos, QPointF(56, 74));
  o->mouseDown({50, 30});  // 30 - 26 = 4: still above
  o->dragged({150, 130});
  EXPECT_EQ(o->hint.pos, QPointF(56, 4));
}

// Counts the paints of the overlay's window.
class PaintCounter : public QObject {
 public:
  int paints = 0;

 protected:
  // Returns false so every paint still goes through.
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) paints++;
    return false;
  }
};

// A move to the same point must not repaint; any change must.
TEST_F(OverlayTest, RepaintsOnlyWhenSomethingMoved) {
  auto* o = open(1);
  PaintCounter counter;
  o->win->installEventFilter(&counter);
  QWidget* c = o->inputCatcher();
  mouse(c, QEvent::MouseButtonPress, {100, 100}, Qt::LeftButton, Qt::LeftButton);
  mouse(c, QEvent::MouseMove, {200, 200}, Qt::NoButton, Qt::LeftButton);
  QApplication::processEvents();
  const int before = counter.paints;
  EXPECT_GT(before, 0);
  mouse(c, QEvent::MouseMove, {200, 200}, Qt::NoButton, Qt::LeftButton);
  QApplication::processEvents();
  EXPECT_EQ(counter.paints, before) << "an unchanged selection repaints nothing";
  mouse(c, QEvent::MouseMove, {220, 200}, Qt::NoButton, Qt::LeftButton);
  QApplication::processEvents();
  EXPECT_GT(counter.paints, before);
  o->win->removeEventFilter(&counter);
}

TEST_F(OverlayTest, PaintsThePictureDarkenedWithTheSelectionClearAndFramed) {
  // Scale 1 and a picture exactly the window's size: canvas pixels are
  // picture pixels.
  ui::overlay* probe = open(1);
  const int W = probe->win->width(), H = probe->win->height();
  probe->cancel();
  TearDown();
  out = Outcome{};
  auto* o = open(1, 0, 0, desktop::Rect{0, 0, W, H});
  const base::Image pic = pattern(W, H);
  o->mouseDown({100, 50});
  o->dragged({300, 250});
  const QImage shot = o->win->grab().toImage().convertToFormat(QImage::Format_RGB32);
  ASSERT_EQ(shot.size(), QSize(W, H));
  auto picAt = [&](int x, int y) {
    const uint8_t* p = pic.at(x, y);
    return QColor(p[0], p[1], p[2]);
  };
  // Inside the selection, past the frame: the picture itself.
  for (QPoint p : {QPoint(102, 52), QPoint(200, 150), QPoint(297, 247)}) {
    EXPECT_EQ(shot.pixelColor(p), picAt(p.x(), p.y())) << p.x() << "," << p.y();
  }
  // The frame: two units inside each edge.
  for (QPoint p : {QPoint(100, 50), QPoint(101, 150), QPoint(299, 150), QPoint(200, 249)}) {
    EXPECT_EQ(shot.pixelColor(p), QColor(90, 200, 255)) << p.x() << "," << p.y();
  }
  // Outside: darkened by black at alpha 130.
  for (QPoint p : {QPoint(50, 300), QPoint(350, 100), QPoint(200, 20), QPoint(W - 1, H - 1)}) {
    const QColor src = picAt(p.x(), p.y());
    const QColor got = shot.pixelColor(p);
    // Black at alpha 130 over the picture leaves v × 125 / 255; the 1.5 tolerance covers rounding.
    auto dimmed = [](int v) { return v * (255 - 130) / 255.0; };
    EXPECT_NEAR(got.red(), dimmed(src.red()), 1.5) << p.x() << "," << p.y();
    EXPECT_NEAR(got.green(), dimmed(src.green()), 1.5);
    EXPECT_NEAR(got.blue(), dimmed(src.blue()), 1.5);
  }
}

// After 150 ms, past the 90 ms timer, the pending calibration has neither reported again nor kept
// the overlay alive.
TEST_F(OverlayTest, EscapeBeforeCalibrationCancels) {
  auto* o = open(1, 0, 0, std::nullopt, /*calibrateNow=*/false);
  ASSERT_FALSE(o->calibrated);
  QTest::keyClick(o->win, Qt::Key_Escape);
  EXPECT_EQ(out.cancelled, 1);
  EXPECT_EQ(out.done, 0);
  EXPECT_FALSE(out.visibleAtCallback);
  // The pending calibration dies with the overlay.
  QTest::qWait(150);
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(alive.isNull());
  EXPECT_EQ(out.cancelled, 1);
}

// Only Escape reports; Return and Q leave the overlay open.
TEST_F(OverlayTest, OtherKeysAreIgnored) {
  auto* o = open(1);
  QTest::keyClick(o->win, Qt::Key_Return);
  QTest::keyClick(o->win, Qt::Key_Q);
  EXPECT_EQ(out.cancelled + out.done, 0);
  EXPECT_TRUE(o->win->isVisible());
  QTest::keyClick(o->win, Qt::Key_Escape);
  EXPECT_EQ(out.cancelled, 1);
}

TEST_F(OverlayTest, EscapeDuringADragCancels) {
  auto* o = open(1);
  o->mouseDown({10, 10});
  o->dragged({300, 300});
  QTest::keyClick(o->win, Qt::Key_Escape);
  EXPECT_EQ(out.cancelled, 1);
  // The release that follows must not report again.
  o->mouseUp({300, 300});
  EXPECT_EQ(out.cancelled, 1);
  EXPECT_EQ(out.done, 0);
}

// close sets closed at once, but the cancel arrives only through the event loop, after the window
// is hidden.
TEST_F(OverlayTest, ACloseByTheSystemCancelsOnceAfterTheWindowClosed) {
  auto* o = open(1);
  o->win->close();  // what the window manager's close command ends in
  EXPECT_TRUE(o->closed);
  QApplication::processEvents();
  EXPECT_EQ(out.cancelled, 1);
  EXPECT_EQ(out.done, 0);
  EXPECT_FALSE(out.visibleAtCallback);
  QApplication::processEvents();
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(alive.isNull());
  EXPECT_EQ(out.cancelled, 1);
}

// Without a press, moves and a release neither start a drag nor report.
TEST_F(OverlayTest, ReleaseWithoutPressDoesNothing) {
  auto* o = open(1);
  o->dragged({100, 100});
  o->mouseUp({200, 200});
  EXPECT_EQ(out.cancelled + out.done, 0);
  EXPECT_FALSE(o->dragging);
}

}  // namespace
