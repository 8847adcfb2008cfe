// Text widgets that keep their laid-out document: the height for a width is
// computed once per width, and appended text is laid out on its own. A label
// lays its whole text out again on every size query, which makes long
// answers stall the window.
//
// Both wrap at word boundaries, and anywhere inside a word longer than the
// line, so that no text can widen the window. Screen readers see a static
// text whose name is the shown text.
#pragma once

#include <QTextBlock>
#include <QTextDocument>
#include <QWidget>
#include <functional>
#include <memory>
#include <thread>

namespace ui {

class docLabel : public QWidget {
 public:
  explicit docLabel(QWidget* parent = nullptr);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int w) const override;

  // The text a screen reader reads.
  virtual QString accessibleText() const = 0;

 protected:
  void paintEvent(QPaintEvent*) override;
  void changeEvent(QEvent* e) override;
  // Call after changing the document.
  void changed();
  // Makes `doc` the shown document; the widget owns it from now on.
  void adoptDocument(std::unique_ptr<QTextDocument> doc);
  // Lays the document out at width `w` from now on; the layout itself
  // happens when a part of it is asked for.
  void setLayoutWidth(int w) const;

  // Owned by the widget (its child).
  QTextDocument* doc_;

 private:
  void layoutFor(int w) const { setLayoutWidth(w); }
  mutable int docWidth_ = -1;
};

// The plain text of a live answer; appending keeps the laid-out part.
class liveLabel : public docLabel {
 public:
  // Replaces the shown text.
  void setText(const QString& text);
  QString text() const { return text_; }
  QString accessibleText() const override { return text_; }

 private:
  QString text_;
};

// `md` with every line break inside a paragraph made a hard break, so that a
// line of its own stays one when rendered (Markdown would join the lines).
// Fenced code is left alone.
QString keepLineBreaks(const QString& md);

// `md` parsed into a new document with the shown font, wrapping at word
// boundaries and anywhere inside a long word, with no margin. Parsing only:
// nothing is laid out, so no font is opened, and any thread may call it.
std::unique_ptr<QTextDocument> parseMarkdown(const QString& md, const QFont& font);

// From this length on, parsing and laying out Markdown at once would hold the
// window up for tens of milliseconds: such texts go through
// richText::setMarkdownInSlices.
inline constexpr qsizetype kRenderInSlicesChars = 10000;

// Rich text rendered from Markdown. Links open in the browser; the context
// menu copies the text.
class richText : public docLabel {
 public:
  using docLabel::docLabel;
  ~richText() override;

  void setMarkdown(const QString& md);
  // The same for a long text, without stalling the window: it is parsed on a
  // thread of its own, then laid out at width `w` a few milliseconds per
  // turn of the event loop. `ready` runs on the UI thread once the text can
  // be shown at that width without more layout work; until then the widget
  // shows what it showed before, and `markdown()` already returns `md`.
  void setMarkdownInSlices(const QString& md, int w, std::function<void()> ready);
  QString markdown() const { return md_; }
  QString accessibleText() const override { return plain_; }

 protected:
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;

 private:
  void layoutSlice(quint64 gen, const std::function<void()>& ready);

  QString md_;
  QString plain_;
  // Which text is wanted: a parse or a slice of an older one is dropped.
  quint64 generation_ = 0;
  std::thread parser_;
  QTextBlock next_;  // the first block not yet laid out
};

}  // namespace ui
