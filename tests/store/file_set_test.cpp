/*
 * Checks where the file set looks for its files and which values it answers, in Lan and in Web
 * mode. The tests write PARAM.CMI into the Windows directory of the fixture, or put an input
 * document in the session, and then ask through CmiGetValue. In Lan mode each question reads the
 * file until ReadComplete stores the output and interactions paths and deletes it; from then on
 * the stored paths answer. In Web mode SetWebFilePaths supplies those two paths and the input
 * document supplies the other values.
 */
#include "store/file_set.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/platform.h"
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

// What QVReadComplete does to the file set.
void ReadComplete() {
  // Both paths must be fetched before DeleteParamFile, because in Lan mode they come from the very
  // file that it removes. The temporary strings live to the end of each statement, so the pointers
  // hold during the call.
  SetOutputFilePath(UniqueMem(CmiGetValue("Core", "Output_file")).str().c_str());
  SetInteractionsFilePath(UniqueMem(CmiGetValue("Evaluation", "Interactions_file")).str().c_str());
  DeleteParamFile();
}

struct PathCase {
  const char* name;
  const char* windir;
  const char* want;
};

// A separator is added only where the directory does not end in one: "/opt/windows/" gains none,
// and "/" is itself the separator, which gives "/PARAM.CMI" and not "//PARAM.CMI".
const PathCase kPaths[] = {
    {"plain_directory", "/opt/windows", "/opt/windows/PARAM.CMI"},
    {"trailing_separator", "/opt/windows/", "/opt/windows/PARAM.CMI"},
    {"root", "/", "/PARAM.CMI"},
};

class WindowsPathTest : public TempWindowsDir, public ::testing::WithParamInterface<PathCase> {};

