#pragma once
// A file's access ACL as the kernel keeps it in the attribute
// "system.posix_acl_access" (a version, then one entry per user or group
// it names, each a tag, permission bits and an id), and the access it
// gives together with the file's owner, group and permission bits. With
// an ACL the group bits of the mode are its mask: they bound every named
// entry and the owning group's own entry.
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace projectdb {

class TAccessAcl {
 public:
  // None: the permission bits alone decide.
  TAccessAcl() = default;

  // The access ACL of the file open at `fd`: none when it has none or its
  // file system keeps none. nullopt with errno when it cannot be read, or
  // is of a form the kernel does not write (EINVAL).
  static std::optional<TAccessAcl> Read(int fd);
  // From the attribute's bytes; nullopt when they are no ACL.
  static std::optional<TAccessAcl> FromBytes(std::string bytes);

  bool Empty() const { return bytes_.empty(); }

  // Gives the file open at `fd` this ACL, or takes the one it has away
  // when this is none. False with errno.
  bool WriteTo(int fd) const;

  // Whether `user`, belonging to the groups for which `belongsTo` answers
  // true, may do all of `want` (read 04, write 02, search 01) to a file of
  // the owner `owner`, the group `group`, the permission bits `mode` and
  // this ACL, as the kernel decides it: the owner by the owner's bits, a
  // named user by its entry, a member of the owning group or a named group
  // by any one entry of theirs that grants it all, anyone else by the
  // others' bits.
  bool Permits(uid_t user, const std::function<bool(gid_t)>& belongsTo, uid_t owner, gid_t group, mode_t mode,
               mode_t want) const;

  // What the owning group's entry grants with the permission bits `mode`,
  // and what each named group's does.
  mode_t OwningGroupBits(mode_t mode) const;
  std::vector<mode_t> NamedGroupBits(mode_t mode) const;

 private:
  struct TEntry {
    uint16_t Tag;
    mode_t Bits;
    uint32_t Id;
  };

  // The mask that the permission bits `mode` hold with this ACL.
  static mode_t MaskOf(mode_t mode);

  std::string bytes_;  // as read, to be written as it was
  std::vector<TEntry> entries_;
};

}  // namespace projectdb
