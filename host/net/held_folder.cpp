#include "net/held_folder.h"

#include <unistd.h>

namespace net {

THeldFolder::~THeldFolder() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace net
