#include "ui/card.h"

#include <QCloseEvent>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>

#include "base/text.h"
#include "ui/styles.h"
#include "ui/textblock.h"

namespace ui {

std::optional<desktop::Rect> cardPlacement(const capture::Region& region, const desktop::Rect& card,
                                           const desktop::Monitor& monitor) {
  const int64_t w = card.Width();
  const int64_t h = card.Height();
  if (w <= 0 || h <= 0) return std::nullopt;
  if (region.W <= 0 || region.H <= 0) return std::nullopt;

  const desktop::Rect area = monitor.Work.Width() > 0 ? monitor.Work : monitor.Rect;
  const auto gap = static_cast<int64_t>(8 * std::max(monitor.Scale, 1.0));

  int64_t y = region.Y + region.H + gap;
  if (y + h > area.Bottom) y = region.Y - h - gap;
  int64_t x = region.X;
  if (x + w > area.Right) x = area.Right - w;
  if (x < area.Left) x = area.Left;
  if (y < area.Top) y = area.Bottom - h;
  return desktop::Rect{x, y, x + w, y + h};
}

// The card's window: its frame's close button hides the card the way the
// information button does, so the button shows it again afterwards.
class cardWindow : public QWidget {
 public:
  explicit cardWindow(floatCard* card) : card_(card) {}

 protected:
  void closeEvent(QCloseEvent* e) override {
    card_->visible_ = false;
    e->accept();
  }

 private:
  floatCard* card_;
};

floatCard::floatCard() {
  win_ = new cardWindow(this);
  win_->setWindowTitle(QStringLiteral("marrowkite-card"));
  auto* outer = new QVBoxLayout(win_);
  outer->setContentsMargins(kPad, kPad, kPad, kPad);
  body_ = new richText();
  outer->addWidget(body_);
  outer->addStretch(1);
  win_->resize(400, 240);
}

floatCard::~floatCard() {
  delete win_;
}

floatCard* newFloatCard() {
  return new floatCard();
}

QString floatCard::bodyText() const {
  return body_->markdown();
}

QString floatCard::shownText() const {
  return body_->accessibleText();
}

void floatCard::update(const std::string& text) {
  std::string shown(base::TrimSpace(text));
  if (shown.empty()) shown = "（空）";
  const QString md = QString::fromStdString(shown);
  const int w = body_->width();
  if (md.size() < kRenderInSlicesChars || w <= 0) {
    body_->setMarkdown(md);
    if (visible_) place();
    return;
  }
  // A long answer is laid out a slice at a time; the card moves once it can
  // be shown without more layout work.
  body_->setMarkdownInSlices(md, w, [this] {
    if (visible_) place();
  });
}

void floatCard::show() {
  visible_ = true;
  win_->show();
  // The native window needs a moment to exist with its frame and size before
  // it can be found and measured. A card hidden meanwhile is not placed: moving
  // a window also maps it again.
  QTimer::singleShot(120, win_, [this] {
    if (visible_) place();
  });
}

void floatCard::hide() {
  visible_ = false;
  win_->hide();
}

void floatCard::toggle() {
  if (visible_) {
    hide();
  } else {
    show();
  }
}

void floatCard::setAlwaysOnTop(bool on) {
  if (on == alwaysOnTop_) return;
  alwaysOnTop_ = on;
  if (on) {
    if (visible_) place();
    return;
  }
  // The desktop services only put windows into the topmost band; the toolkit
  // takes one out when its stays-on-top flag goes from set to clear.
  if (QWindow* w = win_->windowHandle()) {
    w->setFlag(Qt::WindowStaysOnTopHint, true);
    w->setFlag(Qt::WindowStaysOnTopHint, false);
  }
}

void floatCard::place() {
  auto found = desktop::FindWindowByTitle("marrowkite-card");
  if (!found.ok()) return;
  const desktop::WindowHandle h = *found;
  if (alwaysOnTop_) (void)desktop::SetTopMost(h);
  auto rect = desktop::WindowRect(h);
  if (!rect.ok()) return;
  if (rect->Width() <= 0 || rect->Height() <= 0) return;
  if (region_.W <= 0 || region_.H <= 0) return;
  const desktop::Monitor mon =
      desktop::MonitorAt(region_.X + region_.W / 2, region_.Y + region_.H / 2).Monitor;
  if (auto to = cardPlacement(region_, *rect, mon)) (void)desktop::MoveTo(h, *to);
}

}  // namespace ui
