#include "qvcmi/export.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "qvcmi/cli.h"
#include "qvcmi/pages.h"
#include "qvcmi_fixture.h"

namespace qv::cmi {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

struct JsonCase {
  const char* name;
  std::string_view text;
  std::string_view json;
};

const JsonCase kJsonStrings[] = {
    {"Plain", "Lee, Ann", "\"Lee, Ann\""},
    {"QuoteAndBackslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
    {"LineEnds", "a\r\nb\tc", "\"a\\r\\nb\\tc\""},
    {"Controls", std::string_view("\x01\x1F\0", 3), "\"\\u0001\\u001F\\u0000\""},
    {"HighBytes", "caf\xE9 \xFF", "\"caf\\u00E9 \\u00FF\""},
    {"Cp1252", "\x80\x9C\x81", "\"\\u20AC\\u0153\\u0081\""},
    {"Markup", "</script>", "\"</script>\""},
};

class JsonStringTest : public testing::TestWithParam<JsonCase> {};

TEST_P(JsonStringTest, IsAsciiJson) { EXPECT_EQ(JsonString(GetParam().text), GetParam().json); }

INSTANTIATE_TEST_SUITE_P(All, JsonStringTest, testing::ValuesIn(kJsonStrings),
                         [](const auto& info) { return std::string(info.param.name); });

// Sets just the interaction id, at index 5 of the standard fields, and the custom name and value
// pairs; the other standard fields stay empty.
InteractionRecord Interaction(std::string id,
                              std::vector<std::pair<std::string, std::string>> custom) {
  InteractionRecord record;
  record.fields[5] = std::move(id);
  record.custom = std::move(custom);
  return record;
}

// Records sent in batches with different headers keep each custom value under its own
// column, a name given twice in one record gets two columns, and a value past the
// header gets the positional name.
TEST(InteractionTableTest, GivesEveryCustomColumnItsPlace) {
  CmiRecord record;
  record.interactions = {
      Interaction("Q1", {{"hint", "h1"}}),
      Interaction("Q2", {{"tries", "3"}, {"hint", "h2"}, {"", "extra"}}),
      Interaction("Q3", {{"hint", "a"}, {"hint", "b"}}),
  };
  const auto table = InteractionTable(record);
  ASSERT_EQ(table.size(), 4u);
  // The attempt and repeat columns, then the 13 standard ones.
  EXPECT_THAT(std::vector<std::string>(table[0].begin(), table[0].begin() + 3),
              ElementsAre("attempt", "repeat", "course_id"));
  std::vector<std::string> custom_columns(table[0].begin() + 15, table[0].end());
  EXPECT_THAT(custom_columns, ElementsAre("hint", "tries", "column_16", "hint"));
  auto custom = [&](size_t row) {
    return std::vector<std::string>(table[row].begin() + 15, table[row].end());
  };
  EXPECT_THAT(custom(1), ElementsAre("h1", "", "", ""));
  EXPECT_THAT(custom(2), ElementsAre("h2", "3", "extra", ""));
  EXPECT_THAT(custom(3), ElementsAre("a", "", "", "b"));
  EXPECT_EQ(table[2][7], "Q2");
}

// The download read a chunk at a time is the CSV of the whole record, byte for byte.
class InteractionsCsvStreamTest : public CmiTest {};

TEST_F(InteractionsCsvStreamTest, GivesTheSameTextAsTheWholeRecord) {
  AddStudent("s1", "Ann");
  AddLesson("L1", "C1");
  const std::string sid = Launch("s1", "L1");
  std::vector<InteractionRecord> records = {
      Interaction("Q1", {{"hint", "h1"}}),
      Interaction("Q2", {{"tries", "3"}, {"hint", "h2"}, {"", "extra"}}),
      Interaction("Q3", {{"hint", "a"}, {"hint", "b\xE9"}}),
  };
  for (size_t i = 0; i < kCsvChunkRecords * 2; ++i) {
    std::string id = "R";
    id += std::to_string(i);
    records.push_back(Interaction(id, {}));
  }
  records.push_back(Interaction("Q4", {{"late", "z"}}));
  ASSERT_EQ(store_->PutInteractions(sid, records), StoreStatus::kOk);
  // The first three again, as a resent request brings them, in a second attempt.
  records.resize(3);
  const std::string second = Launch("s1", "L1");
  ASSERT_EQ(store_->PutInteractions(second, records), StoreStatus::kOk);
  ASSERT_EQ(store_->PutInteractions(second, records), StoreStatus::kOk);
  std::string error;
  InteractionsCsvStream stream(Store::Open(db_, Store::OpenMode::kExisting, &error), "s1", "L1");
  std::string streamed;
  size_t chunks = 0;
  while (stream.Next(&streamed)) ++chunks;
  EXPECT_FALSE(stream.failed());
  EXPECT_GE(chunks, 3u);
  EXPECT_EQ(streamed, InteractionsCsv(Record("s1", "L1")));
  // Each row says its attempt; the second attempt's resent records are its repeats,
  // the first attempt's records are not repeats of another attempt's.
  EXPECT_THAT(streamed, testing::StartsWith("\"attempt\",\"repeat\",\"course_id\","));
  EXPECT_THAT(streamed, HasSubstr("\r\n\"1\",\"\",\"\",\"\",\"\",\"\",\"\",\"Q1\","));
  EXPECT_THAT(streamed, HasSubstr("\r\n\"2\",\"\",\"\",\"\",\"\",\"\",\"\",\"Q1\","));
  EXPECT_THAT(streamed, HasSubstr("\r\n\"2\",\"repeat\",\"\",\"\",\"\",\"\",\"\",\"Q1\","));
  EXPECT_EQ(streamed.find("\"1\",\"repeat\""), std::string::npos);
}

TEST(InteractionsCsvTest, QuotesEveryFieldAndDoublesQuotes) {
  CmiRecord record;
  record.interactions = {Interaction("say \"hi\", then\r\nleave", {{"n\"ote", "\xE9\x80"}})};
  const std::string csv = InteractionsCsv(record);
  EXPECT_THAT(csv, testing::StartsWith("\"attempt\",\"repeat\",\"course_id\",\"student_id\","));
  EXPECT_THAT(csv, HasSubstr(",\"latency\",\"n\"\"ote\"\r\n"));
  EXPECT_THAT(csv, HasSubstr(",\"say \"\"hi\"\", then\r\nleave\","));
  // The stored Windows-1252 bytes come out in UTF-8.
  EXPECT_THAT(csv, testing::EndsWith(",\"\xC3\xA9\xE2\x82\xAC\"\r\n"));
}

// A cell that a spreadsheet would take for a formula gets a quote before it; others,
// and a formula character later in the cell, stay as they are.
struct CsvCellCase {
  const char* name;
  std::string_view value;
  std::string_view cell;
};

const CsvCellCase kCsvCells[] = {
    {"Equals", "=HYPERLINK(\"http://x/\",\"y\")", "\"'=HYPERLINK(\"\"http://x/\"\",\"\"y\"\")\""},
    {"Plus", "+1+1", "\"'+1+1\""},
    {"Minus", "-2+3", "\"'-2+3\""},
    {"At", "@SUM(A1)", "\"'@SUM(A1)\""},
    {"Tab", "\t=1", "\"'\t=1\""},
    {"CarriageReturn", "\r=1", "\"'\r=1\""},
    {"Later", "a=1", "\"a=1\""},
    {"Plain", "85", "\"85\""},
    {"Empty", "", "\"\""},
};

class CsvCellTest : public testing::TestWithParam<CsvCellCase> {};

TEST_P(CsvCellTest, NeutralisesFormulas) {
  std::string out;
  AppendCsvField(out, GetParam().value);
  EXPECT_EQ(out, GetParam().cell);
}

INSTANTIATE_TEST_SUITE_P(All, CsvCellTest, testing::ValuesIn(kCsvCells),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RecordJsonTest, HoldsTheWholeRecordWithNullsForWhatIsAbsent) {
  CmiRecord record;
  record.student = {"S1", "Lee, Ann", std::string("$argon2id$secret")};
  record.lesson = {"L1", "C1", std::nullopt, "[Core]"};
  record.lesson_status = "P";
  record.total_time = 75400;  // hundredths
  record.attempts = {{1, false, "P", "90", 75400, {}, {}, {}, {}, 0},
                     {2, true, std::nullopt, std::nullopt, std::nullopt, {}, {}, {}, {}, 0}};
  record.core_lesson = "a=1\r\nb=2";
  record.objectives = {{1, "OBJ", std::nullopt, "9", 0}};
  record.attempt_objectives = {{1, "OBJ", std::nullopt, "9", 1}};
  record.comments = {"<1>ok<e.1>"};
  record.comment_attempts = {2};
  record.interactions = {Interaction("=Q1", {{"hint", "h"}})};
  record.interactions[0].attempt = 1;
  record.interactions[0].repeat = true;
  EXPECT_EQ(RecordJson(record),
            "{\"student\":{\"id\":\"S1\",\"name\":\"Lee, Ann\"},"
            "\"lesson\":{\"id\":\"L1\",\"course\":\"C1\",\"mastery_score\":null},"
            "\"lesson_location\":null,\"lesson_status\":\"P\",\"score\":null,"
            "\"time\":\"00:12:34\","
            "\"attempts\":[{\"attempt\":1,\"open\":false,\"status\":\"P\",\"score\":\"90\","
            "\"time\":\"00:12:34\",\"state\":\"closed\",\"first_access\":null,"
            "\"last_access\":null,\"exit\":null,\"failed_exchanges\":0},{\"attempt\":2,"
            "\"open\":true,\"status\":null,"
            "\"score\":null,\"time\":null,\"state\":\"in progress\",\"first_access\":null,"
            "\"last_access\":null,\"exit\":null,\"failed_exchanges\":0}],"
            "\"lesson_data\":[\"a=1\",\"b=2\"],"
            "\"objectives\":[{\"attempt\":1,\"number\":1,\"id\":\"OBJ\",\"status\":null,"
            "\"score\":\"9\"}],"
            "\"comments\":[{\"attempt\":2,\"text\":\"<1>ok<e.1>\"}],"
            "\"interactions\":[{\"attempt\":1,\"repeat\":true,\"course_id\":\"\","
            "\"student_id\":\"\",\"lesson_id\":\"\","
            "\"date\":\"\",\"time\":\"\",\"interaction_id\":\"=Q1\",\"objective_id\":\"\","
            "\"type_interaction\":\"\",\"correct_response\":\"\",\"student_response\":\"\","
            "\"result\":\"\",\"weighting\":\"\",\"latency\":\"\","
            "\"custom\":[{\"name\":\"hint\",\"value\":\"h\"}]}]}\n");
}

class ExportCliTest : public CmiTest {
 protected:
  // Runs the command inside the test process. The command name goes in front and the database
  // option at the end, so args holds just what a test varies. Each run replaces out_ and err_.
  int Run(std::vector<std::string> args) {
    args.insert(args.begin(), "export");
    args.insert(args.end(), {"--db", db_});
    std::istringstream in;
    std::ostringstream out_stream;
    std::ostringstream err_stream;
    int status = RunCli(args, in, out_stream, err_stream);
    out_ = out_stream.str();
    err_ = err_stream.str();
    return status;
  }
  std::string out_;
  std::string err_;
};

TEST_F(ExportCliTest, PrintsTheStoredRecordInEitherForm) {
  AddStudent("s1", "Ann Lee");
  AddLesson("L1", "C101", 80);
  const std::string sid = Launch("s1", "L1");
  ASSERT_EQ(SendPutParam(sid, "[Core]\r\nLesson_Status=passed\r\nScore=85\r\nTime=00:01:00"), kOk);
  ASSERT_EQ(SendPutInteractions(sid,
                                "\"course_id\",\"interaction_id\",\"result\"\r\n"
                                "\"C101\",\"Q1\",\"C\""),
            kOk);

  ASSERT_EQ(Run({"s1", "L1", "--format", "csv"}), kExitOk) << err_;
  EXPECT_THAT(out_, HasSubstr("\r\n\"1\",\"\",\"C101\",\"\",\"\",\"\",\"\",\"Q1\",\"\",\"\",\"\","
                              "\"\",\"C\",\"\",\"\"\r\n"));
  ASSERT_EQ(Run({"s1", "L1", "--format=json"}), kExitOk) << err_;
  EXPECT_THAT(out_, HasSubstr("\"attempts\":[{\"attempt\":1,\"open\":true,\"status\":\"passed\","
                              "\"score\":\"85\",\"time\":\"00:01:00\",\"state\":\"finished\","
                              "\"first_access\":\"20"));
  EXPECT_THAT(out_, HasSubstr("\"mastery_score\":80"));
}

// A lesson's texts that begin as spreadsheet formulas reach every CSV as text, with a
// quote before them, and the JSON export as they came.
TEST_F(ExportCliTest, EveryCsvNeutralisesFormulasAndTheJsonKeepsThem) {
  AddStudent("s1", "Ann Lee");
  AddLesson("L1", "C101", 80);
  const std::string sid = Launch("s1", "L1");
  const std::string formula = "=HYPERLINK(\"http://evil.example/\",\"x\")";
  ASSERT_EQ(SendPutParam(sid, "[Core]\r\nScore=" + formula), kOk);
  ASSERT_EQ(SendPutInteractions(sid,
                                "\"interaction_id\",\"student_response\",\"+note\"\r\n"
                                "\"@Q1\",\"-1+2\",\"=1+1\""),
            kOk);
  const std::string quoted = "\"'=HYPERLINK(\"\"http://evil.example/\"\",\"\"x\"\")\"";
  struct Download {
    const char* name;
    std::string text;
  };
  auto drained = [](Page page) {
    while (page.more && page.more(&page.body)) {
    }
    return page.body;
  };
  // A request whose first field, the first line of the log's request cell, is a formula.
  ASSERT_THAT(
      Post("%2Bcmd%7C%27%2FC%20calc%27%21A0=1&command=GetParam&version=2.0&session_id=" + sid),
      testing::StartsWith("error=0"));
  ASSERT_EQ(Run({"s1", "L1", "--format", "csv"}), kExitOk) << err_;
  const std::string interactions = out_;
  ASSERT_EQ(Run({"s1", "L1", "--log", "--format", "csv"}), kExitOk) << err_;
  const std::string log = out_;
  const Download downloads[] = {
      {"export", interactions},
      {"interactions.csv",
       drained(ServePage(db_, "/interactions.csv", {{"student", "s1"}, {"lesson", "L1"}}))},
  };
  for (const Download& download : downloads) {
    SCOPED_TRACE(download.name);
    EXPECT_THAT(download.text, HasSubstr(",\"'+note\"\r\n"));
    EXPECT_THAT(download.text, HasSubstr(",\"'@Q1\","));
    EXPECT_THAT(download.text, HasSubstr(",\"'-1+2\","));
    EXPECT_THAT(download.text, HasSubstr(",\"'=1+1\"\r\n"));
    EXPECT_THAT(download.text, Not(HasSubstr(",\"=")));
  }
  const std::string report = drained(ServePage(db_, "/lesson.csv", {{"id", "L1"}}));
  EXPECT_THAT(report, HasSubstr("," + quoted + ","));
  EXPECT_THAT(report, Not(HasSubstr(",\"=")));
  EXPECT_THAT(log, HasSubstr(",\"'+cmd|'/c calc'!a0=1\r\n"));
  EXPECT_THAT(log, Not(HasSubstr(",\"+")));
  ASSERT_EQ(Run({"s1", "L1", "--format", "json"}), kExitOk) << err_;
  EXPECT_THAT(out_, HasSubstr("\"score\":\"=HYPERLINK(\\\"http://evil.example/\\\",\\\"x\\\")\""));
  EXPECT_THAT(out_, HasSubstr("\"interaction_id\":\"@Q1\""));
  EXPECT_THAT(out_, Not(HasSubstr("'=")));
}

struct ExportRefusal {
  const char* name;
  std::vector<std::string> args;
  int status;
  const char* message;
};

// An unknown student is a well-formed command that fails, so its status differs from that of the
// usage mistakes.
const ExportRefusal kExportRefusals[] = {
    {"NoFormat", {"s1", "L1"}, kExitUsage, "needs --format"},
    {"UnknownFormat", {"s1", "L1", "--format", "xml"}, kExitUsage, "csv or json"},
    {"UnknownStudent", {"s9", "L1", "--format", "csv"}, kExitFailure, "no student s9"},
    {"OneArgument", {"s1", "--format", "csv"}, kExitUsage, "takes 2 argument"},
};

class ExportRefusalTest : public ExportCliTest,
                          public testing::WithParamInterface<ExportRefusal> {};

TEST_P(ExportRefusalTest, SaysWhyAndPrintsNothing) {
  AddStudent("s1", "Ann Lee");
  AddLesson("L1", "C101");
  EXPECT_EQ(Run(GetParam().args), GetParam().status);
  EXPECT_THAT(err_, HasSubstr(GetParam().message));
  EXPECT_EQ(out_, "");
}

INSTANTIATE_TEST_SUITE_P(All, ExportRefusalTest, testing::ValuesIn(kExportRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qv::cmi
