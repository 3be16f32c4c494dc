// RAII owners for file descriptors and directory streams.
#pragma once

#include <dirent.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <utility>

#include "fsutil/result.h"

namespace calvorin {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) reset(std::exchange(o.fd_, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // Closes now and tells why the close failed (a delayed write error shows
  // here).
  std::error_code close() {
    if (fd_ >= 0 && ::close(std::exchange(fd_, -1)) != 0) return syserror();
    return {};
  }

 private:
  int fd_ = -1;
};

// A directory stream that owns the descriptor it was made from.
class DirStream {
 public:
  DirStream() = default;
  // Takes ownership of fd whatever happens.
  explicit DirStream(UniqueFd fd) {
    if (!fd) return;
    dir_ = ::fdopendir(fd.get());
    if (dir_) fd.release();
  }
  DirStream(DirStream&& o) noexcept : dir_(std::exchange(o.dir_, nullptr)) {}
  DirStream& operator=(DirStream&& o) noexcept {
    if (this != &o) {
      if (dir_) ::closedir(dir_);
      dir_ = std::exchange(o.dir_, nullptr);
    }
    return *this;
  }
  DirStream(const DirStream&) = delete;
  DirStream& operator=(const DirStream&) = delete;
  ~DirStream() {
    if (dir_) ::closedir(dir_);
  }

  explicit operator bool() const { return dir_ != nullptr; }
  int fd() const { return ::dirfd(dir_); }
  dirent* next() { return ::readdir(dir_); }
  void rewind() { ::rewinddir(dir_); }

 private:
  DIR* dir_ = nullptr;
};

// Writes all of data (io_error when the system takes nothing).
inline std::error_code writeall(int fd, std::string_view data) {
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return syserror();
    if (n == 0) return std::make_error_code(std::errc::io_error);
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return {};
}

// The failure says only that the process, or the system, has no descriptor
// left: a walk can give some back and try again.
inline bool outofdescriptors(std::error_code ec) {
  return ec == std::errc::too_many_files_open || ec == std::errc::too_many_files_open_in_system;
}

// Takes the exclusive lock of the open file: it lasts until the last
// descriptor of that opening is closed, or the process ends. Without wait, a
// lock held elsewhere answers operation_would_block at once.
inline std::error_code lockfile(int fd, bool wait) {
  while (::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB)) != 0) {
    if (errno != EINTR) return syserror();
  }
  return {};
}

// "." and ".." are never entries of their own.
inline bool isdotordotdot(const char* n) {
  return n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0));
}

}  // namespace calvorin
