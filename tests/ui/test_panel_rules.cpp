// What a mouse press does to the panel, and its width cap.
#include <gtest/gtest.h>

#include "ui/panel_rules.h"

namespace tav::test {
namespace {

using forms::TMouseButton;
using ui::TPanelAction;

TEST(PanelRules, PressesAgainstTheRightEdge) {
  struct Case {
    const char* what;
    TMouseButton button;
    int x, edge;
    TPanelAction expected;
    bool onPreview = false;
  };
  const Case cases[] = {
      {"parked: left press at the screen edge shows", TMouseButton::mbLeft, 0, 0,
       TPanelAction::Show},
      {"parked: left press one column in parks (it stays parked)", TMouseButton::mbLeft, 1, 0,
       TPanelAction::Park},
      {"parked: right press at the edge does nothing", TMouseButton::mbRight, 0, 0,
       TPanelAction::None},
      {"left of the primary screen counts as the edge", TMouseButton::mbLeft, -300, 0,
       TPanelAction::Show},
      {"shown: left press on the last column keeps it", TMouseButton::mbLeft, 123, 123,
       TPanelAction::Show},
      {"shown: left press one column right parks it", TMouseButton::mbLeft, 124, 123,
       TPanelAction::Park},
      {"shown: right press far right parks it", TMouseButton::mbRight, 200, 123,
       TPanelAction::Park},
      {"shown: right press on the panel does nothing", TMouseButton::mbRight, 50, 123,
       TPanelAction::None},
      {"middle button never counts", TMouseButton::mbMiddle, 500, 123, TPanelAction::None},
      {"shown: left press on the preview's picture is the picture's", TMouseButton::mbLeft, 300,
       123, TPanelAction::None, true},
      {"shown: right press on the preview's picture parks", TMouseButton::mbRight, 300, 123,
       TPanelAction::Park, true},
      {"a left press on the panel shows it whatever lies there", TMouseButton::mbLeft, 50, 123,
       TPanelAction::Show, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ui::panelActionFor(c.button, c.x, c.edge, c.onPreview), c.expected) << c.what;
}

TEST(PanelRules, WidthIsCappedAtAThirdOfTheWorkArea) {
  EXPECT_EQ(ui::cappedPanelWidth(123, 1024), std::nullopt);
  EXPECT_EQ(ui::cappedPanelWidth(341, 1024), std::nullopt);  // 341 < 341.33
  EXPECT_EQ(ui::cappedPanelWidth(342, 1024), 341);
  EXPECT_EQ(ui::cappedPanelWidth(600, 1024), 341);
  EXPECT_EQ(ui::cappedPanelWidth(400, 1023), 341);
  // A third is rounded to the nearest whole width, not cut: 1025 / 3 = 341.67.
  EXPECT_EQ(ui::cappedPanelWidth(342, 1025), 342);
  EXPECT_EQ(ui::cappedPanelWidth(343, 1025), 342);
}

// The tree loads the table again when another program appended rows while
// the panel was away, not for the rows this program added itself.
TEST(PanelRules, TreeReloadsForRowsAppendedElsewhere) {
  EXPECT_FALSE(ui::rowsAppendedElsewhere(10, -1, 0));  // never shown
  EXPECT_FALSE(ui::rowsAppendedElsewhere(10, 10, 0));
  EXPECT_FALSE(ui::rowsAppendedElsewhere(11, 10, 1));  // our own capture
  EXPECT_TRUE(ui::rowsAppendedElsewhere(23, 10, 0));   // an import beside us
  EXPECT_TRUE(ui::rowsAppendedElsewhere(12, 10, 1));   // both
}

}  // namespace
}  // namespace tav::test
