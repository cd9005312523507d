// Writes the linker's list of the plug-in's exports from host/exports.h, so that the
// names are declared once:
//   export_files def FILE   the module-definition file of the Windows library
//   export_files map FILE   the version script of the Linux library (nothing else global)
#include <cstdio>
#include <cstring>
#include <string>

#include "host/exports.h"

namespace {

std::string DefinitionFile() {
  std::string text = std::string("LIBRARY \"") + qv::kWindowsLibraryName + "\"\nEXPORTS\n";
  for (const qv::ExportEntry& row : qv::kExports) {
    text += "    " + std::string(row.name) + "\n";
  }
  return text;
}

std::string VersionScript() {
  std::string text =
      "/* The plug-in's exports; everything else stays inside the library. */\n{\n  global:\n";
  for (const qv::ExportEntry& row : qv::kExports) {
    text += "    " + std::string(row.name) + ";\n";
  }
  text += "  local:\n    *;\n};\n";
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || (std::strcmp(argv[1], "def") != 0 && std::strcmp(argv[1], "map") != 0)) {
    std::fprintf(stderr, "usage: export_files def|map FILE\n");
    return 2;
  }
  const std::string text = std::strcmp(argv[1], "def") == 0 ? DefinitionFile() : VersionScript();
  std::FILE* out = std::fopen(argv[2], "wb");
  if (out == nullptr) {
    std::perror(argv[2]);
    return 1;
  }
  const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
  if (std::fclose(out) != 0 || !written) {
    std::fprintf(stderr, "export_files: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
