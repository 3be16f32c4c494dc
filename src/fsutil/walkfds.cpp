#include "fsutil/walkfds.h"

#include <fcntl.h>

#include <cassert>
#include <cerrno>
#include <vector>

#include "fsutil/walknode.h"

namespace calvorin {

namespace {

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

}  // namespace

void WalkFds::pin(WalkNode& n) {
  ++n.hold.pins;
  if (n.hold.open) open_.splice(open_.end(), open_, n.hold.lru);
}

void WalkFds::unpin(WalkNode& n) {
  assert(n.hold.pins > 0);
  --n.hold.pins;
}

void WalkFds::opened(WalkNode& n) {
  assert(!n.hold.open);
  n.hold.open = true;
  n.hold.lru = open_.insert(open_.end(), &n);
  while (open_.size() > budget_ && givebackone()) {
  }
}

// A folder midway through its listing goes only once the rest of the
// listing is in memory; one with more left than maxahead_ keeps its
// descriptors, and the walk holds more than its budget while it does.
bool WalkFds::givebackone() {
  for (WalkNode* p : open_) {
    WalkNode& n = *p;
    if (n.hold.pins > 0 || n.hold.opening || !n.parent) continue;
    if (n.listing.state() == WalkListing::State::listing && !n.listing.readahead(maxahead_)) {
      continue;
    }
    close(n);
    return true;
  }
  return false;
}

void WalkFds::close(WalkNode& n) {
  assert(n.hold.pins == 0);
  if (!n.hold.open) return;
  n.listing.close();
  n.twin.reset();
  open_.erase(n.hold.lru);
  n.hold.open = false;
}

void WalkFds::closeall() {
  for (WalkNode* n : open_) {
    n->listing.close();
    n->twin.reset();
    n->hold.open = false;
  }
  open_.clear();
}

bool WalkFds::freedescriptor() {
  std::lock_guard lock(m_);
  return givebackone();
}

int WalkFds::openfolder(int dirfd, const char* name) {
  for (;;) {
    const int fd = ::openat(dirfd, name, kDirFlags);
    if (fd >= 0 || !outofdescriptors(syserror())) return fd;
    const int err = errno;
    std::lock_guard lock(m_);
    if (!givebackone()) {
      errno = err;  // the caller's reason, whatever reading ahead met
      return fd;
    }
  }
}

bool WalkFds::ensureopen(const std::shared_ptr<WalkNode>& n) {
  {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return !n->hold.opening; });
    if (n->hold.open) return true;
    n->hold.opening = true;
  }
  const bool ok = reopenbynames(*n);
  std::lock_guard lock(m_);
  n->hold.opening = false;
  if (ok) opened(*n);
  cv_.notify_all();
  return ok;
}

// Down from the nearest folder above that is open, one name at a time and
// never through a link; the identities on the way tell a moved folder.
bool WalkFds::reopenbynames(WalkNode& n) {
  std::vector<WalkNode*> way{&n};
  std::shared_ptr<WalkNode> anchor;
  {
    std::lock_guard lock(m_);
    for (std::shared_ptr<WalkNode> p = n.parent; p; p = p->parent) {
      if (p->hold.open && !p->hold.opening) {
        anchor = p;
        // Kept from being given back while the way down starts there.
        pin(*anchor);
        break;
      }
      way.push_back(p.get());
    }
  }
  if (!anchor) return false;
  UniqueFd src, twin;
  int at = anchor->listing.fd();
  int twinat = anchor->hastwin ? anchor->twin.get() : -1;
  bool ok = true;
  for (auto it = way.rbegin(); it != way.rend() && ok; ++it) {
    WalkNode& w = **it;
    UniqueFd s(openfolder(at, w.name.c_str()));
    ok = s && fileid(s.get()) == w.id;
    UniqueFd t;
    if (ok && w.hastwin) {
      t.reset(openfolder(twinat, w.twinname.c_str()));
      ok = t && fileid(t.get()) == w.twinid;
    }
    src = std::move(s);
    twin = std::move(t);
    at = src.get();
    twinat = twin.get();
  }
  {
    std::lock_guard lock(m_);
    unpin(*anchor);
  }
  if (!ok) return false;
  n.listing.hold(std::move(src));
  n.twin = std::move(twin);
  return true;
}

void WalkFds::returnup(const WalkNode& child) {
  WalkNode* p = child.parent.get();
  if (!p) return;
  {
    std::lock_guard lock(m_);
    if (p->hold.open || p->hold.opening) return;
    p->hold.opening = true;
  }
  UniqueFd s(::openat(child.listing.fd(), "..", kDirFlags));
  UniqueFd t;
  bool ok = s && fileid(s.get()) == p->id;
  if (ok && p->hastwin) {
    t.reset(::openat(child.twin.get(), "..", kDirFlags));
    ok = t && fileid(t.get()) == p->twinid;
  }
  std::lock_guard lock(m_);
  p->hold.opening = false;
  if (ok) {
    p->listing.hold(std::move(s));
    p->twin = std::move(t);
    opened(*p);
  }
  cv_.notify_all();
}

}  // namespace calvorin
