#include "ui/overlay.h"

#include <QCloseEvent>
#include <QCursor>
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <utility>

namespace ui {
namespace {

// Pause between showing the window and measuring it: the window system needs
// a moment to map the full-screen window and name it.
constexpr int kCalibrateDelayMs = 90;

QFont hintFont() {
  QFont f;
  f.setPixelSize(15);
  f.setBold(true);
  return f;
}

// The frozen desktop as an image Qt paints without conversion. Every grab is
// opaque, so dropping alpha loses nothing.
QImage toQImage(const base::Image& pic) {
  if (pic.width <= 0 || pic.height <= 0 ||
      pic.pix.size() < static_cast<size_t>(pic.width * pic.height * 4)) {
    return {};
  }
  QImage rgba(pic.pix.data(), static_cast<int>(pic.width), static_cast<int>(pic.height),
              static_cast<qsizetype>(pic.stride()), QImage::Format_RGBA8888);
  return rgba.convertToFormat(QImage::Format_RGB32);
}

// The overlay's top-level window: paints what the overlay places, takes
// Escape and tells the overlay when the system closes it.
class overlayWindow : public QWidget {
 public:
  explicit overlayWindow(overlay* owner) : o(owner) {
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    setWindowTitle(QString::fromUtf8(kOverlayTitle));
    // The main window is hidden while the overlay is open: closing the
    // overlay must not count as closing the application's last window.
    setAttribute(Qt::WA_QuitOnClose, false);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::CrossCursor);
  }

 protected:
  void paintEvent(QPaintEvent* e) override { o->paint(this, e->rect()); }

  void keyPressEvent(QKeyEvent* e) override {
    if (e->key() == Qt::Key_Escape) {
      o->cancel();
      return;
    }
    e->ignore();
  }

  void closeEvent(QCloseEvent* e) override {
    e->accept();
    o->closedBySystem();
  }

 private:
  overlay* o;
};

}  // namespace

overlay* newOverlay(base::Image picture, desktop::Rect vd,
                    std::function<void(const capture::Region&)> onDone,
                    std::function<void()> onCancel, OverlayLocator locator) {
  return new overlay(std::move(picture), vd, std::move(onDone), std::move(onCancel),
                     std::move(locator));
}

void showOverlay(overlay* o) {
  o->show();
}

QString overlay::initialHint() {
  return QString::fromUtf8("拖拽框选区域 · Esc 取消");
}

overlay::overlay(base::Image picture, desktop::Rect virtualDesktop,
                 std::function<void(const capture::Region&)> done, std::function<void()> cancelled,
                 OverlayLocator loc)
    : vd(virtualDesktop),
      bgImage(toQImage(picture)),
      onDone(std::move(done)),
      onCancel(std::move(cancelled)),
      locator(std::move(loc)) {
  win = new overlayWindow(this);
  catcherWidget = newCatcher(this, win);
  catcherWidget->setGeometry(0, 0, 0, 0);
  hint.text = initialHint();
  hint.pos = QPointF(0, 0);
}

overlay::~overlay() {
  delete win;
}

void overlay::show() {
  if (closed) return;
  // Qt shows a full-screen window on one screen; take the one the user is
  // looking at, as the pointer tells.
  QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (screen) {
    win->setScreen(screen);
    win->setGeometry(screen->geometry());
  }
  win->showFullScreen();
  win->raise();
  win->activateWindow();
  win->setFocus();
  QTimer::singleShot(kCalibrateDelayMs, this, [this] { calibrate(); });
}

base::Result<desktop::Rect> overlay::windowRectByTitle(const std::string& title) const {
  if (!locator.windowRectByTitle) return base::Error::New("no window lookup");
  return locator.windowRectByTitle(title);
}

