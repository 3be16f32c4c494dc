#include "fsutil/walk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <thread>
#include <utility>

#include "fsutil/mounts.h"
#include "fsutil/paths.h"

namespace calvorin {

namespace {

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// Entries a worker visits before it hands its lines on and looks whether
// it has run too far ahead of the report.
constexpr unsigned kHandEvery = 256;
// Descriptors left to everything else: the log, the twin file being
// written, the host's own.
constexpr std::size_t kSpareFds = 24;
constexpr std::size_t kOpenPerWorker = 64;

}  // namespace

// A folder of the walk. Its descriptors and listing belong to the worker
// that pins it; the walk gives them back only while nobody does.
struct WalkNode {
  std::shared_ptr<WalkNode> parent;
  std::string name, twinname;  // in the parent and the parent's twin
  std::string path;
  FileId id, twinid;
  std::size_t depth = 0;
  std::uint64_t mount = 0;
  std::unique_ptr<WalkNote> note;
  WalkFolder view{*this};
  Walker* walker = nullptr;

  // The listing and the descriptors.
  DirStream dir;   // the listing, once started and while open
  UniqueFd plain;  // the folder before its listing starts or after it was given back
  UniqueFd twin;
  bool hastwin = false;
  bool started = false;
  bool listdone = false;
  bool fromrest = false;  // the rest of the listing is in memory
  std::vector<WalkEntry> rest;
  std::size_t restat = 0;
  std::error_code resterr;  // why reading the rest stopped short
  std::string current;      // the name of the entry being visited, when read from dir
  unsigned seen = 0;        // entries visited, for the hand-over
  bool haschildren = false;

  // Guarded by the walk's lock.
  bool open = false;
  bool opening = false;
  bool inpending = false;
  int pins = 0;
  int outstanding = 1;  // its own listing and every child not yet done
  std::list<WalkNode*>::iterator lru;

  // The report: lines and child folders in walk order.
  struct Item {
    std::vector<WalkLine> lines;
    std::shared_ptr<WalkNode> child;
  };
  std::deque<Item> out;           // guarded by the walk's lock
  bool complete = false;          // nothing more comes into out
  std::vector<WalkLine> segment;  // lines of the worker that pins it, not handed on yet

  WalkNode() = default;
  WalkNode(const WalkNode&) = delete;
  WalkNode& operator=(const WalkNode&) = delete;

  int fd() const { return dir ? dir.fd() : plain.get(); }
  std::size_t cost() const { return sizeof(WalkNode) + path.size() + name.size(); }
  std::size_t bytes() const {
    std::size_t n = 0;
    for (const WalkLine& l : segment) n += l.text.size() + sizeof l;
    return n;
  }
};

int WalkFolder::fd() const {
  return node_.fd();
}
int WalkFolder::twinfd() const {
  return node_.hastwin ? node_.twin.get() : -1;
}
const std::string& WalkFolder::path() const {
  return node_.path;
}
const std::string& WalkFolder::name() const {
  return node_.name;
}
const WalkFolder* WalkFolder::parent() const {
  return node_.parent ? &node_.parent->view : nullptr;
}
FileId WalkFolder::id() const {
  return node_.id;
}
std::size_t WalkFolder::depth() const {
  return node_.depth;
}
WalkNote* WalkFolder::note() const {
  return node_.note.get();
}
void WalkFolder::say(std::string text, int level, LineKind kind, int beeps) {
  node_.segment.push_back({std::move(text), level, kind, beeps});
}

class Walker {
 public:
  Walker(WalkVisitor& v, const WalkOptions& o, std::atomic<bool>& stop)
      : v_(v),
        workers_(std::max(o.workers, 1)),
        tellmounts_(o.tellmounts),
        maxheld_(o.maxheld),
        budget_(o.maxopen ? std::max<std::size_t>(o.maxopen, 2)
                          : descriptorbudget(kOpenPerWorker * workers_, 2, kSpareFds)),
        stop_(stop) {}

  void run(std::shared_ptr<WalkNode> root);
  bool freedescriptor() {
    std::lock_guard lock(m_);
    return givebackone();
  }

 private:
  using Node = std::shared_ptr<WalkNode>;

