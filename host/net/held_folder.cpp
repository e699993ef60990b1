#include "net/held_folder.h"

#include <fcntl.h>
#include <unistd.h>

namespace net {

THeldFolder::~THeldFolder() {
  if (fd_ >= 0) ::close(fd_);
}

void THeldFolder::LetGo() const {
  const int inertFd = ::open("/dev/null", O_PATH | O_CLOEXEC);
  if (inertFd < 0) return;  // it stays held: removals cost more, nothing else
  ::dup3(inertFd, fd_, O_CLOEXEC);
  ::close(inertFd);
}

}  // namespace net
