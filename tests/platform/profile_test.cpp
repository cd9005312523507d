#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <tuple>

#include "platform/platform.h"
#include "support/full_disk.h"
#include "support/scoped_windows_dir.h"

namespace qv::platform {
namespace {

// A file that cannot be opened gives an empty string, not a failure, so compare with non-empty
// text where the file must exist.
std::string ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Goes round the functions under test, so a fault in their writing cannot hide one in their
// reading. Earlier content is dropped.
void WriteBytes(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// GoogleTest builds a new fixture object for each test and each table row, so no row sees the
// files of another.
class ProfileDir : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(dir_.empty()); }
  std::string PathOf(const char* name) const { return windows_dir_.PathOf(name); }

  test_support::ScopedWindowsDir windows_dir_;
  // A reference into `windows_dir_`, which must therefore stay declared before it: members are
  // initialised in the order of their declaration.
  const std::filesystem::path& dir_ = windows_dir_.path();
};

// ---- The scans of a lookup ----------------------------------------------------------

// The tables of lookups run under every scan that a section's lines may be searched by,
// since a lookup uses only the widest that the CPU running it has.
constexpr test::ProfileScan kScans[] = {test::ProfileScan::kScalar, test::ProfileScan::kSse2,
                                        test::ProfileScan::kAvx2, test::ProfileScan::kAvx512};

// A table's row under one scan; skipped where the CPU lacks the scan.
template <typename Case>
class ScannedTest : public ProfileDir,
                    public ::testing::WithParamInterface<std::tuple<Case, test::ProfileScan>> {
 protected:
  void SetUp() override {
    ProfileDir::SetUp();
    const test::ProfileScan scan = std::get<1>(this->GetParam());
    if (!test::ProfileScanSupported(scan)) {
      GTEST_SKIP() << "this CPU cannot run the " << test::ProfileScanName(scan) << " scan";
    }
    scan_.emplace(scan);
    ASSERT_EQ(scan_->scan(), scan);
  }
  void TearDown() override { scan_.reset(); }
  const Case& Row() const { return std::get<0>(this->GetParam()); }

 private:
  std::optional<test::ScopedProfileScan> scan_;
};

// "<row>_<scan>".
template <typename Info>
std::string ScannedName(const Info& info) {
  return std::string(std::get<0>(info.param).name) + "_" +
         test::ProfileScanName(std::get<1>(info.param));
}

// The scan chosen is clamped to what the CPU has, and the choice before comes back.
TEST(ProfileScanTest, ChoiceIsClampedAndUndone) {
  const test::ProfileScan automatic = test::ScopedProfileScan(test::ProfileScan::kAvx512).scan();
  EXPECT_TRUE(test::ProfileScanSupported(automatic));
  EXPECT_TRUE(test::ProfileScanSupported(test::ProfileScan::kScalar));
  {
    const test::ScopedProfileScan scalar(test::ProfileScan::kScalar);
    EXPECT_EQ(scalar.scan(), test::ProfileScan::kScalar);
    {
      const test::ScopedProfileScan widest(test::ProfileScan::kAvx512);
      EXPECT_EQ(widest.scan(), automatic);
    }
    const test::ScopedProfileScan again(test::ProfileScan::kScalar);
    EXPECT_EQ(again.scan(), test::ProfileScan::kScalar);
  }
  EXPECT_EQ(test::ScopedProfileScan(test::ProfileScan::kAvx512).scan(), automatic);
}

// ---- Reading one value --------------------------------------------------------------

struct ReadCase {
  const char* name;
  const char* text;
  size_t text_length;  // 0: up to the NUL
  const char* section;
  const char* key;
  const char* default_value;
  const char* want;
};

#define TEXT(s) s, 0
const ReadCase kReads[] = {
    {"case_insensitive", TEXT("[core]\r\nSCORE=80\r\n"), "CORE", "score", "", "80"},
    {"blanks_in_arguments", TEXT("[Core]\r\nScore=80\r\n"), " Core ", " Score ", "", "80"},
    {"value_trimmed", TEXT("[Core]\r\n  Score  =   80   \r\n"), "Core", "Score", "", "80"},
    {"blank_set_trimmed", TEXT("[Core]\r\n\tScore\x1a=\v80\f\x1a\r\n"), "Core", "Score", "", "80"},
    {"nbsp_not_blank",
     TEXT("[Core]\r\nScore=\xa0"
          "80\xa0\r\n"),
     "Core", "Score", "",
     "\xa0"
     "80\xa0"},
    {"blank_inside_key", TEXT("[Core]\r\nmy key=1\r\n"), "Core", "mykey", "d", "d"},
    {"first_equals_splits", TEXT("[Core]\r\na==b\r\n"), "Core", "a", "", "=b"},
    {"double_quotes_removed", TEXT("[C]\r\nn=\"Doe, Jane\"\r\n"), "C", "n", "", "Doe, Jane"},
    {"single_quotes_removed", TEXT("[C]\r\nn='x'\r\n"), "C", "n", "", "x"},
    {"empty_quotes", TEXT("[C]\r\nn=\"\"\r\n"), "C", "n", "d", ""},
    {"lone_quote_kept", TEXT("[C]\r\nn=\"only\r\n"), "C", "n", "", "\"only"},
    {"closing_quote_kept", TEXT("[C]\r\nn=abc\"\r\n"), "C", "n", "", "abc\""},
    {"mixed_quotes_kept", TEXT("[C]\r\nn=\"x'\r\n"), "C", "n", "", "\"x'"},
    {"no_inline_comment", TEXT("[C]\r\nv=v ;c\r\n"), "C", "v", "", "v ;c"},
    {"comment_line_skipped", TEXT("[C]\r\n;k=1\r\nk=2\r\n"), "C", "k", "", "2"},
    // A comment is no entry, neither of the key it spells after its ';' (which the search
    // by a key's digits meets first) nor of the key asked for by its own text.
    {"comment_before_digit_key", TEXT("[O]\r\n;J_Score.12=5\r\nJ_Score.12=90\r\n"), "O",
     "J_Score.12", "d", "90"},
    {"comment_of_digit_key_alone", TEXT("[O]\r\n;J_Score.12=5\r\n"), "O", "J_Score.12", "d", "d"},
    {"comment_of_letter_key_alone", TEXT("[C]\r\n ;Score=5\r\n"), "C", "Score", "d", "d"},
    {"comment_line_key_asked", TEXT("[C]\r\n;k=1\r\nk=2\r\n"), "C", ";k", "d", "d"},
    {"comment_line_key_asked_after_blanks", TEXT("[C]\r\n  ;k=1\r\n"), "C", ";k", "d", "d"},
    {"line_without_equals", TEXT("[C]\r\nk\r\n"), "C", "k", "d", "d"},
    {"empty_value", TEXT("[C]\r\nk=\r\n"), "C", "k", "d", ""},
    {"blank_value", TEXT("[C]\r\nk=   \r\n"), "C", "k", "d", ""},
    {"key_twice_first_counts", TEXT("[C]\r\nK=1\r\nk=2\r\n"), "C", "k", "", "1"},
    {"section_twice_first_only", TEXT("[C]\r\na=1\r\n[C]\r\nb=2\r\n"), "C", "b", "d", "d"},
    {"header_trimmed_to_last_bracket", TEXT("  [ Core ]  ; x\r\nk=1\r\n"), "Core", "k", "", "1"},
    {"header_name_to_last_bracket", TEXT("[a]b]\r\nk=1\r\n"), "a]b", "k", "", "1"},
    {"unclosed_header_is_ordinary", TEXT("[A]\r\n[Bad\r\nk=1\r\n"), "A", "k", "", "1"},
    {"lf_endings", TEXT("[A]\nx=0\nk=1\n"), "A", "k", "", "1"},
    {"cr_endings", TEXT("[A]\rx=0\rk=1\r"), "A", "k", "", "1"},
    {"mixed_endings_blank_lines", TEXT("[A]\r\n\n\r\rk=1\n\r"), "A", "k", "", "1"},
    {"nul_ends_line",
     "[A]\r\nk=12\0"
     "34\r\nj=5\r\n",
     20, "A", "k", "", "12"},
    {"nul_line_next_line_read",
     "[A]\r\nk=12\0"
     "34\r\nj=5\r\n",
     20, "A", "j", "", "5"},
    {"eight_bit_bytes", TEXT("[A]\r\nk=\xe9\xff\r\n"), "A", "k", "", "\xe9\xff"},
    // Windows: a byte-order mark stays part of line 1 (Wine treats it as a mark).
    {"bom_hides_first_header", TEXT("\xef\xbb\xbf[A]\r\nk=1\r\n"), "A", "k", "d", "d"},
    {"missing_section", TEXT("[A]\r\nk=1\r\n"), "B", "k", "dflt", "dflt"},
    {"missing_key", TEXT("[A]\r\nk=1\r\n"), "A", "j", "dflt", "dflt"},
    {"default_trailing_spaces_removed", TEXT("[A]\r\n"), "A", "k", "  d  ", "  d"},
    // Windows keeps quotes of the default (Wine removes them).
    {"default_quotes_kept", TEXT("[A]\r\n"), "A", "k", "\"q\"", "\"q\""},
    // Sections long enough for the scan that looks at many bytes at a time.
    {"longer_keys_of_same_start_passed",
     TEXT("[J]\r\nJ_Score.10=1\r\nJ_Score.11=2\r\nJ_Score.1x=3\r\nJ_Score.1 =4\r\nz=0\r\n"), "J",
     "j_score.1", "", "4"},
    {"key_inside_a_value_passed",
     TEXT("[J]\r\nnote=J_Score.7=9 and more text\r\nxJ_Score.7=8\r\n \t J_Score.7\t= 5 \r\n"), "J",
     "J_Score.7", "", "5"},
    {"bracket_in_value_no_header",
     TEXT("[J]\r\nnote=[not a header] padding padding\r\n J_Score.7=5\r\n"), "J", "J_Score.7", "",
     "5"},
    {"indented_header_ends_section",
     TEXT("[J]\r\nJ_ID.1=OBJ-1\r\nJ_Status.1=passed\r\n  \t[K]\r\nJ_Score.1=9\r\n"), "J",
     "J_Score.1", "d", "d"},
    {"key_in_last_line_without_break",
     TEXT("[J]\r\nJ_ID.1=OBJ-1\r\nJ_Status.1=passed\r\nJ_Score.1=90"), "J", "J_Score.1", "", "90"},
    {"key_without_equals_passed",
     TEXT("[J]\r\nJ_Score.1\r\nJ_Status.1=passed padding\r\nJ_Score.1 = 7\r\n"), "J", "J_Score.1",
     "", "7"},
};
#undef TEXT

using ProfileReadTest = ScannedTest<ReadCase>;

TEST_P(ProfileReadTest, ReadsAsWindows) {
  const ReadCase& c = Row();
  const std::string file = PathOf("case.ini");
  WriteBytes(file, std::string_view(c.text, c.text_length ? c.text_length : strlen(c.text)));
  char buffer[256];
  const uint32_t n =
      PrivateProfileRead(c.section, c.key, c.default_value, buffer, sizeof buffer, file.c_str());
  EXPECT_EQ(std::string(buffer), c.want);
  EXPECT_EQ(n, strlen(c.want));
}

INSTANTIATE_TEST_SUITE_P(All, ProfileReadTest,
                         ::testing::Combine(::testing::ValuesIn(kReads),
                                            ::testing::ValuesIn(kScans)),
                         [](const auto& info) { return ScannedName(info); });

class ProfileReadBehaviour : public ProfileDir {};

// A buffer of 4 gets three characters and a NUL, so "123456" is cut to "123" and 3 is returned.
// With size 0 nothing may be written, not even a NUL, which is why the buffer must still read
// "123" after the second call.
TEST_F(ProfileReadBehaviour, BufferCutAndZeroSize) {
  const std::string file = PathOf("case.ini");
  WriteBytes(file, "[A]\r\nk=123456\r\n");
  // Holds no NUL beforehand, so the one that ends the string must come from the read.
  char buffer[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(PrivateProfileRead("A", "k", "", buffer, 4, file.c_str()), 3u);
  EXPECT_EQ(std::string(buffer), "123");
  EXPECT_EQ(PrivateProfileRead("A", "k", "", buffer, 0, file.c_str()), 0u);
  EXPECT_EQ(std::string(buffer), "123");
}

// A file that does not exist is no error for a reader: the default is copied and its length
// returned, as for a missing key.
TEST_F(ProfileReadBehaviour, MissingFileGivesDefault) {
  char buffer[16];
  EXPECT_EQ(PrivateProfileRead("A", "k", "d", buffer, sizeof buffer, PathOf("none.ini").c_str()),
            1u);
  EXPECT_EQ(std::string(buffer), "d");
}

// A name without a directory is looked up in the Windows directory, not in the current one.
// WindowsProfileRead takes no file name and reads WIN.INI there.
TEST_F(ProfileReadBehaviour, BareNameAndWinIniAreInTheWindowsDirectory) {
  WriteBytes(PathOf("bare.ini"), "[A]\r\nk=bare\r\n");
  WriteBytes(PathOf("WIN.INI"), "[intl]\r\nsList=;\r\n");
  char buffer[16];
  PrivateProfileRead("A", "k", "", buffer, sizeof buffer, "bare.ini");
  EXPECT_EQ(std::string(buffer), "bare");
  WindowsProfileRead("intl", "sList", ",", buffer, sizeof buffer);
  EXPECT_EQ(std::string(buffer), ";");
  WindowsProfileRead("intl", "sNone", ",", buffer, sizeof buffer);
  EXPECT_EQ(std::string(buffer), ",");
}

TEST_F(ProfileReadBehaviour, NothingIsCached) {
  const std::string file = PathOf("case.ini");
  char buffer[16];
  WriteBytes(file, "[A]\r\nk=1\r\n");
  PrivateProfileRead("A", "k", "", buffer, sizeof buffer, file.c_str());
  // Changes the file behind the back of the profile functions; a copy kept from the first read
  // would still give "1".
  WriteBytes(file, "[A]\r\nk=2\r\n");
  PrivateProfileRead("A", "k", "", buffer, sizeof buffer, file.c_str());
  EXPECT_EQ(std::string(buffer), "2");
  ASSERT_TRUE(PrivateProfileWrite("A", "k", "3", file.c_str()));
  PrivateProfileRead("A", "k", "", buffer, sizeof buffer, file.c_str());
  EXPECT_EQ(std::string(buffer), "3");
}

// A file large enough to be read to an aligned place, with a long section of lines
// that differ only in their numbers: a key is found by its first entry wherever it
// lies (in the first or last line, behind decoys that share its digits), and a key
// that is only the start of another is not taken for it.
// The section [S] ends at an indented header of [T], whose last line has no break; a
// no-break space after a key is no blank.
struct LongSectionCase {
  const char* name;
  const char* section;
  const char* key;
  const char* want;
};

const LongSectionCase kLongSection[] = {
    {"first_line", "S", "J_ID.1", "OBJ-1"},
    {"middle", "S", "J_ID.2345", "OBJ-2345"},
    {"after_a_longer_key_with_its_digits", "S", "J_ID.9999", "real"},
    {"first_of_two_letter_cases", "S", "J_SCORE.77", "first"},
    {"last_line_of_the_section", "S", "J_Score.4001", "90"},
    {"missing", "S", "J_ID.4002", "none"},
    {"two_character_anchor", "S", "A.1", "short"},
    {"no_break_space_after_the_key_is_no_blank", "S", "J_ID.4003", "spaced"},
    {"key_of_the_next_section_after_an_indented_header", "S", "J_ID.4004", "none"},
    {"last_line_without_break", "T", "J_ID.4004", "in T"},
};

using LongSectionTest = ScannedTest<LongSectionCase>;

TEST_P(LongSectionTest, FindsTheFirstEntryOfTheKey) {
  std::string text = "[Core]\r\nStudent_ID=S7\r\n[S]\r\nJ_ID.99999=decoy\r\nA.12=long\r\n";
  for (int n = 1; n <= 4000; ++n) {
    text += "J_ID." + std::to_string(n) + "=OBJ-" + std::to_string(n) + "\r\n";
  }
  text += "A.1=short\r\nj_score.77=first\r\nJ_Score.77=second\r\nJ_ID.9999=real\r\n";
  text += "J_ID.4003\xa0=no-break space\r\n \tJ_ID.4003 = spaced\r\n";
  text += "J_Score.4001=90\r\n \t[T]\r\nJ_ID.4004=in T";
  ASSERT_GT(text.size(), 64u * 1024);
  const std::string file = PathOf("long.ini");
  WriteBytes(file, text);
  const LongSectionCase& c = Row();
  char buffer[64];
  const uint32_t n =
      PrivateProfileRead(c.section, c.key, "none", buffer, sizeof buffer, file.c_str());
  EXPECT_EQ(std::string(buffer), c.want);
  EXPECT_EQ(n, strlen(c.want));
}

INSTANTIATE_TEST_SUITE_P(All, LongSectionTest,
                         ::testing::Combine(::testing::ValuesIn(kLongSection),
                                            ::testing::ValuesIn(kScans)),
                         [](const auto& info) { return ScannedName(info); });

// A long file is looked at after its first 64 KiB, and the read stops there when that
// part already gives the value. Each case puts something at that boundary; the value
// read must be the one that the whole file gives.
constexpr size_t kFirstPart = 64 * 1024;
using std::string_view_literals::operator""sv;

struct FirstPartCase {
  const char* name;
  std::string_view before;  // the lines up to the boundary, padded there with comment lines
  std::string_view after;   // the lines from the boundary on
  const char* section;
  const char* key;
  const char* want;
};

const FirstPartCase kFirstParts[] = {
    {"entry_before_the_boundary", "[S]\r\nk=near\r\n", "k=far\r\n", "S", "k", "near"},
    {"value_goes_on_past_the_boundary", "[S]\r\nk=first half", " and the rest\r\n", "S", "k",
     "first half and the rest"},
    {"line_break_split_at_the_boundary", "[S]\r\nk=v\r", "\nj=2\r\n", "S", "j", "2"},
    {"header_split_at_the_boundary", "[S]\r\nk=1\r\n[T", "]\r\nk=2\r\n", "T", "k", "2"},
    {"key_split_at_the_boundary", "[S]\r\nke", "y=late\r\n", "S", "key", "late"},
    {"entry_line_ends_past_the_boundary_after_a_nul", "[S]\r\nk=cut\0"sv, "ignored\r\n", "S", "k",
     "cut"},
    {"quoted_value_closed_past_the_boundary", "[S]\r\nk=\"a", "b\"\r\n", "S", "k", "ab"},
    {"section_only_after_the_boundary", "[A]\r\nk=a\r\n", "[S]\r\nk=s\r\n", "S", "k", "s"},
    {"key_only_in_a_second_section_of_the_name", "[S]\r\nj=1\r\n", "[S]\r\nk=second\r\n", "S", "k",
     "none"},
    {"section_ends_past_the_boundary", "[S]\r\nj=1\r\n", "k=2\r\n[T]\r\nk=3\r\n", "S", "k", "2"},
};

// GoogleTest finds this function through the argument's namespace and prints the case name in its
// messages instead of the raw bytes of the struct.
void PrintTo(const FirstPartCase& c, std::ostream* os) { *os << c.name; }

using FirstPartTest = ScannedTest<FirstPartCase>;

// `before` at the start, its last unfinished line moved to end at the boundary behind a
// comment line of padding, then `after` and more padding: a file that the first part
// does not hold whole.
std::string FileAroundBoundary(std::string_view before, std::string_view after) {
  // Splits after the last line break. For "[S]\r\nk=first half" the cut is 5: the header stays at
  // the start of the file, and the 12 characters of the open line move to the boundary. If
  // `before` ends in a break, the open line is empty.
  const size_t cut = before.find_last_of("\r\n") + 1;  // npos + 1 is 0
  const std::string_view head = before.substr(0, cut);
  const std::string_view cut_line = before.substr(cut);
  std::string text(head);
  // The 3 stands for the semicolon and the line break around the dots. With a head of 5 and an
  // open line of 12 there are 65516 dots, and 5 + 1 + 65516 + 2 + 12 is 65536, the boundary.
  text += ";" + std::string(kFirstPart - head.size() - cut_line.size() - 3, '.') + "\r\n";
  text += cut_line;
  text += after;
  while (text.size() < 2 * kFirstPart) text += "; more padding\r\n";
  return text;
}

TEST_P(FirstPartTest, GivesWhatTheWholeFileGives) {
  const FirstPartCase& c = Row();
  const std::string text = FileAroundBoundary(c.before, c.after);
  ASSERT_EQ(text.compare(kFirstPart, c.after.size(), c.after), 0) << "not at the boundary";
  const std::string file = PathOf("part.ini");
  WriteBytes(file, text);
  char buffer[64];
  const uint32_t n =
      PrivateProfileRead(c.section, c.key, "none", buffer, sizeof buffer, file.c_str());
  EXPECT_EQ(std::string(buffer), c.want);
  EXPECT_EQ(n, std::strlen(c.want));
  ProfileQuery query{c.section, c.key, "none", buffer, sizeof buffer, 0};
  PrivateProfileReadSeveral(&query, 1, file.c_str());
  EXPECT_EQ(std::string(buffer), c.want);
}

INSTANTIATE_TEST_SUITE_P(All, FirstPartTest,
                         ::testing::Combine(::testing::ValuesIn(kFirstParts),
                                            ::testing::ValuesIn(kScans)),
                         [](const auto& info) { return ScannedName(info); });

// The text of the last read, in memory of exactly its size, so that the sanitized build
// reports a scan that reads past the end of a text.
std::unique_ptr<char[]> g_exact_text;

bool ExactSizeReadAll(const char* path, std::string& out, const ReadCheck* check) {
  if (!SystemOperations().file_read_all(path, out, nullptr)) return false;
  if (check == nullptr || check->text == nullptr) return true;
  g_exact_text = std::make_unique<char[]>(out.size());
  std::memcpy(g_exact_text.get(), out.data(), out.size());
  *check->text = std::string_view(g_exact_text.get(), out.size());
  return true;
}

// The end of a section's text at every distance from the places that the scans look
// at, for keys of a few lengths: the entry in the text's last line (which has no break)
// is found, and a key that is missing gives the default, with the scan run to the end.
struct TailCase {
  const char* name;
  const char* key;
  const char* want;
};

const TailCase kTails[] = {
    {"two_byte_key_found", "ab", "90"},
    {"two_byte_key_missing", "ac", "none"},
    {"key_found", "J_Score.7", "90"},
    {"key_missing", "J_Score.8", "none"},
    {"long_key_found", "J_Interaction.Student_Response.12", "90"},
    {"long_key_missing", "J_Interaction.Student_Response.13", "none"},
};

using TailTest = ScannedTest<TailCase>;

TEST_P(TailTest, ScanStopsAtTheEndOfTheText) {
  const TailCase& c = Row();
  const std::string file = PathOf("tail.ini");
  const test::ScopedOverride exact(&Operations::file_read_all, ExactSizeReadAll);
  // The entry that is found: the key asked for when it is there, with its last byte
  // changed when it is missing.
  std::string entry = c.key;
  if (std::string_view(c.want) == "none") entry.back() = static_cast<char>(entry.back() - 1);
  for (size_t pad = 0; pad <= 300; ++pad) {
    SCOPED_TRACE(pad);
    WriteBytes(file, "[S]\r\n;" + std::string(pad, '.') + "\r\n" + entry + "=90");
    char buffer[16];
    PrivateProfileRead("S", c.key, "none", buffer, sizeof buffer, file.c_str());
    EXPECT_STREQ(buffer, c.want);
    // A key of the text's last bytes that stands without a value after it.
    WriteBytes(file, "[S]\r\n;" + std::string(pad, '.') + "\r\n" + c.key);
    PrivateProfileRead("S", c.key, "none", buffer, sizeof buffer, file.c_str());
    EXPECT_STREQ(buffer, "none");
  }
}

INSTANTIATE_TEST_SUITE_P(All, TailTest,
                         ::testing::Combine(::testing::ValuesIn(kTails),
                                            ::testing::ValuesIn(kScans)),
                         [](const auto& info) { return ScannedName(info); });

// Kept outside the function because the operation's signature has no room for a context. It holds
// the size of the latest read only, not a sum.
size_t g_bytes_read = 0;

bool CountingReadAll(const char* path, std::string& out, const ReadCheck* check) {
  const bool read = SystemOperations().file_read_all(path, out, check);
  // A read into a kept buffer says where in it the text lies.
  const bool in_place =
      check != nullptr && check->text != nullptr && check->text->data() != nullptr;
  g_bytes_read = in_place ? check->text->size() : out.size();
  return read;
}

// An entry near the start of a long file is read without the rest of the file; one
// that only the rest holds (or one of several looked up at once) needs it all.
TEST_F(ProfileReadBehaviour, LongFileIsReadOnlyAsFarAsTheEntriesNeed) {
  std::string text = "[Core]\r\nStudent_ID=S7\r\n[Big]\r\n";
  // Fills four times the first part, so that "Last" lies far behind the point where an early stop
  // is possible.
  for (int n = 0; text.size() < 4 * kFirstPart; ++n) text += "K" + std::to_string(n) + "=v\r\n";
  text += "Last=end\r\n";
  const std::string file = PathOf("big.ini");
  WriteBytes(file, text);
  const test::ScopedOverride counting(&Operations::file_read_all, CountingReadAll);
  char id[16];
  char last[16];
  EXPECT_EQ(PrivateProfileRead("Core", "Student_ID", "", id, sizeof id, file.c_str()), 2u);
  // Exactly the first part was read: it holds the entry and its line break, so nothing later can
  // change the answer.
  EXPECT_EQ(g_bytes_read, kFirstPart);
  EXPECT_EQ(PrivateProfileRead("Big", "Last", "", last, sizeof last, file.c_str()), 3u);
  EXPECT_EQ(g_bytes_read, text.size());
  // The first query alone could stop early, but the second needs the end of the file, so one read
  // of everything has to serve both.
  ProfileQuery queries[] = {{"Core", "Student_ID", "", id, sizeof id, 0},
                            {"Big", "Last", "", last, sizeof last, 0}};
  PrivateProfileReadSeveral(queries, 2, file.c_str());
  EXPECT_EQ(g_bytes_read, text.size());
  EXPECT_STREQ(id, "S7");
  EXPECT_STREQ(last, "end");
}

// ---- Writing one value --------------------------------------------------------------

struct WriteCase {
  const char* name;
  const char* before;  // null: no file
  const char* section;
  const char* key;
  const char* value;
  const char* want;
};

const WriteCase kWrites[] = {
    {"creates_file", nullptr, "Core", "Score", "80", "[Core]\r\nScore=80\r\n"},
    {"new_section_at_end", "[A]\r\nk=1\r\n", "Core", "Score", "80",
     "[A]\r\nk=1\r\n[Core]\r\nScore=80\r\n"},
    {"new_section_after_missing_break", "[A]\r\nk=1", "Core", "Score", "80",
     "[A]\r\nk=1\r\n[Core]\r\nScore=80\r\n"},
    {"new_key_after_last_entry_before_blanks", "[A]\r\nk=1\r\n\r\n[B]\r\nj=2\r\n", "a", "New", "v",
     "[A]\r\nk=1\r\nNew=v\r\n\r\n[B]\r\nj=2\r\n"},
    {"new_key_in_last_section_without_break", "[A]\r\nk=1", "A", "j", "2", "[A]\r\nk=1\r\nj=2\r\n"},
    {"new_key_in_empty_section", "[A]\r\n[B]\r\n", "A", "j", "2", "[A]\r\nj=2\r\n[B]\r\n"},
    {"existing_key_keeps_spelling", "[Core]\r\nLesson_Status=i\r\nX=1\r\n", "core", "lesson_status",
     "passed", "[Core]\r\nLesson_Status=passed\r\nX=1\r\n"},
    {"existing_key_lf_break_kept", "[A]\nk=1\nj=2\n", "A", "k", "99", "[A]\nk=99\nj=2\n"},
    {"other_lines_kept", "; top\r\n[A]\r\n; c\r\nk = 1 \r\n\r\n[B]\r\n  j=2\r\n", "A", "k", "5",
     "; top\r\n[A]\r\n; c\r\nk =5\r\n\r\n[B]\r\n  j=2\r\n"},
    // A comment line is no entry of the key it spells, and stays byte for byte: the key
    // next to it changes alone, or is added after it.
    {"key_next_to_its_comment", "[A]\r\n;k=1\r\nk=2\r\n", "A", "k", "5", "[A]\r\n;k=1\r\nk=5\r\n"},
    {"key_of_a_comment_added_after_it", "[A]\r\n;k=1\r\n[B]\r\n", "A", "k", "5",
     "[A]\r\n;k=1\r\nk=5\r\n[B]\r\n"},
    {"value_with_line_break", "[A]\r\n", "A", "k", "a\r\nb", "[A]\r\nk=a\r\nb\r\n"},
    {"empty_value", "[A]\r\nk=1\r\n", "A", "k", "", "[A]\r\nk=\r\n"},
    {"caller_spelling_for_new_names", "[a]\r\n", "NewSec", "NewKey", "v",
     "[a]\r\n[NewSec]\r\nNewKey=v\r\n"},
};

class ProfileWriteTest : public ProfileDir, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(ProfileWriteTest, WritesAsWindows) {
  const WriteCase& c = GetParam();
  const std::string file = PathOf("case.ini");
  // With null no file is made at all, so the write itself has to create it.
  if (c.before != nullptr) WriteBytes(file, c.before);
  ASSERT_TRUE(PrivateProfileWrite(c.section, c.key, c.value, file.c_str()));
  EXPECT_EQ(ReadBytes(file), c.want);
}

INSTANTIATE_TEST_SUITE_P(All, ProfileWriteTest, ::testing::ValuesIn(kWrites),
                         [](const auto& info) { return std::string(info.param.name); });

class ProfileWriteBehaviour : public ProfileDir {};

TEST_F(ProfileWriteBehaviour, FailedWriteLeavesOldFile) {
  const std::string file = PathOf("case.ini");
  WriteBytes(file, "[A]\r\nk=1\r\n");
  {
    // The new content, over 1000 bytes, is far more than this disk takes, so the write fails
    // partway and not at its first byte.
    const test_support::ScopedFullDisk full(5);
    EXPECT_FALSE(PrivateProfileWrite("A", "k", std::string(1000, 'v').c_str(), file.c_str()));
  }
  EXPECT_EQ(ReadBytes(file), "[A]\r\nk=1\r\n");
  // Counts the directory's entries: only case.ini may be there, so a temporary file left by the
  // failed write would make it 2.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_),
                          std::filesystem::directory_iterator()),
            1);
}

