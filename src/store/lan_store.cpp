// The LAN backend of the CMI store: the AICC files, through the platform layer.
#include <iterator>
#include <string>

#include "platform/platform.h"
#include "store/cmi_store.h"
#include "store/file_set.h"
#include "store/ini_read.h"
#include "store/ini_write.h"
#include "store/session_state.h"

namespace qv {
namespace {

constexpr char kEvaluationSection[] = "Evaluation";

bool LanIsNewFile(const char* file) {
  const std::string path = LanFilePath(file);
  return !path.empty() && !platform::FileExists(path.c_str());
}

// The journal is the file that PARAM.CMI names under [Evaluation]; its name, the course
// and the student come from one reading of the input file.
void LanAppendRecord(const JournalRecord& record) {
  const ProfileKey keys[] = {
      {kEvaluationSection, kInteractionsFileKey}, record.course, record.student};
  UniqueMem values[std::size(keys)];
  CmiGetValues(keys, std::size(keys), values);
  const UniqueMem& file = values[0];
  if (!file) {
    NoteWriteFailure();
    return;
  }
  // An input that names no journal keeps no records: that is the input's choice.
  if (MemLength(file.get()) == 0) return;
  // A bare name lies in the Windows directory, beside an output file of a bare name.
  const std::string path = LanFilePath(file.str().c_str());
  if (path.empty() || !values[1] || !values[2]) {
    NoteWriteFailure();
    return;
  }
  const std::string line = record.line(values[1].str(), values[2].str());
  // The journal is created, with its header, only when it is not there; an existing
  // journal is only ever appended to, so earlier records are never lost.
  bool written = false;
  if (platform::FileExists(path.c_str())) {
    written = platform::FileAppend(path.c_str(), line);
  } else if (platform::FileCreate(path.c_str(), record.header + line)) {
    written = true;
  } else if (platform::FileExists(path.c_str())) {
    // Made by someone else meanwhile: FileCreate never empties a file that exists.
    written = platform::FileAppend(path.c_str(), line);
  }
  if (!written) NoteWriteFailure();
}

}  // namespace

constexpr CmiStore kLanStore = {
    .name = "LAN",
    .get = FileGet,
    .get_several = FileGetSeveral,
    .get_section = FileReadSection,
    .get_whole_section = FileReadWholeSection,
    .set = FileSet,
    .set_section = FileWriteSection,
    .is_new_file = LanIsNewFile,
    .append_record = LanAppendRecord,
};

}  // namespace qv
