/*
 * Checks how values and sections are read from INI text, once from a session document (Web) and
 * once from a file (Lan). A file name leads to a document slot through DocumentForFile in Web mode
 * and to a real file in Lan mode, and ProfileGet, ProfileGetSection and ProfileGetWholeSection sit
 * on top of both. Most rules stand as table rows that give one text to both sides and name the
 * result of each, so that the places where they differ are plain. The remaining tests cover size
 * limits, failing allocations and the line-end helpers. Mode, documents and dialect are shared
 * session state, so a test sets them before it reads.
 */
#include <gtest/gtest.h>

#include <string>

#include "store/allocator.h"
#include "store/ini_text.h"
#include "store/lan_store.h"
#include "store/mem_handle.h"
#include "store/session_state.h"
#include "store/session_testing.h"
#include "store/temp_windows_dir.h"
#include "store/web_store.h"

namespace qv {
namespace {

using testing_support::TempWindowsDir;
using testing_support::WriteBytes;

// Gives each row of a table its own test name. GoogleTest wants these names unique within a suite
// and made of letters, digits and underscores, so a new row must keep to that.
template <typename T>
std::string RowName(const ::testing::TestParamInfo<T>& info) {
  return info.param.name;
}

// ---- File name to document ---------------------------------------------------------

struct SlotCase {
  const char* name;
  const char* file;
  MemHandle SessionState::*slot;  // null member: no slot
};

// The character before the last one decides, in either case: B in PARAM.CBT is output, M in
// PARAM.CMI is input, A in ITEMS.VAR is interactions. The directory and the rest of the name play
// no part, so "Mx" selects input, and a name of fewer than two characters selects nothing.
const SlotCase kSlots[] = {
    {"cbt_is_output", "/any/dir/PARAM.CBT", &SessionState::output_document},
    {"lower_b_is_output", "param.cbt", &SessionState::output_document},
    {"cmi_is_input", "C:\\WINDOWS\\PARAM.CMI", &SessionState::input_document},
    {"lower_m_is_input", "x.cmi", &SessionState::input_document},
    {"var_is_interactions", "/w/ITEMS.VAR", &SessionState::interactions_document},
    {"two_chars", "Mx", &SessionState::input_document},
    {"one_char_selects_none", "B", nullptr},
    {"empty_selects_none", "", nullptr},
};

class DocumentForFileTest : public ::testing::TestWithParam<SlotCase> {
 protected:
  void SetUp() override { ResetSessionState(); }
};

TEST_P(DocumentForFileTest, SelectsSlotByNextToLastCharacter) {
  const SlotCase& c = GetParam();
  const MemHandle* got = DocumentForFile(c.file);
  if (c.slot == nullptr) {
    EXPECT_EQ(got, nullptr);
  } else {
    // Addresses are compared, not handles: after the reset the slots could hold equal values, and
    // only the address tells which one was chosen.
    EXPECT_EQ(got, &(Session().*c.slot));
  }
}

INSTANTIATE_TEST_SUITE_P(All, DocumentForFileTest, ::testing::ValuesIn(kSlots), RowName<SlotCase>);

TEST(DocumentForFileNull, NullSelectsNone) { EXPECT_EQ(DocumentForFile(nullptr), nullptr); }

// ---- One value, from a document (Web) and from a file (Lan) ----------------------------

struct LookupCase {
  const char* name;
  const char* text;
  const char* section;
  const char* key;
  const char* web_want;
  const char* lan_want;
};

// Where the two results differ, the document is read literally and the file by the rules of the
// profile functions. In a document the key must start its line and touch the equals sign, and all
// that follows up to the line end is the value: "Score= 80" gives " 80", and "Score = 80" is not
// found. The file read drops those blanks and a pair of enclosing quotes. On both sides names must
// match whole, the first of two equal keys or sections wins, and a header line ends the section.
const LookupCase kLookups[] = {
    {"simple", "[Core]\r\nScore=80\r\n", "Core", "Score", "80", "80"},
    {"names_without_case", "[Core]\r\nScore=80", "CORE", "score", "80", "80"},
    {"blank_after_equals_kept_in_document", "[Core]\r\nScore= 80", "Core", "Score", " 80", "80"},
    {"blanks_around_equals", "[Core]\r\nScore = 80\r\n", "Core", "Score", "", "80"},
    {"leading_blank_before_key", "[Core]\r\n  Score=80\r\n", "Core", "Score", "", "80"},
    {"first_of_two", "[Core]\r\nLesson_Status=i\r\nLesson_Status=c", "Core", "Lesson_Status", "i",
     "i"},
    {"stops_at_next_header", "[Core]\r\n[Next]\r\nStudent_ID=7", "Core", "Student_ID", "", ""},
    {"last_line_without_break", "[Core]\r\nX=1\r\nLesson_Status=passed", "Core", "Lesson_Status",
     "passed", "passed"},
    {"key_not_prefix_of_longer", "[Core]\r\nScoreMax=9\r\n", "Core", "Score", "", ""},
    {"section_not_prefix_of_longer", "[Core_Lesson]\r\nScore=9\r\n", "Core", "Score", "", ""},
    {"missing_section", "[Other]\r\nScore=9\r\n", "Core", "Score", "", ""},
    {"empty_value", "[Core]\r\nScore=\r\nX=1", "Core", "Score", "", ""},
    {"lf_line_endings", "[Core]\nScore=80\nTime=1", "Core", "Time", "1", "1"},
    {"lf_value_ends_at_lf", "[Core]\nScore=80\nTime=1", "Core", "Score", "80", "80"},
    {"cr_value_ends_at_cr", "[Core]\rScore=80\rTime=1", "Core", "Score", "80", "80"},
    {"bracket_in_mid_line_is_no_section_end", "[Core]\r\nA=x[y\r\nB=2", "Core", "B", "2", "2"},
    // A header stands at the start of a line, after blanks at most.
    {"header_mid_line_is_no_header", "junk[Core]\r\nB=2", "Core", "B", "", ""},
    {"header_mid_line_before_the_real_one", "[A]\r\nX=see [Core] x\r\n[Core]\r\nB=2", "Core", "B",
     "2", "2"},
    {"header_after_blanks", "\t [Core]\r\nB=2", "Core", "B", "2", "2"},
    {"bracket_line_after_blanks_ends_section", "[Core]\r\nA=1\r\n [Next]\r\nB=2", "Core", "B", "",
     ""},
    // A document with CR LF lines: a value runs to its CR, a lone LF is part of it.
    {"lone_lf_inside_crlf_value", "[Core]\r\nLF=a\nb\r\nX=1", "Core", "LF", "a\nb", "a"},
    {"key_behind_lone_lf_is_value_text", "[Core]\r\nA=x\nScore=5\r\n", "Core", "Score", "", "5"},
    {"bracket_behind_lone_lf_is_value_text", "[Core]\r\nA=x\n[B]\r\nScore=5", "Core", "Score", "5",
     ""},
    // A line that holds only LF (CR LF LF) is a line of its own: the header after it
    // still begins a section and ends the one before.
    {"lf_only_line_before_header_ends_section", "[Core]\r\nA=1\r\n\n[Next]\r\nB=2", "Core", "B", "",
     ""},
    {"header_after_lf_only_line_is_found", "[A]\r\nx=1\r\n\n[Core]\r\nB=2", "Core", "B", "2", "2"},
    {"quotes_removed_from_file_values", "[Core]\r\nName=\"Doe, Jane\"", "Core", "Name",
     "\"Doe, Jane\"", "Doe, Jane"},
    {"second_section_of_name_never_read", "[Core]\r\nA=1\r\n[Core]\r\nB=2", "Core", "B", "", ""},
};

class LookupTest : public TempWindowsDir, public ::testing::WithParamInterface<LookupCase> {};

TEST_P(LookupTest, DocumentInWebMode) {
  const LookupCase& c = GetParam();
  SessionForTests().input_document = MemFromText(c.text);
  UseWeb();
  // In Web mode the path only serves to select the input document; no file of that name is written
  // here.
  UniqueMem got(ProfileGet(PathOf("PARAM.CMI").c_str(), c.section, c.key));
  // An entry that is not found is an empty block, never null, so the rows that want "" must pass
  // this check too.
  ASSERT_TRUE(got);
  EXPECT_EQ(got.str(), c.web_want);
}

TEST_P(LookupTest, FileInLanMode) {
  const LookupCase& c = GetParam();
  // The same text and the same path as in the Web test, but now the path is opened as a file.
  WriteBytes(PathOf("PARAM.CMI"), c.text);
  UseLan();
  UniqueMem got(ProfileGet(PathOf("PARAM.CMI").c_str(), c.section, c.key));
  ASSERT_TRUE(got);
  EXPECT_EQ(got.str(), c.lan_want);
}

INSTANTIATE_TEST_SUITE_P(All, LookupTest, ::testing::ValuesIn(kLookups), RowName<LookupCase>);

// ---- The input document under the standard-HACP server profile ---------------------

// Each value is what the profile functions give for the same text in a file, and what
// the input document gives under the profile; the default profile finds none of these
// entries that have blanks around the key or the equals sign (the table above).
struct BlankTolerantCase {
  const char* name;
  const char* text;
  const char* key;
  const char* want;
};

// Blanks around key and value are trimmed, and the first equals sign splits the line: "A = =b"
// gives "=b". Quotes go only as a matching pair, so "x' keeps both of its marks. Blanks inside a
// key still count, which is why "mykey" does not find "my key".
const BlankTolerantCase kBlankTolerant[] = {
    {"blanks_around_equals", "[Core]\r\nCourse_ID = {WEB-1}\r\n", "Course_ID", "{WEB-1}"},
    {"tab_before_key_blank_after_value", "[Core]\r\n\tScore =80 \r\n", "Score", "80"},
    {"blank_after_equals_trimmed", "[Core]\r\nScore= 80", "Score", "80"},
    {"no_blanks", "[Core]\r\nScore=80\r\n", "Score", "80"},
    {"quotes_removed", "[Core]\r\nStudent_Name = \"Doe, Jane\"\r\n", "Student_Name", "Doe, Jane"},
    {"unlike_quotes_kept", "[Core]\r\nStudent_Name = \"x'\r\n", "Student_Name", "\"x'"},
    {"only_first_equals_splits", "[Core]\r\nA = =b\r\n", "A", "=b"},
    {"blanks_inside_key_count", "[Core]\r\nmy key = 1\r\n", "mykey", ""},
    {"key_not_prefix_of_longer", "[Core]\r\nScoreMax = 9\r\n", "Score", ""},
    {"first_of_two", "[Core]\r\nScore = 1\r\nScore=2\r\n", "Score", "1"},
    {"line_without_equals", "[Core]\r\nScore\r\nX=1", "Score", ""},
    {"stops_at_next_header", "[Core]\r\n[Next]\r\nScore = 7", "Score", ""},
    {"lf_lines", "[Core]\nScore = 80\nTime = 1\n", "Time", "1"},
};

class BlankTolerantLookupTest : public TempWindowsDir,
                                public ::testing::WithParamInterface<BlankTolerantCase> {};

TEST_P(BlankTolerantLookupTest, InputDocumentReadsAsAFile) {
  const BlankTolerantCase& c = GetParam();
  SessionForTests().input_document = MemFromText(c.text);
  SessionForTests().dialect = &kStandardHacpDialect;
  UseWeb();
  EXPECT_EQ(UniqueMem(ProfileGet(PathOf("PARAM.CMI").c_str(), "Core", c.key)).str(), c.want);
  WriteBytes(PathOf("PARAM.CMI"), c.text);
  UseLan();
  // The same expected value is used for both reads, so a row cannot pass if the document and the
  // file disagree.
  EXPECT_EQ(UniqueMem(ProfileGet(PathOf("PARAM.CMI").c_str(), "Core", c.key)).str(), c.want)
      << "the profile functions read the file otherwise";
}

INSTANTIATE_TEST_SUITE_P(All, BlankTolerantLookupTest, ::testing::ValuesIn(kBlankTolerant),
                         RowName<BlankTolerantCase>);

// The documents that the plug-in writes itself are read as before.
TEST_F(TempWindowsDir, StandardHacpReadsTheOutputDocumentAsItHoldsIt) {
  // The dialect loosens the reading of the input document only. Here the name selects the output
  // document, so the blank after the equals sign stays in the value and "Time = 1" is not found.
  SessionForTests().output_document = MemFromText("[Core]\r\nScore= 80\r\nTime = 1\r\n");
  SessionForTests().dialect = &kStandardHacpDialect;
  UseWeb();
  EXPECT_EQ(UniqueMem(ProfileGet("/w/PARAM.CBT", "Core", "Score")).str(), " 80");
  EXPECT_EQ(UniqueMem(ProfileGet("/w/PARAM.CBT", "Core", "Time")).str(), "");
}

class ProfileGetTest : public TempWindowsDir {};

TEST_F(ProfileGetTest, WebReadsTheSlotThatTheNameSelects) {
  UseWeb();
  // All three documents hold the same section and key, so the value alone shows which one was
  // read. The directories in the names differ to show that they are ignored.
  SessionForTests().input_document = MemFromText("[S]\r\nK=in");
  SessionForTests().output_document = MemFromText("[S]\r\nK=out");
  SessionForTests().interactions_document = MemFromText("[S]\r\nK=items");
  EXPECT_EQ(UniqueMem(ProfileGet("/a/PARAM.CMI", "S", "K")).str(), "in");
  EXPECT_EQ(UniqueMem(ProfileGet("/b/PARAM.CBT", "S", "K")).str(), "out");
  EXPECT_EQ(UniqueMem(ProfileGet("/c/ITEMS.VAR", "S", "K")).str(), "items");
}

TEST_F(ProfileGetTest, EmptyOrMissingDocumentAndShortNameGiveEmpty) {
  UseWeb();
  EXPECT_EQ(UniqueMem(ProfileGet("/a/PARAM.CMI", "Core", "Score")).str(), "");
  SessionForTests().input_document = MemFromText("");
  EXPECT_EQ(UniqueMem(ProfileGet("/a/PARAM.CMI", "Core", "Score")).str(), "");
  // The text does hold the value, but a name of one character selects no document, so the result
  // is still empty.
  SessionForTests().interactions_document = MemFromText("[Core]\r\nScore=1");
  EXPECT_EQ(UniqueMem(ProfileGet("X", "Core", "Score")).str(), "");
}

TEST_F(ProfileGetTest, LanMissingFileGivesEmpty) {
  // A missing file gives an empty value here, whereas the section reads further down give null for
  // it.
  UniqueMem got(ProfileGet(PathOf("none.ini").c_str(), "Core", "Score"));
  ASSERT_TRUE(got);
  EXPECT_EQ(got.str(), "");
}

TEST_F(ProfileGetTest, ValueIsCutTo65534CharactersInBothModes) {
  const std::string text = "[Core]\r\nBig=" + std::string(70000, 'v') + "\r\n";
  SessionForTests().input_document = MemFromText(text);
  WriteBytes(PathOf("PARAM.CMI"), text);
  // A null mode reads the file and kWebStoreMode the document. The cast is needed because a bare
  // nullptr has another type, and the list could not be deduced.
  for (const Mode* mode : {&test_support::kWebStoreMode, static_cast<const Mode*>(nullptr)}) {
    SetSessionMode(mode);
    UniqueMem got(ProfileGet(PathOf("PARAM.CMI").c_str(), "Core", "Big"));
    EXPECT_EQ(got.str(), std::string(kValueBufferSize - 1, 'v'));
    // The 65534 characters and their terminating null fill the buffer size exactly, so the block
    // is no larger than that.
    EXPECT_EQ(MemSize(got.get()), kValueBufferSize);
  }
}

TEST_F(ProfileGetTest, ResultBlockFitsTheValue) {
  UseWeb();
  SessionForTests().input_document = MemFromText("[Core]\r\nScore=80");
  UniqueMem got(ProfileGet("PARAM.CMI", "Core", "Score"));
  // Two characters and the terminating null: the block is cut to the value and does not keep the
  // size of the read buffer.
  EXPECT_EQ(MemSize(got.get()), 3u);
}

TEST_F(ProfileGetTest, NoMemoryGivesNullAndLeaksNothing) {
  UseWeb();
  SessionForTests().input_document = MemFromText("[Core]\r\nScore=80");
  const int64_t live = alloc_test::LiveBlocks();
  // Set after the document is made, so that the failure strikes the lookup and not the setup. The
  // block count is taken before it for the same reason.
  alloc_test::FailAllocation(1);
  EXPECT_EQ(ProfileGet("PARAM.CMI", "Core", "Score"), nullptr);
  EXPECT_EQ(alloc_test::LiveBlocks(), live);
}

TEST(DocumentLookupBuffer, CutsToBufferAndZeroFills) {
  ResetSessionState();
  SessionForTests().input_document = MemFromText("[Core]\r\nScore=12345");
  // Filled with x so that the terminating null must come from the call. Of "12345" three
  // characters fit beside it, and the result counts those three without the null.
  char buffer[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(DocumentLookup("Core", "Score", "", buffer, sizeof buffer, "PARAM.CMI"), 3u);
  EXPECT_EQ(std::string(buffer), "123");
  char fallback[8];
  EXPECT_EQ(DocumentLookup("Core", "None", "dflt", fallback, sizeof fallback, "PARAM.CMI"), 4u);
  EXPECT_EQ(std::string(fallback), "dflt");
  // The text and its null take bytes 0 to 4; the last byte is zero only because the rest of the
  // buffer is filled as well.
  EXPECT_EQ(fallback[7], '\0');
  ResetSessionState();
}

// ---- Whole sections ------------------------------------------------------------------

struct SectionCase {
  const char* name;
  const char* text;
  const char* section;
  const char* web_want;
  const char* lan_want;
};

// A section comes back with a CR between its lines and none after the last. Whether LF ends a line
// in a document depends on the whole text: without any CR it does, but once a CR is present a lone
// LF is ordinary text. So in "l2\n[Next]\r\n" the document sees one line, no header, and gives
// "l2[Next]" after its LF is dropped, while the file ends the line at the LF and the section at
// [Next]. An empty CR LF line before a header is a line of the body, hence "a\r"; an LF alone
// there is not.
const SectionCase kSections[] = {
    {"two_lines_before_next_header", "[Core_Lesson]\r\nline one\r\nline two\r\n[Next]\r\nA=1",
     "Core_Lesson", "line one\rline two", "line one\rline two"},
    {"last_section_no_break", "[A]\r\nx=1\r\n[Core_Lesson]\r\nl1\r\nl2", "core_lesson", "l1\rl2",
     "l1\rl2"},
    {"last_section_trailing_break", "[Core_Lesson]\r\nl1\r\nl2\r\n", "Core_Lesson", "l1\rl2",
     "l1\rl2"},
    {"bracket_mid_line_is_no_section_end", "[Core_Lesson]\r\nsee a[1] here\r\nmore", "Core_Lesson",
     "see a[1] here\rmore", "see a[1] here\rmore"},
    {"header_mid_line_before_the_real_one", "[A]\r\nx=[comments] y\r\n[comments]\r\n<1>c<e.1>",
     "comments", "<1>c<e.1>", "<1>c<e.1>"},
    {"headers_after_blanks", "  [Core_Lesson]\r\nl1\r\n\t[Next]\r\nA=1", "Core_Lesson", "l1", "l1"},
    {"missing_section", "[Core]\r\nA=1", "Core_Lesson", "", ""},
    {"empty_section", "[Core_Lesson]\r\n[Next]\r\n", "Core_Lesson", "", ""},
    {"header_ends_text", "[A]\r\n[Core_Lesson]", "Core_Lesson", "", ""},
    {"header_not_at_line_start_is_no_header", "x [Comments]\r\nc1\r\n", "Comments", "", ""},
    {"cr_before_crlf_is_a_line_end", "[S]\r\nA \r\r\nB", "S", "A \r\r\nB", "A \r\rB"},
    // Lines ended by LF alone stay lines, in a document as in a file.
    {"lf_only_lines", "[Core_Lesson]\nl1\nl2\n[Next]\nA=1", "Core_Lesson", "l1\rl2", "l1\rl2"},
    // In a document that holds a CR a lone LF ends no line; a file's LF does.
    {"lone_lf_in_crlf_document_is_no_line_end", "[Core_Lesson]\r\nl1\r\nl2\n[Next]\r\n",
     "Core_Lesson", "l1\rl2[Next]", "l1\rl2"},
    // LFs alone after a CR LF before a header (CR LF LF) are neither the header's text
    // nor lines of the body: the body ends at the CR LF, where the section writer ends
    // it, in a document and in a file alike.
    {"lf_only_line_before_header", "[Core_Lesson]\r\na\r\n\n[X]", "Core_Lesson", "a", "a"},
    {"lf_only_lines_before_header", "[Core_Lesson]\r\na\r\n\n\n[X]\r\nk=v", "Core_Lesson", "a",
     "a"},
    {"lf_only_line_after_two_lines", "[Core_Vendor]\r\nm=d\r\nn=e\r\n\n[X]\r\n", "Core_Vendor",
     "m=d\rn=e", "m=d\rn=e"},
    {"empty_crlf_line_before_header_kept", "[Core_Lesson]\r\na\r\n\r\n[X]", "Core_Lesson", "a\r",
     "a\r"},
    {"lf_only_line_right_after_header", "[Core_Lesson]\r\n\n[X]", "Core_Lesson", "", ""},
    {"section_after_lf_only_line", "[A]\r\nx\r\n\n[Core_Vendor]\r\nc=1", "Core_Vendor", "c=1",
     "c=1"},
    {"lf_blank_first_line_kept", "[Core_Lesson]\n\nl2\n", "Core_Lesson", "\rl2", "\rl2"},
};

class SectionTest : public TempWindowsDir, public ::testing::WithParamInterface<SectionCase> {};

TEST_P(SectionTest, DocumentInWebMode) {
  const SectionCase& c = GetParam();
  UseWeb();
  SessionForTests().output_document = MemFromText(c.text);
  UniqueMem got(ProfileGetSection("/w/PARAM.CBT", c.section));
  ASSERT_TRUE(got);
  std::string want = c.web_want;
  // The result holds no LF, so those in the row are dropped before comparing. Only the row
  // cr_before_crlf_is_a_line_end has one.
  std::erase(want, '\n');
  EXPECT_EQ(got.str(), want);
}

TEST_P(SectionTest, FileInLanMode) {
  const SectionCase& c = GetParam();
  // No mode is set in this test, and the read goes to the file.
  WriteBytes(PathOf("out.ini"), c.text);
  UniqueMem got(ProfileGetSection(PathOf("out.ini").c_str(), c.section));
  ASSERT_TRUE(got);
  EXPECT_EQ(got.str(), c.lan_want);
}

INSTANTIATE_TEST_SUITE_P(All, SectionTest, ::testing::ValuesIn(kSections), RowName<SectionCase>);

// Read and write agree on where a section ends: what the read gives, written back,
// leaves the document as it was, and a new body takes the place of exactly that text.
TEST_F(TempWindowsDir, DocumentSectionReadAndWriteAgreeBeforeLfOnlyLines) {
  UseWeb();
  for (const char* text : {"[Core_Lesson]\r\na\r\n\n[X]", "[Core_Lesson]\r\na\r\n\n\n[X]\r\nk=v"}) {
    SCOPED_TRACE(text);
    SessionForTests().output_document = MemFromText(text);
    UniqueMem read(ProfileGetSection("/w/PARAM.CBT", "Core_Lesson"));
    ASSERT_TRUE(read);
    EXPECT_EQ(read.str(), "a");
    // Writing back what was read must not disturb the LFs between the body and [X], although the
    // read did not return them.
    ProfileSetSection("/w/PARAM.CBT", "Core_Lesson", read.str().c_str());
    EXPECT_EQ(MemString(SessionForTests().output_document), text);
    ProfileSetSection("/w/PARAM.CBT", "Core_Lesson", "b");
    std::string want = text;
    // The first "a\r" is the body, at index 15 behind the 13 characters of the header and its CR
    // LF; the header itself holds no a. Replacing that one character gives the text that the write
    // should leave.
    want[want.find("a\r")] = 'b';
    EXPECT_EQ(MemString(SessionForTests().output_document), want);
    MemFree(SessionForTests().output_document);
    // The handle is cleared after the free so that the session does not keep a pointer to a
    // released block.
    SessionForTests().output_document = nullptr;
  }
}

// Files written elsewhere may end their lines with LF or CR alone; they read as with
// CR LF, and no byte after a lone CR is lost.
struct FileLineEndCase {
  const char* name;
  const char* text;
  const char* want;
};

// Each of CR LF, LF and CR ends one line, even when mixed in one file. CR LF counts once, so
// "l1\r\n\r\nl3" holds exactly one empty line and gives "l1\r\rl3".
const FileLineEndCase kFileLineEnds[] = {
    {"crlf", "[Core_Lesson]\r\nl1\r\nl2\r\n[Next]\r\n", "l1\rl2"},
    {"lf_only", "[Core_Lesson]\nl1\nl2\n[Next]\nA=1\n", "l1\rl2"},
    {"cr_only", "[Core_Lesson]\rl1\rl2\r[Next]\r", "l1\rl2"},
    {"mixed", "[Core_Lesson]\nl1\r\nl2\rl3\n", "l1\rl2\rl3"},
    {"blank_line_kept", "[Core_Lesson]\r\nl1\r\n\r\nl3", "l1\r\rl3"},
};

class FileLineEndTest : public TempWindowsDir,
                        public ::testing::WithParamInterface<FileLineEndCase> {};

TEST_P(FileLineEndTest, ReadsLinesWhateverTheirEnds) {
  WriteBytes(PathOf("out.ini"), GetParam().text);
  UniqueMem got(ProfileGetSection(PathOf("out.ini").c_str(), "Core_Lesson"));
  EXPECT_EQ(got.str(), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(All, FileLineEndTest, ::testing::ValuesIn(kFileLineEnds),
                         RowName<FileLineEndCase>);

class SectionLimitTest : public TempWindowsDir {};

TEST_F(SectionLimitTest, DocumentBodyOver30000IsCutTo29999) {
  UseWeb();
  // A body of exactly 30000 comes back whole, but one character more drops the result to 29999,
  // not to 30000. The two rows pin both sides of that step.
  for (const auto& [length, want] : {std::pair<size_t, size_t>{30000, 30000}, {30001, 29999}}) {
    // The exchange stores the new document first and hands the old one to MemFree, so the slot
    // never holds a freed block and the passes do not pile up documents.
    MemFree(std::exchange(SessionForTests().output_document,
                          MemFromText("[Core_Lesson]\r\n" + std::string(length, 'a'))));
    UniqueMem got(ProfileGetSection("PARAM.CBT", "Core_Lesson"));
    EXPECT_EQ(MemLength(got.get()), want) << "body of " << length;
  }
}

TEST_F(SectionLimitTest, FileLineOver1023ComesOutAsSeveralLines) {
  WriteBytes(PathOf("out.ini"), "[Core_Lesson]\r\n" + std::string(2500, 'z') + "\r\n[Next]\r\n");
  UniqueMem got(ProfileGetSection(PathOf("out.ini").c_str(), "Core_Lesson"));
  // Pieces hold at most 1023 characters: 2500 is 1023 + 1023 + 454, and a CR stands between them
  // as between real lines.
  EXPECT_EQ(got.str(),
            std::string(1023, 'z') + "\r" + std::string(1023, 'z') + "\r" + std::string(454, 'z'));
}

TEST_F(SectionLimitTest, FileLineOfExactly1023IsOneLine) {
  // A line that fills its last piece exactly must not leave an empty line behind. So 1023
  // characters give one line and 2046 give two, whether CR LF or LF follows.
  WriteBytes(PathOf("out.ini"), "[S]\r\n" + std::string(1023, 'z') + "\r\nnext\r\n" +
                                    std::string(2046, 'y') + "\nlast");
  UniqueMem got(ProfileGetSection(PathOf("out.ini").c_str(), "S"));
  EXPECT_EQ(got.str(), std::string(1023, 'z') + "\rnext\r" + std::string(1023, 'y') + "\r" +
                           std::string(1023, 'y') + "\rlast");
}

// The rest of a long line comes out as a line of its own, yet it does not begin a
// line of the file: a bracket there neither ends the section nor begins one.
TEST_F(SectionLimitTest, PieceOfALongLineIsNoHeader) {
  WriteBytes(PathOf("out.ini"), "[S]\r\n" + std::string(1023, 'z') + "[T]x\r\nmore\r\n");
  EXPECT_EQ(UniqueMem(ProfileGetSection(PathOf("out.ini").c_str(), "S")).str(),
            std::string(1023, 'z') + "\r[T]x\rmore");
  // Empty and not null: the file is there, but [T] does not begin a line in it.
  EXPECT_EQ(UniqueMem(ProfileGetSection(PathOf("out.ini").c_str(), "T")).str(), "");
}

TEST_F(SectionLimitTest, FileReadingStopsBeforeLineThatPasses30000) {
  // Lines of 100 characters take 102 each with their CR LF: 294 lines fit in 30000
  // (294 * 102 = 29988); the check before the next one (29988 + 1 + 100) stops it.
  std::string text = "[S]\r\n";
  for (int i = 0; i < 400; ++i) text += std::string(100, 'a' + i % 26) + "\r\n";
  WriteBytes(PathOf("out.ini"), text);
  UniqueMem got(FileReadSection(*kLanStore.backend, PathOf("out.ini").c_str(), "S"));
  // FileReadSection still has the LFs in its text, unlike ProfileGetSection, so each line counts
  // 102. The 2 taken off are the CR LF of the last line, which is trimmed.
  EXPECT_EQ(MemLength(got.get()), 294u * 102u - 2u);
}

// The check before each line lets the gathered text reach the limit exactly: 294 lines
// of 100 characters take 29988 with their CR LF, and a last line of 11 brings the check
// to 30000, which is taken; one of 12 brings it to 30001, which stops the read.
struct FileLimitCase {
  const char* name;
  size_t last_line;
  size_t want;  // the characters read
};

// A last line that is taken adds its own length without its line end: 29988 + 11 = 29999
// characters, and 29988 + 10 = 29998. When it is refused, the 294 lines before it remain without
// their final CR LF, which makes 29986.
const FileLimitCase kFileLimits[] = {
    {"total_at_the_limit_is_taken", 11, 294u * 102u + 11u},
    {"total_one_past_the_limit_stops", 12, 294u * 102u - 2u},
    {"total_one_below_the_limit_is_taken", 10, 294u * 102u + 10u},
};

class FileSectionLimitTest : public TempWindowsDir,
                             public ::testing::WithParamInterface<FileLimitCase> {};

TEST_P(FileSectionLimitTest, ReadsUpToTheLimitExactly) {
  std::string text = "[S]\r\n";
  for (int i = 0; i < 294; ++i) text += std::string(100, 'a' + i % 26) + "\r\n";
  // After a last line of 10 or 11 nothing more fits, so "more" must not appear. After one of 12 it
  // would fit, since 29988 + 1 + 4 is below 30000; its absence shows that the read stops at the
  // first line that is too long and does not skip it.
  text += std::string(GetParam().last_line, 'z') + "\r\nmore\r\n[T]\r\n";
  WriteBytes(PathOf("out.ini"), text);
  UniqueMem got(FileReadSection(*kLanStore.backend, PathOf("out.ini").c_str(), "S"));
  ASSERT_TRUE(got);
  EXPECT_EQ(MemLength(got.get()), GetParam().want);
  EXPECT_EQ(got.str().back(), GetParam().want > 294u * 102u ? 'z' : 'a' + 293 % 26);
}

INSTANTIATE_TEST_SUITE_P(All, FileSectionLimitTest, ::testing::ValuesIn(kFileLimits),
                         RowName<FileLimitCase>);

// The whole-section read has neither limit: long lines and long bodies come back whole,
// from a document or a file alike; a missing file or section reads as before.
TEST_F(SectionLimitTest, WholeSectionReadHasNoLimits) {
  // The first line is longer than the 1023 characters of a piece and the second longer than the
  // 30000 of a body, so either limit would show.
  const std::string text =
      "[S]\r\n" + std::string(2500, 'z') + "\r\n" + std::string(40000, 'y') + "\r\n[T]\r\nt=1";
  WriteBytes(PathOf("out.ini"), text);
  SessionForTests().output_document = MemFromText(text);
  for (const Mode* mode : {static_cast<const Mode*>(nullptr), &test_support::kWebStoreMode}) {
    SetSessionMode(mode);
    // The Web name selects the output document, while the Lan name has to be the path of the file
    // written above.
    const std::string file = mode != nullptr ? "PARAM.CBT" : PathOf("out.ini");
    EXPECT_EQ(UniqueMem(ProfileGetWholeSection(file.c_str(), "S")).str(),
              std::string(2500, 'z') + "\r" + std::string(40000, 'y'));
    EXPECT_EQ(UniqueMem(ProfileGetWholeSection(file.c_str(), "None")).str(), "");
  }
  SetSessionMode(nullptr);
  // Null says that there is no file to read, and the empty text above says that the file has no
  // such section. Callers can tell the two apart.
  EXPECT_EQ(ProfileGetWholeSection(PathOf("missing.ini").c_str(), "S"), nullptr);
  EXPECT_EQ(ProfileGetWholeSection("", "S"), nullptr);
}

TEST_F(SectionLimitTest, NullAndEmptyResults) {
  EXPECT_EQ(ProfileGetSection("", "Core_Lesson"), nullptr);
  EXPECT_EQ(ProfileGetSection(nullptr, "Core_Lesson"), nullptr);
  // Null stands for no name or no file; a file without the section gives an empty block instead.
  EXPECT_EQ(ProfileGetSection(PathOf("missing.ini").c_str(), "Core_Lesson"), nullptr);
  WriteBytes(PathOf("other.ini"), "[Core]\r\nA=1\r\n");
  UniqueMem none(ProfileGetSection(PathOf("other.ini").c_str(), "Core_Lesson"));
  ASSERT_TRUE(none);
  EXPECT_EQ(none.str(), "");
  UseWeb();
  // In Web mode a document that was never set counts as an empty one, so the result is empty and
  // not null as for a missing file.
  UniqueMem no_document(ProfileGetSection("PARAM.CBT", "Core_Lesson"));
  ASSERT_TRUE(no_document);
  EXPECT_EQ(no_document.str(), "");
}

// Every allocation of a section read may fail: the result is then null or whole, and
// nothing leaks.
TEST_F(SectionLimitTest, EveryAllocationFailureGivesNullOrTheWholeText) {
  const std::string text = "[Core_Lesson]\r\nl1\r\nl2\r\n[Next]\r\n";
  WriteBytes(PathOf("out.ini"), text);
  SessionForTests().output_document = MemFromText(text);
  for (const Mode* mode : {static_cast<const Mode*>(nullptr), &test_support::kWebStoreMode}) {
    SetSessionMode(mode);
    const std::string file = mode != nullptr ? "PARAM.CBT" : PathOf("out.ini");
    // Each pass fails the k-th allocation after this point. If the read makes fewer than k, the
    // failure is not reached and the text must come back whole.
    for (int64_t k = 1; k <= 6; ++k) {
      const int64_t live = alloc_test::LiveBlocks();
      alloc_test::FailAllocation(k);
      UniqueMem got(ProfileGetSection(file.c_str(), "Core_Lesson"));
      // Disarms a failure that was not reached, so that it cannot strike the checks or the next
      // pass.
      alloc_test::Reset();
      if (got) {
        EXPECT_EQ(got.str(), "l1\rl2") << "allocation " << k;
      }
      // The result is released before counting; otherwise a successful read would look like a
      // leak.
      got.reset();
      EXPECT_EQ(alloc_test::LiveBlocks(), live) << "allocation " << k;
    }
  }
}

// ---- Line ends -----------------------------------------------------------------------

struct LineEndCase {
  const char* name;
  const char* text;
  const char* crlf;
  const char* no_lf;
  const char* trimmed;
};

// The three results are independent, each made from the same text. For "a\nb\n\r" the conversion
// adds an LF after the lone CR and leaves the other LFs alone, the removal takes out both LFs and
// gives "ab\r", and the trim drops the whole run of CR and LF at the end but not the LF inside.
const LineEndCase kLineEnds[] = {
    {"lone_cr", "a\rb", "a\r\nb", "a\rb", "a\rb"},
    {"pair_kept", "a\r\nb\r\n", "a\r\nb\r\n", "a\rb\r", "a\r\nb"},
    {"lone_lf_unchanged", "a\nb\n\r", "a\nb\n\r\n", "ab\r", "a\nb"},
    {"trailing_cr", "x\r", "x\r\n", "x\r", "x"},
    {"empty", "", "", "", ""},
};

class LineEndTest : public ::testing::TestWithParam<LineEndCase> {};

TEST_P(LineEndTest, ConvertsAsDescribed) {
  const LineEndCase& c = GetParam();
  UniqueMem crlf(CrToCrLf(c.text));
  ASSERT_TRUE(crlf);
  EXPECT_EQ(crlf.str(), c.crlf);
  // RemoveLineFeeds changes the block in place, so it works on a copy of the row's text.
  UniqueMem text(MemFromText(c.text));
  RemoveLineFeeds(text.get());
  EXPECT_EQ(text.str(), c.no_lf);
  std::string trimmed = c.text;
  TrimLineEnd(trimmed.data());
  // TrimLineEnd shortens the characters in place and cannot change the size that the string keeps,
  // so the text is read again up to its new null.
  EXPECT_EQ(std::string(trimmed.c_str()), c.trimmed);
}

INSTANTIATE_TEST_SUITE_P(All, LineEndTest, ::testing::ValuesIn(kLineEnds), RowName<LineEndCase>);

TEST(LineEndNull, NullIsTolerated) {
  EXPECT_EQ(CrToCrLf(nullptr), nullptr);
  // These two calls return nothing to compare; they pass by coming back.
  RemoveLineFeeds(nullptr);
  TrimLineEnd(nullptr);
}

}  // namespace
}  // namespace qv
