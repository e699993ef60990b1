#pragma once
// One message through a named block: `TIPCSendMessage` makes, fills and
// records a block; `TIPCReceiveMessage` opens and copies one and
// acknowledges it to the sender window written in it.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/block_layout.h"
#include "ipc/mapping_registry.h"
#include "ipc/shared_block.h"
#include "ipc/window_messages.h"

namespace panehost::ipc {

enum class TIPCMessageType { itString = 0, itBytes = 1 };

// The largest payload a receiver copies: 256 MiB, a text of 128 Mi UTF-16
// units. A block announcing more (even one that is mostly holes and costs
// its sender nothing) is acknowledged and dropped.
inline constexpr uint64_t kMaxReceivedPayload = uint64_t{256} << 20;

class TIPCMessage {
 public:
  explicit TIPCMessage(TMappingID AMappingID);
  virtual ~TIPCMessage() = default;
  TIPCMessage(const TIPCMessage&) = delete;
  TIPCMessage& operator=(const TIPCMessage&) = delete;

  TMappingID MappingID() const { return FMappingID; }
  WindowHandle SenderHandle() const { return FSenderHandle; }
  void SetSenderHandle(WindowHandle handle) { FSenderHandle = handle; }
  uint32_t MessageLength() const { return FMessageLength; }
  const std::u16string& Message() const { return FMessage; }
  void SetMessage(std::u16string_view text);
  uint32_t MappingSize() const { return FMappingSize; }
  uint64_t MappingHandle() const { return FMappingHandle; }
  const std::string& MappingName() const { return FMappingName; }
  const std::vector<uint8_t>& Bytes() const { return FBytes; }
  void SetBytes(std::span<const uint8_t> bytes);
  TIPCMessageType MessageType() const { return FMessageType; }

 protected:
  void SetMappingID(TMappingID id);
  void SetLengths(uint64_t payload);

  TMappingID FMappingID = 0;
  uint64_t FMappingHandle = 0;
  std::u16string FMessage;
  uint32_t FMessageLength = 0;
  WindowHandle FSenderHandle = 0;
  uint32_t FMappingSize = 0;
  std::string FMappingName;
  std::vector<uint8_t> FBytes;
  TIPCMessageType FMessageType = TIPCMessageType::itString;
};

class TIPCSendMessage : public TIPCMessage {
 public:
  TIPCSendMessage(TMappingID AMappingID, WindowHandle ASenderHandle, std::u16string_view AMessage);
  TIPCSendMessage(TMappingID AMappingID, WindowHandle ASenderHandle, std::span<const uint8_t> ABytes);

  // Makes, fills and records one block; the result is its ID, or 0 when no
  // block could be made. The caller posts CM_IPC_MESSAGE itself.
  static TMappingID Send(WindowHandle ASenderHandle, std::u16string_view AMessage,
                         MappingRegistry& registry = DefaultMappingRegistry());
  static TMappingID Send(WindowHandle ASenderHandle, std::span<const uint8_t> ABytes,
                         MappingRegistry& registry = DefaultMappingRegistry());
  // The text form for a text at hand as UTF-8: the same block, its UTF-16
  // units made straight into it, so no UTF-16 copy of the text is held.
  // When no block could be made, `AError` (when given) gets why, as an
  // errno value.
  static TMappingID SendUtf8(WindowHandle ASenderHandle, std::string_view AUtf8,
                             MappingRegistry& registry = DefaultMappingRegistry(), int* AError = nullptr);

  // Closes the pending block named by an acknowledgment; false when the
  // handle is not pending (repeated, expired or foreign).
  static bool FreeMapping(uint64_t AMappingHandle, MappingRegistry& registry = DefaultMappingRegistry());

  // Picks the next free ID, creates the block and fills it, in steps of
  // bounded size, the header last. Afterwards HasBlock() tells whether a
  // wholly written block exists, and BuildError() why not (an errno value);
  // a block that could not be wholly written has been removed.
  void Build(MappingRegistry& registry);
  bool HasBlock() const { return FBlock.IsOpen(); }
  int BuildError() const { return FBuildError; }
  // Hands the block over (to the registry); the message keeps no handle.
  SharedBlockHandle TakeBlock() { return std::move(FBlock); }

 private:
  static TMappingID SendBuilt(TIPCSendMessage& message, MappingRegistry& registry);
  // Writes the payload; 0, or why not as an errno value.
  int WritePayload() const;
  SharedBlockHandle FBlock;
  int FBuildError = 0;
  // Set by SendUtf8: the text's UTF-8 form, which stands for FMessage.
  std::optional<std::string_view> FUtf8;
};

class TIPCReceiveMessage : public TIPCMessage {
 public:
  // Opens the block of `AMappingID` and copies its payload once, as text
  // (`Message`) or as bytes (`Bytes`) as `AWanted` says. The acknowledgment
  // goes out through `post` when the receiver is destroyed.
  TIPCReceiveMessage(TMappingID AMappingID, PostMessageFn post,
                     TIPCMessageType AWanted = TIPCMessageType::itString);
  ~TIPCReceiveMessage() override;

  // Whether a sender is known (the block opened and held a header).
  bool HasSender() const { return FHasSender; }
  // Whether the payload was larger than kMaxReceivedPayload and so not
  // copied; the block is still acknowledged.
  bool Dropped() const { return FDropped; }
  // Whether the memory to copy the payload could not be had, so nothing
  // was copied; the block is still acknowledged.
  bool OutOfMemory() const { return FOutOfMemory; }
  // Why a block that may well be whole could not be opened: this process
  // or the system ran out of descriptors or memory (an errno value); 0
  // otherwise. Nothing was copied and no sender is known, so the text is
  // lost and must not be taken for an empty one.
  int OpenError() const { return FOpenError; }
  // Hands the text over; the receiver keeps none.
  std::u16string TakeMessage() { return std::move(FMessage); }

  static std::u16string Receive(TMappingID AMappingID, const PostMessageFn& post);
  static std::vector<uint8_t> ReceiveBytes(TMappingID AMappingID, const PostMessageFn& post);

 private:
  void CopyText(const ReadOnlyBlock& block, uint64_t length);
  void CopyBytes(const ReadOnlyBlock& block, uint64_t length);

  PostMessageFn FPost;
  bool FHasSender = false;
  bool FDropped = false;
  bool FOutOfMemory = false;
  int FOpenError = 0;
};

}  // namespace panehost::ipc
