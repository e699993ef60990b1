/* Upgrades one project file through the installed library; the example of
 * the README, built by the tests through pkg-config alone.
 *   example_caller NEW_VERSION OLD_VERSION FILE_SPEC
 * Exit status: 0 upgraded, 1 not upgraded (the reason on stderr). */
#include <datamend.h>
#include <stdio.h>
#include <string.h>

/* One length byte, then the text: the form of every text argument. */
static int ToShortString(unsigned char out[256], const char* text) {
  const size_t n = strlen(text);
  if (n > 255) return 0;
  out[0] = (unsigned char)n;
  memcpy(out + 1, text, n);
  return 1;
}

int main(int argc, char** argv) {
  unsigned char newVersion[256], oldVersion[256], fileSpec[256];
  if (argc != 4 || !ToShortString(newVersion, argv[1]) || !ToShortString(oldVersion, argv[2]) ||
      !ToShortString(fileSpec, argv[3])) {
    fprintf(stderr, "usage: example_caller NEW_VERSION OLD_VERSION FILE_SPEC\n");
    return 2;
  }
  unsigned char result = 0;
  UpgradeFile16(newVersion, oldVersion, fileSpec, &result);
  if (result != 1) {
    fprintf(stderr, "not upgraded: %s\n", UpgradeFile16LastError());
    return 1;
  }
  printf("upgraded\n");
  return 0;
}
