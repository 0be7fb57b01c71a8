#include "zkcore_leg/platform/store/owner_only_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace zkcore::platform {

// The file usually exists, so it is opened first as it is. Creating it
// exclusively tells this process that the file is its own new one, whose mode
// it may set: the umask only takes bits away from 0600, and an explicit mode
// keeps a umask such as 0277 from leaving the owner unable to write.
int open_creating_owner_only(const char* path, int flags) {
  for (;;) {
    int fd = open(path, flags);
    if (fd >= 0 || errno != ENOENT) return fd;
    fd = open(path, flags | O_CREAT | O_EXCL, 0600);
    if (fd >= 0) {
      if (fchmod(fd, 0600) == 0) return fd;
      int error = errno;
      close(fd);
      errno = error;
      return -1;
    }
    if (errno != EEXIST) return -1;  // EEXIST: another process created it just now; open that one
  }
}

}  // namespace zkcore::platform
