#include "ui/textblock.h"

#include <QAbstractTextDocumentLayout>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QTextCursor>
#include <QUrl>
#include <cmath>

namespace ui {

namespace {

class docLabelAccessible : public QAccessibleWidget {
 public:
  explicit docLabelAccessible(docLabel* w) : QAccessibleWidget(w, QAccessible::StaticText) {}
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name) return static_cast<docLabel*>(widget())->accessibleText();
    return QAccessibleWidget::text(t);
  }
};

QAccessibleInterface* docLabelFactory(const QString&, QObject* o) {
  if (auto* l = dynamic_cast<docLabel*>(o)) return new docLabelAccessible(l);
  return nullptr;
}

}  // namespace

QString keepLineBreaks(const QString& md) {
  const QStringList lines = md.split(QLatin1Char('\n'));
  QString out;
  out.reserve(md.size() + 2 * lines.size());
  bool inFence = false;
  for (qsizetype i = 0; i < lines.size(); ++i) {
    const QString& line = lines[i];
    const QString trimmed = line.trimmed();
    if (trimmed.startsWith(QLatin1String("```")) || trimmed.startsWith(QLatin1String("~~~"))) {
      inFence = !inFence;
    }
    out += line;
    if (i + 1 == lines.size()) break;
    // A line followed by another non-blank line outside code gets a hard
    // break; blank lines, code and lines ending in a break already stay.
    const bool nextBlank = lines[i + 1].trimmed().isEmpty();
    if (!inFence && !trimmed.isEmpty() && !nextBlank && !line.endsWith(QLatin1String("  ")) &&
        !line.endsWith(QLatin1Char('\\'))) {
      out += QLatin1String("  ");
    }
    out += QLatin1Char('\n');
  }
  return out;
}

docLabel::docLabel() {
  static bool factoryInstalled = false;
  if (!factoryInstalled) {
    QAccessible::installFactory(docLabelFactory);
    factoryInstalled = true;
  }
  QSizePolicy sp(QSizePolicy::Preferred, QSizePolicy::Preferred);
  sp.setHeightForWidth(true);
  setSizePolicy(sp);
  doc_.setDocumentMargin(0);
  doc_.setDefaultFont(font());
  QTextOption opt = doc_.defaultTextOption();
  opt.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  doc_.setDefaultTextOption(opt);
}

void docLabel::changed() {
  updateGeometry();
  update();
  if (QAccessible::isActive()) {
    QAccessibleEvent ev(this, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&ev);
  }
}

void docLabel::layoutFor(int w) const {
  if (w != docWidth_) {
    doc_.setTextWidth(w);
    docWidth_ = w;
  }
}

QSize docLabel::sizeHint() const {
  const int w = docWidth_ > 0 ? docWidth_ : 200;
  return {w, heightForWidth(w)};
}

QSize docLabel::minimumSizeHint() const {
  return {0, fontMetrics().height()};
}

int docLabel::heightForWidth(int w) const {
  layoutFor(std::max(w, 1));
  return static_cast<int>(std::ceil(doc_.size().height()));
}

void docLabel::paintEvent(QPaintEvent* e) {
  layoutFor(width());
  QPainter p(this);
  QAbstractTextDocumentLayout::PaintContext ctx;
  ctx.palette = palette();
  ctx.palette.setColor(QPalette::Text, palette().color(QPalette::WindowText));
  ctx.clip = e->rect();
  p.setClipRect(e->rect());
  doc_.documentLayout()->draw(&p, ctx);
}

void docLabel::changeEvent(QEvent* e) {
  if (e->type() == QEvent::FontChange) {
    doc_.setDefaultFont(font());
    docWidth_ = -1;
    updateGeometry();
  }
  QWidget::changeEvent(e);
}

void liveLabel::setText(const QString& text) {
  if (text == text_) return;
  if (!text_.isEmpty() && text.startsWith(text_)) {
    // The usual case while streaming: only the new tail is laid out.
    QTextCursor c(&doc_);
    c.movePosition(QTextCursor::End);
    c.insertText(text.mid(text_.size()));
  } else {
    doc_.setPlainText(text);
  }
  text_ = text;
  changed();
}

void richText::setMarkdown(const QString& md) {
  md_ = md;
  doc_.setMarkdown(keepLineBreaks(md));
  plain_ = doc_.toPlainText();
  setMouseTracking(true);
  changed();
}

void richText::mouseMoveEvent(QMouseEvent* e) {
  const bool onLink = !doc_.documentLayout()->anchorAt(e->position()).isEmpty();
  setCursor(onLink ? Qt::PointingHandCursor : Qt::ArrowCursor);
  QWidget::mouseMoveEvent(e);
}

void richText::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) {
    const QString href = doc_.documentLayout()->anchorAt(e->position());
    if (!href.isEmpty()) QDesktopServices::openUrl(QUrl(href));
  }
  QWidget::mouseReleaseEvent(e);
}

void richText::contextMenuEvent(QContextMenuEvent* e) {
  QMenu menu(this);
  menu.addAction(QStringLiteral("复制"), this,
                 [this] { QApplication::clipboard()->setText(plain_); });
  menu.addAction(QStringLiteral("复制 Markdown"), this,
                 [this] { QApplication::clipboard()->setText(md_); });
  menu.exec(e->globalPos());
}

}  // namespace ui
