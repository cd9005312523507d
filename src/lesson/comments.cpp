#include "lesson/comments.h"

#include "lesson/field_text.h"
#include "lesson/lesson_data.h"
#include "store/cmi_store.h"
#include "store/mem_handle.h"
#include "store/session_state.h"

namespace qv {
namespace {

constexpr std::string_view kCrMarker = "<cr>";

}  // namespace

std::string EncodeComment(int32_t number, std::string_view text) {
  const std::string digits = FormatIntegerText(number);
  std::string encoded = "<" + digits + ">";
  for (const char c : text) {
    if (c == '\r') {
      encoded.append(kCrMarker);
    } else if (c != '\n') {
      encoded.push_back(c);
    }
  }
  encoded.append("<e.").append(digits).append(">");
  return encoded;
}

void QVAddComment(int32_t number, const char* comment) {
  const std::string encoded = EncodeComment(number, comment == nullptr ? "" : comment);
  const UniqueMem file(CmiGetValue(kCoreSection, kOutputFileKey));
  if (!file) {
    NoteWriteFailure();
    return;
  }
  const std::string file_name = file.str();
  // The section is written back whole, so it is read whole: a limit of the section
  // read would split a long comment or drop the earliest ones.
  const UniqueMem present(ProfileGetWholeSection(file_name.c_str(), kCommentsSection));
  if (!present) {
    // No text at all: the output file is not there yet, or (for want of memory) its
    // comments could not be read; in that case writing the new comment alone would
    // drop the earlier ones.
    if (!StoreIsNewFile(file_name.c_str())) {
      // An empty output name (no output file named) is not a failure; the write itself
      // ignores it.
      if (!file_name.empty()) NoteWriteFailure();
      return;
    }
    ProfileSetSection(file_name.c_str(), kCommentsSection, encoded.c_str());
    return;
  }
  const std::string text = present.str() + "\r" + encoded;
  ProfileSetSection(file_name.c_str(), kCommentsSection, text.c_str());
}

}  // namespace qv
