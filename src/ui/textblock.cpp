/*
 * Implements widgets that own and paint a QTextDocument, resizing the document only when the asked
 * width changes, so repeated size queries reuse one layout. liveLabel appends streamed plain text
 * to the document it already has. richText parses Markdown either at once or on a worker thread,
 * then lays it out a few milliseconds per event-loop turn. A generation counter makes any parse or
 * slice started for an older text drop its work. The first docLabel built installs an
 * accessibility factory that presents each docLabel as static text named by accessibleText().
 */
#include "ui/textblock.h"

#include <QAbstractTextDocumentLayout>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QElapsedTimer>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QTextCursor>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <cmath>
#include <system_error>

namespace ui {

namespace {

class docLabelAccessible : public QAccessibleWidget {
 public:
  // Reports the role StaticText; only the Name text is replaced, by accessibleText().
  explicit docLabelAccessible(docLabel* w) : QAccessibleWidget(w, QAccessible::StaticText) {}
  QString text(QAccessible::Text t) const override {
    if (t == QAccessible::Name) return static_cast<docLabel*>(widget())->accessibleText();
    return QAccessibleWidget::text(t);
  }
};

QAccessibleInterface* docLabelFactory(const QString&, QObject* o) {
  // Returns null for any other object, so Qt falls back to its other interfaces.
  if (auto* l = dynamic_cast<docLabel*>(o)) return new docLabelAccessible(l);
  return nullptr;
}

}  // namespace

// Example: "a\nb\n\nc" becomes "a  \nb\n\nc". "a" is followed by "b" and gets two spaces. "b" is
// followed by a blank line. "c" is last and gets no newline. An opening fence line sets inFence
// before its check, so neither it nor the code after it gets spaces.
QString keepLineBreaks(const QString& md) {
  const QStringList lines = md.split(QLatin1Char('\n'));
  QString out;
  // Room for two added spaces per line.
  out.reserve(md.size() + 2 * lines.size());
  bool inFence = false;
  for (qsizetype i = 0; i < lines.size(); ++i) {
    const QString& line = lines[i];
    const QString trimmed = line.trimmed();
    if (trimmed.startsWith(QLatin1String("```")) || trimmed.startsWith(QLatin1String("~~~"))) {
      inFence = !inFence;
    }
    out += line;
    // split gives one more element than there are newlines, so skipping the newline after the last
    // element keeps their count.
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

std::unique_ptr<QTextDocument> parseMarkdown(const QString& md, const QFont& font) {
  auto doc = std::make_unique<QTextDocument>();
  // No margin, so the text lines up with the widgets around it and anchorAt can take widget
  // coordinates.
  doc->setDocumentMargin(0);
  doc->setDefaultFont(font);
  QTextOption opt = doc->defaultTextOption();
  opt.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  doc->setDefaultTextOption(opt);
  // Empty input skips parsing and leaves an empty document.
  if (!md.isEmpty()) doc->setMarkdown(keepLineBreaks(md));
  return doc;
}

docLabel::docLabel(QWidget* parent) : QWidget(parent) {
  // The factory is installed once per process, when the first docLabel is built.
  static bool factoryInstalled = false;
  if (!factoryInstalled) {
    QAccessible::installFactory(docLabelFactory);
    factoryInstalled = true;
  }
  QSizePolicy sp(QSizePolicy::Preferred, QSizePolicy::Preferred);
  sp.setHeightForWidth(true);
  setSizePolicy(sp);
  // Starting with an empty document means doc_ is never null.
  doc_ = parseMarkdown(QString(), font()).release();
  doc_->setParent(this);
}

void docLabel::changed() {
  updateGeometry();
  update();
  // The name-change event is built only while an accessibility client is listening.
  if (QAccessible::isActive()) {
    QAccessibleEvent ev(this, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&ev);
  }
}

void docLabel::adoptDocument(std::unique_ptr<QTextDocument> doc) {
  delete doc_;
  doc_ = doc.release();
  doc_->setParent(this);
  // Setting -1 means the next setLayoutWidth sets the new document's width whatever that width is.
  docWidth_ = -1;
}

void docLabel::setLayoutWidth(int w) const {
  // setTextWidth throws the layout away, so it is called only when the width really differs.
  if (w != docWidth_) {
    doc_->setTextWidth(w);
    docWidth_ = w;
  }
}

QSize docLabel::sizeHint() const {
  // Before any layout the hint width is 200.
  const int w = docWidth_ > 0 ? docWidth_ : 200;
  return {w, heightForWidth(w)};
}

QSize docLabel::minimumSizeHint() const {
  // Width 0 lets the label shrink fully; the height keeps one line.
  return {0, fontMetrics().height()};
}

int docLabel::heightForWidth(int w) const {
  // A width of 0 or less is laid out as 1. A query at a width other than the shown one moves the
  // layout to that width.
  layoutFor(std::max(w, 1));
  return static_cast<int>(std::ceil(doc_->size().height()));
}

void docLabel::paintEvent(QPaintEvent* e) {
  layoutFor(width());
  QPainter p(this);
  QAbstractTextDocumentLayout::PaintContext ctx;
  ctx.palette = palette();
  // The document layout paints with Text, while a label's colour is WindowText, so that colour is
  // copied in.
  ctx.palette.setColor(QPalette::Text, palette().color(QPalette::WindowText));
  ctx.clip = e->rect();
  p.setClipRect(e->rect());
  doc_->documentLayout()->draw(&p, ctx);
}

void docLabel::changeEvent(QEvent* e) {
  // Only a real change: the same font arriving again (a new parent, the
  // style's polish) must not throw a long text's layout away.
  if (e->type() == QEvent::FontChange && doc_->defaultFont() != font()) {
    doc_->setDefaultFont(font());
    docWidth_ = -1;
    updateGeometry();
  }
  QWidget::changeEvent(e);
}

void liveLabel::setText(const QString& text) {
  if (text == text_) return;
  // Example: "Hel" followed by "Hello" inserts only "lo". An empty old text or one that is not a
  // prefix makes the whole text be set again.
  if (!text_.isEmpty() && text.startsWith(text_)) {
    // The usual case while streaming: only the new tail is laid out.
    QTextCursor c(doc_);
    c.movePosition(QTextCursor::End);
    c.insertText(text.mid(text_.size()));
  } else {
    doc_->setPlainText(text);
  }
  text_ = text;
  changed();
}

richText::~richText() {
  // The parse holds `this` until it has posted its result.
  if (parser_.joinable()) parser_.join();
}

void richText::setMarkdown(const QString& md) {
  // A new generation cancels any parse or slice still under way for an older text.
  ++generation_;
  md_ = md;
  adoptDocument(parseMarkdown(md, font()));
  plain_ = doc_->toPlainText();
  // Tracking is needed for the hand cursor over links.
  setMouseTracking(true);
  changed();
}

void richText::setMarkdownInSlices(const QString& md, int w, std::function<void()> ready) {
  const quint64 gen = ++generation_;
  md_ = md;
  // Joins the previous parser before assigning a new thread, which std::thread requires, and waits
  // for that parse to end.
  if (parser_.joinable()) parser_.join();
  QThread* ui = thread();
  auto parse = [this, md, f = font(), ui, gen, w, ready] {
    // Created on the worker, the document is moved to the UI thread so that adoptDocument can
    // parent it there. It travels inside the queued lambda, so if the call never runs, destroying
    // the lambda frees it.
    auto doc = std::make_shared<std::unique_ptr<QTextDocument>>(parseMarkdown(md, f));
    QString plain = (*doc)->toPlainText();
    (*doc)->moveToThread(ui);
    // Queued to this widget: dropped, and the document freed, if the widget
    // goes first (its destructor waits for this thread, so `this` is alive
    // here).
    QMetaObject::invokeMethod(
        this,
        [this, doc, plain = std::move(plain), gen, w, ready] {
          // A newer request, or an emptied pointer, drops this result.
          if (gen != generation_ || !*doc) return;
          adoptDocument(std::move(*doc));
          plain_ = plain;
          // With no positive width, next_ is invalid and layoutSlice finishes at once, calling
          // `ready` with nothing laid out.
          next_ = w > 0 ? doc_->begin() : QTextBlock();
          if (w > 0) setLayoutWidth(w);
          layoutSlice(gen, ready);
        },
        Qt::QueuedConnection);
  };
  try {
    // std::thread throws std::system_error when it cannot start a thread.
    parser_ = std::thread(std::move(parse));
  } catch (const std::system_error&) {
    // No thread to be had: render here and now rather than not at all.
    setMarkdown(md);
    if (ready) ready();
  }
}

void richText::layoutSlice(quint64 gen, const std::function<void()>& ready) {
  // A newer text ends this chain of slices.
  if (gen != generation_) return;
  // Asking a block's place lays the document out up to that block only.
  constexpr qint64 kBudgetNs = 8'000'000;
  // Each step moves to the last block starting before 2000 characters past the step's start.
  // Example: blocks at 0, 900, 1800 and 2600 make the step lay out up to the block at 1800, and
  // next_ becomes the block at 2600.
  constexpr int kStepChars = 2000;
  QElapsedTimer t;
  t.start();
  QAbstractTextDocumentLayout* lay = doc_->documentLayout();
  // The clock is near zero at the first check, so each slice makes at least one step.
  while (next_.isValid() && t.nsecsElapsed() < kBudgetNs) {
    QTextBlock b = next_;
    const int until = b.position() + kStepChars;
    while (b.next().isValid() && b.next().position() < until) b = b.next();
    lay->blockBoundingRect(b);
    next_ = b.next();
  }
  if (next_.isValid()) {
    // A zero timeout resumes after the events already waiting, which keeps the window responsive
    // between slices.
    QTimer::singleShot(0, this, [this, gen, ready] { layoutSlice(gen, ready); });
    return;
  }
  setMouseTracking(true);
  changed();
  if (ready) ready();
}

void richText::mouseMoveEvent(QMouseEvent* e) {
  // Widget and document coordinates coincide because the document has no margin and is painted at
  // the origin.
  const bool onLink = !doc_->documentLayout()->anchorAt(e->position()).isEmpty();
  setCursor(onLink ? Qt::PointingHandCursor : Qt::ArrowCursor);
  QWidget::mouseMoveEvent(e);
}

void richText::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) {
    const QString href = doc_->documentLayout()->anchorAt(e->position());
    // Only a left-button release over a link opens it.
    if (!href.isEmpty()) QDesktopServices::openUrl(QUrl(href));
  }
  QWidget::mouseReleaseEvent(e);
}

void richText::contextMenuEvent(QContextMenuEvent* e) {
  QMenu menu(this);
  // During a sliced load md_ is already the new text while plain_ still holds the old one, so the
  // two copies can differ until the new document is adopted.
  menu.addAction(QStringLiteral("复制"), this,
                 [this] { QApplication::clipboard()->setText(plain_); });
  menu.addAction(QStringLiteral("复制 Markdown"), this,
                 [this] { QApplication::clipboard()->setText(md_); });
  menu.exec(e->globalPos());
}

}  // namespace ui
