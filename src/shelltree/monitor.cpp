#include "shelltree/monitor.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <algorithm>
#include <cerrno>

namespace calvorin::shell {

namespace {

std::uint32_t inotifymask(std::uint32_t filter) {
  std::uint32_t m = IN_ONLYDIR;
  if (filter & (kChangeFileName | kChangeDirName)) {
    m |= IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
  }
  if (filter & kChangeAttributes) m |= IN_ATTRIB;
  return m;
}

bool concerns(std::uint32_t filter, std::uint32_t mask) {
  if (mask & IN_Q_OVERFLOW) return true;
  if ((mask & IN_ATTRIB) && (filter & kChangeAttributes)) return true;
  if (mask & (IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO)) {
    return (mask & IN_ISDIR) ? (filter & kChangeDirName) : (filter & kChangeFileName);
  }
  return false;
}

}  // namespace

DirWatcher::DirWatcher(std::function<void(int)> report, QObject* parent)
    : QObject(parent), report_(std::move(report)) {
  fd_.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (fd_) {
    notifier_ = new QSocketNotifier(fd_.get(), QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &DirWatcher::readevents);
  }
  flush_.setSingleShot(true);
  flush_.setInterval(20);
  connect(&flush_, &QTimer::timeout, this, &DirWatcher::flush);
}

DirWatcher::~DirWatcher() {
  if (notifier_) notifier_->setEnabled(false);
}

int DirWatcher::add(const std::string& path, std::uint32_t filter) {
  const int t = next_++;
  Ticket& k = tickets_[t];
  k.path = path;
  k.filter = filter;
  if (!fd_) return t;
  // Watches of one tree on one folder share the descriptor's watch, so its
  // mask serves the union of their filters.
  std::uint32_t mask = inotifymask(filter);
  const int wd = ::inotify_add_watch(fd_.get(), path.c_str(), mask | IN_MASK_ADD);
  if (wd < 0) return t;
  k.wd = wd;
  bywd_[wd].push_back(t);
  return t;
}

void DirWatcher::remove(int ticket) {
  auto it = tickets_.find(ticket);
  if (it == tickets_.end()) return;
  const int wd = it->second.wd;
  tickets_.erase(it);
  pending_.erase(ticket);
  if (wd < 0) return;
  auto w = bywd_.find(wd);
  if (w == bywd_.end()) return;
  std::erase(w->second, ticket);
  if (w->second.empty()) {
    bywd_.erase(w);
    ::inotify_rm_watch(fd_.get(), wd);
  } else {
    rewatch(wd);
  }
}

bool DirWatcher::failed(int ticket) const {
  auto it = tickets_.find(ticket);
  return it == tickets_.end() || it->second.wd < 0;
}

bool DirWatcher::ended(int ticket) const {
  auto it = tickets_.find(ticket);
  return it != tickets_.end() && it->second.ended;
}

// The tickets of a watch that the system ended stay, failed.
void DirWatcher::endwatch(int wd) {
  auto w = bywd_.find(wd);
  if (w == bywd_.end()) return;
  for (int t : w->second) {
    tickets_[t].wd = -1;
    tickets_[t].ended = true;
  }
  bywd_.erase(w);
}

std::uint32_t DirWatcher::filter(int ticket) const {
  auto it = tickets_.find(ticket);
  return it == tickets_.end() ? 0 : it->second.filter;
}

void DirWatcher::setfilter(int ticket, std::uint32_t filter) {
  auto it = tickets_.find(ticket);
  if (it == tickets_.end() || it->second.filter == filter) return;
  it->second.filter = filter;
  if (it->second.wd >= 0) rewatch(it->second.wd);
}

// Sets a shared watch's mask to the union of its tickets' filters.
void DirWatcher::rewatch(int wd) {
  auto w = bywd_.find(wd);
  if (w == bywd_.end() || w->second.empty()) return;
  std::uint32_t mask = 0;
  for (int t : w->second) mask |= inotifymask(tickets_[t].filter);
  const std::string& path = tickets_[w->second.front()].path;
  if (::inotify_add_watch(fd_.get(), path.c_str(), mask) != wd) {
    // The folder is gone or was replaced: these tickets watch nothing now.
    endwatch(wd);
    ::inotify_rm_watch(fd_.get(), wd);
  }
}

void DirWatcher::readevents() {
  alignas(inotify_event) char buf[16384];
  bool any = false;
  for (;;) {
    const ssize_t n = ::read(fd_.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t off = 0; off < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buf + off);
      off += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      if (e->mask & IN_Q_OVERFLOW) {
        // Events were lost: every folder may have changed.
        for (const auto& [t, k] : tickets_) {
          if (k.wd >= 0) pending_.insert(t);
        }
        any = true;
        continue;
      }
      auto w = bywd_.find(e->wd);
      if (w == bywd_.end()) continue;
      if (e->mask & IN_IGNORED) {
        endwatch(e->wd);  // the folder itself went away
        continue;
      }
      for (int t : w->second) {
        if (concerns(tickets_[t].filter, e->mask)) {
          pending_.insert(t);
          any = true;
        }
      }
    }
  }
  if (any && !flush_.isActive()) flush_.start();
}

void DirWatcher::flush() {
  // A report may add or remove tickets (a refill does both), so take the
  // pending set first and look each ticket up again before its report.
  std::vector<int> now(pending_.begin(), pending_.end());
  pending_.clear();
  for (int t : now) {
    if (tickets_.count(t)) report_(t);
  }
}

MountWatcher::MountWatcher(const std::string& mountinfo, std::function<void()> changed,
                           QObject* parent)
    : QObject(parent), changed_(std::move(changed)) {
  fd_.reset(::open(mountinfo.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd_) return;
  notifier_ = new QSocketNotifier(fd_.get(), QSocketNotifier::Exception, this);
  connect(notifier_, &QSocketNotifier::activated, this, [this] {
    // The table must be read through for the next change to be signalled.
    char buf[4096];
    ::lseek(fd_.get(), 0, SEEK_SET);
    while (::read(fd_.get(), buf, sizeof buf) > 0) {
    }
    changed_();
  });
}

MountWatcher::~MountWatcher() {
  if (notifier_) notifier_->setEnabled(false);
}

}  // namespace calvorin::shell
