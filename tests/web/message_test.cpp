/*
 * Checks the text and icon that reach the recorded message boxes, and the formatter that cuts text
 * to a buffer. A buffer of n bytes yields at most n - 1 characters, because the NUL takes the last
 * one.
 */
#include "web/message.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "web_fixture.h"

namespace qv {
namespace {

using testing::ElementsAre;

using MessageTest = WebTest;

TEST_F(MessageTest, ShowsWithCaptionAndIcon) {
  // Plain text is not a format, so %s is shown as it stands. Null text shows an empty box, and the
  // icon defaults to kStop.
  ShowMessage("plain %s text");
  ShowMessage(nullptr, platform::MessageIcon::kExclamation);
  ShowMessageFormat(platform::MessageIcon::kStop, "n=%ld s=%s", -7L, "x");
  EXPECT_THAT(Messages(), ElementsAre("plain %s text", "", "n=-7 s=x"));
  EXPECT_THAT(Icons(), ElementsAre(kStop, kExclamation, kStop));
}

TEST_F(MessageTest, SizedBuffersCutAndAreCappedAtTheLargest) {
  const std::string long_text(10000, 'z');
  ShowMessageFormat(platform::MessageIcon::kStop, "%s", long_text.c_str());
  ShowMessageFormatSized(kPostStatusMessageBufferSize, platform::MessageIcon::kStop, "%s",
                         long_text.c_str());
  // A size above the largest is lowered to it; size 0 still shows a box, with no text.
  ShowMessageFormatSized(100000, platform::MessageIcon::kStop, "%s", long_text.c_str());
  ShowMessageFormatSized(0, platform::MessageIcon::kStop, "%s", long_text.c_str());
  ASSERT_EQ(Messages().size(), 4u);
  EXPECT_EQ(Messages()[0].size(), kMessageBufferSize - 1);
  EXPECT_EQ(Messages()[1].size(), kPostStatusMessageBufferSize - 1);
  EXPECT_EQ(Messages()[2].size(), kMaxMessageBufferSize - 1);
  EXPECT_EQ(Messages()[3], "");
}

TEST(FormatMessageTextTest, CutsAtTheBufferAndKeepsTheNul) {
  const std::string long_text(3000, 'x');
  // Eight spare bytes hold '#' to reveal a write past the given size. "Error: " takes 7 characters
  // and the NUL one, which leaves kMessageBufferSize - 8 for the x's.
  char buffer[kMessageBufferSize + 8];
  std::memset(buffer, '#', sizeof buffer);
  const size_t kept = FormatMessageText(buffer, kMessageBufferSize, "Error: %s", long_text.c_str());
  EXPECT_EQ(kept, kMessageBufferSize - 1);
  EXPECT_EQ(buffer[kMessageBufferSize - 1], '\0');
  EXPECT_EQ(std::string(buffer), "Error: " + std::string(kMessageBufferSize - 8, 'x'));
  // Nothing past the buffer is touched.
  EXPECT_EQ(buffer[kMessageBufferSize], '#');

  EXPECT_EQ(FormatMessageText(buffer, sizeof buffer, "n=%ld", -5L), 4u);
  EXPECT_STREQ(buffer, "n=-5");
  EXPECT_EQ(FormatMessageText(buffer, 0, "ignored"), 0u);
}

}  // namespace
}  // namespace qv
