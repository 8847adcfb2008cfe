/*
 * Tests the answer card in two layers. The pure function cardPlacement is given a region, a card
 * rectangle and a monitor, and is checked against hand-worked rectangles. floatCard is then
 * checked as a real widget: its start-up state, how it renders Markdown, how it lays out a long
 * answer in the background, and how it shows and hides. Rectangles are {left, top, right, bottom}.
 * The gap between the region and the card grows with the monitor scale.
 */
#include "ui/card.h"

#include <gtest/gtest.h>

#include <QWidget>

#include "base/text.h"
#include "ui/qt_app.h"

namespace ui {
namespace {

using testsupport::pump;
using testsupport::qtApp;

// A 1920×1080 primary display whose work area stops at 1040, 40 pixels above the bottom edge. Only
// the scale varies from case to case.
desktop::Monitor monitor(double scale) {
  desktop::Monitor m;
  m.Rect = {0, 0, 1920, 1080};
  m.Work = {0, 0, 1920, 1040};
  m.Primary = true;
  m.Scale = scale;
  return m;
}

// The card lines up with the region's left edge and goes below it when it fits. For example, in
// "below" the region ends at 100+300=400, so the card spans 408..648. In "above" the region ends
// at 1000, so the card would reach 1248, past the work area's 1040. It goes above instead:
// 700-8=692 down to 452.
TEST(CardPlacementTest, BelowAboveClampAndBottomByTable) {
  const desktop::Rect card{0, 0, 400, 240};
  struct Case {
    const char* name;
    capture::Region region;
    double scale;
    desktop::Rect want;
  } cases[] = {
      {"below", {100, 100, 400, 300}, 1, {100, 408, 500, 648}},
      {"above", {100, 700, 400, 300}, 1, {100, 452, 500, 692}},
      {"pulled in from the right", {1700, 100, 200, 100}, 1, {1520, 208, 1920, 448}},
      {"fits neither way", {0, 0, 1920, 1040}, 1, {0, 800, 400, 1040}},
      {"gap 12 at 150 %", {100, 100, 400, 300}, 1.5, {100, 412, 500, 652}},
      {"gap 10 at 125 %", {100, 100, 400, 300}, 1.25, {100, 410, 500, 650}},
      {"gap 16 at 200 %", {100, 100, 400, 300}, 2, {100, 416, 500, 656}},
      {"scale below 1 keeps 8", {100, 100, 400, 300}, 0.5, {100, 408, 500, 648}},
      {"pulled in from the left", {-300, 100, 200, 100}, 1, {0, 208, 400, 448}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = cardPlacement(c.region, card, monitor(c.scale));
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, c.want);
  }
}

// With the work area, the card below would end at 1048, past 1040, so it goes above: 500-8=492 up
// to 252. With an empty work area the whole 1080-high display counts, so the card fits below.
TEST(CardPlacementTest, WholeMonitorWhenTheWorkAreaIsEmpty) {
  desktop::Monitor m = monitor(1);
  m.Work = {};
  // Below ends at 1048: beyond the work area's 1040, within the display's 1080.
  auto withWork = cardPlacement({100, 500, 400, 300}, {0, 0, 400, 240}, monitor(1));
  auto withoutWork = cardPlacement({100, 500, 400, 300}, {0, 0, 400, 240}, m);
  ASSERT_TRUE(withWork && withoutWork);
  EXPECT_EQ(*withWork, (desktop::Rect{100, 252, 500, 492}));
  EXPECT_EQ(*withoutWork, (desktop::Rect{100, 808, 500, 1048}));
}

// A region with zero or negative width or height, or a card with zero width, gives no placement at
// all.
TEST(CardPlacementTest, NoMoveWithoutRegionOrCardSize) {
  EXPECT_FALSE(cardPlacement({100, 100, 0, 300}, {0, 0, 400, 240}, monitor(1)).has_value());
  EXPECT_FALSE(cardPlacement({100, 100, 300, -1}, {0, 0, 400, 240}, monitor(1)).has_value());
  EXPECT_FALSE(cardPlacement({100, 100, 300, 300}, {0, 0, 0, 240}, monitor(1)).has_value());
}

class CardTest : public ::testing::Test {
 protected:
  void SetUp() override { qtApp(); }
};

TEST_F(CardTest, NewCardIsHiddenWithItsTitleAndSize) {
  floatCard card;
  EXPECT_EQ(card.window()->windowTitle(), QStringLiteral("marrowkite-card"));
  EXPECT_EQ(card.window()->size(), QSize(400, 240));
  EXPECT_FALSE(card.visibleNow());
  EXPECT_FALSE(card.window()->isVisible());
}

// Blank input shows the empty marker. Other input is trimmed at both ends but keeps its Markdown.
// The card holds exactly one child widget.
TEST_F(CardTest, UpdateRendersMarkdownOrTheEmptyMarker) {
  floatCard card;
  card.update("   \n ");
  EXPECT_EQ(card.bodyText(), QStringLiteral("（空）"));
  card.update("  答案是 **42**  ");
  EXPECT_EQ(card.bodyText(), QStringLiteral("答案是 **42**"));
  EXPECT_EQ(card.window()->findChildren<QWidget*>().size(), 1);
}

TEST_F(CardTest, LongAnswerIsRenderedInTheBackgroundThenShown) {
  floatCard card;
  card.show();
  card.update("first");
  ASSERT_EQ(card.shownText(), QStringLiteral("first"));
  std::string longAnswer;
  for (int i = 0; i < 3000; i++) longAnswer += "line " + std::to_string(i) + " **bold**\n";
  // bodyText takes the trimmed Markdown at once. shownText keeps the old rendering until the
  // background layout finishes.
  card.update(longAnswer);
  // The Markdown is taken at once; what is shown changes once it is laid out.
  EXPECT_EQ(card.bodyText().size(),
            QString::fromStdString(std::string(base::TrimSpace(longAnswer))).size());
  EXPECT_EQ(card.shownText(), QStringLiteral("first"));
  // This waits up to 500 rounds of 10 ms for the rendering to change. The asterisks are gone in
  // the result, which shows the Markdown was rendered.
  for (int i = 0; i < 500 && card.shownText() == QStringLiteral("first"); i++) pump(10);
  EXPECT_TRUE(card.shownText().startsWith(QStringLiteral("line 0 bold")));
  EXPECT_TRUE(card.shownText().contains(QStringLiteral("line 2999 bold")));
}

TEST_F(CardTest, ToggleShowsThenHidesAndTheCloseButtonHidesToo) {
  floatCard card;
  card.toggle();
  EXPECT_TRUE(card.visibleNow());
  EXPECT_TRUE(card.window()->isVisible());
  pump(200);  // the placement runs; without a window system it changes nothing
  card.toggle();
  EXPECT_FALSE(card.visibleNow());
  EXPECT_FALSE(card.window()->isVisible());

  card.show();
  // Closing through the frame leaves visibleNow false as well, so the next toggle shows the card
  // again instead of hiding it.
  card.window()->close();  // the frame's close button
  EXPECT_FALSE(card.visibleNow());
  EXPECT_FALSE(card.window()->isVisible());
  card.toggle();
  EXPECT_TRUE(card.visibleNow());
  EXPECT_TRUE(card.window()->isVisible());
}

}  // namespace
}  // namespace ui