void overlay::calibrate() {
  if (closed) return;
  const double W = win->width();
  const double H = win->height();
  if (W < 10 || H < 10) return;
  size = QSizeF(static_cast<float>(W), static_cast<float>(H));

  desktop::Rect r;
  auto found = windowRectByTitle(kOverlayTitle);
  if (found.ok()) {
    r = *found;
  } else if (locator.monitorAtCursor) {
    r = locator.monitorAtCursor().Rect;
  }
  if (r.Width() <= 0 || r.Height() <= 0) return;

  mapping.OffsetX = static_cast<double>(r.Left);
  mapping.OffsetY = static_cast<double>(r.Top);
  mapping.ScaleX = static_cast<double>(r.Width()) / size.width();
  mapping.ScaleY = static_cast<double>(r.Height()) / size.height();
  if (!(mapping.ScaleX > 0) || !(mapping.ScaleY > 0)) {
    mapping.ScaleX = 1;
    mapping.ScaleY = 1;
  }

  // The picture covers the whole virtual desktop; placed through the mapping
  // it lines up pixel for pixel with the screen it came from.
  auto lr = mapping.ToLogical(capture::Region{vd.Left, vd.Top, vd.Width(), vd.Height()});
  place(bg, QPointF(static_cast<float>(lr.X), static_cast<float>(lr.Y)),
        QSizeF(static_cast<float>(lr.W), static_cast<float>(lr.H)));
  // With a uniform scale the picture is painted at its own pixel density, so
  // that Qt copies it one to one onto the screen instead of resampling a
  // size that single precision has rounded.
  if (mapping.ScaleX == mapping.ScaleY) bgImage.setDevicePixelRatio(mapping.ScaleX);
  catcherWidget->setGeometry(0, 0, static_cast<int>(W), static_cast<int>(H));

  calibrated = true;
  updateSelection();
  win->update();
}

overlay::Selection overlay::selection() const {
  float x0 = std::min(start.x, cur.x);
  float x1 = std::max(start.x, cur.x);
  float y0 = std::min(start.y, cur.y);
  float y1 = std::max(start.y, cur.y);
  const auto width = static_cast<float>(size.width());
  const auto height = static_cast<float>(size.height());
  x0 = std::max(x0, 0.0f);
  y0 = std::max(y0, 0.0f);
  x1 = std::min(x1, width);
  y1 = std::min(y1, height);
  return {x0, y0, x1, y1};
}

void overlay::updateSelection() {
  if (!(size.width() > 0)) return;
  const auto s = selection();
  const float w = s.x1 - s.x0;
  const float h = s.y1 - s.y0;
  const auto W = static_cast<float>(size.width());
  const auto H = static_cast<float>(size.height());

  if (w < 2 || h < 2) {
    place(dims[0], {0, 0}, {W, H});
    for (int i = 1; i < 4; i++) place(dims[i], dims[i].pos, {0, 0});
    for (auto& e : edges) place(e, e.pos, {0, 0});
    setHint(initialHint(), QPointF(2 * kPadding, 2 * kPadding));
  } else {
    place(dims[0], {0, 0}, {W, s.y0});
    place(dims[1], {0, s.y1}, {W, H - s.y1});
    place(dims[2], {0, s.y0}, {s.x0, h});
    place(dims[3], {s.x1, s.y0}, {W - s.x1, h});
    place(edges[0], {s.x0, s.y0}, {w, kEdgeWidth});
    place(edges[1], {s.x0, s.y1 - kEdgeWidth}, {w, kEdgeWidth});
    place(edges[2], {s.x0, s.y0}, {kEdgeWidth, h});
    place(edges[3], {s.x1 - kEdgeWidth, s.y0}, {kEdgeWidth, h});

    const auto region = mapping.ToPhysical(s.x0, s.y0, w, h);
    const QString label = QString::fromUtf8("%1 × %2").arg(region.W).arg(region.H);
    float hy = s.y0 - 26;
    if (hy < 4) hy = s.y0 + 6;
    setHint(label, QPointF(s.x0 + 6, hy));
  }
  if (!dirty.isEmpty()) {
    win->update(dirty);
    dirty = QRegion();
  }
}

void overlay::finish() {
  if (closed) return;
  if (!calibrated) calibrate();
  const auto s = selection();
  if (s.x1 - s.x0 < 6 || s.y1 - s.y0 < 6) {
    cancel();
    return;
  }
  const auto region = mapping.ToPhysical(s.x0, s.y0, s.x1 - s.x0, s.y1 - s.y0);
  if (region.W < 8 || region.H < 8) {
    cancel();
    return;
  }
  close();
  reportLater([done = onDone, region] {
    if (done) done(region);
  });
}

