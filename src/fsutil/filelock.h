// An exclusive lock on a folder, for the short read-merge-replace of the small
// files of record that lie in it (settings, histories), so that two programs
// sharing the folder never lose each other's changes. No Qt.
#pragma once

#include <string>
#include <system_error>

#include "fsutil/fd.h"

namespace calvorin {

// Waits for the lock (flock on the folder itself, so no lock file is left
// behind) and holds it while it lives; the lock dies with the process too.
// A folder that cannot be opened or locked is not waited for: held() is
// false and error() says why, and the caller works on without the lock.
class FolderLock {
 public:
  explicit FolderLock(const std::string& folder);
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  bool held() const { return held_; }
  std::error_code error() const { return error_; }

 private:
  UniqueFd fd_;
  bool held_ = false;
  std::error_code error_;
};

}  // namespace calvorin
