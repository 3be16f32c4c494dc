// One folder's descriptor and its listing, for the walk (walk.cpp).
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "fsutil/fd.h"
#include "fsutil/walk.h"

namespace calvorin {

// The listing of a folder comes from its directory stream, or from memory
// where it was read ahead: so a folder can give its descriptor back midway
// (the budget reads ahead at most WalkOptions::maxahead bytes for that) and
// its visitor can see what is still to come. Entries in memory come first,
// then the stream from where reading ahead stopped.
// Only the worker that pins the folder touches it, or the budget while no
// worker does.
class WalkListing {
 public:
  enum class State { unstarted, listing, done };

  State state() const { return state_; }
  // The folder, open: the stream's descriptor while it is open, else the
  // plain one; -1 while given back.
  int fd() const { return dir_ ? dir_.fd() : plain_.get(); }
  // A descriptor of the folder, opened or reopened.
  void hold(UniqueFd fd) { plain_ = std::move(fd); }

  // Starts the listing on the descriptor held; false (errno set) when it
  // cannot.
  bool start();
  // The next entry's name, valid until the next call, and its type as the
  // listing tells it; nullptr at the end, with ec set when it failed.
  const char* next(unsigned char& type, std::error_code& ec);
  // Reads ahead what the stream still holds while what waits in memory is
  // under maxbytes. True when all of the listing left is in memory, so the
  // stream may go.
  bool readahead(std::size_t maxbytes);
  // The entries after the one being visited, all read into memory.
  std::span<const WalkEntry> rest();
  // Lists the folder once more from its start. The stream rewinds, or where
  // its end came from memory, reopen(fd()) opens the folder anew; false when
  // that fails.
  template <class Reopen>
  bool again(Reopen&& reopen) {
    if (!streamend_) {
      dir_.rewind();
      return true;
    }
    clear();
    dir_ = DirStream(UniqueFd(reopen(fd())));
    return static_cast<bool>(dir_);
  }
  // No more entries are asked for.
  void end() { state_ = State::done; }
  // Keeps the folder open without the stream's buffer.
  void dropstream();
  // Gives the descriptors back; what was read ahead stays.
  void close();
  // Lets go of what was read ahead.
  void clear();

 private:
  static std::size_t cost(const WalkEntry& e) { return sizeof e + e.name.size(); }
  void dropahead();

  State state_ = State::unstarted;
  UniqueFd plain_;  // before the listing starts, or after the stream went
  DirStream dir_;
  std::vector<WalkEntry> ahead_;  // read ahead, from at_ on still to come
  std::size_t at_ = 0;
  std::size_t aheadbytes_ = 0;  // the cost of the entries from at_ on
  bool streamend_ = false;      // the stream was read to its end into ahead_
  std::error_code aheaderr_;    // why it ended early
  std::string current_;         // the entry being visited, apart from the stream's buffer
};

}  // namespace calvorin
