// The Web backend of the CMI store: the session's documents, which HACP fetched and
// sends (input, output and interactions).
#include <string>

#include "store/cmi_store.h"
#include "store/file_set.h"
#include "store/ini_read.h"
#include "store/ini_write.h"
#include "store/session_state.h"

namespace qv {
namespace {

// A document is never known not to be there: the server may hold what it was given.
bool WebIsNewFile(const char* /*file*/) { return false; }

// The journal is the interactions document; course and student are looked up at each
// record.
void WebAppendRecord(const JournalRecord& record) {
  const UniqueMem course(CmiGetValue(record.course.section, record.course.key));
  const UniqueMem student(course ? CmiGetValue(record.student.section, record.student.key)
                                 : nullptr);
  if (!course || !student) {
    NoteWriteFailure();
    return;
  }
  MemHandle& slot = DocumentSlot(SessionDocument::kInteractions);
  std::string addition = slot == nullptr ? record.header : std::string();
  addition.append(record.line(course.str(), student.str()));
  if (slot == nullptr) {
    slot = MemFromText(addition);
    if (slot == nullptr) NoteWriteFailure();
    return;
  }
  // The document's length is known from the last append, so a record costs the same
  // however long the journal has grown.
  if (!MemAppend(slot, addition)) NoteWriteFailure();
}

}  // namespace

constexpr CmiStore kWebStore = {
    .name = "Web",
    .get = DocumentGet,
    .get_several = DocumentGetSeveral,
    .get_section = DocumentReadSection,
    .get_whole_section = DocumentReadWholeSection,
    .set = DocumentSet,
    .set_section = DocumentWriteSection,
    .is_new_file = WebIsNewFile,
    .append_record = WebAppendRecord,
};

}  // namespace qv
