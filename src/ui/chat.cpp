#include "ui/chat.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "base/text.h"
#include "ui/styles.h"

namespace ui {

QColor colorUserBubble() {
  return withAlpha(lookupColor(ThemeColor::Primary), 58);
}
QColor colorBotBubble() {
  return withAlpha(lookupColor(ThemeColor::InputBackground), 242);
}
QColor colorErrBubble() {
  return withAlpha(lookupColor(ThemeColor::Error), 40);
}
QColor colorBorder() {
  return withAlpha(lookupColor(ThemeColor::InputBorder), 176);
}

QColor colorFor(bubbleKind kind) {
  switch (kind) {
    case bubbleKind::user:
      return colorUserBubble();
    case bubbleKind::notice:
      return colorErrBubble();
    case bubbleKind::assistant:
      break;
  }
  return colorBotBubble();
}

// ---- innerPadLayout ----

innerPadLayout::~innerPadLayout() {
  delete item_;
}

void innerPadLayout::addItem(QLayoutItem* item) {
  delete item_;
  item_ = item;
}

QLayoutItem* innerPadLayout::takeAt(int index) {
  if (index != 0 || !item_) return nullptr;
  QLayoutItem* out = item_;
  item_ = nullptr;
  return out;
}

QSize innerPadLayout::sizeHint() const {
  if (!item_) return {4 * kPad, 2 * kPad};
  return item_->sizeHint() + QSize(4 * kPad, 2 * kPad);
}

QSize innerPadLayout::minimumSize() const {
  if (!item_) return {0, 2 * kPad};
  return {0, item_->minimumSize().height() + 2 * kPad};
}

bool innerPadLayout::hasHeightForWidth() const {
  return item_ && item_->hasHeightForWidth();
}

int innerPadLayout::heightForWidth(int w) const {
  if (!item_) return 2 * kPad;
  return item_->heightForWidth(std::max(w - 4 * kPad, 1)) + 2 * kPad;
}

void innerPadLayout::setGeometry(const QRect& r) {
  QLayout::setGeometry(r);
  if (!item_) return;
  item_->setGeometry(QRect(r.x() + 2 * kPad, r.y() + kPad, std::max(r.width() - 4 * kPad, 1),
                           std::max(r.height() - 2 * kPad, 1)));
}

// ---- bubble ----

bubble::bubble(const QString& header, bubbleKind kind)
    : kind_(kind), fill_(colorFor(kind)), stroke_(colorBorder()) {
  body_ = new QWidget(this);
  bodyLayout_ = new QVBoxLayout(body_);
  bodyLayout_->setContentsMargins(0, 0, 0, 0);
  bodyLayout_->setSpacing(kPad);

  head_ = new QLabel(header);
  QFont f = head_->font();
  f.setBold(true);
  head_->setFont(f);
  setImportance(head_, Importance::Low);
  head_->setAlignment(Qt::AlignLeading | Qt::AlignVCenter);
  head_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);

  live_ = new liveLabel();
  live_->setText(QStringLiteral("…"));

  bodyLayout_->addWidget(head_);
  bodyLayout_->addWidget(live_);

  auto* pad = new innerPadLayout();
  pad->addWidget(body_);
  setLayout(pad);
  // Preferred, not Ignored: the list's preferred height is asked for its
  // preferred width, and an ignored width would make that a width of 0, a
  // layout of one character per line.
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
  QSizePolicy sp = sizePolicy();
  sp.setHeightForWidth(true);
  setSizePolicy(sp);
}

void bubble::append(const std::string& text) {
  text_ += text;
  if (isLive()) live_->setText(QString::fromStdString(text_));
}

void bubble::finish(const base::Error& err) {
  if (rich_) return;  // finished already
  if (err) {
    if (!live_) return;
    live_->setText(QStringLiteral("⚠ ") + QString::fromStdString(err.message()));
    fill_ = colorErrBubble();
    update();
    return;
  }
  std::string shown(base::TrimSpace(text_));
  if (shown.empty()) shown = "（没有返回内容）";
  const QString md = QString::fromStdString(shown);

  // A child of the body from the start, so that it has the body's font and
  // no later font change throws its layout away; hidden until shown.
  rich_ = new richText(body_);
  rich_->hide();
  const int w = live_ ? live_->width() : 0;
  if (md.size() < kRenderInSlicesChars || w <= 0) {
    rich_->setMarkdown(md);
    showRich();
    return;
  }
  // A long answer: the live text stays until the rich text is laid out at
  // the live text's width, so the swap itself costs nothing.
  rich_->setMarkdownInSlices(md, w, [this] { showRich(); });
}

