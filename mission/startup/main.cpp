#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "mission/startup/startRuza.h"

namespace {

// A queue descriptor must never land on 0-2: descriptor 0 would read as "no queue".
void ensureStandardDescriptors() {
  for (int fd = 0; fd <= 2; fd++) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      int opened = open("/dev/null", O_RDWR);
      if (opened >= 0 && opened != fd) {
        dup2(opened, fd);
        close(opened);
      }
    }
  }
}

}  // namespace

int main() {
  ensureStandardDescriptors();
  return startRuza();
}
