#include "ipc/ipc_message.h"

#include <algorithm>
#include <utility>

namespace panehost::ipc {
namespace {

constexpr uint32_t kUnitSize = 2;  // bytes of one UTF-16 code unit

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

TIPCReceiveMessage::TIPCReceiveMessage(TMappingID AMappingID, PostMessageFn post)
    : TIPCMessage(AMappingID),
      FPost(std::move(post)),
      FReceiveMapping(ReadOnlyBlockMapping::Open(FMappingName)) {
  if (!FReceiveMapping) return;
  FMappingView = FReceiveMapping->Bytes().data();
  const auto parsed = ParseBlock(FReceiveMapping->Bytes());
  if (!parsed) return;  // shorter than a header: nobody to acknowledge
  FHasSender = true;
  FSenderHandle = parsed->header.senderWindow;
  FMappingHandle = parsed->header.senderHandle;
  FMessageLength = parsed->header.payloadLength;
  FMappingSize = static_cast<uint32_t>(FReceiveMapping->Bytes().size());
  FBytes.assign(parsed->payload.begin(), parsed->payload.end());
  FMessage = PayloadText(parsed->payload);
}

TIPCReceiveMessage::~TIPCReceiveMessage() {
  FMappingView = nullptr;
  FReceiveMapping.reset();
  // A zero sender window is what an unfilled block holds: there is nobody
  // to acknowledge.
  if (FHasSender && FSenderHandle != 0 && FPost) {
    FPost(FSenderHandle, CM_IPC_FREEMAPPING, static_cast<uint32_t>(FMappingHandle), 0);
  }
}

std::u16string TIPCReceiveMessage::Receive(TMappingID AMappingID, const PostMessageFn& post) {
  TIPCReceiveMessage message(AMappingID, post);
  return message.Message();
}

std::vector<uint8_t> TIPCReceiveMessage::ReceiveBytes(TMappingID AMappingID, const PostMessageFn& post) {
  TIPCReceiveMessage message(AMappingID, post);
  return message.Bytes();
}

}  // namespace panehost::ipc
