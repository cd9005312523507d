/*
 * Hands the command-line arguments and standard streams to RunCli and returns its result.
 */
#include <iostream>
#include <string>
#include <vector>

#include "qvcmi/cli.h"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return qv::cmi::RunCli(args, std::cin, std::cout, std::cerr);
}
