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

void WalkStack::clear() {
  std::sort(waiting_.begin(), waiting_.end(),
            [](const auto& a, const auto& b) { return a->depth < b->depth; });
  while (!waiting_.empty()) waiting_.pop_back();
}

}  // namespace calvorin
