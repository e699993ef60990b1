// What the decoding stage needs from the archive reader: the member's
// compressed bytes, the cipher, the destination, the cancel poll, progress
// and the message box. One adapter object of the reader implements it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace datamend::codec {

class ExtractIo {
 public:
  virtual ~ExtractIo() = default;

  // Reads up to n compressed bytes of the member from the archive stream
  // (moving on to the next part of a multi-part archive itself). Returns
  // fewer only when the archive ends; may raise UserCanceled.
  virtual size_t ReadCompressed(uint8_t* buf, size_t n) = 0;

  // Deciphers n bytes in place. `storedMember` tells the built-in cipher
  // (stored members) from the reader's decrypt handler (other methods).
  virtual void Decipher(uint8_t* buf, size_t n, bool storedMember) = 0;

  // Position of the destination stream before the next write.
  virtual uint64_t DestinationPosition() const = 0;

  // Writes a block of at most 32768 plain bytes and updates the member's
  // running CRC over what was written. Returns the count written.
  virtual size_t WritePlain(const uint8_t* buf, size_t n) = 0;

  // A destination held in memory may lend its own storage, so that a
  // decoder puts plain bytes in place instead of handing over blocks that
  // are copied once more. Returns where the next plain byte goes, with
  // `size` writable bytes from there; the member's bytes committed so far
  // lie just before it, so back-references may reach them. nullptr when
  // the destination cannot lend. Each call may move the storage: earlier
  // pointers are then stale.
  virtual uint8_t* LendPlain(size_t /*size*/) { return nullptr; }

  // Takes the first n bytes of the lent room as written, as WritePlain
  // would (the position moves on, the running CRC takes them in).
  virtual void CommitLent(size_t /*n*/) {}

  // Gives back what was lent and not committed: the destination ends as if
  // only the committed bytes had been written.
  virtual void EndLending() {}

  // Lets pending messages run; true when the user asked to cancel (the
  // adapter clears the request).
  virtual bool CancelRequested() { return false; }

  // Progress after each delivered block.
  virtual void Delivered(uint32_t /*count*/, uint32_t /*deliveredForMember*/) {}

  virtual void MessageBox(std::string_view /*text*/, std::string_view /*caption*/) {}
};

}  // namespace datamend::codec
