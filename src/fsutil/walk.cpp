// The one walk of a folder tree, spread over workers.
//
// Each folder is a WalkNode (walknode.h). A worker takes a folder from the
// stack (walkstack.h) and lists it; at a subfolder it puts the folder's
// rest back on the stack and goes on into the subfolder. So a folder's
// listing may pass from worker to worker, its events still one at a time.
// A folder whose listing is over and whose subfolders are all left is left
// in turn, by the worker that left its last subfolder, and so on up. The
// descriptors stay within a budget (walkfds.h) and the report in one
// worker's order (walkorder.h); one lock guards what the workers share.
//
// A crowded folder's files are shared too. Its worker names each file as
// the listing gives it (WalkVisitor::namefile: cheap, in listing order, so
// a twin's name is decided before the next file's) and gathers them in a
// batch; a full batch, or the files before a subfolder, go on the stack for
// any worker to take and work on (WalkVisitor::workfile: what waits on the
// file system). The report keeps each batch's place among the folder's
// lines and subfolders, and each file's lines, of both steps, in listing
// order within it: the report reads the same whatever worker worked on
// what. Too many batches waiting, the folder's worker works on its own
// oldest instead of naming more. While every worker is busy (one worker
// alone always is) no batch is made: the folder's worker works on each file
// as it names it, which is the order of a walk of one thread.
//
// Why the stack is last in, first out: a worker takes the folder put back
// last, the deepest one waiting, which is the one a single worker would go
// on with. The walk stays depth first: the folders open are about the
// tree's depth for each worker, not its breadth, and the lines said wait
// for the report only behind the few folders walked just before them.
// First in, first out, it would go breadth first and hold most of the
// report, and as many folders open as a level of the tree holds.
//
// Invariants, asserted in debug builds:
// - pins (FdHold): the workers using a folder's descriptors now: the one
//   listing it, the one leaving its last subfolder, one reopening a folder
//   below it. Only a folder nobody pins gives its descriptors back or is
//   closed for good.
// - outstanding (WalkNode): 1 for the folder's own listing until it is
//   over, plus 1 for each subfolder entered and not left yet. It rises only
//   while the listing lasts; the folder is left when it falls to 0.
// - batchesout (WalkNode): the folder's batches handed out and not done.
//   Its listing counts as over (unreadable, listed, then its 1 in
//   outstanding goes) only once this is 0: every file of a folder is done
//   before its visitor hears that its listing ended or that it is left.
//   Whoever brings it to 0 after the listing ended (listingover) goes on
//   with the folder. A batch's worker pins the folder while it works, so
//   the folder keeps its descriptors; a batch waiting does not, and its
//   worker reopens the folder as the folder's own worker would.
// - held_ (WalkOrder): the bytes of the lines handed over and not written
//   yet, plus the cost of each folder done that the report has not passed.
//   Never below 0, and 0 again once a walk ends unstopped. Beyond maxheld a
//   worker ahead of the report yields to a folder on the way down to the
//   report's place (the rest of each is written next after the folder it
//   is in now), and waits when none is free.
//   A batch's lines count once it is done; the batches waiting are bounded
//   by the workers (kWaitingPerWorker), so what they hold is too.
//
// A stop ends every worker after the entry or file at hand. A batch cut
// short keeps the lines of its files up to the first one not worked on;
// one never taken, and a batch being filled, say nothing: as in a walk of
// one worker, the files after the stop were never come to.
//
// Careful: a folder may give its descriptors back whenever nobody pins it.
// Whatever reopens it goes by names or ".." and checks every step by
// device and inode: a folder moved meanwhile is lost (WalkVisitor::lost),
// never taken for another.
#include "fsutil/walk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

#include "fsutil/mounts.h"
#include "fsutil/walkfds.h"
#include "fsutil/walknode.h"
#include "fsutil/walkorder.h"
#include "fsutil/walkstack.h"

