#include "fsutil/filelock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

namespace calvorin {

FolderLock::FolderLock(const std::string& folder)
    : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
  if (!fd_) {
    error_ = syserror();
    return;
  }
  int rc;
  do {
    rc = ::flock(fd_.get(), LOCK_EX);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    error_ = syserror();
    fd_.reset();
    return;
  }
  held_ = true;
}

}  // namespace calvorin
