// Fuzzes qvcmi's request handling on a real database: raw request bodies, and the
// AICC data of PutParam and PutInteractions for an open session, go through the
// form, INI and journal parsers into the store. Nothing may crash, every reply is a
// HACP reply, and the record of another student, who had a session of their own, is
// never touched.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "qvcmi/aicc_values.h"
#include "qvcmi/credentials.h"
#include "qvcmi/form.h"
#include "qvcmi/ini.h"
#include "qvcmi/interactions.h"
#include "qvcmi/protocol.h"
#include "qvcmi/store.h"

namespace {

using namespace qv::cmi;

constexpr char kLesson[] = "L1";
constexpr char kStudent[] = "S1";
constexpr char kOther[] = "S2";

struct Fixture {
  std::string db;
  std::string sid;
  std::string other_record;
};

// Everything stored for the other student, as one text.
std::string Snapshot(Store& store) {
  CmiRecord record;
  if (store.LoadRecord(kOther, kLesson, &record) != StoreStatus::kOk) std::abort();
  std::string text = BuildAiccData(record, 1);
  for (const std::string& comment : record.comments) text += "\ncomment " + comment;
  for (const InteractionRecord& interaction : record.interactions) {
    text += "\ninteraction";
    for (const std::string& field : interaction.fields) text += "|" + field;
    for (const auto& [name, value] : interaction.custom) text += "|" + name + "=" + value;
  }
  text += "\nattempts " + std::to_string(record.attempts.size());
  return text;
}

Fixture& Get() {
  static Fixture* fixture = [] {
    auto* made = new Fixture();  // lives to the process's end
    char pattern[] = "/tmp/qvcmi-fuzz-XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    made->db = std::string(pattern) + "/cmi.db";
    if (!InitCredentials()) std::abort();
    std::string error;
    std::unique_ptr<Store> store = Store::Open(made->db, Store::OpenMode::kCreate, &error);
    if (!store) std::abort();
    if (store->AddStudent({kStudent, "Lee, Ann", HashPassword("pw")}) != StoreStatus::kOk ||
        store->AddStudent({kOther, "Roe, Kim", std::nullopt}) != StoreStatus::kOk ||
        store->AddLesson({kLesson, "C1", 80, "[Core_Vendor]\r\nx=1\r\n"}) != StoreStatus::kOk) {
      std::abort();
    }
    Session other;
    if (store->OpenSession(kOther, kLesson, &other) != StoreStatus::kOk) std::abort();
    HandleRequest(made->db, "command=PutParam&version=2.0&session_id=" + other.id +
                                "&AICC_Data=" +
                                FormEncode("[Core]\r\nLesson_Status=passed\r\nScore=90\r\n"
                                           "Time=00:10:00\r\n[Comments]\r\n<1>hi<e1>\r\n"));
    HandleRequest(made->db,
                  "command=PutInteractions&version=2.0&session_id=" + other.id + "&AICC_Data=" +
                      FormEncode("\"course_id\",\"student_id\",\"lesson_id\",\"date\",\"time\","
                                 "\"interaction_id\"\r\n\"C1\",\"S2\",\"L1\",\"1/1/99\",\"10:00\","
                                 "\"Q1\"\r\n"));
    Session mine;
    if (store->OpenSession(kStudent, kLesson, &mine) != StoreStatus::kOk) std::abort();
    made->sid = mine.id;
    made->other_record = Snapshot(*store);
    return made;
  }();
  return *fixture;
}

void CheckReply(const std::string& reply) {
  if (reply.compare(0, 6, "error=") != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  Fixture& fixture = Get();
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::string prefix = "command=";
  switch (data[0] % 6) {
    case 0:  // a raw body, with "SID" standing for the open session's id
    {
      std::string body(rest);
      for (size_t at = body.find("SID"); at != std::string::npos; at = body.find("SID", at)) {
        body.replace(at, 3, fixture.sid);
        at += fixture.sid.size();
      }
      CheckReply(HandleRequest(fixture.db, body));
      break;
    }
    case 1:
      CheckReply(HandleRequest(fixture.db, "command=PutParam&version=2.0&session_id=" +
                                               fixture.sid + "&AICC_Data=" + FormEncode(rest)));
      break;
    case 2:
      CheckReply(HandleRequest(fixture.db, "command=PutInteractions&version=2.0&session_id=" +
                                               fixture.sid + "&AICC_Data=" + FormEncode(rest)));
      break;
    case 3:
      CheckReply(HandleRequest(fixture.db, "command=GetParam&version=2.0&session_id=" + fixture.sid));
      break;
    case 4: {  // the parsers alone
      std::string error;
      (void)IniDocument::Parse(rest, &error);
      (void)ParseInteractions(rest, &error);
      (void)ParseResults(rest, &error);
      if (std::optional<std::string> decoded = FormDecode(rest)) {
        if (FormDecode(FormEncode(*decoded)) != decoded) std::abort();
      }
      if (std::optional<int64_t> seconds = ParseAiccTime(rest)) (void)FormatAiccTime(*seconds);
      break;
    }
    default:
      CheckReply(HandleRequest(fixture.db, prefix + std::string(rest)));
      break;
  }
  std::string error;
  std::unique_ptr<Store> store = Store::Open(fixture.db, Store::OpenMode::kExisting, &error);
  if (!store || Snapshot(*store) != fixture.other_record) std::abort();
  return 0;
}
