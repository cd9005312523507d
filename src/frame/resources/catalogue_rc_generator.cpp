// Writes the function catalogue of QVInt.x32 as a resource script: the "DLL_HEADER"
// resources (id 1 the list of names, then one record per function, named by its name
// in capitals), all in language 1033. Runs on the build machine; the data comes from
// the one function table, so the catalogue cannot drift from the dispatcher.
//
//   catalogue_rc_generator OUTPUT.rc
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "script/function_table.h"

namespace {

constexpr size_t kFunctionCount = 55;
// Bytes of one quoted chunk of resource data, so that lines stay short.
constexpr size_t kChunkBytes = 48;

// The names of the list: each ends with a NUL, and an empty name ends the list.
std::vector<std::string> SplitNameList(std::string_view list) {
  std::vector<std::string> names;
  size_t at = 0;
  while (at < list.size()) {
    const size_t end = list.find('\0', at);
    if (end == std::string_view::npos || end == at) break;
    names.emplace_back(list.substr(at, end - at));
    at = end + 1;
  }
  return names;
}

// Letters, digits and blanks stand for themselves; every other byte is written as a
// three-digit octal escape, which the resource compiler turns back into exactly that
// byte (NULs included) and which no preprocessor step can touch.
std::string QuotedBytes(std::string_view bytes) {
  std::string out = "\"";
  for (const char ch : bytes) {
    const auto byte = static_cast<unsigned char>(ch);
    if (std::isalnum(byte) != 0 || byte == ' ') {
      out += ch;
    } else {
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\%03o", byte);
      out += escape;
    }
  }
  out += '"';
  return out;
}

void WriteResource(std::ostream& out, const std::string& name, std::string_view data) {
  out << name << " DLL_HEADER\nBEGIN\n";
  for (size_t at = 0; at < data.size(); at += kChunkBytes) {
    out << "  " << QuotedBytes(data.substr(at, kChunkBytes));
    out << (at + kChunkBytes < data.size() ? ",\n" : "\n");
  }
  out << "END\n\n";
}

std::string Capitals(std::string name) {
  for (char& ch : name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return name;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: catalogue_rc_generator OUTPUT.rc\n";
    return 2;
  }
  const std::string list = qv::CatalogueNameList();
  const std::vector<std::string> names = SplitNameList(list);
  if (names.size() != kFunctionCount) {
    std::cerr << "catalogue_rc_generator: the name list holds " << names.size() << " names, not "
              << kFunctionCount << "\n";
    return 1;
  }

  std::ostringstream rc;
  rc << "// Written by catalogue_rc_generator from the function table. Do not edit.\n"
     << "LANGUAGE 9, 1\n\n";
  WriteResource(rc, "1", list);
  for (size_t index = 1; index <= names.size(); ++index) {
    WriteResource(rc, Capitals(names[index - 1]),
                  qv::CatalogueRecord(static_cast<uint32_t>(index)));
  }

  std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
  file << rc.str();
  file.close();
  if (!file) {
    std::cerr << "catalogue_rc_generator: cannot write " << argv[1] << "\n";
    return 1;
  }
  return 0;
}
