/* Plays the parent application's side of an upgrade: loads libDatamend at
 * run time, hands it the three texts as length-prefixed GBK strings and
 * prints the result byte and, when it stays 0, the library's reason.
 *
 *   upgrade_caller LIBRARY NEW_VERSION OLD_VERSION FILE_SPEC
 *
 * The texts are taken in UTF-8 (the terminal's) and converted to GBK, the
 * parent's code page. Exit status: 0 when the result byte is 1, 1 when it
 * stays 0, 2 on a usage or loading error. */
#include <dlfcn.h>
#include <iconv.h>
#include <stdio.h>
#include <string.h>

typedef void (*UpgradeFunction)(const unsigned char*, const unsigned char*, const unsigned char*,
                                unsigned char*);
typedef const char* (*LastErrorFunction)(void);

/* A length-prefixed string holds at most 255 bytes after its length byte. */
enum { kShortStringCapacity = 255 };

/* Converts UTF-8 `text` into a length-prefixed GBK string; 0 when it does
 * not convert or is longer than a length byte can say. */
static int ToShortGbk(const char* text, unsigned char out[1 + kShortStringCapacity]) {
  iconv_t cd = iconv_open("GBK", "UTF-8");
  if (cd == (iconv_t)-1) return 0;
  char* in = (char*)text;
  size_t inLeft = strlen(text);
  char* to = (char*)out + 1;
  size_t outLeft = kShortStringCapacity;
  const size_t converted = iconv(cd, &in, &inLeft, &to, &outLeft);
  iconv_close(cd);
  if (converted == (size_t)-1 || inLeft != 0) return 0;
  out[0] = (unsigned char)(kShortStringCapacity - outLeft);
  return 1;
}

/* Prints a GBK text from the library as UTF-8. */
static void PrintGbk(FILE* to, const char* text) {
  char utf8[4096];
  iconv_t cd = iconv_open("UTF-8", "GBK");
  char* in = (char*)text;
  size_t inLeft = strlen(text);
  char* out = utf8;
  size_t outLeft = sizeof utf8 - 1;
  if (cd == (iconv_t)-1 || iconv(cd, &in, &inLeft, &out, &outLeft) == (size_t)-1) {
    fputs(text, to);
  } else {
    *out = '\0';
    fputs(utf8, to);
  }
  if (cd != (iconv_t)-1) iconv_close(cd);
}

int main(int argc, char** argv) {
  if (argc != 5) {
    fprintf(stderr, "usage: %s LIBRARY NEW_VERSION OLD_VERSION FILE_SPEC\n", argv[0]);
    return 2;
  }
  unsigned char texts[3][1 + kShortStringCapacity];
  for (int i = 0; i < 3; ++i) {
    if (!ToShortGbk(argv[i + 2], texts[i])) {
      fprintf(stderr, "upgrade_caller: '%s' has no GBK form of at most 255 bytes\n", argv[i + 2]);
      return 2;
    }
  }
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == NULL) {
    fprintf(stderr, "upgrade_caller: %s\n", dlerror());
    return 2;
  }
  UpgradeFunction upgrade = (UpgradeFunction)dlsym(library, "UpgradeFile16");
  LastErrorFunction lastError = (LastErrorFunction)dlsym(library, "UpgradeFile16LastError");
  if (upgrade == NULL || lastError == NULL) {
    fprintf(stderr, "upgrade_caller: %s lacks UpgradeFile16 or UpgradeFile16LastError\n", argv[1]);
    dlclose(library);
    return 2;
  }
  unsigned char result = 0;
  upgrade(texts[0], texts[1], texts[2], &result);
  printf("UpgradeFile16 result byte: %u\n", (unsigned)result);
  if (result != 1) {
    fputs("reason: ", stdout);
    PrintGbk(stdout, lastError());
    fputc('\n', stdout);
  }
  dlclose(library);
  return result == 1 ? 0 : 1;
}
