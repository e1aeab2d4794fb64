// The rules for rows written by anyone: which IMG may name a snapshot file,
// which URL opens without asking, and how long an address may be.
#include <gtest/gtest.h>

#include <string>

#include "platform/os/errors.h"
#include "store/bookmark_rules.h"

namespace tav::app {
namespace {

// Each case is checked two ways: isSnapshotName on the bare IMG text, and snapshotFile under a
// folder, which must give a path exactly when the name is accepted.
TEST(SnapshotNameRule, OnlyPlainFileNamesInsideImages) {
  struct Case {
    std::string img;
    // True when the IMG may name a snapshot file; every false case must also leave snapshotFile
    // without a value.
    bool ok;
  } cases[] = {
      {"200435972.jpg", true},
      {"200435972_2.jpg", true},
      {"page one.jpg", true},
      {"\xE9t\xE9.jpg", true},  // ANSI letters
      {".hidden", true},
      {"CONTACT.jpg", true},  // a device name only as the whole stem
      {"COM10.jpg", true},
      {"LPT0", true},
      {std::string(254, 'a'), true},
      {"", false},
      {std::string(255, 'a'), false},
      {"..\\Data\\Data.dbf", false},
      {"../Data/Data.dbf", false},
      {"..", false},
      {".", false},
      {"...", false},
      {"a.jpg.", false},
      {"a.jpg ", false},
      {"sub\\a.jpg", false},
      {"sub/a.jpg", false},
      {"C:\\Windows\\win.ini", false},
      {"C:win.ini", false},
      {"\\\\server\\share\\a.jpg", false},
      {"a.jpg:stream", false},
      {"a*.jpg", false},
      {"a?.jpg", false},
      {"a\".jpg", false},
      {"a<b>.jpg", false},
      {"a|b.jpg", false},
      {std::string("a\0b.jpg", 7), false},
      {"a\tb.jpg", false},
      {"a\x7F.jpg", false},
      {"CON", false},
      {"con", false},
      {"NUL.jpg", false},
      {"nul.tar.gz", false},
      {"CON .jpg", false},
      {"PRN", false},
      {"AUX.jpg", false},
      {"COM1", false},
      {"com9.jpg", false},
      {"LPT1.jpg", false},
      {"COM\xB9.jpg", false},  // superscript one
      {"CONIN$", false},
      {"CONOUT$.jpg", false},
      {"CLOCK$", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.ok, isSnapshotName(c.img)) << '"' << c.img << '"';
    // The streamed message quotes the name, so a failing case with a trailing space or dot is
    // still visible.
    EXPECT_EQ(c.ok, snapshotFile("P\\images\\", c.img).has_value()) << '"' << c.img << '"';
  }
  // An accepted name is joined to the folder by plain concatenation: "P\\images\\" plus "a.jpg"
  // gives "P\\images\\a.jpg", with no separator added.
  EXPECT_EQ("P\\images\\a.jpg", snapshotFile("P\\images\\", "a.jpg"));
}

// Schemes match without regard to case ("HTTPS", "Http") and need no "//" after the colon, while a
// leading space, an unknown scheme such as "httpx", or an address without a scheme is not web.
TEST(AddressRule, WebSchemesOpenOtherAddressesAsk) {
  struct Case {
    const char* url;
    bool web;
  } cases[] = {
      {"http://www.example.org/", true},
      {"HTTPS://example.org/a?b=1", true},
      {"ftp://ftp.debian.org/", true},
      {"mailto:someone@example.org", true},
      {"Http:relative", true},
      {"C:\\Windows\\system32\\cmd.exe", false},
      {"c:/windows/notepad.exe", false},
      {"file:///C:/Windows/system32/calc.exe", false},
      {"file://server/share/x.exe", false},
      {"\\\\server\\share\\setup.exe", false},
      {"cmd.exe", false},
      {"notepad", false},
      {"javascript:alert(1)", false},
      {"ms-settings:", false},
      {"shell:startup", false},
      {" http://example.org/", false},
      {"httpx://example.org/", false},
      {"http//example.org/", false},
      {"www.example.org", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.web, isWebAddress(c.url)) << c.url;
}

TEST(AddressRule, LongerThanTheUrlFieldIsRefused) {
  // An empty address fits, and so does one of 254 characters.
  EXPECT_NO_THROW(checkAddressFits(""));
  EXPECT_NO_THROW(checkAddressFits(std::string(254, 'x')));
  try {
    checkAddressFits("http://" + std::string(248, 'x'));
    FAIL() << "255 characters were taken";
  } catch (const Exception& e) {
    // The message is compared by content with kAddressTooLong, not by pointer.
    EXPECT_STREQ(kAddressTooLong, e.what());
  }
}

}  // namespace
}  // namespace tav::app
