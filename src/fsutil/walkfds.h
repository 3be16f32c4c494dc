// The descriptors of a walk (walk.cpp): how many folders stay open, which
// give theirs back, and how a folder given back is reached again.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <list>
#include <memory>
#include <mutex>

namespace calvorin {

struct WalkNode;

// What the budget keeps for one folder. Guarded by the walk's lock.
struct FdHold {
  // The workers using the folder's descriptors now; never given back while
  // any does.
  int pins = 0;
  bool open = false;     // it holds descriptors, and is on the budget's list
  bool opening = false;  // a worker is reopening it: the others wait
  std::list<WalkNode*>::iterator lru;
};

// Keeps the folders open within a budget: beyond it, the one used longest
// ago that no worker pins gives its descriptors back (its listing read
// ahead into memory, when that fits within maxahead bytes). A folder given
// back is reopened when next used: down by names from the nearest open
// folder above it, or through ".." from a subfolder done, every step
// checked by device and inode, so a folder moved meanwhile is lost, never
// taken for another. The root, with no folder above, is never given back.
class WalkFds {
 public:
  WalkFds(std::mutex& m, std::condition_variable& cv, std::size_t budget, std::size_t maxahead)
      : m_(m), cv_(cv), budget_(budget), maxahead_(maxahead) {}

  // With the walk's lock held.
  void pin(WalkNode& n);
  void unpin(WalkNode& n);
  void opened(WalkNode& n);  // n now holds descriptors: gives others back beyond the budget
  bool givebackone();        // false when every open folder is pinned or holds too much
  void close(WalkNode& n);
  void closeall();  // at the end, whatever stayed open (after a stop)
  bool anyopen() const { return !open_.empty(); }

  // These take the lock themselves.
  bool freedescriptor();
  // openat of a folder, never through a link, giving descriptors back while
  // the process has none left.
  int openfolder(int dirfd, const char* name);
  // Reopens n when it gave its descriptors back; false when the way to it
  // is gone.
  bool ensureopen(const std::shared_ptr<WalkNode>& n);
  // Reopens child's parent through "..", when it gave its descriptors back:
  // on the way back up a deep walk that is one open, not one per level.
  void returnup(const WalkNode& child);

 private:
  bool reopenbynames(WalkNode& n);

  std::mutex& m_;
  std::condition_variable& cv_;
  const std::size_t budget_;
  const std::size_t maxahead_;
  std::list<WalkNode*> open_;  // used longest ago first
};

}  // namespace calvorin