void overlay::cancel() {
  if (closed) return;
  close();
  reportLater([cancelled = onCancel] {
    if (cancelled) cancelled();
  });
}

void overlay::close() {
  if (closed) return;
  closed = true;
  dragging = false;
  win->close();
}

void overlay::closedBySystem() {
  // Our own close() has set `closed` before the window gets here.
  if (closed) return;
  closed = true;
  dragging = false;
  // The system's close is still in progress; report once it has finished.
  QTimer::singleShot(0, this, [this] {
    reportLater([cancelled = onCancel] {
      if (cancelled) cancelled();
    });
  });
}

void overlay::reportLater(std::function<void()> report) {
  if (reported) return;
  reported = true;
  // The window is hidden by now. The report runs at once; the overlay goes
  // away later, because we may be inside one of its own event handlers.
  report();
  deleteLater();
}

void overlay::mouseDown(CanvasPoint p) {
  dragging = true;
  start = p;
  cur = p;
  updateSelection();
}

void overlay::dragged(CanvasPoint p) {
  if (!dragging) return;
  cur = p;
  updateSelection();
}

void overlay::mouseUp(CanvasPoint p) {
  if (!dragging) return;
  dragging = false;
  cur = p;
  finish();
}

void overlay::place(Placed& obj, QPointF pos, QSizeF sz) {
  if (obj.pos == pos && obj.size == sz) return;
  dirty += QRectF(obj.pos, obj.size).toAlignedRect().adjusted(-1, -1, 1, 1);
  obj.pos = pos;
  obj.size = sz;
  dirty += QRectF(obj.pos, obj.size).toAlignedRect().adjusted(-1, -1, 1, 1);
}

QRectF overlay::hintRect(const Hint& h) const {
  QFontMetricsF fm(hintFont());
  return QRectF(h.pos, QSizeF(fm.horizontalAdvance(h.text), fm.height()));
}

void overlay::setHint(const QString& text, QPointF pos) {
  if (hint.text == text && hint.pos == pos) return;
  dirty += hintRect(hint).toAlignedRect().adjusted(-2, -2, 2, 2);
  hint.text = text;
  hint.pos = pos;
  dirty += hintRect(hint).toAlignedRect().adjusted(-2, -2, 2, 2);
}

void overlay::paint(QWidget* canvas, const QRect& exposed) {
  QPainter p(canvas);
  p.setClipRect(exposed);
  p.fillRect(exposed, Qt::black);
  if (!bg.size.isEmpty() && !bgImage.isNull()) {
    if (mapping.ScaleX == mapping.ScaleY) {
      p.drawImage(bg.pos, bgImage);  // its size is bg.size through the pixel density
    } else {
      p.drawImage(QRectF(bg.pos, bg.size), bgImage);
    }
  }
  const QColor dim(0, 0, 0, kDimAlpha);
  for (const auto& d : dims) {
    if (!d.size.isEmpty()) p.fillRect(QRectF(d.pos, d.size), dim);
  }
  for (const auto& e : edges) {
    if (!e.size.isEmpty()) p.fillRect(QRectF(e.pos, e.size), edgeColor());
  }
  p.setFont(hintFont());
  p.setPen(Qt::white);
  p.drawText(hintRect(hint), Qt::AlignLeft | Qt::AlignTop, hint.text);
}

catcher::catcher(overlay* owner, QWidget* parent) : QWidget(parent), o(owner) {
  // Fully transparent: the window paints everything beneath it.
  setAttribute(Qt::WA_NoSystemBackground);
  setAutoFillBackground(false);
}

catcher* newCatcher(overlay* o, QWidget* parent) {
  return new catcher(o, parent);
}

namespace {
CanvasPoint canvasPos(const QMouseEvent* e) {
  const QPointF p = e->position();
  return CanvasPoint{static_cast<float>(p.x()), static_cast<float>(p.y())};
}
}  // namespace

void catcher::mousePressEvent(QMouseEvent* e) {
  o->mouseDown(canvasPos(e));
}
void catcher::mouseMoveEvent(QMouseEvent* e) {
  o->dragged(canvasPos(e));
}
void catcher::mouseReleaseEvent(QMouseEvent* e) {
  o->mouseUp(canvasPos(e));
}

}  // namespace ui