namespace calvorin {

namespace {

// Entries a worker visits before it hands its lines on and looks whether
// it has run too far ahead of the report.
constexpr unsigned kHandEvery = 256;
// Files with work in a batch: enough that handing a batch over costs little
// beside its requests, few enough that a crowded folder keeps every worker
// busy. A batch holds at most kBatchEntries files in all (those without
// work keep only their lines).
constexpr std::size_t kBatchFiles = 64;
constexpr std::size_t kBatchEntries = 256;
// Batches waiting, for each other worker, beyond which a folder's worker
// works on its own oldest instead of naming more: a crowded folder's files
// in memory stay bounded, and one worker alone works each batch at once.
constexpr std::size_t kWaitingPerWorker = 2;
// Descriptors left to everything else: the log, the twin file being
// written, the host's own.
constexpr std::size_t kSpareFds = 24;
constexpr std::size_t kOpenPerWorker = 64;

// Why a folder given back cannot be reached again.
std::error_code moved() {
  return std::error_code(ESTALE, std::generic_category());
}

}  // namespace

int WalkFolder::fd() const {
  return node_.listing.fd();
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
  (lines_ ? *lines_ : node_.report.said).push_back({std::move(text), level, kind, beeps, nullptr});
}
void WalkFolder::say(WalkLine line) {
  (lines_ ? *lines_ : node_.report.said).push_back(std::move(line));
}
// Only the worker visiting this folder reads its listing.
std::span<const WalkEntry> WalkFolder::rest() {
  return node_.listing.rest();
}

// The workers and what they share.
class Walker {
 public:
  Walker(WalkVisitor& v, const WalkOptions& o, std::atomic<bool>& stop)
      : v_(v),
        workers_(std::max(o.workers, 1)),
        tellmounts_(o.tellmounts),
        stop_(stop),
        fds_(m_, cv_,
             o.maxopen ? std::max<std::size_t>(o.maxopen, 2)
                       : descriptorbudget(kOpenPerWorker * workers_, 2, kSpareFds),
             o.maxahead),
        order_(m_, cv_, o.maxheld),
        maxwaiting_(kWaitingPerWorker * static_cast<std::size_t>(workers_ - 1)) {}

  void run(WalkNodePtr root);
  WalkFds& fds() { return fds_; }

 private:
  // What a worker takes: a folder to visit or a batch to work on.
  struct Task {
    WalkNodePtr folder;
    std::shared_ptr<WalkBatch> batch;
    explicit operator bool() const { return folder || batch; }
  };
  void work();
  Task take(bool wasactive);
  WalkNodePtr visit(const WalkNodePtr& n);
  void namefile(const WalkNodePtr& n, const char* name, unsigned char type, const struct stat* st);
  void handout(const WalkNodePtr& n);
  void helpwith(const WalkNodePtr& n, std::size_t leave);
  WalkNodePtr workbatch(std::shared_ptr<WalkBatch> b);
  void workfiles(WalkBatch& b);
  bool batchdone(WalkBatch& b, bool own);
  bool listingend(const WalkNodePtr& n);
  bool filesover(const WalkNodePtr& n);
  bool filesdone(WalkNode& n);
  WalkNodePtr enter(const WalkNodePtr& n, const char* name);
  bool yieldahead(const WalkNodePtr& n);
  void lostfolder(WalkNode& n, std::vector<WalkLine>* lines);
  void stopped(WalkNode& n);
  void finish(WalkNodePtr n);

  WalkVisitor& v_;
  const int workers_;
  const bool tellmounts_;
  std::atomic<bool>& stop_;

