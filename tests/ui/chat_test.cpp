/*
 * Tests the chat view. It holds bubbles in a scroll area: user questions, assistant answers that
 * stream in while live, and notices. A finished answer is rendered from Markdown, and a long one
 * is parsed off the UI thread. While that runs, its plain text stays on screen. The fixture puts
 * the view in a 520-pixel-wide window, like the main window. lay_out drains posted events so that
 * sizes and scroll ranges are settled before they are checked.
 */
#include "ui/chat.h"

#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QThread>
#include <QVBoxLayout>
#include <QWidget>
#include <memory>
#include <thread>

#include "ui/qt_app.h"
#include "ui/styles.h"

namespace ui {
namespace {

using testsupport::pump;
using testsupport::pumpUntil;
using testsupport::qtApp;

// Returns the first descendant widget of type T, or null when there is none.
template <typename T>
T* childOf(QWidget* w) {
  for (QWidget* c : w->findChildren<QWidget*>()) {
    if (auto* t = dynamic_cast<T*>(c)) return t;
  }
  return nullptr;
}

// An answer long enough to be rendered off the UI thread: a heading, many
// lines with bold words, a table, and a last line.
std::string longAnswer() {
  // About 700 lines of roughly 18 characters each, so the text passes the 10000 characters
  // asserted in the long-answer test.
  std::string md = "# 开头\n\n";
  for (int i = 0; i < 700; ++i) md += "第 " + std::to_string(i) + " 行，**粗体** 与 `代码`\n";
  md += "\n| a | b |\n|---|---|\n| 1 | 2 |\n\n结尾";
  return md;
}

class ChatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qtApp();
    view = std::make_unique<chatView>();
    // The view inside a window of the main window's width, as the program has it.
    win = std::make_unique<QWidget>();
    // Zero margins make the view fill the window, so the viewport width follows the window's 520
    // pixels.
    auto* lay = new QVBoxLayout(win.get());
    lay->setContentsMargins(0, 0, 0, 0);
    lay->addWidget(view->object());
    win->resize(520, 600);
    win->show();
    pump(20);
  }
  void TearDown() override {
    // Posted layout and render work runs while the view still exists. The view is then destroyed
    // before the window that holds it.
    lay_out();
    view.reset();
    win.reset();
  }
  // Lets the posted layout requests and the scroll bar's range changes run.
  void lay_out() {
    // Five rounds are used because events handled in one round can post further layout requests.
    for (int i = 0; i < 5; ++i) {
      QCoreApplication::sendPostedEvents();
      pump(10);
    }
  }

  std::unique_ptr<chatView> view;
  std::unique_ptr<QWidget> win;
};

TEST_F(ChatTest, UserBubbleWithScreenshotEndsWithItsOwnMarkerLine) {
  view->addUser("解这道题", true);
  auto bs = view->bubbles();
  ASSERT_EQ(bs.size(), 1u);
  EXPECT_EQ(bs[0]->headerText(), QStringLiteral("你"));
  EXPECT_EQ(bs[0]->shownText(), QStringLiteral("解这道题\n（已附带区域截图）"));
  EXPECT_FALSE(bs[0]->isLive());
  EXPECT_EQ(bs[0]->fill(), colorUserBubble());

  // Rendered, the marker still has a line of its own.
  richText* rich = nullptr;
  for (QWidget* w : bs[0]->findChildren<QWidget*>()) {
    if (auto* r = dynamic_cast<richText*>(w)) rich = r;
  }
  ASSERT_NE(rich, nullptr);
  EXPECT_EQ(rich->accessibleText(), QStringLiteral("解这道题\n（已附带区域截图）"));

  view->addUser("不带图", false);
  EXPECT_EQ(view->bubbles()[1]->shownText(), QStringLiteral("不带图"));
}

