#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "fsutil/fd.h"
#include "fsutil/items.h"
#include "fsutil/paths.h"

namespace calvorin {

namespace {

// A folder still to read: a name inside an open parent. Taken last in, first
// out, so the open parents stay about one path deep per walker.
struct Pending {
  std::shared_ptr<UniqueFd> parent;
  std::string name;
};

class SizeWalk {
 public:
  explicit SizeWalk(std::stop_token stop) : stop_(std::move(stop)) {}

  void add(Pending p) { todo_.push_back(std::move(p)); }

  void work() {
    std::vector<Pending> found;
    for (;;) {
      Pending next;
      {
        std::unique_lock lock(m_);
        cv_.wait(lock, stop_, [this] { return !todo_.empty() || busy_ == 0; });
        if (stop_.stop_requested() || todo_.empty()) {
          cv_.notify_all();
          return;
        }
        next = std::move(todo_.back());
        todo_.pop_back();
        ++busy_;
      }
      read(next, found);
      {
        std::lock_guard lock(m_);
        for (Pending& p : found) todo_.push_back(std::move(p));
        --busy_;
      }
      found.clear();
      cv_.notify_all();
    }
  }

  std::int64_t total() const { return total_.load(); }

 private:
  void read(const Pending& p, std::vector<Pending>& found) {
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (p.parent ? O_NOFOLLOW : 0);
    auto fd = std::make_shared<UniqueFd>(
        ::openat(p.parent ? p.parent->get() : AT_FDCWD, p.name.c_str(), flags));
    if (!*fd) return;  // a folder that cannot be read adds nothing
    // The stream reads through its own descriptor; fd stays for the children.
    DirStream dir(UniqueFd(::dup(fd->get())));
    if (!dir) return;
    std::int64_t sum = 0;
    int seen = 0;
    while (const dirent* e = dir.next()) {
      if (isdotordotdot(e->d_name)) continue;
      if ((++seen & 1023) == 0 && stop_.stop_requested()) break;
      if (e->d_type == DT_DIR) {
        found.push_back({fd, e->d_name});
        continue;
      }
      struct stat st;
      if (::fstatat(fd->get(), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (S_ISDIR(st.st_mode)) {
        found.push_back({fd, e->d_name});
      } else {
        sum += st.st_size;
      }
    }
    total_ += sum;
  }

  std::stop_token stop_;
  std::mutex m_;
  std::condition_variable_any cv_;
  std::vector<Pending> todo_;
  int busy_ = 0;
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
