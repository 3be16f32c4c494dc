#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <memory>
#include <stop_token>

#include "fsutil/fd.h"
#include "fsutil/items.h"
#include "fsutil/paths.h"
#include "fsutil/walk.h"

namespace calvorin {

namespace {

// Adds up each folder's files on its own, and the folder's sum to the
// total once its listing is done: the workers share one sum per folder.
class SizeVisitor : public WalkVisitor {
 public:
  struct Sum : WalkNote {
    std::atomic<std::int64_t> bytes = 0;  // the work on its files adds at once
  };

  bool folder(WalkFolder&, Subfolder& sub) override {
    sub.note = std::make_unique<Sum>();
    return true;  // one that cannot be read adds nothing
  }
  void workfile(WalkFolder& f, WalkFile& file) override {
    const struct stat* st = file.status();
    struct stat own;
    if (!st) {
      if (::fstatat(f.fd(), file.name.c_str(), &own, AT_SYMLINK_NOFOLLOW) != 0) return;
      st = &own;
    }
    static_cast<Sum*>(f.note())->bytes += st->st_size;
  }
  bool listed(WalkFolder& f) override {
    auto* sum = static_cast<Sum*>(f.note());
    total += sum->bytes;
    sum->bytes = 0;
    return false;
  }

  std::atomic<std::int64_t> total{0};
};

}  // namespace

ErrorOr<std::int64_t> foldersize(const std::string& path, std::stop_token stop, int threads) {
  // The folder asked for may be reached through a link; nothing below it is.
  UniqueFd fd(::open(stripslashed(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (stop.stop_requested()) return std::errc::operation_canceled;
  if (!fd) return std::int64_t{0};
  std::atomic<bool> stopped{false};
  const std::stop_callback onstop(stop, [&stopped] { stopped = true; });
  SizeVisitor v;
  WalkOptions options;
  // As every walk: more workers where each request waits on a network or
  // a user-space file system.
  options.workers = threads > 0 ? threads : autoworkers({fd.get()});
  walktree(std::move(fd), UniqueFd(), stripslashed(path), v, options, stopped,
           std::make_unique<SizeVisitor::Sum>());
  if (stopped) return std::errc::operation_canceled;
  return v.total.load();
}

}  // namespace calvorin