TEST_P(WindowsPathTest, JoinsWithOneSeparator) {
  setenv("WINDIR", GetParam().windir, 1);
  UniqueMem path(WindowsPath("PARAM.CMI"));
  ASSERT_TRUE(path);
  EXPECT_EQ(path.str(), GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(All, WindowsPathTest, ::testing::ValuesIn(kPaths),
                         [](const auto& info) { return std::string(info.param.name); });

// A name is bare, and lies in the Windows directory, when it holds no slash and no
// backslash: the rule of the profile functions, for every file operation alike.
struct LanPathCase {
  const char* name;
  const char* file;
  bool in_windows_directory;
};

// A colon does not make a name a path: "C:RESULT.INI" is looked for under the Windows directory
// with its colon kept, while "sub/RESULT.INI" has a slash and comes back unchanged.
const LanPathCase kLanPaths[] = {
    {"bare", "RESULT.INI", true},
    {"drive_letter_alone", "C:RESULT.INI", true},
    {"colon_inside", "a:b.cbt", true},
    {"relative_directory", "sub/RESULT.INI", false},
    {"backslash", "C:\\CMI\\RESULT.INI", false},
    {"absolute", "/srv/cmi/RESULT.INI", false},
};

class LanFilePathTest : public TempWindowsDir, public ::testing::WithParamInterface<LanPathCase> {};

TEST_P(LanFilePathTest, BareNamesLieInTheWindowsDirectory) {
  const LanPathCase& c = GetParam();
  EXPECT_EQ(LanFilePath(c.file), c.in_windows_directory ? PathOf(c.file) : c.file);
}

INSTANTIATE_TEST_SUITE_P(All, LanFilePathTest, ::testing::ValuesIn(kLanPaths),
                         [](const auto& info) { return std::string(info.param.name); });

class FileSetTest : public TempWindowsDir {};

TEST_F(FileSetTest, WindowsDirectoryIsA256ByteBlock) {
  UniqueMem directory(WindowsDirectory());
  // The size is that of the block, not of the text: a short path still gets the fixed size, unlike
  // the long directory below, whose block fits it.
  EXPECT_EQ(MemSize(directory.get()), kWindowsDirectoryBlockSize);
  EXPECT_EQ(directory.str(), dir_.string());
}

TEST_F(FileSetTest, CurrentDirectoryWithoutWindir) {
  // With no WINDIR to read, the current directory of the process stands in for it.
  unsetenv("WINDIR");
  UniqueMem directory(WindowsDirectory());
  EXPECT_EQ(directory.str(), std::filesystem::current_path().string());
}

// A directory longer than the 256-byte block is had whole, in a block of its own
// length, and the files in it are read; one longer than the longest path the system
// takes cannot be had, and gives no path rather than a cut one.
TEST_F(FileSetTest, LongDirectoryIsHadWhole) {
  // The two parts and their separators add 302 characters to dir_, so the path passes 256 whatever
  // dir_ is, while each part stays short enough to be a file name.
  const std::filesystem::path long_dir = dir_ / std::string(200, 'd') / std::string(100, 'e');
  std::filesystem::create_directories(long_dir);
  setenv("WINDIR", long_dir.c_str(), 1);
  UniqueMem directory(WindowsDirectory());
  EXPECT_EQ(directory.str(), long_dir.string());
  // One byte more than the text, for the terminating null.
  EXPECT_EQ(MemSize(directory.get()), long_dir.string().size() + 1);
  EXPECT_TRUE(WindowsDirectoryKnown());
  WriteBytes((long_dir / "PARAM.CMI").string(), "[Core]\r\nStudent_ID=S7\r\n");
  EXPECT_EQ(UniqueMem(WindowsPath("PARAM.CMI")).str(), (long_dir / "PARAM.CMI").string());
  EXPECT_EQ(UniqueMem(CmiGetValue("Core", "Student_ID")).str(), "S7");
}

TEST_F(FileSetTest, DirectoryPastTheLongestPathGivesNoPath) {
  // With the leading slash the path is one character longer than kLongestPathSize.
  setenv("WINDIR", ("/" + std::string(platform::kLongestPathSize, 'd')).c_str(), 1);
  EXPECT_FALSE(WindowsDirectoryKnown());
  EXPECT_EQ(UniqueMem(WindowsDirectory()).str(), "");
  // Null, not the bare name joined to an empty directory, which would point at some other file.
  EXPECT_EQ(WindowsPath("PARAM.CMI"), nullptr);
  EXPECT_EQ(CmiGetValue("Core", "Student_ID"), nullptr);
}

TEST_F(FileSetTest, NoMemoryGivesNull) {
  // One call covers both lookups below, so the failure has to last beyond the first allocation.
  // Reset ends it, or later tests would run without memory as well.
  alloc_test::FailAllocation(1, true);
  EXPECT_EQ(WindowsPath("PARAM.CMI"), nullptr);
  EXPECT_EQ(CmiGetValue("Core", "Student_ID"), nullptr);
  alloc_test::Reset();
}

TEST_F(FileSetTest, WebPathsAnswerByKeyInAnySection) {
  UseWeb();
  SetWebFilePaths();
  // The section is made up and the key is in lower case, yet the path is found: only the key
  // counts, and its case does not.
  EXPECT_EQ(UniqueMem(CmiGetValue("Anything", "output_file")).str(), PathOf("PARAM.CBT"));
  EXPECT_EQ(UniqueMem(CmiGetValue("Evaluation", "Interactions_file")).str(), PathOf("ITEMS.VAR"));
}

TEST_F(FileSetTest, WebInputValuesComeFromTheInputDocument) {
  UseWeb();
  // File and document hold different values for the same key, so the answer S1 can only come from
  // the document.
  WriteBytes(PathOf("PARAM.CMI"), "[Core]\r\nStudent_ID=from-file\r\n");
  SessionForTests().input_document = MemFromText("[Core]\r\nStudent_ID=S1");
  EXPECT_EQ(UniqueMem(CmiGetValue("Core", "Student_ID")).str(), "S1");
}

TEST_F(FileSetTest, SetWebFilePathsKeepsPathsAlreadySet) {
  SetWebFilePaths();
  // Had the second call set the paths again, they would now begin with "/elsewhere".
  setenv("WINDIR", "/elsewhere", 1);
  SetWebFilePaths();
  EXPECT_EQ(OutputFilePath(), PathOf("PARAM.CBT"));
  EXPECT_EQ(InteractionsFilePath(), PathOf("ITEMS.VAR"));
}

TEST_F(FileSetTest, WebWritesThroughOutputPathReachTheOutputDocument) {
  UseWeb();
  SetWebFilePaths();
  // The answered path ends in .CBT, whose next to last character selects the output document, so
  // the write lands there and no file is made.
  ProfileSet(UniqueMem(CmiGetValue("Core", "Output_file")).str().c_str(), "Core", "Score", "80");
  EXPECT_EQ(MemString(Session().output_document), "[Core]\r\nScore=80");
  EXPECT_FALSE(std::filesystem::exists(PathOf("PARAM.CBT")));
}

TEST_F(FileSetTest, LanReadCompleteKeepsOutputAndInteractionsPaths) {
  const std::string out = PathOf("results.ini");
  const std::string items = PathOf("items.csv");
  // The key is spelled Interactions_File here and Interactions_file in the lookups; names match
  // without regard to case.
  WriteBytes(PathOf("PARAM.CMI"), "[Core]\r\nStudent_ID=J7\r\nOutput_file=" + out +
                                      "\r\n[Evaluation]\r\nInteractions_File=" + items + "\r\n");
  EXPECT_EQ(UniqueMem(CmiGetValue("Core", "Output_file")).str(), out);
  // Read afresh at every call before QVReadComplete.
  WriteBytes(PathOf("PARAM.CMI"), "[Core]\r\nStudent_ID=J7\r\nOutput_file=" + out + "2" +
                                      "\r\n[Evaluation]\r\nInteractions_File=" + items + "\r\n");
  EXPECT_EQ(UniqueMem(CmiGetValue("Core", "Output_file")).str(), out + "2");
  ReadComplete();
  EXPECT_FALSE(std::filesystem::exists(PathOf("PARAM.CMI")));
  EXPECT_EQ(UniqueMem(CmiGetValue("Core", "Output_file")).str(), out + "2");
  EXPECT_EQ(UniqueMem(CmiGetValue("Evaluation", "Interactions_file")).str(), items);
  // Only the two paths outlive the file. Any other key has nothing left to be read from and gives
  // an empty value.
  EXPECT_EQ(UniqueMem(CmiGetValue("Core", "Student_ID")).str(), "");
}

TEST_F(FileSetTest, LanReadCompleteWithoutOutputFileLeavesBufferEmpty) {
  WriteBytes(PathOf("PARAM.CMI"), "[Core]\r\nStudent_ID=J7\r\n");
  ReadComplete();
  EXPECT_EQ(OutputFilePath(), "");
  UniqueMem value(CmiGetValue("Core", "Output_file"));
  // An entry that is not there gives an empty block; null is kept for failures such as no memory.
  ASSERT_TRUE(value);
  EXPECT_EQ(value.str(), "");
}

TEST_F(FileSetTest, WebReadCompleteOnlyRemovesParamFile) {
  UseWeb();
  SetWebFilePaths();
  WriteBytes(PathOf("PARAM.CMI"), "[Core]\r\n");
  SessionForTests().input_document = MemFromText("[Core]\r\nStudent_ID=S1");
  // In Web mode the paths that are read are the ones already set, so storing them again changes
  // nothing, and deleting the file leaves the input document alone.
  ReadComplete();
  EXPECT_FALSE(std::filesystem::exists(PathOf("PARAM.CMI")));
  EXPECT_EQ(OutputFilePath(), PathOf("PARAM.CBT"));
  EXPECT_EQ(InteractionsFilePath(), PathOf("ITEMS.VAR"));
  EXPECT_EQ(UniqueMem(CmiGetValue("Core", "Student_ID")).str(), "S1");
}

TEST_F(FileSetTest, LongPathFromParamFileIsHeldWhole) {
  const std::filesystem::path deep = dir_ / std::string(120, 'a') / std::string(120, 'b');
  std::filesystem::create_directories(deep);
  const std::string out = (deep / "output-file-with-a-long-name.ini").string();
  // Guards the premise of the test: with a shorter path the checks below would prove nothing about
  // the limit.
  ASSERT_GT(out.size(), kMaxPathLength);
  WriteBytes(PathOf("PARAM.CMI"), "[Core]\r\nOutput_file=" + out + "\r\n");
  ReadComplete();
  EXPECT_EQ(OutputFilePath(), out);
  const std::string answered = UniqueMem(CmiGetValue("Core", "Output_file")).str();
  EXPECT_EQ(answered, out);
  // Writing through the answered path shows that it is usable: a cut path would have put the file
  // elsewhere, or nowhere.
  ProfileSet(answered.c_str(), "Core", "Score", "80");
  EXPECT_TRUE(std::filesystem::exists(out));
}

TEST_F(FileSetTest, DeleteParamFileIgnoresAMissingFile) {
  // No PARAM.CMI exists yet, so this call passes simply by returning.
  DeleteParamFile();
  WriteBytes(PathOf("PARAM.CMI"), "x");
  WriteBytes(PathOf("OTHER.CMI"), "x");
  DeleteParamFile();
  EXPECT_FALSE(std::filesystem::exists(PathOf("PARAM.CMI")));
  EXPECT_TRUE(std::filesystem::exists(PathOf("OTHER.CMI")));
}

}  // namespace
}  // namespace qv
