// The built libqvint.so exports the plug-in's entry points and nothing else.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <sstream>
#include <string>

#include "host/exports.h"

namespace {

// The names of the defined dynamic symbols of `library`, as nm lists them.
std::set<std::string> DefinedDynamicSymbols(const std::string& library) {
  std::set<std::string> names;
  const std::string command = "nm -D --defined-only '" + library + "' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return names;
  char line[512];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::istringstream fields(line);
    std::string address, kind, name;
    if (fields >> address >> kind >> name) names.insert(name);
  }
  pclose(pipe);
  return names;
}

TEST(PluginExportsTest, ExactlyTheEntryPoints) {
  std::set<std::string> want;
  for (const qv::ExportEntry& row : qv::kExports) want.emplace(row.name);
  EXPECT_EQ(want, DefinedDynamicSymbols(QV_PLUGIN_PATH));
}

}  // namespace