// A single newline gets two trailing spaces so that it stays a hard break. Blank lines, existing
// hard breaks, the inside of code fences and a final newline stay unchanged. For example, the
// closing fence before "z" gains the break.
TEST(MarkdownTest, LineBreaksStayButCodeAndParagraphsAreLeftAlone) {
  struct Case {
    QString in, want;
  } cases[] = {
      {"a\nb", "a  \nb"},         {"a\n\nb", "a\n\nb"},
      {"a  \nb", "a  \nb"},       {"```\nx\ny\n```\nz", "```\nx\ny\n```  \nz"},
      {"- a\n- b", "- a  \n- b"}, {"end\n", "end\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(keepLineBreaks(c.in), c.want) << c.in.toStdString();
}

TEST(MarkdownTest, ParsingOnAnotherThreadLaysNothingOut) {
  qtApp();
  const QFont font = QApplication::font();
  QThread* ui = QThread::currentThread();
  std::unique_ptr<QTextDocument> doc;
  // The document is moved to the UI thread before the worker ends, so it is then used from the
  // thread that owns it.
  std::thread([&] {
    doc = parseMarkdown(QString::fromStdString(longAnswer()), font);
    doc->moveToThread(ui);
  }).join();
  ASSERT_NE(doc, nullptr);
  // The layout is made on first use; a parse that laid out (and so opened
  // fonts on that thread) would have made it.
  EXPECT_EQ(doc->findChild<QAbstractTextDocumentLayout*>(), nullptr);
  // The plain text has no Markdown marks: the heading, bold and code markers are all gone.
  EXPECT_TRUE(doc->toPlainText().startsWith(QStringLiteral("开头\n第 0 行，粗体 与 代码\n")));
}

// Only the automatic answer's header adds the 自动识别 tag. Starting a second answer leaves the first
// one live rather than ending it.
TEST_F(ChatTest, AnswerHeadersByKind) {
  view->beginAssistant(true);
  view->beginAssistant(false);
  auto bs = view->bubbles();
  ASSERT_EQ(bs.size(), 2u);
  EXPECT_EQ(bs[0]->headerText(), QStringLiteral("助手 · 自动识别"));
  EXPECT_EQ(bs[1]->headerText(), QStringLiteral("助手"));
  // The older one stays live; the newer one is current.
  EXPECT_TRUE(bs[0]->isLive());
  EXPECT_EQ(view->current(), bs[1]);
}

TEST_F(ChatTest, LiveBubbleShowsEllipsisThenAppendedTextThenMarkdown) {
  view->beginAssistant(false);
  bubble* b = view->current();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->shownText(), QStringLiteral("…"));
  view->appendDelta("a");
  view->appendDelta("b");
  EXPECT_EQ(b->shownText(), QStringLiteral("ab"));
  EXPECT_TRUE(b->isLive());
  view->appendDelta(" **粗体** ");
  view->endAssistant(base::Error());
  EXPECT_EQ(view->current(), nullptr);
  EXPECT_FALSE(b->isLive());
  // Ending the answer trims the streamed text: "ab **粗体** " becomes "ab **粗体**".
  EXPECT_EQ(b->shownText(), QStringLiteral("ab **粗体**"));
  // Rendered from Markdown: the word between double asterisks is bold, and a
  // screen reader reads the text without the asterisks.
  richText* rich = nullptr;
  for (QWidget* w : b->findChildren<QWidget*>()) {
    if (auto* r = dynamic_cast<richText*>(w)) rich = r;
  }
  ASSERT_NE(rich, nullptr);
  EXPECT_EQ(rich->accessibleText(), QStringLiteral("ab 粗体"));
}

TEST_F(ChatTest, LongAnswerEndsAsTheSameRenderedTextAsAShortOneWould) {
  const std::string md = longAnswer();
  ASSERT_GT(QString::fromStdString(md).size(), 10000);
  view->beginAssistant(false);
  // Leading spaces and a trailing newline are added to check that shownText is trimmed while the
  // live label keeps the raw text.
  view->appendDelta("  " + md + "\n");
  lay_out();
  bubble* b = view->current();
  view->endAssistant(base::Error());
  view->addNotice("之后的通知");
  // Final at once, and the plain text stays on screen until the rich text
  // takes its place: the bubble is never empty.
  EXPECT_EQ(view->current(), nullptr);
  EXPECT_FALSE(b->isLive());
  EXPECT_EQ(b->shownText(), QString::fromStdString(md));
  liveLabel* live = childOf<liveLabel>(b);
  ASSERT_NE(live, nullptr);
  EXPECT_TRUE(live->isVisible());
  // The live label still shows the untrimmed stream, with its trailing newline, until the rendered
  // text replaces it.
  EXPECT_TRUE(live->text().endsWith(QStringLiteral("结尾\n")));

  ASSERT_TRUE(pumpUntil([&] {
    richText* r = childOf<richText>(b);
    return r && r->isVisible() && !childOf<liveLabel>(b);
  }));
  lay_out();
  richText* rich = childOf<richText>(b);
  // The same text and the same height as rendering it at once.
  richText ref;
  ref.setMarkdown(QString::fromStdString(md));
  EXPECT_EQ(rich->accessibleText(), ref.accessibleText());
  EXPECT_TRUE(rich->accessibleText().endsWith(QStringLiteral("结尾")));
  ASSERT_GT(rich->width(), 100);
  EXPECT_EQ(rich->height(), ref.heightForWidth(rich->width()));
  EXPECT_LE(b->width(), view->object()->viewport()->width());
  // In order: the answer, then the notice that came after it.
  auto bs = view->bubbles();
  ASSERT_EQ(bs.size(), 2u);
  EXPECT_EQ(bs[0], b);
  EXPECT_EQ(bs[1]->shownText(), QStringLiteral("之后的通知"));
}

// After clear, the finished background rendering must not bring the dropped answer back, so only
// the notice remains.
TEST_F(ChatTest, ClearWhileALongAnswerIsRenderedDropsIt) {
  view->beginAssistant(false);
  view->appendDelta(longAnswer());
  lay_out();
  view->endAssistant(base::Error());
  view->clear();
  view->addNotice("已清空对话上下文");
  lay_out();
  auto bs = view->bubbles();
  ASSERT_EQ(bs.size(), 1u);
  EXPECT_EQ(bs[0]->shownText(), QStringLiteral("已清空对话上下文"));
}

TEST_F(ChatTest, WhiteSpaceAnswerEndsAsNoContent) {
  view->beginAssistant(false);
  view->appendDelta("  \n\t ");
  bubble* b = view->current();
  view->endAssistant(base::Error());
  // A blank answer is replaced by the no-content marker instead of an empty bubble.
  EXPECT_EQ(b->shownText(), QStringLiteral("（没有返回内容）"));
}

TEST_F(ChatTest, FailedAnswerShowsTheErrorOnTheErrorColour) {
  view->beginAssistant(false);
  view->appendDelta("部分回答");
  bubble* b = view->current();
  EXPECT_EQ(b->fill(), colorBotBubble());
  // On failure the error text, prefixed with ⚠, replaces the partial answer. The fill switches to
  // the error colour with alpha 40, while the header stays the same.
  view->endAssistant(base::Error::New("调用模型失败: 连接被拒绝"));
  EXPECT_EQ(b->shownText(), QStringLiteral("⚠ 调用模型失败: 连接被拒绝"));
  EXPECT_EQ(b->headerText(), QStringLiteral("助手"));
  EXPECT_EQ(b->fill(), colorErrBubble());
  EXPECT_EQ(b->fill().alpha(), 40);
}

TEST_F(ChatTest, DeltaAfterClearStartsANewAnswerWithOnlyTheRest) {
  view->beginAssistant(true);
  view->appendDelta("清空前");
  view->clear();
  EXPECT_TRUE(view->bubbles().empty());
  EXPECT_EQ(view->current(), nullptr);
  // Clearing dropped the live bubble. A later delta opens a fresh answer with the plain 助手 header,
  // not the automatic one, holding only the text sent after the clear.
  view->appendDelta("清空后");
  view->endAssistant(base::Error());
  auto bs = view->bubbles();
  ASSERT_EQ(bs.size(), 1u);
  EXPECT_EQ(bs[0]->headerText(), QStringLiteral("助手"));
  EXPECT_EQ(bs[0]->shownText(), QStringLiteral("清空后"));
}

TEST_F(ChatTest, EndWithoutLiveBubbleChangesNothing) {
  view->addNotice("一条通知");
  view->endAssistant(base::Error::New("x"));
  auto bs = view->bubbles();
  ASSERT_EQ(bs.size(), 1u);
  EXPECT_EQ(bs[0]->shownText(), QStringLiteral("一条通知"));
  // A notice uses the error colour itself, and the unmatched end leaves it unchanged.
  EXPECT_EQ(bs[0]->fill(), colorErrBubble());
}

TEST_F(ChatTest, NoticeAfterClearIsTheOnlyBubble) {
  view->addUser("q", false);
  view->beginAssistant(false);
  view->clear();
  view->addNotice("已清空对话上下文");
  auto bs = view->bubbles();
  ASSERT_EQ(bs.size(), 1u);
  EXPECT_EQ(bs[0]->headerText(), QStringLiteral("系统"));
  EXPECT_EQ(bs[0]->shownText(), QStringLiteral("已清空对话上下文"));
}

// Each bubble colour keeps the theme role's RGB and sets its own alpha.
TEST_F(ChatTest, ColoursAreThemeColoursWithTheirAlphaReplaced) {
  struct Case {
    QColor got;
    ThemeColor role;
    int alpha;
  } cases[] = {
      {colorUserBubble(), ThemeColor::Primary, 58},
      {colorBotBubble(), ThemeColor::InputBackground, 242},
      {colorErrBubble(), ThemeColor::Error, 40},
      {colorBorder(), ThemeColor::InputBorder, 176},
  };
  for (const auto& c : cases) {
    const QColor theme = lookupColor(c.role);
    EXPECT_EQ(c.got.alpha(), c.alpha);
    EXPECT_EQ(c.got.red(), theme.red());
    EXPECT_EQ(c.got.green(), theme.green());
    EXPECT_EQ(c.got.blue(), theme.blue());
  }
  // Replaced, not multiplied: a half-transparent colour gets exactly 58.
  EXPECT_EQ(withAlpha(QColor(10, 20, 30, 128), 58), QColor(10, 20, 30, 58));
}

TEST_F(ChatTest, LongUnbrokenTextWrapsWithoutWideningTheWindow) {
  // 4000 characters with no break point test wrapping both in the live label and in the finished
  // bubbles.
  const std::string word(4000, 'x');
  view->beginAssistant(false);
  view->appendDelta(word);
  lay_out();
  auto check = [&](const char* stage) {
    SCOPED_TRACE(stage);
    EXPECT_EQ(win->width(), 520);
    QScrollArea* area = view->object();
    const int viewport = area->viewport()->width();
    for (bubble* b : view->bubbles()) {
      EXPECT_LE(b->width(), viewport);
      // A height above ten lines of text shows the word was wrapped rather than clipped or
      // widened.
      EXPECT_GT(b->height(), 10 * b->fontMetrics().height());  // wrapped into many lines
    }
    EXPECT_LE(area->widget()->width(), viewport);
  };
  check("live");
  view->endAssistant(base::Error());
  view->addNotice(word);
  lay_out();
  check("finished");
}

// Each check first scrolls to the top, so a value equal to the maximum proves the view scrolled
// down by itself. This holds for a batch of notices, for a new answer and for a delta that grows
// the answer.
TEST_F(ChatTest, EachBubbleAndPieceScrollsToTheBottom) {
  for (int i = 0; i < 30; ++i) view->addNotice("通知 " + std::to_string(i));
  lay_out();
  QScrollBar* bar = view->object()->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0);
  EXPECT_EQ(bar->value(), bar->maximum());

  bar->setValue(0);
  view->beginAssistant(false);
  lay_out();
  EXPECT_EQ(bar->value(), bar->maximum());

  bar->setValue(0);
  const int before = bar->maximum();
  view->appendDelta(std::string(50, '\n') + "末尾");
  // The scroll range grows only after layout, so the test waits for the maximum to pass its old
  // value before checking the position.
  EXPECT_TRUE(testsupport::pumpUntil([&] { return bar->maximum() > before; }));
  lay_out();
  EXPECT_EQ(bar->value(), bar->maximum());
}

}  // namespace
}  // namespace ui