  void work();
  Node take(bool wasactive);
  Node segment(const Node& n);
  void finish(Node n);
  bool ensureopen(const Node& n);
  bool reopenbynames(const Node& n);
  void returnup(const Node& child);
  void pin(WalkNode& n) {
    ++n.pins;
    if (n.open) open_.splice(open_.end(), open_, n.lru);
  }
  void unpin(WalkNode& n) { --n.pins; }
  void opened(WalkNode& n);  // with the lock held
  bool givebackone();        // with the lock held
  void closenode(WalkNode& n);
  void handover(WalkNode& n);  // with the lock held
  std::vector<WalkLine> takewritable(bool all);
  void pump();
  void flushall();
  bool overheld() const { return held_ > maxheld_; }
  bool atfrontier(const WalkNode& n) const {
    return !cursor_.empty() && cursor_.back().get() == &n;
  }
  int openfolder(int dirfd, const char* name);
  const char* next(WalkNode& n, unsigned char& type);
  void listfailed(WalkNode& n, std::error_code ec);

  WalkVisitor& v_;
  const int workers_;
  const bool tellmounts_;
  const std::size_t maxheld_;
  const std::size_t budget_;
  std::atomic<bool>& stop_;

  std::mutex m_;
  std::condition_variable cv_;
  std::vector<Node> pending_;  // last in, first out: the walk stays depth first
  int active_ = 0;
  std::list<WalkNode*> open_;  // used longest ago first
  std::size_t opencount_ = 0;
  std::size_t held_ = 0;      // report bytes waiting for the folders before them
  std::vector<Node> cursor_;  // the report's place: the folders from the root down
  Node root_;

