/*
 * Hands out a folder's entries, skipping "." and "..", first from those read ahead into memory and
 * then from the directory stream, so the descriptor can go midway. start turns the held descriptor
 * into the stream; readahead moves stream entries into memory; next empties memory before the
 * stream.
 */
#include "fsutil/walklisting.h"

#include <fcntl.h>

#include <cassert>
#include <cerrno>
#include <cstdint>
#include <utility>

namespace calvorin {

bool WalkListing::start() {
  assert(state_ == State::unstarted);
  state_ = State::listing;
  dir_ = DirStream(std::move(plain_));
  return static_cast<bool>(dir_);
}

const char* WalkListing::next(unsigned char& type, std::error_code& ec) {
  if (at_ < ahead_.size()) {
    const WalkEntry& e = ahead_[at_++];
    aheadbytes_ -= cost(e);
    type = e.type;
    // Copied, as a stream's entry is: what is in memory may be read anew
    // while the entry is visited.
    current_.assign(e.name);
    return current_.c_str();
  }
  if (!ahead_.empty()) dropahead();
  if (streamend_) {
    // An error met while reading ahead is told once, after the last entry in memory.
    ec = std::exchange(aheaderr_, {});
    return nullptr;
  }
  assert(dir_);
  // Cleared so a null from the stream tells a failure apart from the end.
  errno = 0;
  while (const dirent* e = dir_.next()) {
    if (isdotordotdot(e->d_name)) continue;
    type = e->d_type;
    current_.assign(e->d_name);
    return current_.c_str();
  }
  if (errno != 0) ec = syserror();
  return nullptr;
}

bool WalkListing::readahead(std::size_t maxbytes) {
  if (!dir_ || streamend_) return true;
  // Visited entries go first, so aheadbytes_ counts only those still to come.
  if (at_ > 0) {
    ahead_.erase(ahead_.begin(), ahead_.begin() + static_cast<std::ptrdiff_t>(at_));
    at_ = 0;
  }
  errno = 0;
  // Checked before each entry, so memory may pass maxbytes by one entry's cost.
  while (aheadbytes_ < maxbytes) {
    const dirent* e = dir_.next();
    if (!e) {
      if (errno != 0) aheaderr_ = syserror();
      streamend_ = true;
      return true;
    }
    if (isdotordotdot(e->d_name)) continue;
    aheadbytes_ += cost(ahead_.emplace_back(WalkEntry{e->d_name, e->d_type}));
  }
  return false;
}

std::span<const WalkEntry> WalkListing::rest() {
  if (state_ == State::listing) readahead(SIZE_MAX);
  return std::span(ahead_).subspan(at_);
}

void WalkListing::dropstream() {
  if (!dir_) return;
  UniqueFd fd(::fcntl(dir_.fd(), F_DUPFD_CLOEXEC, 0));
  // When the duplicate fails, the stream and its buffer stay.
  if (!fd) return;
  plain_ = std::move(fd);
  dir_ = DirStream();
}

void WalkListing::close() {
  dir_ = DirStream();
  plain_.reset();
}

void WalkListing::dropahead() {
  ahead_ = {};
  at_ = 0;
  aheadbytes_ = 0;
}

void WalkListing::clear() {
  dropahead();
  streamend_ = false;
  aheaderr_.clear();
}

}  // namespace calvorin
