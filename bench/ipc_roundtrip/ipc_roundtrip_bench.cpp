// Round trips per second between two processes, for 100-byte and 1 MB
// messages:
//   socket: the message goes through a Unix stream socket and comes back
//           whole (the physical floor for moving the bytes both ways);
//   block:  the host's side makes a block (TIPCSendMessage::Send) and
//           announces its ID over a socket, as a posted message would; the
//           other process reads it (TIPCReceiveMessage::Receive) and posts
//           the acknowledgment back, and the host frees the block;
//   page:   the whole path through the real Panehost and the parent
//           stand-in (page_roundtrip.h).
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ipc/ipc_message.h"
#include "page_roundtrip.h"

namespace {

using Clock = std::chrono::steady_clock;
using panehost::ipc::TMappingID;

constexpr size_t kSmall = 100;                     // bytes of the small message
constexpr size_t kLarge = 1u << 20;                // bytes of the large message
constexpr auto kRunFor = std::chrono::seconds(2);  // per case, after warm-up
constexpr int kWarmUp = 20;                        // round trips before timing starts
constexpr uint64_t kHostWindow = 0x0400001;

// A posted window message stand-in: message number, wParam, lParam.
struct Posted {
  uint32_t msg;
  uint32_t wParam;
  int32_t lParam;
};

bool WriteAll(int fd, const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool ReadAll(int fd, void* data, size_t size) {
  auto* p = static_cast<uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = ::read(fd, p, size);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

void SocketEchoPeer(int fd, size_t size) {
  std::vector<uint8_t> buffer(size);
  while (ReadAll(fd, buffer.data(), size) && WriteAll(fd, buffer.data(), size)) {
  }
}

void BlockReaderPeer(int fd) {
  Posted announced{};
  while (ReadAll(fd, &announced, sizeof announced)) {
    const std::u16string text = panehost::ipc::TIPCReceiveMessage::Receive(
        announced.lParam, [fd](uint64_t, uint32_t msg, uint32_t wParam, int32_t lParam) {
          const Posted ack{msg, wParam, lParam};
          return WriteAll(fd, &ack, sizeof ack);
        });
    if (text.empty()) return;
  }
}

struct Result {
  uint64_t roundTrips;
  double seconds;
};

template <typename OneRoundTrip>
Result Measure(OneRoundTrip&& roundTrip) {
  for (int i = 0; i < kWarmUp; ++i) roundTrip();
  uint64_t count = 0;
  const auto start = Clock::now();
  auto now = start;
  while (now - start < kRunFor) {
    roundTrip();
    ++count;
    now = Clock::now();
  }
  return {count, std::chrono::duration<double>(now - start).count()};
}

template <typename Peer, typename Host>
Result WithPeer(Peer&& peer, Host&& host) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) std::abort();
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    peer(fds[1]);
    ::_exit(0);
  }
  ::close(fds[1]);
  const Result result = host(fds[0]);
  ::close(fds[0]);
  ::waitpid(child, nullptr, 0);
  return result;
}

Result SocketPingPong(size_t size) {
  return WithPeer([size](int fd) { SocketEchoPeer(fd, size); },
                  [size](int fd) {
                    std::vector<uint8_t> out(size, 0x5A);
                    std::vector<uint8_t> back(size);
                    return Measure([&] {
                      if (!WriteAll(fd, out.data(), size) || !ReadAll(fd, back.data(), size)) std::abort();
                    });
                  });
}

Result BlockRoundTrip(size_t payloadBytes) {
  // A text of n units has a payload of 2n + 2 bytes.
  const std::u16string text(payloadBytes / 2 - 1, u'字');
  return WithPeer(
      [](int fd) { BlockReaderPeer(fd); },
      [&text](int fd) {
        panehost::ipc::MappingRegistry registry;
        return Measure([&] {
          const TMappingID id = panehost::ipc::TIPCSendMessage::Send(kHostWindow, text, registry);
          const Posted announce{panehost::ipc::CM_IPC_MESSAGE, panehost::ipc::kKindPageGetJson, id};
          Posted ack{};
          if (id == 0 || !WriteAll(fd, &announce, sizeof announce) || !ReadAll(fd, &ack, sizeof ack) ||
              !panehost::ipc::TIPCSendMessage::FreeMapping(ack.wParam, registry)) {
            std::abort();
          }
        });
      });
}

void Report(const char* what, size_t size, const Result& r) {
  std::printf("%-8s %8zu bytes  %10.0f round trips/s  %9.1f us each\n", what, size, r.roundTrips / r.seconds,
              r.seconds * 1e6 / static_cast<double>(r.roundTrips));
}

}  // namespace

int main() {
  for (const size_t size : {kSmall, kLarge}) {
    Report("socket", size, SocketPingPong(size));
    Report("block", size, BlockRoundTrip(size));
  }
  // One text at a time, and ten in flight (round trips overlapping, as
  // when a page sends several texts in a row).
  constexpr std::size_t kInFlight = 10;
  for (const auto& r : MeasurePageRoundTrips({{kSmall, 1}, {kSmall, kInFlight}, {kLarge, 1}})) {
    Report(r.inFlight == 1 ? "page" : "page x10", r.payloadBytes, Result{r.roundTrips, r.seconds});
  }
  return 0;
}
