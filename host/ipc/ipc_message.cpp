#include "ipc/ipc_message.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <new>
#include <utility>

#include "ipc/utf_text.h"

namespace panehost::ipc {
namespace {

constexpr uint32_t kUnitSize = 2;  // bytes of one UTF-16 code unit
// Blocks are written and copied in steps of this size.
constexpr size_t kCopyStepBytes = size_t{1} << 20;

// Writes all of `bytes` at `offset` of the block; 0, or why not as an
// errno value.
int WriteAt(int fd, uint64_t offset, std::span<const uint8_t> bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n =
        ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    done += static_cast<size_t>(n);
  }
  return 0;
}

}  // namespace

TIPCMessage::TIPCMessage(TMappingID AMappingID) {
  SetMappingID(AMappingID);
}

void TIPCMessage::SetMappingID(TMappingID id) {
  FMappingID = id;
  FMappingName = ipc::MappingName(id);
}

void TIPCMessage::SetMessage(std::u16string_view text) {
  FMessage = text;
  FMessageType = TIPCMessageType::itString;
  SetLengths((uint64_t{text.size()} + 1) * kUnitSize);
}

void TIPCMessage::SetBytes(std::span<const uint8_t> bytes) {
  FBytes.assign(bytes.begin(), bytes.end());
  FMessageType = TIPCMessageType::itBytes;
  SetLengths(bytes.size());
}

void TIPCMessage::SetLengths(uint64_t payload) {
  // A payload too long for the header's 32-bit length gets no block: the
  // mapping size then reads as 0.
  const bool fits = payload <= UINT32_MAX - kHeaderSize;
  FMessageLength = fits ? static_cast<uint32_t>(payload) : 0;
  FMappingSize = fits ? static_cast<uint32_t>(payload + kHeaderSize) : 0;
}

TIPCSendMessage::TIPCSendMessage(TMappingID AMappingID, WindowHandle ASenderHandle,
                                 std::u16string_view AMessage)
    : TIPCMessage(AMappingID) {
  FSenderHandle = ASenderHandle;
  SetMessage(AMessage);
}

TIPCSendMessage::TIPCSendMessage(TMappingID AMappingID, WindowHandle ASenderHandle,
                                 std::span<const uint8_t> ABytes)
    : TIPCMessage(AMappingID) {
  FSenderHandle = ASenderHandle;
  SetBytes(ABytes);
}

void TIPCSendMessage::Build(MappingRegistry& registry) {
  // The payload's length must fit the header's 32-bit field together with it.
  if (FMappingSize < kHeaderSize) {
    FBuildError = EMSGSIZE;
    return;
  }

  for (;;) {
    SetMappingID(registry.NextMappingID());
    CreateResult created = CreateSharedBlock(FMappingName, FMappingSize);
    if (created.status == CreateStatus::NameTaken) continue;  // someone else's block: left alone
    if (created.status == CreateStatus::Failed) {
      FBuildError = created.error;
      return;
    }
    FBlock = std::move(created.block);
    break;
  }
  FMappingHandle = static_cast<uint64_t>(FBlock.Descriptor());

  // The header goes last, so a block reads as filled only once it is. A
  // block that cannot be wholly written is no message: it is removed here,
  // never announced, and the send fails with the reason.
  std::array<uint8_t, kHeaderSize> header{};
  WriteHeader(header, BlockHeader{static_cast<uint32_t>(FSenderHandle), static_cast<uint32_t>(FMappingHandle),
                                  FMessageLength});
  int error = 0;
  try {
    error = WritePayload();
  } catch (const std::bad_alloc&) {
    error = ENOMEM;  // the step buffers could not be had
  }
  if (error == 0) error = WriteAt(FBlock.Descriptor(), 0, header);
  if (error != 0) {
    FBuildError = error;
    FBlock.Close();
  }
}

int TIPCSendMessage::WritePayload() const {
  const int fd = FBlock.Descriptor();
  if (FMessageType == TIPCMessageType::itBytes) return WriteAt(fd, kHeaderSize, FBytes);
  // Text: its units (the terminating zero unit is already there, the block
  // was created zeroed), made little-endian one step at a time, in buffers
  // no larger than the text (but room for a surrogate pair).
  constexpr size_t kPairUnits = 2;
  const size_t textUnits = FMessageLength >= kUnitSize ? FMessageLength / kUnitSize - 1 : 0;
  std::vector<char16_t> units(std::clamp(textUnits, kPairUnits, kCopyStepBytes / kUnitSize));
  std::vector<uint8_t> bytes(units.size() * kUnitSize);
  uint64_t offset = kHeaderSize;
  size_t done = 0;
  const size_t total = FUtf8 ? FUtf8->size() : FMessage.size();
  while (done < total) {
    size_t count = 0;
    if (FUtf8) {
      count = Utf8ToUtf16Part(*FUtf8, done, units.data(), units.size());
    } else {
      count = std::min(units.size(), total - done);
      std::copy_n(FMessage.begin() + static_cast<std::ptrdiff_t>(done), count, units.begin());
      done += count;
    }
    CopyUnitsToLittleEndian(std::u16string_view(units.data(), count), bytes.data());
    if (const int error = WriteAt(fd, offset, std::span(bytes).first(count * kUnitSize)); error != 0) {
      return error;
    }
    offset += count * kUnitSize;
  }
  return 0;
}