  std::mutex emitm_;
  std::atomic<bool> dirty_{false};
};

// Reads what n's listing still holds into memory, after what is there
// already; the entries then come from there.
void readrest(WalkNode& n) {
  if (!n.dir) return;
  std::vector<WalkEntry> rest;
  errno = 0;
  while (const dirent* e = n.dir.next()) {
    if (!isdotordotdot(e->d_name)) rest.push_back({e->d_name, e->d_type});
  }
  if (errno != 0) n.resterr = syserror();
  if (n.fromrest) {
    rest.insert(rest.begin(), std::make_move_iterator(n.rest.begin() + n.restat),
                std::make_move_iterator(n.rest.end()));
  }
  n.rest = std::move(rest);
  n.restat = 0;
  n.fromrest = true;
}

void Walker::opened(WalkNode& n) {
  n.open = true;
  n.lru = open_.insert(open_.end(), &n);
  ++opencount_;
  while (opencount_ > budget_ && givebackone()) {
  }
}

// Closes the folder used longest ago that no worker uses now, after reading
// out what its listing still holds. False when every open one is in use.
bool Walker::givebackone() {
  for (auto it = open_.begin(); it != open_.end(); ++it) {
    WalkNode& n = **it;
    if (n.pins > 0 || n.opening || &n == root_.get()) continue;
    if (n.started && !n.listdone && n.dir) readrest(n);
    closenode(n);
    return true;
  }
  return false;
}

void Walker::closenode(WalkNode& n) {
  if (!n.open) return;
  n.dir = DirStream();
  n.plain.reset();
  n.twin.reset();
  open_.erase(n.lru);
  --opencount_;
  n.open = false;
}

int Walker::openfolder(int dirfd, const char* name) {
  for (;;) {
    const int fd = ::openat(dirfd, name, kDirFlags);
    if (fd >= 0 || !outofdescriptors(syserror())) return fd;
    std::lock_guard lock(m_);
    if (!givebackone()) return fd;
  }
}

// Hands the lines of the worker on to the report. With the lock held.
void Walker::handover(WalkNode& n) {
  if (n.segment.empty()) return;
  held_ += n.bytes();
  if (n.out.empty() || n.out.back().child) n.out.emplace_back();
  auto& lines = n.out.back().lines;
  if (lines.empty()) {
    lines = std::move(n.segment);
  } else {
    lines.insert(lines.end(), std::make_move_iterator(n.segment.begin()),
                 std::make_move_iterator(n.segment.end()));
  }
  n.segment.clear();
  dirty_ = true;
}

// Takes the lines the report can write now, in walk order: those of the
// folders before the first one not done (all of them after a stop, the
// folders not done included). With the lock held.
std::vector<WalkLine> Walker::takewritable(bool all) {
  std::vector<WalkLine> batch;
  while (!cursor_.empty()) {
    WalkNode& n = *cursor_.back();
    if (n.out.empty()) {
      if (!n.complete && !all) break;
      if (n.complete) held_ -= n.cost();
      cursor_.pop_back();
      continue;
    }
    WalkNode::Item& item = n.out.front();
    if (item.child) {
      Node child = std::move(item.child);
      n.out.pop_front();
      cursor_.push_back(std::move(child));
      continue;
    }
    for (WalkLine& l : item.lines) {
      held_ -= l.text.size() + sizeof l;
      batch.push_back(std::move(l));
    }
    n.out.pop_front();
  }
  return batch;
}

// Writes what the report can take now. One worker at a time writes; the
// others leave their lines to it.
void Walker::pump() {
  for (;;) {
    {
      std::unique_lock e(emitm_, std::try_to_lock);
      if (!e) return;
      dirty_ = false;
      std::vector<WalkLine> batch;
      {
        std::lock_guard lock(m_);
        batch = takewritable(false);
      }
      if (!batch.empty()) cv_.notify_all();
      for (const WalkLine& l : batch) v_.emit(l);
    }
    if (!dirty_) return;
  }
}

// After a stop: every line still held, in walk order.
void Walker::flushall() {
  std::lock_guard e(emitm_);
  std::vector<WalkLine> batch;
  {
    std::lock_guard lock(m_);
    batch = takewritable(true);
    held_ = 0;
  }
  for (const WalkLine& l : batch) v_.emit(l);
}

void Walker::run(Node root) {
  root_ = root;
  root->walker = this;
  {
    std::lock_guard lock(m_);
    opened(*root);
    cursor_.push_back(root);
    pending_.push_back(root);
    root->inpending = true;
  }
  {
    std::vector<std::jthread> helpers;
    for (int i = 1; i < workers_; ++i) helpers.emplace_back([this] { work(); });
    work();
  }
  {
    std::lock_guard lock(m_);
    // Whatever stayed open (after a stop) closes before its folders go.
    for (WalkNode* n : open_) {
      n->dir = DirStream();
      n->plain.reset();
      n->twin.reset();
      n->open = false;
    }
    open_.clear();
    opencount_ = 0;
    // Deepest first, so no folder lets go of a long chain above it at once:
    // a tree thousands of levels deep must not recurse as deep.
    std::sort(pending_.begin(), pending_.end(),
              [](const Node& a, const Node& b) { return a->depth < b->depth; });
    while (!pending_.empty()) pending_.pop_back();
  }
  if (stop_) {
    flushall();
  } else {
    pump();
  }
  std::lock_guard lock(m_);
  while (!cursor_.empty()) cursor_.pop_back();
}

void Walker::work() {
  Node cur;
  bool active = false;
  for (;;) {
    if (!cur) {
      cur = take(active);
      if (!cur) return;
      active = true;
    }
    cur = segment(cur);
  }
}

Walker::Node Walker::take(bool wasactive) {
  std::unique_lock lock(m_);
  if (wasactive) {
    --active_;
    cv_.notify_all();
  }
  for (;;) {
    if (stop_) {
      cv_.notify_all();
      return nullptr;
    }
    if (pending_.empty()) {
      if (active_ == 0) {
        cv_.notify_all();
        return nullptr;
      }
    } else {
      auto it = pending_.end() - 1;
      // A worker far ahead of the report helps at its place instead.
      if (overheld() && active_ > 0) {
        it = std::find_if(pending_.begin(), pending_.end(),
                          [this](const Node& n) { return atfrontier(*n); });
      }
      if (it != pending_.end()) {
        Node n = std::move(*it);
        pending_.erase(it);
        n->inpending = false;
        pin(*n);
        ++active_;
        return n;
      }
    }
    cv_.wait_for(lock, std::chrono::milliseconds(50));
  }
}

// Reopens a folder that gave its descriptors back. False when the way to it
// is gone.
bool Walker::ensureopen(const Node& n) {
  {
    std::unique_lock lock(m_);
    cv_.wait(lock, [&] { return !n->opening; });
    if (n->open) return true;
    n->opening = true;
  }
  const bool ok = reopenbynames(n);
  std::lock_guard lock(m_);
  n->opening = false;
  if (ok) opened(*n);
  cv_.notify_all();
  return ok;
}

// Down from the nearest folder above that is open, one name at a time and
// never through a link; the identities on the way tell a moved folder.
bool Walker::reopenbynames(const Node& n) {
  std::vector<WalkNode*> way{n.get()};
  Node anchor;
  {
    std::lock_guard lock(m_);
    for (Node p = n->parent; p; p = p->parent) {
      if (p->open && !p->opening) {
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
  int at = anchor->fd();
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
  n->plain = std::move(src);
  n->twin = std::move(twin);
  return true;
}

// A folder done with its listing reopens the folder above it, when that
// gave its descriptors back, through ".." (checked by identity): on the way
// back up of a deep walk that costs one open, not one per level.
void Walker::returnup(const Node& child) {
  const Node& p = child->parent;
  if (!p) return;
  {
    std::lock_guard lock(m_);
    if (p->open || p->opening) return;
    p->opening = true;
  }
  UniqueFd s(::openat(child->fd(), "..", kDirFlags));
  UniqueFd t;
  bool ok = s && fileid(s.get()) == p->id;
  if (ok && p->hastwin) {
    t.reset(::openat(child->twin.get(), "..", kDirFlags));
    ok = t && fileid(t.get()) == p->twinid;
  }
  std::lock_guard lock(m_);
  p->opening = false;
  if (ok) {
    p->plain = std::move(s);
    p->twin = std::move(t);
    opened(*p);
  }
  cv_.notify_all();
}

const char* Walker::next(WalkNode& n, unsigned char& type) {
  if (n.fromrest) {
    if (n.restat >= n.rest.size()) {
      if (n.resterr) listfailed(n, std::exchange(n.resterr, {}));
      return nullptr;
    }
    const WalkEntry& e = n.rest[n.restat++];
    type = e.type;
    return e.name.c_str();
  }
  errno = 0;
  while (const dirent* e = n.dir.next()) {
    if (isdotordotdot(e->d_name)) continue;
    type = e->d_type;
    // Kept apart from the listing's buffer, which reading the rest of the
    // listing (WalkFolder::rest) fills anew.
    n.current.assign(e->d_name);
    return n.current.c_str();
  }
  if (errno != 0) listfailed(n, syserror());
  return nullptr;
}

void Walker::listfailed(WalkNode& n, std::error_code ec) {
  v_.unreadable(n.view, ec);
}

// Visits entries of n until its listing ends or a subfolder is entered; the
// folder to go on with (that subfolder), or none.
Walker::Node Walker::segment(const Node& n) {
  if (!ensureopen(n)) {
    v_.lost(n->view, std::error_code(ESTALE, std::generic_category()));
    n->listdone = true;
    finish(n);
    return nullptr;
  }
  if (!n->started) {
    n->started = true;
    n->dir = DirStream(std::move(n->plain));
    if (!n->dir) {
      listfailed(*n, syserror());
      n->listdone = true;
      finish(n);
      return nullptr;
    }
  }
  while (!n->listdone) {
    if (stop_) break;
    if ((++n->seen % kHandEvery) == 0) {
      std::unique_lock lock(m_);
      handover(*n);
      if (overheld() && !atfrontier(*n) && active_ > 1) {
        // Too far ahead of the report: leave this folder for later.
        unpin(*n);
        n->inpending = true;
        pending_.insert(pending_.begin(), n);
        lock.unlock();
        pump();
        return nullptr;
      }
      lock.unlock();
      pump();
    }
    unsigned char type;
    const char* name = next(*n, type);
    if (!name) {
      if (v_.listed(n->view)) {
        if (n->fromrest) {
          // Read anew from the folder itself.
          n->fromrest = false;
          n->rest.clear();
          n->restat = 0;
          n->resterr.clear();
          n->dir = DirStream(UniqueFd(openfolder(n->fd(), ".")));
          if (!n->dir) break;
        } else {
          n->dir.rewind();
        }
        continue;
      }
      n->listdone = true;
      // A folder whose subfolders are not done yet stays open for them
      // without its listing's buffer.
      if (n->dir && n->haschildren) {
        // Only while no other worker uses its descriptor (the left event
        // of a subfolder may).
        std::lock_guard lock(m_);
        if (n->pins == 1) {
          UniqueFd fd(::fcntl(n->dir.fd(), F_DUPFD_CLOEXEC, 0));
          if (fd) {
            n->plain = std::move(fd);
            n->dir = DirStream();
          }
        }
      }
      break;
    }
    struct stat st;
    const struct stat* stp = nullptr;
    if (type == DT_UNKNOWN) {
      if (::fstatat(n->fd(), name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        stp = &st;
        type = IFTODT(st.st_mode);
      }
    }
    if (type != DT_DIR) {
      v_.file(n->view, name, type, stp);
      continue;
    }
    Subfolder sub;
    sub.name = name;
    sub.fd.reset(openfolder(n->fd(), name));
    if (!sub.fd) {
      sub.err = syserror();
    } else if (struct stat sst; ::fstat(sub.fd.get(), &sst) == 0) {
      sub.id = {sst.st_dev, sst.st_ino};
      sub.owner = sst.st_uid;
      sub.mode = sst.st_mode;
    }
    std::uint64_t mount = 0;
    if (tellmounts_ && sub.fd) {
      mount = mountid(sub.fd.get());
      sub.othermount = mount != n->mount;
    }
    if (!v_.folder(n->view, sub) || !sub.fd) continue;
    auto child = std::make_shared<WalkNode>();
    child->parent = n;
    child->name = name;
    child->path = n->path;
    if (child->path.empty() || child->path.back() != '/') child->path.push_back('/');
    child->path.append(name);
    child->id = sub.id;
    child->depth = n->depth + 1;
    child->walker = this;
    child->mount = mount;
    child->note = std::move(sub.note);
    child->plain = std::move(sub.fd);
    if (sub.twinfd) {
      child->hastwin = true;
      child->twinname = std::move(sub.twinname);
      child->twinid = fileid(sub.twinfd.get());
      child->twin = std::move(sub.twinfd);
    }
    {
      std::lock_guard lock(m_);
      handover(*n);
      n->out.push_back({{}, child});
      ++n->outstanding;
      n->haschildren = true;
      pin(*child);
      opened(*child);
      // The rest of this folder waits for whoever comes first: this worker
      // once the subfolder is done, or another one meanwhile.
      unpin(*n);
      n->inpending = true;
      pending_.push_back(n);
    }
    cv_.notify_one();
    return child;
  }
  if (stop_) {
    std::lock_guard lock(m_);
    handover(*n);
    unpin(*n);
    return nullptr;
  }
  finish(n);
  return nullptr;
}

// n's listing is done (n is pinned by the caller): once its children are
// done too, it is left, and so on up.
void Walker::finish(Node n) {
  for (bool own = true;; own = false) {
    {
      std::lock_guard lock(m_);
      // Above its own folder another worker may be writing lines: this
      // one touches them only once the folder is done.
      if (own) handover(*n);
      if (--n->outstanding > 0) {
        unpin(*n);
        break;
      }
    }
    const Node parent = n->parent;
    if (parent) {
      {
        std::lock_guard lock(m_);
        pin(*parent);
      }
      returnup(n);
      if (!ensureopen(parent)) {
        v_.lost(parent->view, std::error_code(ESTALE, std::generic_category()));
      }
    }
    // The walk's events of n are one at a time: this worker is its last.
    if (!stop_) v_.left(n->view);
    // A folder done may wait long for the report; what its visitor kept
    // for it need not.
    n->note.reset();
    {
      std::lock_guard lock(m_);
      handover(*n);
      n->complete = true;
      // A folder done before the report reached it waits for it too.
      held_ += n->cost();
      unpin(*n);
      closenode(*n);
      n->rest.clear();
      n->rest.shrink_to_fit();
      // Nothing asks a folder that is done for the one above it; kept, the
      // chain of folders done would go at once with the last worker's hold
      // on the deepest, one level of recursion each.
      n->parent.reset();
      dirty_ = true;
    }
    pump();
    if (!parent) break;
    n = parent;  // pinned above
  }
  pump();
}

std::span<const WalkEntry> WalkFolder::rest() {
  // Only the worker visiting this folder reads its listing.
  if (!node_.fromrest && !node_.listdone) readrest(node_);
  if (!node_.fromrest) return {};
  return std::span(node_.rest).subspan(node_.restat);
}

bool WalkFolder::freedescriptor() {
  return node_.walker->freedescriptor();
}

void walktree(UniqueFd root, UniqueFd twin, const std::string& path, WalkVisitor& visitor,
              const WalkOptions& options, std::atomic<bool>& stop,
              std::unique_ptr<WalkNote> rootnote) {
  auto node = std::make_shared<WalkNode>();
  node->path = path;
  node->id = fileid(root.get());
  node->plain = std::move(root);
  if (twin) {
    node->hastwin = true;
    node->twinid = fileid(twin.get());
    node->twin = std::move(twin);
  }
  if (options.tellmounts) node->mount = mountid(node->plain.get());
  node->note = std::move(rootnote);
  Walker w(visitor, options, stop);
  w.run(std::move(node));
}

int autoworkers(std::initializer_list<int> fds) {
  const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  int workers = cores;
  for (const int fd : fds) {
    struct statfs sf;
    if (fd < 0 || ::fstatfs(fd, &sf) != 0) continue;
    switch (static_cast<unsigned long>(sf.f_type)) {
      case 0x6969:      // NFS
      case 0x517B:      // SMB
      case 0xFE534D42:  // SMB2
      case 0xFF534D42:  // CIFS
      case 0x65735546:  // FUSE (sshfs, rclone, NTFS-3G, ...)
      case 0x01021997:  // 9p
      case 0x00C36400:  // Ceph
      case 0x5346414F:  // AFS
      case 0x73757245:  // Coda
      case 0x47504653:  // GPFS
      case 0x0BD00BD0:  // Lustre
        workers = std::max(workers, 16);
        break;
      default:
        break;
    }
  }
  return workers;
}

}  // namespace calvorin
