#pragma once
// Builds table-stream bytes by hand, one tagged value at a time, so tests
// state exactly what a stream holds independently of the writer.
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "stream/extended_float.h"
#include "stream/stream.h"

namespace projectdb::testing {

class StreamBytes {
 public:
  StreamBytes& Raw(std::initializer_list<uint8_t> bytes) {
    bytes_.insert(bytes_.end(), bytes);
    return *this;
  }
  StreamBytes& Signature() { return Raw({'T', 'P', 'F', '0'}); }
  StreamBytes& List() { return Raw({0x01}); }
  StreamBytes& End() { return Raw({0x00}); }
  StreamBytes& Bool(bool v) { return Raw({static_cast<uint8_t>(v ? 0x09 : 0x08)}); }
  StreamBytes& Int(int32_t v) {
    if (v >= -128 && v <= 127) return Raw({0x02, static_cast<uint8_t>(v)});
    if (v >= -32768 && v <= 32767) return Raw({0x03, static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)});
    return Raw({0x04, static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                static_cast<uint8_t>(v >> 24)});
  }
  StreamBytes& Float(double v) {
    bytes_.push_back(0x05);
    const ExtendedBytes e = DoubleToExtended(v);
    bytes_.insert(bytes_.end(), e.begin(), e.end());
    return *this;
  }
  // ASCII text under vaString.
  StreamBytes& Str(const std::string& s) {
    bytes_.push_back(0x06);
    bytes_.push_back(static_cast<uint8_t>(s.size()));
    bytes_.insert(bytes_.end(), s.begin(), s.end());
    return *this;
  }
  StreamBytes& Utf8(const std::string& s) {
    bytes_.push_back(0x14);
    AppendLength(static_cast<uint32_t>(s.size()));
    bytes_.insert(bytes_.end(), s.begin(), s.end());
    return *this;
  }
  // One field definition entry of the given version.
  StreamBytes& FieldDef(int version, const std::string& name, const std::string& type, int32_t size,
                        const std::string& kind = "Data", const std::string& defaultExpr = "") {
    Str(name).Str(type).Int(size).Str(name).Str("").Int(10).Bool(false).Bool(false);
    if (version >= 250) Str(kind);
    if (version >= 251) Str(defaultExpr);
    return *this;
  }
  // Signature, then the version number (none for 100).
  StreamBytes& Header(int version) {
    Signature();
    if (version != 100) Int(version);
    return *this;
  }
  void AppendLength(uint32_t n) {
    for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<uint8_t>(n >> (8 * i)));
  }
  const std::vector<uint8_t>& Bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
};

// The bytes a memory stream holds.
inline std::vector<uint8_t> BytesOf(const datamend::TMemoryStream& stream) {
  return std::vector<uint8_t>(stream.Data().begin(), stream.Data().end());
}

}  // namespace projectdb::testing
