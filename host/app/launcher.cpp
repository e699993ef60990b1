// Panehost: shows web pages inside a window of the parent application.
//
// This executable is the program's first part: it loads nothing but the C
// library and holds SIGTERM and SIGINT back from its first moment, then
// becomes the host itself, panehost_host beside it (main.cpp), which takes
// the signals in hand. So an end asked for at any moment of the start is
// carried out in order.

#include "platform/program_start.h"

int main(int, char** argv) {
  return panehost::platform::StartHostProgram("panehost_host", argv);
}
