#include "qvcmi/export.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "qvcmi/cli.h"
#include "qvcmi_fixture.h"

namespace qv::cmi {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;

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
  std::vector<std::string> custom_columns(table[0].begin() + 13, table[0].end());
  EXPECT_THAT(custom_columns, ElementsAre("hint", "tries", "column_16", "hint"));
  auto custom = [&](size_t row) {
    return std::vector<std::string>(table[row].begin() + 13, table[row].end());
  };
  EXPECT_THAT(custom(1), ElementsAre("h1", "", "", ""));
  EXPECT_THAT(custom(2), ElementsAre("h2", "3", "extra", ""));
  EXPECT_THAT(custom(3), ElementsAre("a", "", "", "b"));
  EXPECT_EQ(table[2][5], "Q2");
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
  std::string error;
  InteractionsCsvStream stream(Store::Open(db_, Store::OpenMode::kExisting, &error), "s1", "L1");
  std::string streamed;
  size_t chunks = 0;
  while (stream.Next(&streamed)) ++chunks;
  EXPECT_FALSE(stream.failed());
  EXPECT_GE(chunks, 3u);
  EXPECT_EQ(streamed, InteractionsCsv(Record("s1", "L1")));
}

TEST(InteractionsCsvTest, QuotesEveryFieldAndDoublesQuotes) {
  CmiRecord record;
  record.interactions = {Interaction("say \"hi\", then\r\nleave", {{"n\"ote", "\xE9\x80"}})};
  const std::string csv = InteractionsCsv(record);
  EXPECT_THAT(csv, testing::StartsWith("\"course_id\",\"student_id\","));
  EXPECT_THAT(csv, HasSubstr(",\"latency\",\"n\"\"ote\"\r\n"));
  EXPECT_THAT(csv, HasSubstr(",\"say \"\"hi\"\", then\r\nleave\","));
  // The stored Windows-1252 bytes come out in UTF-8.
  EXPECT_THAT(csv, testing::EndsWith(",\"\xC3\xA9\xE2\x82\xAC\"\r\n"));
}

TEST(RecordJsonTest, HoldsTheWholeRecordWithNullsForWhatIsAbsent) {
  CmiRecord record;
  record.student = {"S1", "Lee, Ann", std::string("$argon2id$secret")};
  record.lesson = {"L1", "C1", std::nullopt, "[Core]"};
  record.lesson_status = "P";
  record.total_time = 75400;  // hundredths
  record.attempts = {{1, false, "P", "90", 75400, {}, {}, {}, {}, 0},
                     {2, true, std::nullopt, std::nullopt, std::nullopt, {}, {}, {}, {}, 0}};
  record.core_lesson = "a=1\r\nb=2";
  record.objectives = {{1, "OBJ", std::nullopt, "9"}};
  record.comments = {"<1>ok<e.1>"};
  record.interactions = {Interaction("Q1", {{"hint", "h"}})};
  EXPECT_EQ(RecordJson(record),
            "{\"student\":{\"id\":\"S1\",\"name\":\"Lee, Ann\"},"
            "\"lesson\":{\"id\":\"L1\",\"course\":\"C1\",\"mastery_score\":null},"
            "\"lesson_location\":null,\"lesson_status\":\"P\",\"score\":null,"
            "\"time\":\"00:12:34\","
            "\"attempts\":[{\"attempt\":1,\"open\":false,\"status\":\"P\",\"score\":\"90\","
            "\"time\":\"00:12:34\",\"state\":\"closed\",\"first_access\":null,"
            "\"last_access\":null},{\"attempt\":2,\"open\":true,\"status\":null,"
            "\"score\":null,\"time\":null,\"state\":\"in progress\",\"first_access\":null,"
            "\"last_access\":null}],"
            "\"lesson_data\":[\"a=1\",\"b=2\"],"
            "\"objectives\":[{\"number\":1,\"id\":\"OBJ\",\"status\":null,\"score\":\"9\"}],"
            "\"comments\":[\"<1>ok<e.1>\"],"
            "\"interactions\":[{\"course_id\":\"\",\"student_id\":\"\",\"lesson_id\":\"\","
            "\"date\":\"\",\"time\":\"\",\"interaction_id\":\"Q1\",\"objective_id\":\"\","
            "\"type_interaction\":\"\",\"correct_response\":\"\",\"student_response\":\"\","
            "\"result\":\"\",\"weighting\":\"\",\"latency\":\"\","
            "\"custom\":[{\"name\":\"hint\",\"value\":\"h\"}]}]}\n");
}

class ExportCliTest : public CmiTest {
 protected:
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
  EXPECT_THAT(out_, HasSubstr("\r\n\"C101\",\"\",\"\",\"\",\"\",\"Q1\",\"\",\"\",\"\",\"\","
                              "\"C\",\"\",\"\"\r\n"));
  ASSERT_EQ(Run({"s1", "L1", "--format=json"}), kExitOk) << err_;
  EXPECT_THAT(out_, HasSubstr("\"attempts\":[{\"attempt\":1,\"open\":true,\"status\":\"passed\","
                              "\"score\":\"85\",\"time\":\"00:01:00\",\"state\":\"finished\","
                              "\"first_access\":\"20"));
  EXPECT_THAT(out_, HasSubstr("\"mastery_score\":80"));
}

struct ExportRefusal {
  const char* name;
  std::vector<std::string> args;
  int status;
  const char* message;
};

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
