// Panehost: shows web pages inside a window of the parent application.
// The program's first part; platform/program_start.h tells how the two
// parts start.

#include <cstdio>

#include "platform/program_start.h"

int main(int, char** argv) {
  if (!panehost::platform::OpenClosedStandardDescriptors()) {
    // Nothing is started with a standard descriptor closed: the host's own
    // descriptors would take its number.
    std::fputs("Panehost: /dev/null cannot be opened for a closed standard descriptor\n", stderr);
    return 1;
  }
  return panehost::platform::StartHostProgram("panehost_host", argv);
}
