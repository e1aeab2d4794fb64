// The dialogs' states: the properties dialog's row and changed flag with the
// caption of its one button, and what keeps the add dialog from saving.
#include <gtest/gtest.h>

#include "ui/dialog_state.h"

namespace tav::ui {
namespace {

TEST(PropertiesState, KeepsTheRowItWasFilledFromAndChangesOnlyThroughTheUser) {
  TPropertiesState s;
  EXPECT_STREQ("Close", s.ButtonCaption());
  s.Filled(2.0);
  EXPECT_EQ(2.0, s.Row());
  EXPECT_FALSE(s.Changed());
  s.Edited();
  EXPECT_TRUE(s.Changed());
  EXPECT_STREQ("Save", s.ButtonCaption());
  EXPECT_EQ(2.0, s.Row());  // still the row the texts came from
  s.Closed();
  EXPECT_STREQ("Close", s.ButtonCaption());
  // Filled again from another row: a fresh start, the old change forgotten.
  s.Edited();
  s.Filled(7.0);
  EXPECT_FALSE(s.Changed());
  EXPECT_EQ(7.0, s.Row());
  // Filled from nothing (an empty tree): typing changes nothing to save.
  s.Filled(std::nullopt);
  s.Edited();
  EXPECT_FALSE(s.Changed());
  EXPECT_STREQ("Close", s.ButtonCaption());
}

TEST(AddDialogState, RefusesASaveWithoutAnAddress) {
  struct Case {
    const char* address;
    bool refused;
  } cases[] = {{"", true}, {"   ", true}, {"http://x/", false}, {" x", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    TAddDialogState s;
    s.Address = c.address;
    if (c.refused)
      EXPECT_STREQ(kNoAddressMessage, s.SaveRefusal());
    else
      EXPECT_EQ(nullptr, s.SaveRefusal());
  }
}

}  // namespace
}  // namespace tav::ui
