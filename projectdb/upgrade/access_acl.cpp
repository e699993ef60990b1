/*
 * Parses a file's access ACL attribute into tagged entries, writes it back unchanged or removes
 * it, and decides access from it together with the owner, group and mode. Read fetches the
 * attribute and hands it to FromBytes, which checks the size, the version and every tag before
 * keeping the entries and the raw bytes. WriteTo writes those raw bytes. Permits and the
 * group-bits methods read only the entries and take the mask from the mode's group bits.
 */
#include "upgrade/access_acl.h"

#include <sys/xattr.h>

#include <cerrno>

#include "support/system_calls.h"
#include "upgrade/extended_attributes.h"
#include "upgrade/file_modes.h"

namespace projectdb {

namespace sys = datamend::sys;
namespace {

constexpr const char* kAccessAclAttribute = "system.posix_acl_access";
// The attribute's layout: a 4-byte version, then 8-byte entries of a
// 2-byte tag, 2-byte permission bits and a 4-byte id, all little-endian.
constexpr uint32_t kAclVersion = 2;
constexpr size_t kHeaderSize = 4;
constexpr size_t kEntrySize = 8;
// Entry tags.
constexpr uint16_t kUserObject = 0x01;
constexpr uint16_t kNamedUser = 0x02;
constexpr uint16_t kGroupObject = 0x04;
constexpr uint16_t kNamedGroup = 0x08;
constexpr uint16_t kMask = 0x10;
constexpr uint16_t kOther = 0x20;
constexpr mode_t kEntryBits = 07;

uint32_t LittleEndian(const std::string& bytes, size_t at, size_t size) {
  uint32_t value = 0;
  // Starts at the highest byte so that the first byte is the lowest: bytes 02 00 00 00 with size 4
  // give 2.
  for (size_t i = size; i-- > 0;) value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

bool Grants(mode_t bits, mode_t want) {
  return (bits & want) == want;
}

}  // namespace

std::optional<TAccessAcl> TAccessAcl::Read(int fd) {
  std::string bytes;
  if (!ReadAttribute(fd, kAccessAclAttribute, bytes)) {
    // A file without the attribute, or on a file system without ACLs, gets an empty ACL rather
    // than a failure.
    if (NoSuchAttribute(errno)) return TAccessAcl();
    return std::nullopt;
  }
  auto acl = FromBytes(std::move(bytes));
  if (!acl) errno = EINVAL;
  return acl;
}

std::optional<TAccessAcl> TAccessAcl::FromBytes(std::string bytes) {
  // For example, 28 bytes (the header and three entries) pass, while 30 bytes fail.
  if (bytes.size() < kHeaderSize || (bytes.size() - kHeaderSize) % kEntrySize != 0 ||
      LittleEndian(bytes, 0, kHeaderSize) != kAclVersion) {
    return std::nullopt;
  }
  TAccessAcl acl;
  for (size_t at = kHeaderSize; at < bytes.size(); at += kEntrySize) {
    const auto tag = static_cast<uint16_t>(LittleEndian(bytes, at, 2));
    switch (tag) {
      case kUserObject:
      case kNamedUser:
      case kGroupObject:
      case kNamedGroup:
      case kMask:
      case kOther:
        break;
      default:
        return std::nullopt;
    }
    // Bits above 07 in an entry's permission field are dropped.
    acl.entries_.push_back({tag, static_cast<mode_t>(LittleEndian(bytes, at + 2, 2) & kEntryBits),
                            LittleEndian(bytes, at + 4, 4)});
  }
  acl.bytes_ = std::move(bytes);
  return acl;
}

bool TAccessAcl::WriteTo(int fd) const {
  if (!Empty()) return sys::fsetxattr(fd, kAccessAclAttribute, bytes_.data(), bytes_.size(), 0) == 0;
  // An empty ACL means taking the attribute away, and a missing attribute counts as success.
  return sys::fremovexattr(fd, kAccessAclAttribute) == 0 || NoSuchAttribute(errno);
}

mode_t TAccessAcl::MaskOf(mode_t mode) {
  return (mode >> kGroupShift) & kEntryBits;
}

mode_t TAccessAcl::OwningGroupBits(mode_t mode) const {
  for (const TEntry& e : entries_) {
    if (e.Tag == kGroupObject) return e.Bits & MaskOf(mode);
  }
  return (mode >> kGroupShift) & kEntryBits;
}

std::vector<mode_t> TAccessAcl::NamedGroupBits(mode_t mode) const {
  std::vector<mode_t> bits;
  for (const TEntry& e : entries_) {
    if (e.Tag == kNamedGroup) bits.push_back(e.Bits & MaskOf(mode));
  }
  return bits;
}

bool TAccessAcl::Permits(uid_t user, const std::function<bool(gid_t)>& belongsTo, uid_t owner, gid_t group,
                         mode_t mode, mode_t want) const {
  // The owner's bits alone decide for the owner, so the ACL is never consulted for that user.
  if (user == owner) return Grants((mode >> kOwnerShift) & kEntryBits, want);
  for (const TEntry& e : entries_) {
    if (e.Tag == kNamedUser && e.Id == user) return Grants(e.Bits & MaskOf(mode), want);
  }
  bool member = false;
  if (belongsTo(group)) {
    member = true;
    if (Grants(OwningGroupBits(mode), want)) return true;
  }
  for (const TEntry& e : entries_) {
    if (e.Tag != kNamedGroup || !belongsTo(static_cast<gid_t>(e.Id))) continue;
    member = true;
    if (Grants(e.Bits & MaskOf(mode), want)) return true;
  }
  // The others' bits apply only when no group entry matched the user, so a member of a group whose
  // entries all refuse is denied even where the others' bits would grant.
  return !member && Grants(mode & kEntryBits, want);
}

}  // namespace projectdb