  std::mutex m_;  // the walk's lock
  std::condition_variable cv_;
  WalkFds fds_;
  WalkOrder order_;
  WalkStack stack_;  // guarded by m_
  // stack_.active as last set, read without the lock: whether any worker is
  // free to take a batch.
  std::atomic<int> busy_{0};
  const std::size_t maxwaiting_;
};

bool WalkFolder::freedescriptor() {
  return node_.walker->fds().freedescriptor();
}

void Walker::run(WalkNodePtr root) {
  root->walker = this;
  {
    std::lock_guard lock(m_);
    fds_.opened(*root);
    order_.begin(root);
    stack_.push(root);
  }
  {
    std::vector<std::jthread> helpers;
    for (int i = 1; i < workers_; ++i) helpers.emplace_back([this] { work(); });
    work();
  }
  {
    std::lock_guard lock(m_);
    // A folder left closes: only a stop leaves any open.
    assert(stop_ || !fds_.anyopen());
    // Whatever stayed open closes before its folders go.
    fds_.closeall();
    stack_.clear();
  }
  if (stop_) {
    order_.flushall(v_);
  } else {
    order_.pump(v_);
    assert(stop_ || order_.drained());
  }
  order_.end();
}

void Walker::work() {
  Task cur;
  bool active = false;
  for (;;) {
    if (!cur) {
      cur = take(active);
      if (!cur) return;
      active = true;
    }
    if (cur.batch) {
      cur.folder = workbatch(std::move(cur.batch));
    } else {
      cur.folder = visit(cur.folder);
    }
  }
}

Walker::Task Walker::take(bool wasactive) {
  std::unique_lock lock(m_);
  if (wasactive) {
    busy_.store(--stack_.active, std::memory_order_relaxed);
    cv_.notify_all();
  }
  for (;;) {
    if (stop_) {
      cv_.notify_all();
      return {};
    }
    // Files waiting go first: the oldest batch is nearest the report's
    // place, and a crowded folder's worker names more meanwhile.
    if (std::shared_ptr<WalkBatch> b = stack_.popbatch()) {
      fds_.pin(*b->node);
      busy_.store(++stack_.active, std::memory_order_relaxed);
      return {nullptr, std::move(b)};
    }
    if (stack_.empty()) {
      if (stack_.active == 0) {
        cv_.notify_all();
        return {};
      }
    } else {
      // A worker far ahead of the report helps on its way instead.
      const bool ahead = order_.overheld() && stack_.active > 0;
      if (WalkNodePtr n =
              stack_.pop(ahead, [this](const WalkNodePtr& w) { return order_.onway(*w); })) {
        fds_.pin(*n);
        busy_.store(++stack_.active, std::memory_order_relaxed);
        return {std::move(n), nullptr};
      }
    }
    cv_.wait_for(lock, std::chrono::milliseconds(50));
  }
}

// Visits entries of n until one of three moments: its listing ends and its
// files are done (listingend, then filesdone), a subfolder is entered
// (enter: the folder to go on with), or the worker is too far ahead of the
// report (yieldahead). Files are named here and handed out in batches.
WalkNodePtr Walker::visit(const WalkNodePtr& n) {
  if (!fds_.ensureopen(n)) {
    lostfolder(*n, nullptr);
    n->listing.end();
    n->filling.reset();
    if (filesover(n)) finish(n);
    return nullptr;
  }
  if (n->listing.state() == WalkListing::State::unstarted && !n->listing.start()) {
    v_.unreadable(n->view, syserror());
    n->listing.end();
    finish(n);
    return nullptr;
  }
  for (;;) {
    if (stop_) break;
    if (n->listingover) {
      // Its listing is over, and the work on every file of it done.
      n->listingover = false;
      if (n->listing.state() != WalkListing::State::done && filesdone(*n)) continue;
      finish(n);
      return nullptr;
    }
    if ((++n->seen % kHandEvery) == 0 && yieldahead(n)) return nullptr;
    unsigned char type;
    std::error_code ec;
    const char* name = n->listing.next(type, ec);
    if (!name) {
      n->listerr = ec;
      if (!listingend(n)) return nullptr;
      continue;
    }
    struct stat st;
    const struct stat* stp = nullptr;
    if (type == DT_UNKNOWN && ::fstatat(n->listing.fd(), name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      stp = &st;
      type = IFTODT(st.st_mode);
    }
    if (type != DT_DIR) {
      namefile(n, name, type, stp);
      continue;
    }
    // The files before the subfolder go first, in the report too.
    handout(n);
    helpwith(n, maxwaiting_);
    if (WalkNodePtr child = enter(n, name)) return child;
  }
  stopped(*n);
  return nullptr;
}

// A file of n: named now, in listing order, and put in n's batch, which is
// handed out once full. While every worker is busy, a batch would only wait:
// the file is worked on at once instead, as by a walk of one worker, with
// no batch made or handed over (its lines go after those of n's batches
// out, in order).
void Walker::namefile(const WalkNodePtr& n, const char* name, unsigned char type,
                      const struct stat* st) {
  if (!n->filling && busy_.load(std::memory_order_relaxed) >= workers_) {
    thread_local WalkFile f;
    f.name.assign(name);
    f.type = type;
    f.looked = st != nullptr;
    if (st) f.st = *st;
    f.twinname.clear();
    f.found = nullptr;
    WalkFolder view(*n);
    if (v_.namefile(view, f)) v_.workfile(view, f);
    return;
  }
  if (!n->filling) {
    n->filling = std::make_shared<WalkBatch>();
    n->filling->files.reserve(kBatchFiles);
  }
  WalkBatch& b = *n->filling;
  WalkFile& f = b.files.emplace_back();
  f.name = name;
  f.type = type;
  if (st) {
    f.looked = true;
    f.st = *st;
  }
  WalkFolder view(*n, &f.lines);
  f.work = v_.namefile(view, f);
  if (f.work) {
    ++b.work;
  } else if (f.lines.empty()) {
    b.files.pop_back();  // nothing more to do or say
    return;
  }
  if (b.work >= kBatchFiles || b.files.size() >= kBatchEntries) {
    handout(n);
    helpwith(n, maxwaiting_);
  }
}

// Hands n's batch out: to the report at its place, to the workers to take.
void Walker::handout(const WalkNodePtr& n) {
  std::shared_ptr<WalkBatch> b = std::move(n->filling);
  if (!b) return;
  b->node = n;
  {
    std::lock_guard lock(m_);
    order_.batch(*n, b);
    ++n->batchesout;
    stack_.pushbatch(std::move(b));
  }
  cv_.notify_one();
}

// n's worker works on n's oldest batches while more than leave batches
// wait (with one worker, none waits: each is worked on as it is handed
// out, in order).
void Walker::helpwith(const WalkNodePtr& n, std::size_t leave) {
  for (;;) {
    std::shared_ptr<WalkBatch> b;
    {
      std::lock_guard lock(m_);
      if (stack_.batches() > leave) b = stack_.popbatchof(*n);
    }
    if (!b) return;
    workfiles(*b);
    batchdone(*b, true);
  }
}

// A batch taken from the stack, its folder pinned by take: the folder to go
// on with when it was the last batch that the folder's listing waited for.
WalkNodePtr Walker::workbatch(std::shared_ptr<WalkBatch> b) {
  WalkNodePtr n = b->node;
  if (fds_.ensureopen(n)) {
    workfiles(*b);
  } else {
    b->files.clear();
    lostfolder(*n, &b->lines);
  }
  return batchdone(*b, false) ? n : nullptr;
}

// The work on b's files, and their lines gathered in listing order. After
// a stop the files from the first one not worked on say nothing: they were
// never twinned, as a walk of one worker would not have come to them.
void Walker::workfiles(WalkBatch& b) {
  WalkNode& n = *b.node;
  std::size_t upto = 0;
  for (WalkFile& f : b.files) {
    if (f.work) {
      if (stop_) break;
      WalkFolder view(n, &f.lines);
      v_.workfile(view, f);
    }
    ++upto;
  }
  for (std::size_t i = 0; i < upto; ++i) {
    for (WalkLine& l : b.files[i].lines) b.lines.push_back(std::move(l));
  }
  b.files = std::vector<WalkFile>();  // its memory too
}

// b is done: its lines are the report's. True when its folder's listing was
// over and waited for it alone: the caller goes on with the folder, pinned.
// Unless own (the folder's worker works on its own batch), the folder's pin
// goes otherwise.
bool Walker::batchdone(WalkBatch& b, bool own) {
  const WalkNodePtr n = std::move(b.node);
  bool goon;
  {
    std::lock_guard lock(m_);
    order_.batchdone(b);
    assert(n->batchesout > 0);
    goon = --n->batchesout == 0 && n->listingover && !stop_;
    assert(!(goon && own));
    if (!goon && !own) fds_.unpin(*n);
  }
  order_.pump(v_);
  return goon;
}

// n's listing came to its end: its last files are handed out, and its
// worker works on its batches still waiting. True when every one is done
// now; else the worker lets n go, and whoever finishes n's last batch goes
// on with it.
bool Walker::listingend(const WalkNodePtr& n) {
  handout(n);
  helpwith(n, 0);
  return filesover(n);
}

// n's listing is over: true when none of its batches is out; else its
// worker lets n go, and whoever finishes the last batch goes on with it.
// The lines said meanwhile go to the report now: after a stop nobody goes
// on with n, and the files they tell of were written.
bool Walker::filesover(const WalkNodePtr& n) {
  std::lock_guard lock(m_);
  n->listingover = true;
  if (n->batchesout == 0) return true;
  order_.handover(*n);
  fds_.unpin(*n);
  return false;
}

// n's listing is over and its files done: how it ended is told, and true
// when its visitor has it listed once more.
bool Walker::filesdone(WalkNode& n) {
  if (n.listerr) v_.unreadable(n.view, std::exchange(n.listerr, {}));
  if (v_.listed(n.view) && n.listing.again([this](int fd) { return fds_.openfolder(fd, "."); })) {
    return true;
  }
  n.listing.end();
  // A folder whose subfolders are not left yet stays open for them without
  // its stream's buffer; only while no other worker uses its descriptor
  // (the left event of a subfolder may).
  std::lock_guard lock(m_);
  if (n.outstanding > 1 && n.hold.pins == 1) n.listing.dropstream();
  return false;
}

// A subfolder of n: opened and offered to the visitor. Entered, it is the
// folder to go on with, and the rest of n waits on the stack for whoever
// comes first: this worker once the subfolder is done, or another one
// meanwhile.
WalkNodePtr Walker::enter(const WalkNodePtr& n, const char* name) {
  Subfolder sub;
  sub.name = name;
  sub.fd.reset(fds_.openfolder(n->listing.fd(), name));
  if (!sub.fd) {
    sub.err = syserror();
  } else if (struct stat sst; ::fstat(sub.fd.get(), &sst) == 0) {
    sub.id = {sst.st_dev, sst.st_ino};
    sub.owner = sst.st_uid;
    sub.mode = sst.st_mode;
    sub.mtime = sst.st_mtim;
  }
  std::uint64_t mount = 0;
  if (tellmounts_ && sub.fd) {
    mount = mountid(sub.fd.get());
    sub.othermount = mount != n->mount;
  }
  if (!v_.folder(n->view, sub) || !sub.fd) return nullptr;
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
  child->listing.hold(std::move(sub.fd));
  if (sub.twinfd) {
    child->hastwin = true;
    child->twinname = std::move(sub.twinname);
    child->twinid = fileid(sub.twinfd.get());
    child->twin = std::move(sub.twinfd);
  }
  {
    std::lock_guard lock(m_);
    assert(n->outstanding >= 1);
    order_.child(*n, child);
    ++n->outstanding;
    fds_.pin(*child);
    fds_.opened(*child);
    fds_.unpin(*n);
    stack_.push(n);
  }
  cv_.notify_one();
  return child;
}

// Every kHandEvery entries the worker hands its lines on. Too far ahead of
// the report, while others walk too, and off the report's way, it leaves n
// at the bottom of the stack (true) and goes to help on the way.
bool Walker::yieldahead(const WalkNodePtr& n) {
  std::unique_lock lock(m_);
  order_.handover(*n);
  const bool yield = order_.overheld() && order_.onway(*n) == 0 && stack_.active > 1;
  if (yield) {
    fds_.unpin(*n);
    stack_.pushbottom(n);
  }
  lock.unlock();
  order_.pump(v_);
  return yield;
}

// The walk cannot get back to n: its visitor hears it once, however many
// workers find it out (the lines go to the batch's place when a batch's
// worker does).
void Walker::lostfolder(WalkNode& n, std::vector<WalkLine>* lines) {
  {
    std::lock_guard lock(m_);
    if (std::exchange(n.losttold, true)) return;
  }
  WalkFolder view(n, lines);
  v_.lost(view, moved());
}

// After a stop: n's lines go to the report, n to nobody (a batch it was
// filling is never worked on, and says nothing).
void Walker::stopped(WalkNode& n) {
  std::lock_guard lock(m_);
  order_.handover(n);
  fds_.unpin(n);
}

// n's listing is over (n pinned by the caller): once its subfolders are
// left too, it is left, and so on up.
void Walker::finish(WalkNodePtr n) {
  for (bool own = true;; own = false) {
    {
      std::lock_guard lock(m_);
      // Above its own folder another worker may be writing lines: this
      // one touches them only once the folder is done.
      if (own) order_.handover(*n);
      assert(!own || n->batchesout == 0);
      assert(n->outstanding > 0);
      if (--n->outstanding > 0) {
        fds_.unpin(*n);
        break;
      }
    }
    const WalkNodePtr parent = n->parent;
    if (parent) {
      {
        std::lock_guard lock(m_);
        fds_.pin(*parent);
      }
      fds_.returnup(*n);
      if (!fds_.ensureopen(parent)) lostfolder(*parent, nullptr);
    }
    // The walk's events of n are one at a time: this worker is its last.
    if (!stop_) v_.left(n->view);
    // A folder done may wait long for the report; what its visitor kept
    // for it need not.
    n->note.reset();
    {
      std::lock_guard lock(m_);
      order_.done(*n);
      fds_.unpin(*n);
      fds_.close(*n);
      n->listing.clear();
      // Nothing asks a folder that is done for the one above it; kept, the
      // chain of folders done would go at once with the last worker's hold
      // on the deepest, one level of recursion each.
      n->parent.reset();
    }
    order_.pump(v_);
    if (!parent) break;
    n = parent;  // pinned above
  }
  order_.pump(v_);
}

void walktree(UniqueFd root, UniqueFd twin, const std::string& path, WalkVisitor& visitor,
              const WalkOptions& options, std::atomic<bool>& stop,
              std::unique_ptr<WalkNote> rootnote) {
  auto node = std::make_shared<WalkNode>();
  node->path = path;
  node->id = fileid(root.get());
  if (options.tellmounts) node->mount = mountid(root.get());
  node->listing.hold(std::move(root));
  if (twin) {
    node->hastwin = true;
    node->twinid = fileid(twin.get());
    node->twin = std::move(twin);
  }
  node->note = std::move(rootnote);
  Walker w(visitor, options, stop);
  w.run(std::move(node));
}

int coreworkers() {
  return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

bool slowfilesystem(int fd) {
  struct statfs sf;
  if (fd < 0 || ::fstatfs(fd, &sf) != 0) return false;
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
      return true;
    default:
      return false;
  }
}

int autoworkers(std::initializer_list<int> fds) {
  int workers = coreworkers();
  for (const int fd : fds) {
    if (slowfilesystem(fd)) workers = std::max(workers, kSlowWorkers);
  }
  return workers;
}

}  // namespace calvorin
