// The folders and batches of files of a walk (walk.cpp) waiting for a
// worker.
#pragma once

#include <algorithm>
#include <cstddef>
#include <deque>
#include <memory>
#include <vector>

namespace calvorin {

struct WalkNode;
struct WalkBatch;

// A folder's listing waits here while no worker has it: the rest of a
// folder whose worker went on into a subfolder, on top; a folder whose
// worker ran too far ahead of the report, at the bottom. Workers take from
// the top: last in, first out keeps the walk depth first (see walk.cpp).
// A folder's files handed out in batches wait here too, apart.
// Guarded by the walk's lock.
class WalkStack {
 public:
  void push(std::shared_ptr<WalkNode> n);
  void pushbottom(std::shared_ptr<WalkNode> n);
  // The top; for a worker ahead of the report, the folder waiting nearest
  // the report's place on the way down to it (near: how near, 0 off the
  // way), none when no folder on the way waits.
  template <class Near>
  std::shared_ptr<WalkNode> pop(bool ahead, const Near& near) {
    if (waiting_.empty()) return nullptr;
    auto it = waiting_.end() - 1;
    if (ahead) {
      std::size_t best = 0;
      it = waiting_.end();
      for (auto w = waiting_.begin(); w != waiting_.end(); ++w) {
        if (const std::size_t d = near(*w); d > best) {
          best = d;
          it = w;
        }
      }
    }
    if (it == waiting_.end()) return nullptr;
    std::shared_ptr<WalkNode> n = std::move(*it);
    waiting_.erase(it);
    return n;
  }
  bool empty() const { return waiting_.empty(); }

  // Batches of files wait beside the folders, first in, first out: the
  // oldest is nearest the report's place.
  void pushbatch(std::shared_ptr<WalkBatch> b) { batches_.push_back(std::move(b)); }
  std::shared_ptr<WalkBatch> popbatch();
  std::shared_ptr<WalkBatch> popbatchof(const WalkNode& n);  // n's oldest
  std::size_t batches() const { return batches_.size(); }

  // Lets go of what waits after a stop, deepest first: no folder then lets
  // go of a long chain of folders above it at once, recursing as deep.
  void clear();

  // Workers visiting a folder now; with none and nothing waiting, the walk
  // is over.
  int active = 0;

 private:
  std::vector<std::shared_ptr<WalkNode>> waiting_;
  std::deque<std::shared_ptr<WalkBatch>> batches_;
};

}  // namespace calvorin
