/*
 * Opens the folder and waits on its flock; on any failure it drops the descriptor and keeps the
 * reason.
 */
#include "fsutil/filelock.h"

#include <fcntl.h>

namespace calvorin {

FolderLock::FolderLock(const std::string& folder)
    : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
  error_ = fd_ ? lockfile(fd_.get(), true) : syserror();
  if (error_) {
    fd_.reset();
    return;
  }
  held_ = true;
}

}  // namespace calvorin
