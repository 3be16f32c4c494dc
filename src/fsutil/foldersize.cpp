#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "fsutil/fd.h"
#include "fsutil/items.h"
#include "fsutil/paths.h"

namespace calvorin {

namespace {

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
// Folders that keep their descriptor for the subfolders still to read; a
// walk of an ordinary tree never needs more at once.
constexpr std::size_t kMaxKept = 64;
// Descriptors left to the rest of the program (a twin run may be going on).
constexpr std::size_t kSpareFds = 32;

// Half of what is left: the other half is for a twin run's own levels.
std::size_t keptbudget() {
  return descriptorbudget(kMaxKept, 2, kSpareFds);
}

// A folder that was read and has subfolders still to read. It keeps its
// descriptor for them while the walk's budget allows; one that gave it back
// is reopened by its names from the nearest folder above that still has one,
// never through a link.
struct Folder {
  std::shared_ptr<Folder> parent;  // none for the folder asked for
  std::string name;                // in parent, or the path asked for
  std::shared_ptr<UniqueFd> fd;    // none while given back; guarded by the walk's lock

  Folder(std::shared_ptr<Folder> p, std::string n, std::shared_ptr<UniqueFd> f)
      : parent(std::move(p)), name(std::move(n)), fd(std::move(f)) {}
  Folder(const Folder&) = delete;
  Folder& operator=(const Folder&) = delete;
  // The chain above goes one folder at a time: a tree thousands of levels
  // deep must not recurse as deep. A chain ends only where a walker lets its
  // pending folder go, under the walk's lock, so no walker reads it meanwhile.
  ~Folder() {
    std::shared_ptr<Folder> up = std::move(parent);
    while (up && up.use_count() == 1) up = std::move(up->parent);
  }
};

// A folder still to read: a name inside a folder that was read. Taken last
// in, first out, so the folders waiting on their subfolders stay about one
// path deep per walker.
struct Pending {
  std::shared_ptr<Folder> parent;  // none for the folder asked for
  std::string name;
};

class SizeWalk {
 public:
  explicit SizeWalk(std::stop_token stop) : stop_(std::move(stop)), budget_(keptbudget()) {}

  void add(Pending p) { todo_.push_back(std::move(p)); }

  void work() {
    std::vector<Pending> found;
    for (;;) {
      Pending next;
      std::shared_ptr<UniqueFd> parentfd;
      {
        std::unique_lock lock(m_);
        cv_.wait(lock, stop_, [this] { return !todo_.empty() || busy_ == 0; });
        if (stop_.stop_requested() || todo_.empty()) {
          cv_.notify_all();
          return;
        }
        next = std::move(todo_.back());
        todo_.pop_back();
        if (next.parent) parentfd = next.parent->fd;
        ++busy_;
      }
      read(next, std::move(parentfd), found);
      {
        std::lock_guard lock(m_);
        if (!found.empty()) keep(found.front().parent);  // the folder just read
        for (Pending& p : found) todo_.push_back(std::move(p));
        // The folders above may go with it; walkers read those chains under
        // the lock, so they go under it too.
        next = Pending();
        --busy_;
        ++finished_;
      }
      found.clear();
      cv_.notify_all();
    }
  }

  std::int64_t total() const { return total_.load(); }

