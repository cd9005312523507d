// qvhost: runs a lesson script through the plug-in as the Korimbo host does.
#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#endif

#include <exception>
#include <iostream>
#include <string>
#include <vector>

#include "qvhost/curl_post.h"
#include "qvhost/options.h"
#include "qvhost/runner.h"

namespace {

int Main(int argc, char** argv) {
  using namespace qv::qvhost;
  const std::vector<std::string> args(argv + 1, argv + argc);
  Command command;
  std::string error;
  if (!ParseCommandLine(args, &command, &error)) {
    std::cerr << "qvhost: " << error << "\n\n" << UsageText();
    return kExitUsage;
  }
  switch (command.kind) {
    case Command::Kind::kHelp:
      std::cout << UsageText(command.help_for);
      return kExitOk;
    case Command::Kind::kVersion:
      std::cout << VersionText() << '\n';
      return kExitOk;
    case Command::Kind::kReference:
      return ShowReference(command.help_for, std::cout, std::cerr);
    case Command::Kind::kFunctions:
      return ListFunctions(command.options, std::cout, std::cerr);
    case Command::Kind::kRun:
      if (!StartHttp()) {
        std::cerr << "qvhost: the HTTP client cannot start\n";
        return kExitUsage;
      }
      return RunLesson(command.options, std::cout, std::cerr);
  }
  return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
#if defined(_WIN32)
  // The same bytes as on Linux: lines end with LF alone, on the screen as in files.
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
#endif
  try {
    return Main(argc, argv);
  } catch (const std::exception& error) {
    std::cerr << "qvhost: " << error.what() << '\n';
  }
  return qv::qvhost::kExitUsage;
}
