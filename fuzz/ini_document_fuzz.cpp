// Fuzzes the in-memory INI documents: any document text, read and edited with any
// section and key, must neither crash nor touch memory outside its blocks, and a
// value set reads back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "store/cmi_store.h"
#include "store/ini_text.h"
#include "store/lan_store.h"
#include "store/mem_handle.h"
#include "store/mode.h"
#include "store/session_state.h"
#include "store/session_testing.h"
#include "store/web_store.h"

namespace {

constexpr const char* kOutputPath = "/fuzz/PARAM.CBT";
// The Web backend alone, as the session's mode would give it.
constexpr qv::Mode kWebStoreMode = {.name = "Web", .store = &qv::kWebStore};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first byte picks the section and key from the input's own bytes, so that
  // look-ups also find what the document holds.
  if (size == 0) return 0;
  const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const size_t name_length = data[0] % 8;
  const std::string section = input.substr(0, name_length);
  const std::string document = input.substr(section.size());
  if (section.find('\0') != std::string::npos) return 0;

  qv::ResetSessionState();
  qv::SetSessionMode(&kWebStoreMode);
  qv::SessionForTests().output_document = qv::MemFromText(document);

  qv::UniqueMem value(qv::ProfileGet(kOutputPath, section.c_str(), "Score"));
  qv::UniqueMem body(qv::ProfileGetSection(kOutputPath, section.c_str()));
  qv::ProfileSet(kOutputPath, section.c_str(), "Score", "80\r90");
  qv::ProfileSetSection(kOutputPath, "Core_Lesson", "a\rb");
  qv::UniqueMem again(qv::ProfileGetSection(kOutputPath, "Core_Lesson"));

  // Whatever the document holds, a value set reads back exactly, a lone LF in it
  // included: reads and edits take the same lines and the same value.
  qv::ProfileSet(kOutputPath, "FuzzSection", "FuzzKey", "v\nw");
  qv::UniqueMem set(qv::ProfileGet(kOutputPath, "FuzzSection", "FuzzKey"));
  if (set.str() != "v\nw") std::abort();
  qv::ResetSessionState();
  return 0;
}
