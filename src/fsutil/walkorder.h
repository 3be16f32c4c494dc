// The report of a walk (walk.cpp), written in the order one worker writes
// it however many walk.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "fsutil/walk.h"

namespace calvorin {

struct WalkNode;
struct WalkBatch;

// A folder's part of the report. The worker visiting the folder says its
// lines into said; it hands them over into out, where the report takes
// them, between the batches of files handed out and the child folders
// entered meanwhile.
struct ReportPart {
  struct Item {  // lines, a batch whose lines come here, or a child folder whose part does
    std::vector<WalkLine> lines;
    std::shared_ptr<WalkBatch> batch;
    std::shared_ptr<WalkNode> child;
  };
  std::vector<WalkLine> said;  // the visiting worker's alone
  std::deque<Item> out;        // guarded by the walk's lock
  bool complete = false;       // guarded: nothing more comes into out
};

// The report's place is a cursor: the folders from the root down to the one
// whose part is being written. Lines before it are written; lines after it
// are held (held_ counts their bytes, the batches' once done, and the
// folders done that the cursor has not reached). While more than maxheld
// is held, a worker whose folder is not on the way down to the report's
// place is ahead of it and yields (walkstack.h).
// One worker at a time writes; the others leave their lines to it.
class WalkOrder {
 public:
  WalkOrder(std::mutex& m, std::condition_variable& cv, std::size_t maxheld)
      : m_(m), cv_(cv), maxheld_(maxheld) {}

  // With the walk's lock held.
  void begin(std::shared_ptr<WalkNode> root);
  void handover(WalkNode& n);  // what n's worker said, into the report
  void child(WalkNode& n, std::shared_ptr<WalkNode> child);  // its part comes here, in n's
  void batch(WalkNode& n, std::shared_ptr<WalkBatch> b);     // its lines come here, in n's
  void batchdone(WalkBatch& b);                              // its lines are there
  void done(WalkNode& n);                                    // nothing more comes from n
  bool overheld() const { return held_ > maxheld_; }
  // How near n is to the report's place on the way down to it: 1 for the
  // top, more for each folder below, 0 for a folder off the way. The rest
  // of a folder on the way is written next after the folder it is in now.
  std::size_t onway(const WalkNode& n) const;
  // Everything written: how a walk not stopped ends.
  bool drained() const { return cursor_.empty() && held_ == 0; }

  // These take the lock themselves.
  void pump(WalkVisitor& v);      // writes what the report can take now
  void flushall(WalkVisitor& v);  // after a stop: every line still held, in walk order
  void end();                     // lets go of the cursor, deepest first

 private:
  std::vector<WalkLine> takewritable(bool all);
  // The folder the report is in; none once it is through.
  const WalkNode* place() const { return cursor_.empty() ? nullptr : cursor_.back().get(); }

  std::mutex& m_;
  std::condition_variable& cv_;
  const std::size_t maxheld_;
  std::size_t held_ = 0;
  std::vector<std::shared_ptr<WalkNode>> cursor_;
  std::mutex emitm_;                // the one worker writing
  std::atomic<bool> dirty_{false};  // more to write since the writer took its batch
};

}  // namespace calvorin