// Missing directories are not created on the way; the write just fails.
TEST_F(ProfileWriteBehaviour, UnwritableDirectoryFails) {
  EXPECT_FALSE(PrivateProfileWrite("A", "k", "v", PathOf("no/such/dir.ini").c_str()));
}

// ---- Files and directories ----------------------------------------------------------

class FilesTest : public ProfileDir {};

// The order matters, since each step builds on the last. Append needs an existing file and create
// refuses one, which is why the same file fails the first and passes the second. The size of 3 is
// "ab" plus "c", which shows that the refused "cd" left no trace. A second removal fails because
// the file is gone.
TEST_F(FilesTest, CreateAppendReplaceRemove) {
  const std::string file = PathOf("f.txt");
  uint64_t size = 0;
  EXPECT_FALSE(FileExists(file.c_str(), &size));
  EXPECT_FALSE(FileAppend(file.c_str(), "x"));
  EXPECT_TRUE(FileCreate(file.c_str(), "ab"));
  EXPECT_FALSE(FileCreate(file.c_str(), "cd"));
  EXPECT_TRUE(FileAppend(file.c_str(), "c"));
  EXPECT_TRUE(FileExists(file.c_str(), &size));
  EXPECT_EQ(size, 3u);
  std::string content;
  EXPECT_TRUE(FileReadAll(file.c_str(), content));
  EXPECT_EQ(content, "abc");
  EXPECT_TRUE(FileReplace(file.c_str(), "new"));
  EXPECT_EQ(ReadBytes(file), "new");
  EXPECT_TRUE(FileRemove(file.c_str()));
  EXPECT_FALSE(FileRemove(file.c_str()));
  EXPECT_FALSE(FileReadAll(file.c_str(), content));
}

