// Writes the pages made from the function reference: the man page qvint-functions(7)
// and docs/functions.md. The build's target reference-docs runs it on the files of the
// source tree; a test of qvhost checks that they are what it writes.
#include <fstream>
#include <iostream>
#include <string>

#include "qvhost/reference.h"

int main(int argc, char** argv) {
  const std::string format = argc == 3 ? argv[1] : "";
  if (format != "man" && format != "markdown") {
    std::cerr << "usage: qvhost_reference man|markdown FILE\n";
    return 2;
  }
  std::ofstream file(argv[2], std::ios::binary | std::ios::trunc);
  file << (format == "man" ? qv::qvhost::ReferenceManPage() : qv::qvhost::ReferenceMarkdown());
  file.close();
  if (!file) {
    std::cerr << "qvhost_reference: cannot write " << argv[2] << '\n';
    return 1;
  }
  return 0;
}