 private:
  // Reads the folder p; parentfd is its parent's descriptor when the parent
  // still keeps one.
  void read(const Pending& p, std::shared_ptr<UniqueFd> parentfd, std::vector<Pending>& found) {
    if (p.parent && !parentfd && !(parentfd = reach(p.parent))) return;
    auto fd = std::make_shared<UniqueFd>(
        openfolder(parentfd ? parentfd->get() : AT_FDCWD, p.name, parentfd ? O_NOFOLLOW : 0));
    if (!*fd) return;  // a folder that cannot be read adds nothing
    // The stream reads through its own descriptor; fd stays for the subfolders.
    DirStream dir(UniqueFd(retried([&] { return ::dup(fd->get()); })));
    if (!dir) return;
    auto self = std::make_shared<Folder>(p.parent, p.name, fd);
    std::int64_t sum = 0;
    int seen = 0;
    while (const dirent* e = dir.next()) {
      if (isdotordotdot(e->d_name)) continue;
      if ((++seen & 1023) == 0 && stop_.stop_requested()) break;
      if (e->d_type == DT_DIR) {
        found.push_back({self, e->d_name});
        continue;
      }
      struct stat st;
      if (::fstatat(fd->get(), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (S_ISDIR(st.st_mode)) {
        found.push_back({self, e->d_name});
      } else {
        sum += st.st_size;
      }
    }
    total_ += sum;
  }

  // The descriptor of a folder that was read, reopened when it gave its own
  // back; none when the way down is gone. The way starts at the nearest
  // folder above that kept one. Its far part is passed in long jumps that
  // keep nothing; the last levels are opened one by one and kept, as the
  // folders asked for next are their neighbours.
  std::shared_ptr<UniqueFd> reach(const std::shared_ptr<Folder>& folder) {
    std::vector<std::shared_ptr<Folder>> way;
    std::shared_ptr<UniqueFd> at;
    {
      std::lock_guard lock(m_);
      for (std::shared_ptr<Folder> f = folder; f; f = f->parent) {
        if (f->fd) {
          at = f->fd;
          break;
        }
        way.push_back(f);
      }
    }
    std::reverse(way.begin(), way.end());
    bool jumps = true;
    for (std::size_t i = 0; i < way.size();) {
      if (at && jumps && way.size() - i > budget_) {
        std::string rel = way[i]->name;
        std::size_t past = i + 1;
        while (past < way.size() - budget_ && rel.size() + 1 + way[past]->name.size() < PATH_MAX)
          rel += "/" + way[past++]->name;
        if (UniqueFd fd(openbelow(at->get(), rel)); fd) {
          at = std::make_shared<UniqueFd>(std::move(fd));
          i = past;
          continue;
        }
        // No such call here, or the way changed: one level at a time tells.
        jumps = false;
      }
      const Folder& f = *way[i];
      auto fd = std::make_shared<UniqueFd>(
          openfolder(at ? at->get() : AT_FDCWD, f.name, f.parent ? O_NOFOLLOW : 0));
      if (!*fd) return nullptr;
      std::lock_guard lock(m_);
      // Another walker may have reopened it meanwhile.
      if (!way[i]->fd) {
        way[i]->fd = std::move(fd);
        keep(way[i]);
      }
      at = way[i]->fd;
      ++i;
    }
    return at;
  }

  // Counts folder among those keeping a descriptor; the ones kept longest
  // give theirs back beyond the budget. Called with the lock held.
  void keep(const std::shared_ptr<Folder>& folder) {
    kept_.push_back(folder);
    if (kept_.size() <= budget_) return;
    std::erase_if(kept_, [](const std::weak_ptr<Folder>& f) { return f.expired(); });
    while (kept_.size() > budget_) {
      if (auto f = kept_.front().lock()) f->fd.reset();
      kept_.pop_front();
    }
  }

  // Gives back the descriptor kept longest; false when none is left.
  bool giveback() {
    std::lock_guard lock(m_);
    while (!kept_.empty()) {
      auto f = kept_.front().lock();
      kept_.pop_front();
      if (f && f->fd) {
        f->fd.reset();
        return true;
      }
    }
    return false;
  }

  // Runs an open or dup again while the process has no descriptor left:
  // after a kept one was given back, or once another walker has finished a
  // folder and let its own go. Fails only when no walker can give any back.
  template <class Open>
  int retried(Open open) {
    for (;;) {
      const int fd = open();
      if (fd >= 0 || !outofdescriptors(syserror())) return fd;
      if (giveback()) continue;
      std::unique_lock lock(m_);
      if (busy_ - stuck_ <= 1) return fd;
      ++stuck_;
      const std::uint64_t seen = finished_;
      cv_.wait(lock, stop_, [&] { return finished_ != seen; });
      --stuck_;
      if (stop_.stop_requested()) return fd;
    }
  }

  int openfolder(int dirfd, const std::string& name, int flags) {
    return retried([&] { return ::openat(dirfd, name.c_str(), kDirFlags | flags); });
  }

  // Opens a folder by a path of names below dirfd, through no link.
  int openbelow(int dirfd, const std::string& rel) {
    open_how how{};
    how.flags = kDirFlags;
    how.resolve = RESOLVE_NO_SYMLINKS;
    return retried([&] {
      return static_cast<int>(::syscall(SYS_openat2, dirfd, rel.c_str(), &how, sizeof how));
    });
  }

  std::stop_token stop_;
  const std::size_t budget_;
  std::mutex m_;
  std::condition_variable_any cv_;
  std::vector<Pending> todo_;
  int busy_ = 0;
  int stuck_ = 0;                           // walkers waiting for a descriptor
  std::uint64_t finished_ = 0;              // folders read by all walkers
  std::deque<std::weak_ptr<Folder>> kept_;  // oldest first
  std::atomic<std::int64_t> total_{0};
};

}  // namespace

ErrorOr<std::int64_t> foldersize(const std::string& path, std::stop_token stop, int threads) {
  SizeWalk walk(stop);
  // The folder asked for may be reached through a link; nothing below it is.
  walk.add({nullptr, stripslashed(path)});
  std::vector<std::jthread> helpers;
  for (int i = 1; i < std::max(threads, 1); ++i) helpers.emplace_back([&walk] { walk.work(); });
  walk.work();
  helpers.clear();
  if (stop.stop_requested()) return std::errc::operation_canceled;
  return walk.total();
}

}  // namespace calvorin
