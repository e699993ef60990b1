// Writes the data of the GBK tables (common/gbk_tables.h) as a C++ source,
// learnt from the C library's converter on the build machine, one
// character at a time:
//   gbk_table_generator OUTPUT.cpp
// Fails, writing nothing, when the converter lacks the code page or
// converts it in a way the tables cannot hold: a build with empty or
// wrong tables would convert every text wrongly without a word.
#include <iconv.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "common/gbk_tables.h"
#include "common/gbk_text.h"
#include "common/utf8_units.h"

namespace {

using namespace projectdb;

// Room for what one character converts to, in either direction.
constexpr size_t kCharBytes = 16;
constexpr unsigned kByteValues = 256;
constexpr char32_t kFirstBeyondPlane = 0x10000;
constexpr char32_t kLastCodePoint = 0x10FFFF;
constexpr char16_t kFirstSurrogate = 0xD800;
constexpr char16_t kLastSurrogate = 0xDFFF;
// How many numbers a line of the written source holds.
constexpr size_t kValuesPerLine = 12;

[[noreturn]] void Fail(const std::string& why) {
  std::fprintf(stderr, "gbk_table_generator: %s\n", why.c_str());
  std::exit(EXIT_FAILURE);
}

std::string Hex(const std::string& bytes) {
  std::string text;
  for (const char byte : bytes) {
    char digits[4];
    std::snprintf(digits, sizeof digits, "%02X", static_cast<unsigned>(static_cast<uint8_t>(byte)));
    text += (text.empty() ? "" : " ") + std::string(digits);
  }
  return "bytes " + text;
}

// One iconv descriptor, used for one character at a time.
class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {
    if (cd_ == reinterpret_cast<iconv_t>(-1)) {
      Fail(std::string("the C library cannot convert from ") + from + " to " + to + ": " +
           std::strerror(errno));
    }
  }
  ~Converter() { iconv_close(cd_); }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // What `in` converts to; nullopt when the converter refuses it, with its
  // errno in `error`. A refusal of anything but the first character, or
  // a character that does not fit the output, would not be one
  // character's answer: the tables cannot hold it.
  std::optional<std::string> Convert(const std::string& in, int* error = nullptr) {
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    char out[kCharBytes];
    char* inPtr = const_cast<char*>(in.data());
    char* outPtr = out;
    size_t inLeft = in.size();
    size_t outLeft = sizeof out;
    const size_t rc = iconv(cd_, &inPtr, &inLeft, &outPtr, &outLeft);
    const int why = errno;
    if (rc != static_cast<size_t>(-1) && inLeft == 0) return std::string(out, outPtr);
    if (why == E2BIG || inLeft != in.size() || outPtr != out) Fail(Hex(in) + " convert only in part");
    if (error != nullptr) *error = why;
    return std::nullopt;
  }

 private:
  iconv_t cd_;
};

// The code point of the one character from 0x80 on that `utf8` holds.
char16_t NonAsciiCodePoint(const std::string& utf8, const std::string& gbk) {
  char16_t codePoint = 0;
  const auto* bytes = reinterpret_cast<const uint8_t*>(utf8.data());
  if (utf8.empty() || DecodeUtf8(bytes, utf8.size(), codePoint) != utf8.size() || codePoint < kGbkFirstHigh) {
    Fail(Hex(gbk) + " are not one character of the Basic Multilingual Plane beyond ASCII");
  }
  return codePoint;
}

std::string Utf8Of(char32_t codePoint) {
  uint8_t bytes[4];
  if (codePoint < kFirstBeyondPlane) {
    return std::string(reinterpret_cast<char*>(bytes), EncodeUtf8(static_cast<char16_t>(codePoint), bytes));
  }
  bytes[0] = static_cast<uint8_t>(0xF0 | codePoint >> 18);
  bytes[1] = static_cast<uint8_t>(0x80 | (codePoint >> 12 & 0x3F));
  bytes[2] = static_cast<uint8_t>(0x80 | (codePoint >> 6 & 0x3F));
  bytes[3] = static_cast<uint8_t>(0x80 | (codePoint & 0x3F));
  return std::string(reinterpret_cast<char*>(bytes), sizeof bytes);
}

struct Tables {
  std::vector<char16_t> singleByte = std::vector<char16_t>(kByteValues - kGbkFirstHigh);
  std::vector<char16_t> doubleByte = std::vector<char16_t>(kGbkLeads * kGbkTrails);
  std::vector<uint16_t> ofCodePoint = std::vector<uint16_t>(kPlaneCodePoints);
};

void LearnAscii(Converter& toUtf8, Converter& fromUtf8) {
  for (unsigned byte = 0; byte < kGbkFirstHigh; ++byte) {
    const std::string text(1, static_cast<char>(byte));
    if (toUtf8.Convert(text) != text || fromUtf8.Convert(text) != text) Fail(Hex(text) + " are not ASCII");
  }
}

void LearnSingleBytes(Converter& toUtf8, Tables& tables) {
  for (unsigned byte = kGbkFirstHigh; byte < kByteValues; ++byte) {
    const std::string gbk(1, static_cast<char>(byte));
    int error = 0;
    const std::optional<std::string> utf8 = toUtf8.Convert(gbk, &error);
    if (IsGbkLeadByte(static_cast<uint8_t>(byte))) {
      if (utf8 || error != EINVAL) Fail(Hex(gbk) + ": a lead byte that does not wait for its trail byte");
    } else if (utf8) {
      tables.singleByte[byte - kGbkFirstHigh] = NonAsciiCodePoint(*utf8, gbk);
    }
  }
}