void bubble::showRich() {
  if (live_) {
    bodyLayout_->removeWidget(live_);
    delete live_;
    live_ = nullptr;
  }
  bodyLayout_->addWidget(rich_);
  rich_->show();
  body_->updateGeometry();
}

QString bubble::headerText() const {
  return head_->text();
}

QString bubble::shownText() const {
  if (rich_) return rich_->markdown();
  if (live_) return live_->text();
  return {};
}

void bubble::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
  p.fillPath(path, fill_);
  p.setPen(QPen(stroke_, 1));
  p.drawPath(path);
}

// ---- chatView ----

chatView::chatView() {
  listWidget_ = new QWidget();
  list_ = new QVBoxLayout(listWidget_);
  list_->setContentsMargins(kPad, kPad, kPad, kPad);
  list_->setSpacing(kPad);
  list_->addStretch(1);

  scroll_ = new QScrollArea();
  scroll_->setWidgetResizable(true);
  scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Always on: the bubbles keep one width, so nothing reflows when the bar
  // would appear, and the area asks the list's height for that one width
  // only. As needed, it probes a dozen narrower widths on every change, each
  // a full layout of a long answer.
  scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  scroll_->setFrameShape(QFrame::NoFrame);
  scroll_->setMinimumSize(380, 300);
  scroll_->setWidget(listWidget_);
  scroll_->setAccessibleName(QStringLiteral("对话"));

  // The list's height is known only after the layout has run; the bar's range
  // change is the moment to follow the bottom. A user who scrolls up on
  // purpose is left there until the next bubble or piece.
  QScrollBar* bar = scroll_->verticalScrollBar();
  QObject::connect(bar, &QScrollBar::rangeChanged, scroll_, [this](int, int max) {
    if (stickToBottom_) scroll_->verticalScrollBar()->setValue(max);
  });
  QObject::connect(bar, &QScrollBar::actionTriggered, scroll_, [this](int) {
    QScrollBar* b = scroll_->verticalScrollBar();
    stickToBottom_ = b->value() >= b->maximum();
  });
}

chatView* newChatView() {
  return new chatView();
}

std::vector<bubble*> chatView::bubbles() const {
  std::vector<bubble*> out;
  for (int i = 0; i < list_->count(); ++i) {
    if (auto* w = list_->itemAt(i)->widget()) out.push_back(static_cast<bubble*>(w));
  }
  return out;
}

void chatView::scrollToBottom() {
  stickToBottom_ = true;
  QScrollBar* bar = scroll_->verticalScrollBar();
  bar->setValue(bar->maximum());
}

void chatView::appendBubble(bubble* b) {
  // Before the trailing stretch, which keeps a short list at the top.
  list_->insertWidget(list_->count() - 1, b);
  scrollToBottom();
}

void chatView::addUser(const std::string& text, bool withImage) {
  std::string t = text;
  if (withImage) t += "\n（已附带区域截图）";
  auto* b = new bubble(QStringLiteral("你"), bubbleKind::user);
  b->append(t);
  b->finish(base::Error());
  appendBubble(b);
}

void chatView::beginAssistant(bool automatic) {
  auto* b = new bubble(automatic ? QStringLiteral("助手 · 自动识别") : QStringLiteral("助手"),
                       bubbleKind::assistant);
  current_ = b;
  appendBubble(b);
}

void chatView::appendDelta(const std::string& text) {
  if (!current_) beginAssistant(false);
  current_->append(text);
  scrollToBottom();
}

void chatView::endAssistant(const base::Error& err) {
  if (!current_) return;
  current_->finish(err);
  current_ = nullptr;
  scrollToBottom();
}

void chatView::addNotice(const std::string& text) {
  auto* b = new bubble(QStringLiteral("系统"), bubbleKind::notice);
  b->append(text);
  b->finish(base::Error());
  appendBubble(b);
}

void chatView::clear() {
  for (bubble* b : bubbles()) {
    list_->removeWidget(b);
    delete b;
  }
  current_ = nullptr;
  listWidget_->updateGeometry();
}

}  // namespace ui
