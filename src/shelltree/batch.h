// Painting held back while many nodes change: the tree's own helper for its
// files, not part of its interface.
#pragma once

#include "shelltree/shelltree.h"

namespace calvorin::shell {

// Every change to many nodes runs with painting held back until its end.
class TShellTree::Batch {
 public:
  explicit Batch(TShellTree* t) : t_(t) {
    if (t_->batch_++ == 0) t_->setUpdatesEnabled(false);
  }
  ~Batch() {
    if (--t_->batch_ == 0) t_->setUpdatesEnabled(true);
  }
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;

 private:
  TShellTree* t_;
};

}  // namespace calvorin::shell
