// The conversation view: a vertical list of bubbles (questions, answers and
// notices) in a scroll area. An answer bubble is live while it streams and
// shows plain text; when it ends it shows Markdown, or the error.
//
// UI thread only.
#pragma once

#include <QLayout>
#include <QWidget>
#include <string>
#include <vector>

#include "base/error.h"
#include "ui/textblock.h"

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace ui {

enum class bubbleKind { user, assistant, notice };

QColor colorUserBubble();
QColor colorBotBubble();
QColor colorErrBubble();
QColor colorBorder();
QColor colorFor(bubbleKind kind);

// Pads its one object by 2p left and right and p top and bottom. Its minimum
// width is 0, so a bubble takes the width the list gives it and long text
// wraps instead of widening the window.
class innerPadLayout : public QLayout {
 public:
  innerPadLayout() = default;
  ~innerPadLayout() override;

  void addItem(QLayoutItem* item) override;
  int count() const override { return item_ ? 1 : 0; }
  QLayoutItem* itemAt(int index) const override { return index == 0 ? item_ : nullptr; }
  QLayoutItem* takeAt(int index) override;
  QSize sizeHint() const override;
  QSize minimumSize() const override;
  Qt::Orientations expandingDirections() const override { return {}; }
  bool hasHeightForWidth() const override;
  int heightForWidth(int w) const override;
  void setGeometry(const QRect& r) override;

 private:
  QLayoutItem* item_ = nullptr;
};

// One bubble: `root` is the widget itself, painting `bg` below the padded
// body.
class bubble : public QWidget {
 public:
  bubble(const QString& header, bubbleKind kind);

  void append(const std::string& text);
  void finish(const base::Error& err);

  // For tests and accessibility: the header, the shown text, the fill.
  QString headerText() const;
  QString shownText() const;
  bool isLive() const { return live_ != nullptr && rich_ == nullptr; }
  QColor fill() const { return fill_; }
  bubbleKind kind() const { return kind_; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  // Puts the rich text in the place of the live label.
  void showRich();

  bubbleKind kind_;
  QColor fill_;
  QColor stroke_;
  QWidget* body_;
  QVBoxLayout* bodyLayout_;
  QLabel* head_;
  liveLabel* live_;
  richText* rich_ = nullptr;
  std::string text_;
};

class chatView {
 public:
  chatView();
  chatView(const chatView&) = delete;
  chatView& operator=(const chatView&) = delete;

  // The scroll area that the main window places. It owns every bubble.
  QScrollArea* object() const { return scroll_; }

  void addUser(const std::string& text, bool withImage);
  void beginAssistant(bool automatic);
  void appendDelta(const std::string& text);
  // `err` empty on success.
  void endAssistant(const base::Error& err);
  void addNotice(const std::string& text);
  void clear();

  // The bubbles, oldest first, and the live answer bubble (may be null).
  std::vector<bubble*> bubbles() const;
  bubble* current() const { return current_; }

 private:
  void appendBubble(bubble* b);
  void scrollToBottom();

  QWidget* listWidget_;
  QVBoxLayout* list_;
  QScrollArea* scroll_;
  bubble* current_ = nullptr;
  bool stickToBottom_ = true;
};

chatView* newChatView();

}  // namespace ui
