// Any bytes as a block the parent announces, through the host window's
// handler as the host runs it: the block is made in real shared memory and
// announced as a navigate (kind 0), a text for the page (kind 1) or another
// kind, chosen by the first byte. The handler must not crash, must read
// nothing outside the block and must acknowledge at most once.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "bridge/parent_message_handler.h"
#include "fuzzing/long_inputs.h"
#include "ipc/block_layout.h"
#include "recording_window.h"

namespace {

using panehost::bridge::testing::RecordingWindow;

// Keeps nothing between inputs, so memory stays flat over a long run.
class QuietWindow : public RecordingWindow {
 public:
  void Reset() { *this = QuietWindow(); }
  // Nothing is unpacked or shown; a pack named by a fuzzed text stays unread.
  void UnpackFile(const std::string&, const std::string&) override {}
};

// One block name per process, so parallel runs do not meet.
panehost::ipc::TMappingID BlockId() {
  return static_cast<panehost::ipc::TMappingID>(1000000000 + ::getpid() % 1000000);
}

}  // namespace

// Blocks as long as the texts they carry.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  panehost::fuzzing::AskForLongInputs(argc, argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace panehost;
  if (size == 0) return 0;
  constexpr uint32_t kKinds = 3;  // navigate, text for the page, any other kind
  const uint32_t kind = data[0] % kKinds;
  static QuietWindow window;
  static ipc::MappingRegistry registry;
  window.Reset();

  const ipc::TMappingID id = BlockId();
  const std::string name = "/" + ipc::MappingName(id);
  const int fd = ::shm_open(name.c_str(), O_CREAT | O_TRUNC | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) return 0;
  const bool written = ::ftruncate(fd, static_cast<off_t>(size - 1)) == 0 &&
                       ::pwrite(fd, data + 1, size - 1, 0) == static_cast<ssize_t>(size - 1);
  ::close(fd);
  if (written) {
    bridge::ParentMessageHandler handler(window, registry);
    handler.CMIPCMessage(kind, id);
    if (window.posted.size() > 1) __builtin_trap();
  }
  ::shm_unlink(name.c_str());
  return 0;
}