// A whole read gives the file byte for byte whatever the buffer held before: a larger
// text, a shorter one, or one of a size that leaves the read buffer at another alignment.
TEST_F(FilesTest, ReadAllGivesTheFileWhateverTheBufferHeld) {
  const std::string file = PathOf("big.txt");
  std::string content;
  for (const size_t size :
       {size_t{200000}, size_t{70001}, size_t{65536}, size_t{10}, size_t{0}, size_t{131077}}) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + (i * 7 + size) % 26);
    WriteBytes(file, bytes);
    ASSERT_TRUE(FileReadAll(file.c_str(), content)) << size;
    EXPECT_TRUE(content == bytes) << size;
  }
}

TEST_F(FilesTest, FailedAppendAndCreateAreReported) {
  const std::string file = PathOf("f.txt");
  {
    const test_support::ScopedFullDisk full(0);
    EXPECT_FALSE(FileCreate(file.c_str(), "ab"));
    // A create that fails must not leave an empty file, or the create after this block would be
    // refused because the name exists.
    EXPECT_FALSE(FileExists(file.c_str()));
  }
  ASSERT_TRUE(FileCreate(file.c_str(), "ab"));
  const test_support::ScopedFullDisk full(0);
  EXPECT_FALSE(FileAppend(file.c_str(), "cd"));
}

