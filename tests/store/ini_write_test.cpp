/*
 * Checks, byte for byte, what ProfileSet, ProfileSetSection and FileWriteSection leave behind. In
 * Web mode the text lives in the session's output document; without a mode the same calls write
 * real files in a temporary Windows directory. Tables of before and after texts drive the
 * parameterized tests, and plain tests cover reading back, failed allocations and failed file
 * writes. The fixtures build on TempWindowsDir, which resets the session and the allocation hooks
 * around a test, so a document test has to call UseWeb before it fills a slot or writes.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "store/allocator.h"
#include "store/ini_text.h"
#include "store/lan_store.h"
#include "store/mem_handle.h"
#include "store/session_state.h"
#include "store/session_testing.h"
#include "store/temp_windows_dir.h"
#include "store/web_store.h"
#include "support/full_disk.h"

namespace qv {
namespace {

using testing_support::ReadBytes;
using testing_support::TempWindowsDir;
using testing_support::WriteBytes;

// Gives gtest the row's own name as the test's suffix. gtest accepts only letters, digits and
// underscores there and needs each name to be unique within its suite, so a new row must keep to
// that.
template <typename T>
std::string RowName(const ::testing::TestParamInfo<T>& info) {
  return info.param.name;
}

// ---- Web mode: the document layouts --------------------------------------------------

enum class Op { kSet, kSetSection };

// One edit and the whole text it must leave. `want` is compared with the full document, so a row
// also pins the bytes that the edit must not touch.
struct DocumentWriteCase {
  const char* name;
  const char* before;  // null: the slot holds no document
  Op op;
  const char* section;
  const char* key;    // kSet only
  const char* value;  // the value, or the section text
  const char* want;
};

// Rows differ in how an edit joins the text around it. A null slot starts with the header, while
// an empty document counts as a line still to be ended: "" plus Score=80 gives
// "\r\n[Core]\r\nScore=80". A lone CR in a value or section text is stored as CR LF. A replaced
// value keeps the key as the document spells it, but a replaced section takes the caller's
// spelling, so [core_lesson] becomes [Core_Lesson], and blanks in front of that header stay.
const DocumentWriteCase kDocumentWrites[] = {
    {"set_new_document", nullptr, Op::kSet, "Core", "Lesson_Location", "p3",
     "[Core]\r\nLesson_Location=p3"},
    {"set_into_empty_document", "", Op::kSet, "Core", "Score", "80", "\r\n[Core]\r\nScore=80"},
    {"set_appends_to_last_section", "[Core]\r\nLesson_Location=p3", Op::kSet, "Core", "Score", "80",
     "[Core]\r\nLesson_Location=p3\r\nScore=80"},
    {"set_new_section_at_end", "[Core]\r\nScore=80", Op::kSet, "Objectives_Status", "J_ID.1", "o1",
     "[Core]\r\nScore=80\r\n[Objectives_Status]\r\nJ_ID.1=o1"},
    {"set_before_next_header", "[Core]\r\nScore=80\r\n[Core_Lesson]\r\nx", Op::kSet, "Core", "Time",
     "00:01:00", "[Core]\r\nScore=80\r\nTime=00:01:00\r\n[Core_Lesson]\r\nx"},
    {"replace_keeps_old_key_case", "[Core]\r\nLesson_Status=i\r\nScore=1", Op::kSet, "core",
     "lesson_status", "passed", "[Core]\r\nLesson_Status=passed\r\nScore=1"},
    {"replace_shorter_keeps_following", "[Core]\r\nScore=100\r\nTime=1\r\n[B]\r\nk=v", Op::kSet,
     "Core", "Score", "5", "[Core]\r\nScore=5\r\nTime=1\r\n[B]\r\nk=v"},
    {"replace_last_line", "[Core]\r\nScore=1", Op::kSet, "Core", "Score", "12345",
     "[Core]\r\nScore=12345"},
    {"value_with_lone_cr", "[Core]\r\nA=1", Op::kSet, "Core", "Lesson_Location", "p1\rp2",
     "[Core]\r\nA=1\r\nLesson_Location=p1\r\np2"},
    {"section_new_document", nullptr, Op::kSetSection, "Core_Lesson", nullptr, "l1\rl2",
     "[Core_Lesson]\r\nl1\r\nl2"},
    {"section_into_empty_document", "", Op::kSetSection, "Comments", nullptr, "c",
     "\r\n[Comments]\r\nc"},
    {"section_replaced_in_middle", "[Core]\r\nA=1\r\n[core_lesson]\r\nold1\r\nold2\r\n[Z]\r\nz=1",
     Op::kSetSection, "Core_Lesson", nullptr, "new",
     "[Core]\r\nA=1\r\n[Core_Lesson]\r\nnew\r\n[Z]\r\nz=1"},
    {"section_replaced_at_end", "[Core]\r\nA=1\r\n[Core_Lesson]\r\nold\r\n", Op::kSetSection,
     "Core_Lesson", nullptr, "n1\rn2", "[Core]\r\nA=1\r\n[Core_Lesson]\r\nn1\r\nn2"},
    {"section_added_at_end", "[Core]\r\nA=1", Op::kSetSection, "Core_Lesson", nullptr, "t",
     "[Core]\r\nA=1\r\n[Core_Lesson]\r\nt"},
    // A document that holds a CR has CR LF lines: a lone LF is part of the line, so
    // a bracket behind it begins no section, and an edit replaces the value that a
    // read gives, lone LFs and all.
    {"bracket_behind_lone_lf_stays_in_the_section", "[Core_Lesson]\r\nold1\nold2\n[Z]\r\nz=1",
     Op::kSetSection, "Core_Lesson", nullptr, "new", "[Core_Lesson]\r\nnew"},
    {"replace_value_holding_lone_lf", "[Extra]\r\nLF=a\nb\r\nX=1", Op::kSet, "Extra", "LF", "c",
     "[Extra]\r\nLF=c\r\nX=1"},
    {"replace_last_value_holding_lone_lf", "[Extra]\r\nLF=a\nb", Op::kSet, "Extra", "LF", "c",
     "[Extra]\r\nLF=c"},
    {"key_behind_lone_lf_is_no_entry", "[Core]\r\nA=x\nScore=1", Op::kSet, "Core", "Score", "2",
     "[Core]\r\nA=x\nScore=1\r\nScore=2"},
    // A line that holds only LF before a header leaves the header a header.
    {"set_before_header_after_lf_only_line", "[Core]\r\nA=1\r\n\n[X]\r\nB=1", Op::kSet, "Core", "B",
     "2", "[Core]\r\nA=1\r\nB=2\r\n\n[X]\r\nB=1"},
    {"set_into_section_after_lf_only_line", "[A]\r\nx=1\r\n\n[Core]\r\nB=1", Op::kSet, "Core", "B",
     "2", "[A]\r\nx=1\r\n\n[Core]\r\nB=2"},
    {"section_replaced_before_lf_only_line", "[Core_Lesson]\r\na\r\n\n[X]\r\nk=v", Op::kSetSection,
     "Core_Lesson", nullptr, "b", "[Core_Lesson]\r\nb\r\n\n[X]\r\nk=v"},
    {"section_after_lf_only_line_replaced", "[A]\r\nx\r\n\n[Core_Lesson]\r\nold", Op::kSetSection,
     "Core_Lesson", nullptr, "new", "[A]\r\nx\r\n\n[Core_Lesson]\r\nnew"},
    // A document of LF line ends gets CR LF ones with its first edit, so that every
    // line reads as before.
    {"set_into_lf_document", "[Core]\nA=1\n[B]\nk=v", Op::kSet, "Core", "S", "2",
     "[Core]\r\nA=1\r\nS=2\r\n[B]\r\nk=v"},
    {"section_into_lf_document", "[A]\nx=1\n[Core_Lesson]\nold\n[Z]\nz=1\n", Op::kSetSection,
     "Core_Lesson", nullptr, "new", "[A]\r\nx=1\r\n[Core_Lesson]\r\nnew\r\n[Z]\r\nz=1\r\n"},
    // A section begins only with a header at the start of a line, after blanks.
    {"set_skips_header_mid_line", "[X]\r\nA=see [Core] x\r\n[Core]\r\nB=1", Op::kSet, "Core", "B",
     "2", "[X]\r\nA=see [Core] x\r\n[Core]\r\nB=2"},
    {"set_before_header_after_blanks", "[Core]\r\nA=1\r\n  [Next]\r\nB=1", Op::kSet, "Core", "B",
     "2", "[Core]\r\nA=1\r\nB=2\r\n  [Next]\r\nB=1"},
    {"section_skips_header_mid_line", "[Core]\r\nLesson_Location=see [comments] x\r\nScore=5\r\n",
     Op::kSetSection, "comments", nullptr, "\r<1>c<e.1>",
     "[Core]\r\nLesson_Location=see [comments] x\r\nScore=5\r\n\r\n[comments]\r\n\r\n<1>c<e.1>"},
    {"section_ends_at_header_after_blanks", "\t[comments]\r\n<1>a<e.1>\r\n [Core]\r\nScore=5",
     Op::kSetSection, "comments", nullptr, "<1>a<e.1>\r<2>b<e.2>",
     "\t[comments]\r\n<1>a<e.1>\r\n<2>b<e.2>\r\n [Core]\r\nScore=5"},
};

class DocumentWriteTest : public TempWindowsDir,
                          public ::testing::WithParamInterface<DocumentWriteCase> {};

// The name carries a full directory path here, and PARAM.CBT at its end still selects the output
// document.
TEST_P(DocumentWriteTest, WritesExactLayout) {
  const DocumentWriteCase& c = GetParam();
  UseWeb();
  // A row with an empty `before` still gets a document, one of length zero. That is a different
  // start from the null slot, and the two give different first bytes.
  if (c.before != nullptr) SessionForTests().output_document = MemFromText(c.before);
  const std::string file = PathOf("PARAM.CBT");
  if (c.op == Op::kSet) {
    ProfileSet(file.c_str(), c.section, c.key, c.value);
  } else {
    ProfileSetSection(file.c_str(), c.section, c.value);
  }
  EXPECT_EQ(MemString(Session().output_document), c.want);
  // An edit addressed to PARAM.CBT must not spill into the other two slots of the session.
  EXPECT_EQ(Session().input_document, nullptr);
  EXPECT_EQ(Session().interactions_document, nullptr);
}

INSTANTIATE_TEST_SUITE_P(All, DocumentWriteTest, ::testing::ValuesIn(kDocumentWrites),
                         RowName<DocumentWriteCase>);

class DocumentRoundTripTest : public TempWindowsDir {};

// The CR splits the stored value into two lines, "Lesson_Location=p1" and "p2". A read of the key
// stops at the end of its line, so "p2" stays in [Core] as a line that belongs to no key.
TEST_F(DocumentRoundTripTest, LoneCrValueReadsBackAsFirstLine) {
  UseWeb();
  ProfileSet("PARAM.CBT", "Core", "Lesson_Location", "p1\rp2");
  EXPECT_EQ(UniqueMem(ProfileGet("PARAM.CBT", "Core", "Lesson_Location")).str(), "p1");
}

// The last write goes to [Core] when [Core_Lesson] already follows it, so the new line has to be
// put in ahead of that header. The section text must come through the move unchanged, with its
// stored CR LF given back as the CR it was written with.
TEST_F(DocumentRoundTripTest, SectionTextReadsBackWithCrBreaks) {
  UseWeb();
  ProfileSet("PARAM.CBT", "Core", "Score", "1");
  ProfileSetSection("PARAM.CBT", "Core_Lesson", "first\rsecond");
  ProfileSet("PARAM.CBT", "Core", "Time", "2");
  EXPECT_EQ(UniqueMem(ProfileGetSection("PARAM.CBT", "Core_Lesson")).str(), "first\rsecond");
  EXPECT_EQ(UniqueMem(ProfileGet("PARAM.CBT", "Core", "Time")).str(), "2");
}

// Names of no or one character, and a null name, select no document. Both kinds of write must
// return quietly and leave the three slots null.
TEST_F(DocumentRoundTripTest, ShortOrEmptyNameWritesNothing) {
  UseWeb();
  for (const char* name : {"", "B", "M"}) {
    ProfileSet(name, "Core", "Score", "1");
    ProfileSetSection(name, "Core_Lesson", "x");
  }
  ProfileSet(nullptr, "Core", "Score", "1");
  ProfileSetSection(nullptr, "Core_Lesson", "x");
  EXPECT_EQ(Session().input_document, nullptr);
  EXPECT_EQ(Session().output_document, nullptr);
  EXPECT_EQ(Session().interactions_document, nullptr);
}

// Fails the first, second, third and fourth allocation in turn, counted from the arming, while one
// value and one section are written. Both edits land behind the starting text, so that text must
// still open the document whether they went through or not.
TEST_F(DocumentRoundTripTest, NoMemoryKeepsTheDocument) {
  UseWeb();
  const std::string before = "[Core]\r\nScore=1";
  SessionForTests().output_document = MemFromText(before);
  // The document carries over from round to round, so a later round may replace what an earlier
  // one added. The 15 characters of `before` come ahead of either kind of edit, which keeps the
  // check valid in each round.
  for (int64_t k = 1; k <= 4; ++k) {
    alloc_test::FailAllocation(k, true);
    ProfileSet("PARAM.CBT", "Core", "Lesson_Location", std::string(5000, 'x').c_str());
    ProfileSetSection("PARAM.CBT", "Core_Lesson", std::string(5000, 'y').c_str());
    // The planned failure is cleared before the document is read, so that only the two writes run
    // with it armed.
    alloc_test::Reset();
    const std::string now = MemString(Session().output_document);
    // Each write either happened whole or not at all.
    EXPECT_TRUE(now.rfind(before, 0) == 0) << "fail from allocation " << k;
  }
}

// A value replaced by a shorter one leaves the block as a fresh copy of the text would:
// zeros from the text's end to the block's.
TEST_F(DocumentRoundTripTest, ShorterValueLeavesZerosBehindTheText) {
  UseWeb();
  SessionForTests().output_document = MemFromText("[Core]\r\nLesson_Location=a long page name");
  ProfileSet("PARAM.CBT", "Core", "Lesson_Location", "p1");
  const MemHandle document = Session().output_document;
  const std::string want = "[Core]\r\nLesson_Location=p1";
  ASSERT_EQ(MemString(document), want);
  const char* bytes = MemLock(document);
  // Starts right behind the new text, at byte 26, and runs to the end of the block, not of the
  // text. The old text was 40 characters long, so bytes 26 to 39 held the rest of the old page
  // name before the write.
  for (uint32_t at = static_cast<uint32_t>(want.size()); at < MemSize(document); ++at) {
    EXPECT_EQ(bytes[at], '\0') << at;
  }
  MemUnlock(document);
}

// A run of value writes gives the same document whether each write finds the one
// before it untouched (and goes in by what that write noted of the section) or finds
// the document read in between (and scans it whole).
struct SetStep {
  const char* section;
  const char* key;
  const char* value;
};

// The steps alternate between sections, replace keys in another case, and use an empty key and
// empty or blank-edged values. Some write lines that are easily misread: key "y=z" gives the line
// "y=z=v" just before a write to key "y", and key " [K" gives a line that begins like a header
// after a blank. Each step works on what the ones before it left, so their order matters.
const SetStep kSetSteps[] = {
    {"Custom", "f1", "one"}, {"Custom", "f2", "two"},     {"custom", "F1", "again"},
    {"Custom", "f3", ""},    {"Core", "Score", "80"},     {"Custom", "f4", "four"},
    {"Core", "Time", "1"},   {"Core", "Score", "90"},     {"Core", "Lesson_Status", "p\rq"},
    {"Core", "x", "a\nb"},   {"Core", "y=z", "v"},        {"Core", "y", "w"},
    {"Core", " [K", "h"},    {"Core", "after", "h2"},     {"Custom", "", "empty key"},
    {"Custom", "", "again"}, {"Custom", "f 5", " v "},    {"Other", "k", "v"},
    {"Core", "last", "z"},   {"Custom", "f2", "changed"},
};

// Runs the steps on the current output document and copies its text after each one, so that a
// mismatch points at the step where two runs part and not just at the end result.
std::vector<std::string> RunSteps(bool touch_between) {
  std::vector<std::string> documents;
  for (const SetStep& step : kSetSteps) {
    // Locking and unlocking the block stands for a read between two writes. The text itself is not
    // changed, so both kinds of run must still agree.
    if (touch_between && Session().output_document != nullptr) {
      MemLock(Session().output_document);
      MemUnlock(Session().output_document);
    }
    ProfileSet("PARAM.CBT", step.section, step.key, step.value);
    documents.push_back(MemString(Session().output_document));
  }
  return documents;
}

TEST_F(DocumentRoundTripTest, WritesInARowEqualWritesWithReadsBetween) {
  UseWeb();
  // The three starts are an empty document, one where [Custom] stands ahead of [Core], so that its
  // new lines push the later section along, and one with LF line ends, which the first edit turns
  // into CR LF.
  for (const char* start : {"", "[Custom]\r\nf0=0\r\n[Core]\r\nScore=1", "[Core]\nScore=1"}) {
    SCOPED_TRACE(start);
    SessionForTests().output_document = MemFromText(start);
    const std::vector<std::string> in_a_row = RunSteps(false);
    // The slot holds a plain handle, so the first run's document has to be freed before the slot
    // is given a fresh copy of the start text.
    MemFree(Session().output_document);
    SessionForTests().output_document = MemFromText(start);
    const std::vector<std::string> with_reads = RunSteps(true);
    ASSERT_EQ(in_a_row.size(), with_reads.size());
    for (size_t n = 0; n < in_a_row.size(); ++n) EXPECT_EQ(with_reads[n], in_a_row[n]) << n;
    MemFree(Session().output_document);
    // The slot is cleared after the free, so that neither the next round nor the reset at teardown
    // meets a handle that is already gone.
    SessionForTests().output_document = nullptr;
  }
}

// ---- Lan mode: files -----------------------------------------------------------------

struct FileSectionCase {
  const char* name;
  const char* before;  // null: no file
  const char* section;
  // Lines are parted by a lone CR, which the writer stores as CR LF: "l1\rl2" becomes "l1\r\nl2".
  const char* text;
  const char* want;
};

// Files follow other rules than the Web document in places. LF line ends stay as they are, and
// only the new header line gets CR LF. A bracket behind a lone LF does begin a section, even in a
// file that also holds CR LF, so replacing [Core_Lesson] stops at "\n[Comments]". A section added
// to a file that already ends in CR LF gets one more in front, which leaves a blank line. A
// replaced section loses the blank lines at its end.
const FileSectionCase kFileSections[] = {
    {"missing_file", nullptr, "Core_Lesson", "l1\rl2", "[Core_Lesson]\r\nl1\r\nl2"},
    {"empty_file", "", "Core_Lesson", "t", "\r\n[Core_Lesson]\r\nt"},
    {"replaced_in_middle", "[Core]\r\nScore=1\r\n[CORE_LESSON]\r\nold\r\n\r\n[Comments]\r\nc\r\n",
     "Core_Lesson", "new", "[Core]\r\nScore=1\r\n[Core_Lesson]\r\nnew\r\n[Comments]\r\nc\r\n"},
    {"replaced_at_end", "[Core]\r\nScore=1\r\n[Core_Lesson]\r\nold\r\n", "Core_Lesson", "n",
     "[Core]\r\nScore=1\r\n[Core_Lesson]\r\nn"},
    {"added_at_end", "[Core]\r\nScore=1\r\n", "Comments", "<1>hi<e1>",
     "[Core]\r\nScore=1\r\n\r\n[Comments]\r\n<1>hi<e1>"},
    {"replaced_in_lf_file", "[Core]\nScore=1\n[Core_Lesson]\nold\n[Comments]\nc\n", "Core_Lesson",
     "new", "[Core]\nScore=1\n[Core_Lesson]\r\nnew\n[Comments]\nc\n"},
    {"replaced_whole_when_lf_ends_its_last_line", "[Core_Lesson]\r\nold1\nold2\n[Comments]\r\nc",
     "Core_Lesson", "new", "[Core_Lesson]\r\nnew\n[Comments]\r\nc"},
    // A section begins only with a header at the start of a line, after blanks.
    {"header_mid_line_is_no_header", "[Core]\r\nLesson_Location=see [comments] x\r\nScore=5\r\n",
     "comments", "\r<1>c<e.1>",
     "[Core]\r\nLesson_Location=see [comments] x\r\nScore=5\r\n\r\n[comments]\r\n\r\n<1>c<e.1>"},
    {"headers_after_blanks", "[A]\r\nx=1\r\n  [Core_Lesson]\r\nold\r\n [B]\r\nk=v\r\n",
     "Core_Lesson", "new", "[A]\r\nx=1\r\n  [Core_Lesson]\r\nnew\r\n [B]\r\nk=v\r\n"},
};

class FileSectionTest : public TempWindowsDir,
                        public ::testing::WithParamInterface<FileSectionCase> {};

// No mode is set, so the section goes to the file at this path and not into a session document.
TEST_P(FileSectionTest, WritesExactBytes) {
  const FileSectionCase& c = GetParam();
  const std::string file = PathOf("out.ini");
  if (c.before != nullptr) WriteBytes(file, c.before);
  ProfileSetSection(file.c_str(), c.section, c.text);
  EXPECT_EQ(ReadBytes(file), c.want);
}

INSTANTIATE_TEST_SUITE_P(All, FileSectionTest, ::testing::ValuesIn(kFileSections),
                         RowName<FileSectionCase>);

class FileWriteTest : public TempWindowsDir {};

// The two paths through FileWriteSection cut a long name at different lengths. Of 200 letters, 127
// remain in the header of a file it creates and 120 in one added to a file that has text. The cut
// is not reported, and the section's text is written all the same.
TEST_F(FileWriteTest, HeaderNameIsCutTo127WhenCreatingAnd120WhenRewriting) {
  const std::string name(200, 'S');
  const std::string created = PathOf("new.ini");
  FileWriteSection(*kLanStore.backend, created.c_str(), name.c_str(), "t");
  EXPECT_EQ(ReadBytes(created), "[" + std::string(127, 'S') + "]\r\nt");
  const std::string rewritten = PathOf("old.ini");
  WriteBytes(rewritten, "[A]\r\n");
  FileWriteSection(*kLanStore.backend, rewritten.c_str(), name.c_str(), "t");
  EXPECT_EQ(ReadBytes(rewritten), "[A]\r\n\r\n[" + std::string(120, 'S') + "]\r\nt");
}

// The value write ends its line with CR LF and the section write puts another in front of its
// header, which makes the blank line. The later Score must go in directly behind Lesson_Status,
// ahead of that blank line, and not at the end of the file.
TEST_F(FileWriteTest, ValueAndSectionWritesMixOnOneFile) {
  const std::string file = PathOf("out.ini");
  ProfileSet(file.c_str(), "Core", "Lesson_Status", "i");
  ProfileSetSection(file.c_str(), "Core_Lesson", "data");
  ProfileSet(file.c_str(), "Core", "Score", "80");
  EXPECT_EQ(ReadBytes(file), "[Core]\r\nLesson_Status=i\r\nScore=80\r\n\r\n[Core_Lesson]\r\ndata");
  EXPECT_EQ(UniqueMem(ProfileGet(file.c_str(), "Core", "Score")).str(), "80");
}

// The test stands in a different directory while it writes and reads, so a name resolved against
// the current directory would show up there. Value writes, section writes and reads must all
// settle on the same file.
TEST_F(FileWriteTest, BareNameMeansOneFileInTheWindowsDirectory) {
  const auto cwd = std::filesystem::current_path();
  std::filesystem::create_directory(dir_ / "cwd");
  std::filesystem::current_path(dir_ / "cwd");
  ProfileSet("bare.ini", "Core", "Score", "80");
  ProfileSetSection("bare.ini", "Core_Lesson", "data");
  const std::string read_back = UniqueMem(ProfileGetSection("bare.ini", "Core_Lesson")).str();
  // The current directory belongs to the whole process. It is put back before the checks, and
  // before teardown removes the directory tree that holds "cwd".
  std::filesystem::current_path(cwd);
  EXPECT_EQ(ReadBytes(dir_ / "bare.ini"), "[Core]\r\nScore=80\r\n\r\n[Core_Lesson]\r\ndata");
  EXPECT_EQ(read_back, "data");
  EXPECT_TRUE(std::filesystem::is_empty(dir_ / "cwd"));
}

// An empty name is not treated as a bare name in the Windows directory: both writes must leave
// that directory as empty as it was made.
TEST_F(FileWriteTest, EmptyFileNameWritesNothing) {
  ProfileSetSection("", "Core_Lesson", "x");
  ProfileSet("", "Core", "Score", "1");
  EXPECT_TRUE(std::filesystem::is_empty(dir_));
}

// A failed write (a full disk) leaves the old file byte for byte and no stray file.
TEST_F(FileWriteTest, InjectedWriteFailureLeavesOldFile) {
  const std::string file = PathOf("out.ini");
  const std::string before = "[Core]\r\nScore=1\r\n[Core_Lesson]\r\nold\r\n";
  // Each new text is over 4000 bytes, so none of these budgets lets a write through. They stand
  // for a disk that is full from the start, one with a single byte left, and one with room for
  // part of the text.
  for (int64_t budget : {0, 1, 20}) {
    WriteBytes(file, before);
    {
      // Both writes share one budget. The first failure uses up what room there was, so the second
      // write fails as well.
      const test_support::ScopedFullDisk full(budget);
      ProfileSetSection(file.c_str(), "Core_Lesson", std::string(4000, 'n').c_str());
      ProfileSet(file.c_str(), "Core", "Score", std::string(4000, '9').c_str());
    }
    EXPECT_EQ(ReadBytes(file), before) << "budget " << budget;
    // Counts the directory's entries. A temporary file left behind by a failed replace would make
    // it two.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_),
                            std::filesystem::directory_iterator()),
              1);
  }
}

// The same under a real file-size limit, in a child process so the limit stays there.
TEST_F(FileWriteTest, FileSizeLimitLeavesOldFile) {
  const std::string file = PathOf("out.ini");
  const std::string before = "[Core]\r\nScore=1\r\n[Core_Lesson]\r\nold\r\n";
  WriteBytes(file, before);
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    // By default SIGXFSZ ends the process that writes past its limit. With the signal ignored the
    // write fails with an error instead, which is the path under test.
    signal(SIGXFSZ, SIG_IGN);
    // The old file's 37 bytes are well within 256, while each of the new texts, at 4000 and more,
    // is beyond it.
    const rlimit limit{256, 256};
    // The child leaves through _exit, so it neither goes on with the remaining tests nor flushes
    // output buffers copied from the parent. Status 2 means the limit could not be set, 1 that a
    // write past it was reported as done, and 0 that it was refused.
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(2);
    ProfileSetSection(file.c_str(), "Core_Lesson", std::string(4000, 'n').c_str());
    ProfileSet(file.c_str(), "Core", "Score", std::string(4000, '9').c_str());
    _exit(platform::FileReplace(file.c_str(), std::string(4000, 'x')) ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // A child ended by a signal has no exit status to read, so this must hold before the status is
  // looked at.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "a write past the limit was reported as done";
  EXPECT_EQ(ReadBytes(file), before);
}

}  // namespace
}  // namespace qv