void LearnDoubleBytes(Converter& toUtf8, Tables& tables) {
  for (unsigned lead = kGbkFirstLead; lead <= kGbkLastLead; ++lead) {
    for (unsigned trail = 0; trail < kByteValues; ++trail) {
      const std::string gbk = {static_cast<char>(lead), static_cast<char>(trail)};
      const std::optional<std::string> utf8 = toUtf8.Convert(gbk);
      if (utf8)
        tables.doubleByte[(lead - kGbkFirstLead) * kGbkTrails + trail] = NonAsciiCodePoint(*utf8, gbk);
    }
  }
}

void LearnCodePoints(Converter& fromUtf8, Tables& tables) {
  for (char32_t codePoint = kGbkFirstHigh; codePoint < kFirstBeyondPlane; ++codePoint) {
    const std::string utf8 = Utf8Of(codePoint);
    const std::optional<std::string> gbk = fromUtf8.Convert(utf8);
    if (!gbk) continue;
    if (codePoint >= kFirstSurrogate && codePoint <= kLastSurrogate) {
      Fail(Hex(utf8) + ": a surrogate converts");
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(gbk->data());
    uint16_t form = 0;
    if (gbk->size() == 1) form = bytes[0];
    if (gbk->size() == 2) form = static_cast<uint16_t>(bytes[0] << 8 | bytes[1]);
    if (form == 0 || (gbk->size() == 2 && form < 0x100)) Fail(Hex(utf8) + " convert to " + Hex(*gbk));
    tables.ofCodePoint[codePoint] = form;
  }
}

// Beyond the plane the page holds nothing: the converter refuses every
// character there, but for those it drops.
void CheckBeyondThePlane(Converter& fromUtf8) {
  for (char32_t codePoint = kFirstBeyondPlane; codePoint <= kLastCodePoint; ++codePoint) {
    const std::string utf8 = Utf8Of(codePoint);
    const std::optional<std::string> gbk = fromUtf8.Convert(utf8);
    const bool dropped = codePoint >= kGbkFirstDropped && codePoint <= kGbkLastDropped;
    if (dropped ? gbk != "" : gbk.has_value()) {
      Fail(Hex(utf8) + (dropped ? " are not dropped" : " convert") +
           ": beyond the plane the tables hold nothing");
    }
  }
}

// GbkToUtf8Exact compares a character's way back with the character; that
// is a comparison of the whole text only when no way back is longer or
// shorter than the character it came from.
void CheckWaysBack(const Tables& tables) {
  auto check = [&](char16_t codePoint, size_t length, const std::string& gbk) {
    const uint16_t back = codePoint == 0 ? 0 : tables.ofCodePoint[codePoint];
    if (back != 0 && (back < 0x100 ? 1u : 2u) != length) Fail(Hex(gbk) + " come back in another length");
  };
  for (unsigned byte = kGbkFirstHigh; byte < kByteValues; ++byte) {
    check(tables.singleByte[byte - kGbkFirstHigh], 1, std::string(1, static_cast<char>(byte)));
  }
  for (unsigned lead = kGbkFirstLead; lead <= kGbkLastLead; ++lead) {
    for (unsigned trail = 0; trail < kGbkTrails; ++trail) {
      check(tables.doubleByte[(lead - kGbkFirstLead) * kGbkTrails + trail], 2,
            {static_cast<char>(lead), static_cast<char>(trail)});
    }
  }
}

template <typename T>
void WriteValues(std::ofstream& out, const T* values, size_t count, const char* indent) {
  for (size_t i = 0; i < count; ++i) {
    char number[8];
    std::snprintf(number, sizeof number, "0x%X", static_cast<unsigned>(values[i]));
    out << (i % kValuesPerLine == 0 ? indent : " ") << number << ",";
    if (i % kValuesPerLine == kValuesPerLine - 1 || i + 1 == count) out << "\n";
  }
}

void Write(const Tables& tables, const std::string& path) {
  // Written beside the target and renamed over it, so a failed run leaves
  // no half a source that the build would take as made.
  const std::string partPath = path + ".part";
  std::ofstream out(partPath, std::ios::trunc);
  out << "// The GBK tables of common/gbk_tables.h, made by gbk_table_generator from\n"
      << "// the C library's " << kGbkCharset << " converter. Made at build time; not to be edited.\n"
      << "#include \"common/gbk_tables.h\"\n\nnamespace projectdb {\n\n";
  out << "const char16_t kGbkSingleByte[256 - kGbkFirstHigh] = {\n";
  WriteValues(out, tables.singleByte.data(), tables.singleByte.size(), "    ");
  out << "};\n\nconst char16_t kGbkDoubleByte[kGbkLeads * kGbkTrails] = {\n";
  WriteValues(out, tables.doubleByte.data(), tables.doubleByte.size(), "    ");
  out << "};\n\nconst uint16_t kGbkOfCodePoint[kPlaneCodePoints] = {\n";
  WriteValues(out, tables.ofCodePoint.data(), tables.ofCodePoint.size(), "    ");
  out << "};\n\n}  // namespace projectdb\n";
  out.close();
  if (!out) Fail("cannot write " + partPath);
  if (std::rename(partPath.c_str(), path.c_str()) != 0) {
    Fail("cannot rename " + partPath + ": " + std::strerror(errno));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) Fail("usage: gbk_table_generator OUTPUT.cpp");
  Converter toUtf8("UTF-8", kGbkCharset);
  Converter fromUtf8(kGbkCharset, "UTF-8");
  Tables tables;
  LearnAscii(toUtf8, fromUtf8);
  LearnSingleBytes(toUtf8, tables);
  LearnDoubleBytes(toUtf8, tables);
  LearnCodePoints(fromUtf8, tables);
  CheckBeyondThePlane(fromUtf8);
  CheckWaysBack(tables);
  Write(tables, argv[1]);
  return EXIT_SUCCESS;
}
