// Fuzzes qvhost's lesson-script parser: any text is parsed without a crash, and an
// error names a line of the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "qvhost/script.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  qv::qvhost::Script script;
  qv::qvhost::ScriptError error;
  if (qv::qvhost::ParseScript(text, &script, &error)) {
    for (const qv::qvhost::Statement& statement : script.statements) {
      if (statement.kind == qv::qvhost::Statement::Kind::kPrint) {
        (void)qv::qvhost::FormatValue(statement.left.literal);
      }
    }
  } else if (error.line < 0) {
    std::abort();
  }
  return 0;
}
