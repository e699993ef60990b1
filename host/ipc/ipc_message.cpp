#include "ipc/ipc_message.h"

#include <algorithm>
#include <array>
#include <utility>

namespace panehost::ipc {
namespace {

constexpr uint32_t kUnitSize = 2;  // bytes of one UTF-16 code unit
// A received block is copied in steps of this size.
constexpr size_t kCopyStepBytes = size_t{1} << 20;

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
  FMessageLength = static_cast<uint32_t>((text.size() + 1) * kUnitSize);
  FMappingSize = FMessageLength + static_cast<uint32_t>(kHeaderSize);
}

void TIPCMessage::SetBytes(std::span<const uint8_t> bytes) {
  FBytes.assign(bytes.begin(), bytes.end());
  FMessageType = TIPCMessageType::itBytes;
  FMessageLength = static_cast<uint32_t>(bytes.size());
  FMappingSize = FMessageLength + static_cast<uint32_t>(kHeaderSize);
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
  const size_t units = FMessage.size();
  const size_t payload = FMessageType == TIPCMessageType::itString ? (units + 1) * kUnitSize : FBytes.size();
  if (payload > UINT32_MAX - kHeaderSize) return;

  for (;;) {
    SetMappingID(registry.NextMappingID());
    CreateResult created = CreateSharedBlock(FMappingName, FMappingSize);
    if (created.status == CreateStatus::NameTaken) continue;  // someone else's block: left alone
    if (created.status == CreateStatus::Failed) return;
    FBlock = std::move(created.block);
    break;
  }
  FMappingHandle = static_cast<uint64_t>(FBlock.Descriptor());

  // A block whose view cannot be mapped stays all zeros; it is still
  // announced, nobody acknowledges it, and it expires.
  auto view = WritableBlockView::Map(FBlock, FMappingSize);
  if (!view) return;
  const std::span<uint8_t> bytes = view->Bytes();
  WriteHeader(bytes, BlockHeader{static_cast<uint32_t>(FSenderHandle), static_cast<uint32_t>(FMappingHandle),
                                 FMessageLength});
  uint8_t* out = bytes.data() + kHeaderSize;
  if (FMessageType == TIPCMessageType::itString) {
    CopyUnitsToLittleEndian(FMessage, out);
    // The terminating zero unit is already there: the block was created zeroed.
  } else if (!FBytes.empty()) {
    std::copy(FBytes.begin(), FBytes.end(), out);
  }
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

bool TIPCSendMessage::FreeMapping(uint64_t AMappingHandle, MappingRegistry& registry) {
  return registry.FreeMapping(AMappingHandle);
}

TIPCReceiveMessage::TIPCReceiveMessage(TMappingID AMappingID, PostMessageFn post, TIPCMessageType AWanted)
    : TIPCMessage(AMappingID), FPost(std::move(post)) {
  FMessageType = AWanted;
  const auto block = ReadOnlyBlock::Open(FMappingName);
  if (!block) return;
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
  if (AWanted == TIPCMessageType::itString) {
    CopyText(*block, length);
  } else {
    CopyBytes(*block, length);
  }
}

void TIPCReceiveMessage::CopyText(const ReadOnlyBlock& block, uint64_t length) {
  const size_t units = static_cast<size_t>(length / kUnitSize);
  FMessage.resize(units);
  std::vector<uint8_t> step(kCopyStepBytes);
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
