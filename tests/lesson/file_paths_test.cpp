// Where a Lan lesson's writes land: every file operation takes a name without a slash
// or a backslash to lie in the Windows directory, and an output file or journal reached
// through a symbolic link is written where the link leads, the link staying a link.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "lesson_fixture.h"

namespace qv {
namespace {

namespace fs = std::filesystem;

Args Interaction() {
  return {T("12/05/98"), T("10:15:00"), T("Q1"), T("OBJ1"), T("C"),
          T("a"),        T("b"),        T("W"),  T("1"),    T("00:00:05")};
}

class FilePathsTest : public LessonTest {
 protected:
  // A value, a section, a comment and an interaction record: the writes of every kind.
  void WriteEveryKind() {
    Run(fn::kQVSetScore, {N(80)});
    Run(fn::kQVSetData, {T("d")});
    Run(fn::kQVAddComment, {N(1), T("c")});
    Run(fn::kQVAddInteraction, Interaction());
  }

  static constexpr char kWritten[] =
      "[Core]\r\nScore=80\r\n\r\n[Core_Lesson]\r\nd\r\n[comments]\r\n\r\n<1>c<e.1>";
  static constexpr char kRecord[] =
      "\"\",\"\",\"\",\"12/05/98\",\"10:15:00\",\"Q1\",\"OBJ1\",\"C\",\"a\",\"b\",\"W\",\"1\","
      "\"00:00:05\"\r\n";
};

// ---- Names without a directory part.

struct BareNameCase {
  const char* name;
  const char* output_file;
  const char* journal;
};

const BareNameCase kBareNames[] = {
    {"plain", "RESULT.INI", "ITEMS.CSV"},
    {"drive_letter_alone", "C:RESULT.INI", "C:ITEMS.CSV"},
    {"colon_inside", "a:b.cbt", "a:b.csv"},
};

class BareNameTest : public FilePathsTest, public testing::WithParamInterface<BareNameCase> {};

TEST_P(BareNameTest, EveryWriteReachesOneFileInTheWindowsDirectory) {
  const BareNameCase& c = GetParam();
  LaunchLanRaw(std::string("[Core]\r\nOutput_file=") + c.output_file +
               "\r\n[Evaluation]\r\nInteractions_File=" + c.journal + "\r\n");
  const fs::path cwd = fs::current_path();
  fs::create_directory(dir_ + "/cwd");
  fs::current_path(dir_ + "/cwd");
  WriteEveryKind();
  // Read back through the same name, a value and a section alike.
  const std::string score = UniqueMem(ProfileGet(c.output_file, "Core", "Score")).str();
  const std::string comments = UniqueMem(ProfileGetSection(c.output_file, "comments")).str();
  fs::current_path(cwd);
  EXPECT_EQ(score, "80");
  EXPECT_EQ(comments, "\r<1>c<e.1>");
  EXPECT_EQ(ReadFile(PathOf(c.output_file)).value_or("<no file>"), kWritten);
  const std::string journal = ReadFile(PathOf(c.journal)).value_or("<no file>");
  EXPECT_TRUE(journal.ends_with(kRecord)) << journal;
  EXPECT_TRUE(fs::is_empty(dir_ + "/cwd"));
}

INSTANTIATE_TEST_SUITE_P(All, BareNameTest, testing::ValuesIn(kBareNames),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- Files reached through symbolic links.

struct LinkCase {
  const char* name;
  // Links made in the Windows directory, in order: {link name, what it points to}.
  std::vector<std::pair<std::string, std::string>> links;
  bool targets_exist;
};

const LinkCase kLinks[] = {
    {"absolute", {{"results.out", "@/data/real.ini"}, {"journal.csv", "@/data/real.csv"}}, true},
    {"relative", {{"results.out", "data/real.ini"}, {"journal.csv", "data/real.csv"}}, true},
    {"relative_to_the_link",
     {{"data/out.lnk", "real.ini"},
      {"results.out", "data/out.lnk"},
      {"data/csv.lnk", "real.csv"},
      {"journal.csv", "data/csv.lnk"}},
     true},
    {"to_files_not_there_yet",
     {{"results.out", "data/real.ini"}, {"journal.csv", "data/real.csv"}},
     false},
};

class LinkTest : public FilePathsTest, public testing::WithParamInterface<LinkCase> {};

TEST_P(LinkTest, WritesReachTheFilesTheLinksName) {
  const LinkCase& c = GetParam();
  LaunchLan();
  fs::create_directory(dir_ + "/data");
  const std::string earlier_output = "[Old]\r\nk=v\r\n";
  const std::string earlier_journal = "\"old\"\r\n";
  if (c.targets_exist) {
    WriteFile(PathOf("data/real.ini"), earlier_output);
    WriteFile(PathOf("data/real.csv"), earlier_journal);
  }
  for (const auto& [link, target] : c.links) {
    const std::string to = target[0] == '@' ? dir_ + target.substr(1) : target;
    fs::create_symlink(to, PathOf(link));
  }
  WriteEveryKind();
  EXPECT_TRUE(fs::is_symlink(OutputPath()));
  EXPECT_TRUE(fs::is_symlink(JournalPath()));
  const std::string output = ReadFile(PathOf("data/real.ini")).value_or("<no file>");
  const std::string journal = ReadFile(PathOf("data/real.csv")).value_or("<no file>");
  if (c.targets_exist) {
    EXPECT_EQ(output, earlier_output + kWritten);
    EXPECT_EQ(journal, earlier_journal + kRecord);
  } else {
    EXPECT_EQ(output, kWritten);
    EXPECT_TRUE(journal.ends_with(kRecord)) << journal;
  }
  EXPECT_EQ(OutputValue(LaunchMode::kLan, "Core", "Score"), "80");
  // Nothing of the writes is left beside the links or the files.
  std::vector<std::string> names;
  for (const auto& entry : fs::recursive_directory_iterator(dir_)) {
    names.push_back(entry.path().filename().string());
  }
  for (const std::string& name : names) EXPECT_EQ(name.find(".qvtmp"), std::string::npos) << name;
}

INSTANTIATE_TEST_SUITE_P(All, LinkTest, testing::ValuesIn(kLinks),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qv
