/*
 * Out-of-line members of the walk's waiting stack. Folders that still have a listing go either on
 * top or under everything else. File batches leave oldest first, or as the oldest belonging to one
 * folder. clear drops all of it after a stop.
 */
#include "fsutil/walkstack.h"

#include <cassert>

#include "fsutil/walknode.h"

namespace calvorin {

// Only a folder with listing left waits.
void WalkStack::push(std::shared_ptr<WalkNode> n) {
  assert(n->listing.state() != WalkListing::State::done);
  waiting_.push_back(std::move(n));
}

void WalkStack::pushbottom(std::shared_ptr<WalkNode> n) {
  assert(n->listing.state() != WalkListing::State::done);
  waiting_.insert(waiting_.begin(), std::move(n));
}

std::shared_ptr<WalkBatch> WalkStack::popbatch() {
  if (batches_.empty()) return nullptr;
  std::shared_ptr<WalkBatch> b = std::move(batches_.front());
  batches_.pop_front();
  return b;
}

std::shared_ptr<WalkBatch> WalkStack::popbatchof(const WalkNode& n) {
  // Matches by node identity, not by path. Batches are appended at the back, so the first match is
  // that folder's oldest.
  const auto it = std::find_if(batches_.begin(), batches_.end(),
                               [&](const auto& b) { return b->node.get() == &n; });
  if (it == batches_.end()) return nullptr;
  std::shared_ptr<WalkBatch> b = std::move(*it);
  batches_.erase(it);
  return b;
}

void WalkStack::clear() {
  batches_.clear();
  // Ascending depth puts the deepest nodes at the end, so pop_back releases them before their
  // ancestors.
  std::sort(waiting_.begin(), waiting_.end(),
            [](const auto& a, const auto& b) { return a->depth < b->depth; });
  while (!waiting_.empty()) waiting_.pop_back();
}

}  // namespace calvorin