TMappingID TIPCSendMessage::SendBuilt(TIPCSendMessage& message, MappingRegistry& registry) {
  message.Build(registry);
  if (!message.HasBlock()) return 0;
  registry.Record(message.TakeBlock());
  return message.MappingID();
}

TMappingID TIPCSendMessage::Send(WindowHandle ASenderHandle, std::u16string_view AMessage,
                                 MappingRegistry& registry) {
  TIPCSendMessage message(0, ASenderHandle, AMessage);
  return SendBuilt(message, registry);
}

TMappingID TIPCSendMessage::Send(WindowHandle ASenderHandle, std::span<const uint8_t> ABytes,
                                 MappingRegistry& registry) {
  TIPCSendMessage message(0, ASenderHandle, ABytes);
  return SendBuilt(message, registry);
}

TMappingID TIPCSendMessage::SendUtf8(WindowHandle ASenderHandle, std::string_view AUtf8,
                                     MappingRegistry& registry, int* AError) {
  TIPCSendMessage message(0, ASenderHandle, std::u16string_view());
  message.FUtf8 = AUtf8;
  message.SetLengths((uint64_t{Utf16LengthOfUtf8(AUtf8)} + 1) * kUnitSize);
  const TMappingID id = SendBuilt(message, registry);
  if (AError != nullptr) *AError = message.BuildError();
  return id;
}

bool TIPCSendMessage::FreeMapping(uint64_t AMappingHandle, MappingRegistry& registry) {
  return registry.FreeMapping(AMappingHandle);
}

TIPCReceiveMessage::TIPCReceiveMessage(TMappingID AMappingID, PostMessageFn post, TIPCMessageType AWanted)
    : TIPCMessage(AMappingID), FPost(std::move(post)) {
  FMessageType = AWanted;
  int openError = 0;
  const auto block = ReadOnlyBlock::Open(FMappingName, &openError);
  if (!block) {
    if (IsOutOfResources(openError)) FOpenError = openError;
    return;
  }
  std::array<uint8_t, kHeaderSize> header{};
  if (block->ReadAt(0, header) < kHeaderSize) return;  // shorter than a header: nobody to acknowledge
  const BlockHeader fields = ParseBlock(header)->header;
  FHasSender = true;
  FSenderHandle = fields.senderWindow;
  FMappingHandle = fields.senderHandle;
  FMessageLength = fields.payloadLength;
  FMappingSize = static_cast<uint32_t>(std::min<uint64_t>(block->Size(), UINT32_MAX));
  // Nothing past the block is read, whatever the header claims.
  const uint64_t length = std::min<uint64_t>(fields.payloadLength, block->Size() - kHeaderSize);
  if (length > kMaxReceivedPayload) {
    FDropped = true;
    return;
  }
  try {
    if (AWanted == TIPCMessageType::itString) {
      CopyText(*block, length);
    } else {
      CopyBytes(*block, length);
    }
  } catch (const std::bad_alloc&) {
    // This text alone is lost; the block is still acknowledged.
    std::u16string().swap(FMessage);
    std::vector<uint8_t>().swap(FBytes);
    FOutOfMemory = true;
  }
}

void TIPCReceiveMessage::CopyText(const ReadOnlyBlock& block, uint64_t length) {
  const size_t units = static_cast<size_t>(length / kUnitSize);
  FMessage.resize(units);
  std::vector<uint8_t> step(std::min<size_t>(units * kUnitSize, kCopyStepBytes));
  size_t copied = 0;
  while (copied < units) {
    const size_t want = std::min(units - copied, kCopyStepBytes / kUnitSize) * kUnitSize;
    const size_t got = block.ReadAt(kHeaderSize + copied * kUnitSize, std::span(step).first(want));
    CopyLittleEndianToUnits(std::span(step).first(got), FMessage.data() + copied);
    copied += got / kUnitSize;
    if (got < want) break;  // the block shrank meanwhile
  }
  FMessage.resize(copied);
}

void TIPCReceiveMessage::CopyBytes(const ReadOnlyBlock& block, uint64_t length) {
  FBytes.resize(static_cast<size_t>(length));
  size_t copied = 0;
  while (copied < FBytes.size()) {
    const size_t want = std::min(FBytes.size() - copied, kCopyStepBytes);
    const size_t got = block.ReadAt(kHeaderSize + copied, std::span(FBytes).subspan(copied, want));
    copied += got;
    if (got < want) break;
  }
  FBytes.resize(copied);
}

TIPCReceiveMessage::~TIPCReceiveMessage() {
  // A zero sender window is what an unfilled block holds: there is nobody
  // to acknowledge.
  if (FHasSender && FSenderHandle != 0 && FPost) {
    FPost(FSenderHandle, CM_IPC_FREEMAPPING, static_cast<uint32_t>(FMappingHandle), 0);
  }
}

std::u16string TIPCReceiveMessage::Receive(TMappingID AMappingID, const PostMessageFn& post) {
  TIPCReceiveMessage message(AMappingID, post);
  return message.TakeMessage();
}

std::vector<uint8_t> TIPCReceiveMessage::ReceiveBytes(TMappingID AMappingID, const PostMessageFn& post) {
  TIPCReceiveMessage message(AMappingID, post, TIPCMessageType::itBytes);
  return std::move(message.FBytes);
}

}  // namespace panehost::ipc
