#include "fsutil/walkorder.h"

#include <cassert>
#include <iterator>
#include <utility>

#include "fsutil/walknode.h"

namespace calvorin {

namespace {

std::size_t cost(const WalkLine& l) {
  return l.text.size() + sizeof l;
}
// A folder done before the report reached it waits for it too.
std::size_t cost(const WalkNode& n) {
  return sizeof(WalkNode) + n.path.size() + n.name.size();
}

}  // namespace

void WalkOrder::begin(std::shared_ptr<WalkNode> root) {
  assert(cursor_.empty());
  cursor_.push_back(std::move(root));
}

std::size_t WalkOrder::onway(const WalkNode& n) const {
  for (std::size_t i = cursor_.size(); i > 0; --i) {
    if (cursor_[i - 1].get() == &n) return i;
  }
  return 0;
}

void WalkOrder::handover(WalkNode& n) {
  ReportPart& p = n.report;
  if (p.said.empty()) return;
  assert(!p.complete);
  for (const WalkLine& l : p.said) held_ += cost(l);
  if (p.out.empty() || p.out.back().child || p.out.back().batch) p.out.emplace_back();
  std::vector<WalkLine>& lines = p.out.back().lines;
  if (lines.empty()) {
    lines = std::move(p.said);
  } else {
    lines.insert(lines.end(), std::make_move_iterator(p.said.begin()),
                 std::make_move_iterator(p.said.end()));
  }
  p.said.clear();
  dirty_ = true;
}

void WalkOrder::child(WalkNode& n, std::shared_ptr<WalkNode> child) {
  handover(n);
  n.report.out.push_back({{}, nullptr, std::move(child)});
}

void WalkOrder::batch(WalkNode& n, std::shared_ptr<WalkBatch> b) {
  handover(n);
  n.report.out.push_back({{}, std::move(b), nullptr});
}

void WalkOrder::batchdone(WalkBatch& b) {
  assert(!b.done);
  b.done = true;
  for (const WalkLine& l : b.lines) held_ += cost(l);
  dirty_ = true;
}

void WalkOrder::done(WalkNode& n) {
  handover(n);
  assert(!n.report.complete);
  n.report.complete = true;
  held_ += cost(n);
  dirty_ = true;
}

// The lines the report can write now, in walk order: those of the folders
// and batches before the first one not done (all of them after a stop, the
// folders not done included; a batch not done then says nothing, as none of
// its files was worked on). With the lock held.
std::vector<WalkLine> WalkOrder::takewritable(bool all) {
  std::vector<WalkLine> batch;
  while (!cursor_.empty()) {
    WalkNode& n = *cursor_.back();
    if (n.report.out.empty()) {
      if (!n.report.complete && !all) break;
      if (n.report.complete) {
        assert(held_ >= cost(n));
        held_ -= cost(n);
      }
      cursor_.pop_back();
      continue;
    }
    ReportPart::Item& item = n.report.out.front();
    if (item.batch) {
      WalkBatch& b = *item.batch;
      if (!b.done && !all) break;
      if (b.done) {
        for (WalkLine& l : b.lines) {
          assert(held_ >= cost(l));
          held_ -= cost(l);
          batch.push_back(std::move(l));
        }
      }
      // A batch left waiting by a stop lets go of its folder here.
      b.node.reset();
      n.report.out.pop_front();
      continue;
    }
    if (item.child) {
      std::shared_ptr<WalkNode> child = std::move(item.child);
      n.report.out.pop_front();
      cursor_.push_back(std::move(child));
      continue;
    }
    for (WalkLine& l : item.lines) {
      assert(held_ >= cost(l));
      held_ -= cost(l);
      batch.push_back(std::move(l));
    }
    n.report.out.pop_front();
  }
  return batch;
}

void WalkOrder::pump(WalkVisitor& v) {
  for (;;) {
    {
      std::unique_lock e(emitm_, std::try_to_lock);
      if (!e) return;
      dirty_ = false;
      std::vector<WalkLine> batch;
      // The workers ahead waiting may go on once the report frees room, or
      // finds a new place, whose way may pass a folder waiting for a worker.
      bool wake = false;
      {
        std::lock_guard lock(m_);
        const bool was = overheld();
        const WalkNode* before = place();
        batch = takewritable(false);
        wake = (was && !overheld()) || (overheld() && place() != before);
      }
      if (wake) cv_.notify_all();
      for (const WalkLine& l : batch) v.emit(l);
    }
    if (!dirty_) return;
  }
}

void WalkOrder::flushall(WalkVisitor& v) {
  std::lock_guard e(emitm_);
  std::vector<WalkLine> batch;
  {
    std::lock_guard lock(m_);
    batch = takewritable(true);
    held_ = 0;
  }
  for (const WalkLine& l : batch) v.emit(l);
}

void WalkOrder::end() {
  std::lock_guard lock(m_);
  while (!cursor_.empty()) cursor_.pop_back();
}

}  // namespace calvorin
