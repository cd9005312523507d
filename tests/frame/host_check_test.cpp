/*
 * Checks HostCheck, which asks the host for its kind, product and version and answers true when
 * only Lan mode is allowed. It does so for the kind "Korim", for an available product other than
 * "Korimbo", and for an available version that sorts before "4.0.3". An item that cannot be read
 * does not restrict the host by itself. A fake application-information object answers from a map
 * and logs each request, so the order and the buffer size can be checked too.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "frame/script_object.h"

namespace qv {
namespace {

// Application information with chosen items; records the calls it receives.
struct FakeAppInfo {
  // Must stay the first member, because GetAppInfo receives a pointer to base and casts it back to
  // the whole fake.
  HostAppInfoInterface base{&kOps};
  std::map<int32_t, std::string> items;  // a missing item is not available
  std::vector<int32_t> asked;
  std::vector<int32_t> sizes;

  static int32_t QV_CALL GetAppInfo(HostAppInfoInterface* self, int32_t item, char* buffer,
                                    int32_t size) {
    auto* fake = reinterpret_cast<FakeAppInfo*>(self);
    fake->asked.push_back(item);
    fake->sizes.push_back(size);
    const auto found = fake->items.find(item);
    // A non-zero status marks the item as unavailable, and the buffer is left untouched.
    if (found == fake->items.end()) return 5;
    // Copies as many bytes as asked, NUL or not, so that an over-long item shows
    // whether the check stays inside its buffer.
    const std::string& text = found->second;
    // For "4.0.3" in a 64-byte buffer, 59 NULs follow the text. A text of 80 characters fills all
    // 64 bytes and leaves no NUL.
    std::memset(buffer, 0, static_cast<size_t>(size));
    std::memcpy(buffer, text.data(), std::min(text.size(), static_cast<size_t>(size)));
    return 0;
  }
  static constexpr HostAppInfoOps kOps = {nullptr, nullptr, nullptr, GetAppInfo};
};

using Item = std::optional<std::string>;

struct HostCheckCase {
  const char* name;
  Item kind;     // item 1
  Item product;  // item 5
  Item version;  // item 6
  bool lan_only;
};

// Failures name the row.
void PrintTo(const HostCheckCase& c, std::ostream* os) { *os << c.name; }

const HostCheckCase kHostChecks[] = {
    {"korimbo_4_0_3", "KorimboApp", "Korimbo", "4.0.3", false},
    {"kind_korim_wins_over_good_product_and_version", "Korim", "Korimbo", "9.9", true},
    {"kind_korim_with_nothing_else", "Korim", std::nullopt, std::nullopt, true},
    {"kind_compared_with_case", "korim", "Korimbo", "4.0.3", false},
    {"kind_longer_than_korim", "Korimbo", "Korimbo", "4.0.3", false},
    {"other_product", "KorimboApp", "Korimbo Player", "4.0.3", true},
    {"product_compared_with_case", "KorimboApp", "korimbo", "4.0.3", true},
    {"product_unavailable_passes", "KorimboApp", std::nullopt, "4.0.3", false},
    {"version_unavailable", "KorimboApp", "Korimbo", std::nullopt, false},
    {"nothing_available", std::nullopt, std::nullopt, std::nullopt, false},
    {"version_4_0_2", "KorimboApp", "Korimbo", "4.0.2", true},
    {"version_4_0_10_sorts_before", "KorimboApp", "Korimbo", "4.0.10", true},
    {"version_4_1_sorts_after", "KorimboApp", "Korimbo", "4.1", false},
    {"version_10_0_sorts_before", "KorimboApp", "Korimbo", "10.0", true},
    {"version_4_0_3_1_sorts_after", "KorimboApp", "Korimbo", "4.0.3.1", false},
    {"version_empty_sorts_before", "KorimboApp", "Korimbo", "", true},
    {"version_filling_the_buffer", "KorimboApp", "Korimbo", std::string(80, '5'), false},
};

class HostCheckTest : public testing::TestWithParam<HostCheckCase> {};

TEST_P(HostCheckTest, DecidesLanOnly) {
  const HostCheckCase& c = GetParam();
  FakeAppInfo app_info;
  // Items without a value stay out of the map, so nullopt is a failed read while "" is a
  // successful read of empty text.
  if (c.kind) app_info.items[1] = *c.kind;
  if (c.product) app_info.items[5] = *c.product;
  if (c.version) app_info.items[6] = *c.version;
  ScriptInstance instance{};
  instance.app_info = &app_info.base;
  EXPECT_EQ(c.lan_only, HostCheck(&instance));
  for (int32_t size : app_info.sizes) EXPECT_EQ(64, size);
}

INSTANTIATE_TEST_SUITE_P(All, HostCheckTest, testing::ValuesIn(kHostChecks),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HostCheckOrderTest, AsksKindThenProductThenVersion) {
  FakeAppInfo app_info;
  app_info.items = {{1, "KorimboApp"}, {5, "Korimbo"}, {6, "4.0.3"}};
  ScriptInstance instance{};
  instance.app_info = &app_info.base;
  HostCheck(&instance);
  EXPECT_EQ((std::vector<int32_t>{1, 5, 6}), app_info.asked);
}

TEST(HostCheckOrderTest, WithoutApplicationInformationWebModeStaysAllowed) {
  ScriptInstance instance{};
  // With no app_info, or no instance at all, nothing can be asked, and the answer is the same as
  // when no item is available.
  EXPECT_FALSE(HostCheck(&instance));
  EXPECT_FALSE(HostCheck(nullptr));
}

}  // namespace
}  // namespace qv
