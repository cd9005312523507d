/*
 * Pins how class ids compare and how they lie in memory, byte by byte.
 */
#include "host/abi.h"

#include <gtest/gtest.h>

namespace qv {
namespace {

TEST(GuidTest, ComparesAllSixteenBytes) {
  Guid changed = kScriptClassId;
  EXPECT_TRUE(SameGuid(kScriptClassId, changed));
  // Flips a bit of the last byte, which a shorter comparison would miss.
  changed.data4[7] ^= 1;
  EXPECT_FALSE(SameGuid(kScriptClassId, changed));
  // The two classes differ only in the third group.
  EXPECT_FALSE(SameGuid(kScriptClassId, kRegistrationClassId));
}

TEST(GuidTest, StoredWithFirstGroupsLittleEndian) {
  unsigned char bytes[16];
  std::memcpy(bytes, &kScriptClassId, sizeof bytes);
  // The first group, 0xAD575307, lies low byte first; the last eight bytes keep their written
  // order.
  const unsigned char want[16] = {0x07, 0x53, 0x57, 0xAD, 0x03, 0x00, 0x43, 0xF4,
                                  0x00, 0x00, 0x08, 0x00, 0x07, 0x57, 0xFC, 0x90};
  EXPECT_EQ(0, std::memcmp(bytes, want, sizeof bytes));
}

}  // namespace
}  // namespace qv
