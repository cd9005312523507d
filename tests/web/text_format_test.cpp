/*
 * Checks that a format and a list of texts are joined into a new memory block, and that a null
 * handle reads as empty text.
 */
#include "web/text_format.h"

#include <gtest/gtest.h>

#include <string>

namespace qv {
namespace {

std::string Formatted(MemHandle handle) {
  UniqueMem owned(handle);
  return owned.str();
}

TEST(FormatTextsTest, FillsPlaceholdersInOrderAndNothingElse) {
  EXPECT_EQ(
      Formatted(FormatTexts("\"Command=GetParam&Version=%s&Session_ID=%s\"", {"2%2E0", "S+1"})),
      "\"Command=GetParam&Version=2%2E0&Session_ID=S+1\"");
  // A text that holds "%s" or "%d" is copied, not read as a placeholder.
  EXPECT_EQ(Formatted(FormatTexts("%s://%s", {"%s", "a%d"})), "%s://a%d");
  // A placeholder with no text left is filled with nothing.
  EXPECT_EQ(Formatted(FormatTexts("a%s%s", {"1"})), "a1");
  EXPECT_EQ(Formatted(FormatTexts("", {})), "");
  UniqueMem exact(FormatTexts("%s-%s", {"ab", "c"}));
  // "ab-c" is 4 characters, and the NUL makes 5 bytes.
  EXPECT_EQ(MemSize(exact.get()), 5u);
}

TEST(LockedTextTest, NullHandleReadsEmpty) {
  const LockedText text(nullptr);
  EXPECT_TRUE(text.view().empty());
  EXPECT_STREQ(text.c_str(), "");
}

}  // namespace
}  // namespace qv