TEST_F(FilesTest, WindowsDirectory) {
  char buffer[512];
  // On success the length is returned without the NUL, as in the profile reads.
  EXPECT_EQ(WindowsDirectory(buffer, sizeof buffer), dir_.string().size());
  EXPECT_EQ(std::string(buffer), dir_.string());
  // A buffer too small gets nothing rather than a cut directory.
  EXPECT_EQ(WindowsDirectory(buffer, 3), 0u);
  EXPECT_EQ(std::string(buffer), "");
  // Without this variable the current directory takes the place of the Windows directory.
  unsetenv("WINDIR");
  WindowsDirectory(buffer, sizeof buffer);
  EXPECT_EQ(std::string(buffer), std::filesystem::current_path().string());
  EXPECT_EQ(PathSeparator(), '/');
}

TEST_F(FilesTest, ModuleFilePathNamesAFile) {
  char buffer[4096];
  // Stops the test on 0, since the buffer is not initialised and the next line would read it as a
  // path.
  ASSERT_GT(ModuleFilePath(nullptr, buffer, sizeof buffer), 0u);
  EXPECT_TRUE(std::filesystem::exists(buffer));
  // A path that does not fit gives 0, not the length of a cut one, so a caller can tell a usable
  // path by the result alone.
  EXPECT_EQ(ModuleFilePath(nullptr, buffer, 2), 0u);
}

}  // namespace
}  // namespace qv::platform
