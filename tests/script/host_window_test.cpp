/*
 * Checks how the host's window handle is read and how that window is asked for a presentation
 * object. WebTest supplies host_, a simulated host that can be told to fail or to give a certain
 * answer, and that records the window requests. CreatePresentationObject takes no arguments, so
 * the tests first put the window, and where needed the module handle, into the session.
 */
#include "script/host_window.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/platform.h"
#include "store/session_testing.h"
#include "web/web_fixture.h"

namespace qv {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

using HostWindowTest = WebTest;

// The second read must see the changed variable, so the handle may not be remembered from the
// first.
TEST_F(HostWindowTest, HandleComesFromTheWindowHandleVariable) {
  EXPECT_EQ(GetHostWindowHandle(), host_.window());
  host_.SetVariableInteger("WindowHandle", 0x1234);
  EXPECT_EQ(GetHostWindowHandle(), 0x1234u);
  EXPECT_THAT(Messages(), IsEmpty());
}

// The failure code 3 must reappear in the message, and the handle comes back as 0.
TEST_F(HostWindowTest, UnreadableHandleShowsTheHostCode) {
  host_.Fail("GetVariable", "WindowHandle", 3);
  EXPECT_EQ(GetHostWindowHandle(), 0u);
  EXPECT_THAT(Messages(),
              ElementsAre("Unable to get the Korimbo WindowHandle variable.\n\tKorimbo error: 3"));
  EXPECT_THAT(Icons(), ElementsAre(kStop));
  EXPECT_TRUE(host_.window_requests().empty());
}

TEST_F(HostWindowTest, RequestNamesModuleAndCallback) {
  // The expected path is worked out from this same handle, so it fits whatever binary runs the
  // test.
  SessionForTests().module_handle = reinterpret_cast<void*>(&CreatePresentationObject);
  SessionForTests().host_window = host_.window();
  char want_path[kModulePathSize] = {};
  platform::ModuleFilePath(Session().module_handle, want_path, sizeof want_path);

  EXPECT_TRUE(CreatePresentationObject());
  ASSERT_EQ(host_.window_requests().size(), 1u);
  const hostsim::WindowRequest& request = host_.window_requests()[0];
  EXPECT_EQ(request.message, 0x6000u);
  EXPECT_EQ(request.wparam, 0u);
  EXPECT_EQ(request.module_path, want_path);
  EXPECT_EQ(request.callback, "QVProc");
  // The size must match before the copy below reads that many bytes.
  ASSERT_EQ(request.record_bytes.size(), sizeof(PresentationObjectRequest));
  PresentationObjectRequest record;
  std::memcpy(&record, request.record_bytes.data(), sizeof record);
  // The record states its own size in bytes.
  EXPECT_EQ(record.size, sizeof(PresentationObjectRequest));
  for (const uint32_t word : record.reserved) EXPECT_EQ(word, 0u);
  EXPECT_THAT(Messages(), IsEmpty());
}

struct AnswerCase {
  const char* name;
  intptr_t answer;
  const char* message;
};

const AnswerCase kAnswers[] = {
    {"zero", 0, "Unable to create KSW object.\n\tError: 0"},
    {"negative", -5, "Unable to create KSW object.\n\tError: -5"},
};

class PresentationAnswerTest : public WebTest, public testing::WithParamInterface<AnswerCase> {};

// Zero and negative answers both count as failure, and the message shows the number with its sign.
TEST_P(PresentationAnswerTest, NonPositiveAnswerFails) {
  SessionForTests().host_window = host_.window();
  host_.SetWindowAnswer(GetParam().answer);
  EXPECT_FALSE(CreatePresentationObject());
  EXPECT_THAT(Messages(), ElementsAre(GetParam().message));
  EXPECT_THAT(Icons(), ElementsAre(kStop));
}

INSTANTIATE_TEST_SUITE_P(All, PresentationAnswerTest, testing::ValuesIn(kAnswers),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qv
