// Text widgets that keep their laid-out document: the height for a width is
// computed once per width, and appended text is laid out on its own. A label
// lays its whole text out again on every size query, which makes long
// answers stall the window.
//
// Both wrap at word boundaries, and anywhere inside a word longer than the
// line, so that no text can widen the window. Screen readers see a static
// text whose name is the shown text.
#pragma once

#include <QTextDocument>
#include <QWidget>

namespace ui {

class docLabel : public QWidget {
 public:
  docLabel();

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

  mutable QTextDocument doc_;

 private:
  void layoutFor(int w) const;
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

// Rich text rendered from Markdown. Links open in the browser; the context
// menu copies the text.
class richText : public docLabel {
 public:
  void setMarkdown(const QString& md);
  QString markdown() const { return md_; }
  QString accessibleText() const override { return plain_; }

 protected:
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;

 private:
  QString md_;
  QString plain_;
};

}  // namespace ui
