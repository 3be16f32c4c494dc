/*
 * Removes folder trees, gives kinds, sizes and dates of items, and finds the program's own folder,
 * its config folder and its data folder. deltree checks the top itself and emptyfolder takes an
 * open folder; both hand the inside to emptytree. emptytree runs RemoveVisitor over walktree: the
 * workers unlink files, and each folder, once its walk is done, is removed from its parent or
 * passes its list of what stayed up to it. That list climbs to the top and becomes the caller's
 * left list and error. nesting compares two folders by walking up through "..", and falls back to
 * the mount table.
 */
#include "fsutil/items.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "fsutil/fd.h"
#include "fsutil/mounts.h"
#include "fsutil/paths.h"
#include "fsutil/walk.h"

namespace calvorin {

namespace {

// O_NOFOLLOW makes the open fail when a link stands at the name, so a link is never followed into
// another tree.
constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Notes what stayed and why (the system's text unless why is given); answers
// the reason.
std::error_code leave(std::vector<std::string>* left, const std::string& path, std::error_code ec,
                      const char* why = nullptr) {
  // left may be null; each entry reads "path: reason".
  if (left) left->push_back(path + ": " + (why ? std::string(why) : ec.message()));
  return ec;
}

// A file system mounted below the folder being removed.
constexpr const char* kMounted = "a file system is mounted there";

// text goes to the caller's list, and ec lets emptytree answer with the first reason.
struct Stayed {
  std::string text;
  std::error_code ec;
};

// Removes what a walk finds and each folder once it is empty; never enters
// another mount than the top's (nor, where mount ids are unknown, another
// device). What stays is noted with its folder and passed up; a folder that
// removed something but is not empty at the end is read once more, as some
// file systems skip entries of a folder that changes under its listing.
class RemoveVisitor : public WalkVisitor {
 public:
  struct Folder : WalkNote {
    std::atomic<bool> removedany = false;  // also set by the left events of its subfolders
    std::vector<Stayed> stayed;            // guarded by the visitor's lock
  };

  // bymount picks between the mount-id test (othermount, filled because tellmounts is set) and a
  // plain device comparison against dev.
  RemoveVisitor(dev_t dev, bool bymount, int workers, Entering entering)
      : dev_(dev), bymount_(bymount), workers_(workers), entering_(entering) {}

  // Returning true enters the subfolder with a fresh note. Every refusal records the reason in the
  // parent's note, so left() will not try to remove the parent either.
  bool folder(WalkFolder& f, Subfolder& sub) override {
    const std::string path = joinpath(f.path(), sub.name);
    if (!sub.fd) {
      fail(f, path, sub.err);
    } else if (bymount_ ? sub.othermount : sub.id.dev != dev_) {
      fail(f, path, std::make_error_code(std::errc::device_or_resource_busy), kMounted);
    } else if (entering_ == Entering::ownedalone && !ownedalone(sub.owner, sub.mode, user_)) {
      fail(f, path, std::make_error_code(std::errc::permission_denied),
           notownedalone(sub.owner, user_).c_str());
    } else {
      sub.note = std::make_unique<Folder>();
      return true;
    }
    return false;
  }
  void workfile(WalkFolder& f, WalkFile& file) override {
    // Flag 0 removes files and links themselves, never what a link points to.
    if (::unlinkat(f.fd(), file.name.c_str(), 0) == 0) {
      note(f).removedany = true;
    } else {
      fail(f, joinpath(f.path(), file.name), syserror());
    }
  }
  void unreadable(WalkFolder& f, std::error_code ec) override { fail(f, f.path(), ec); }
  void lost(WalkFolder& f, std::error_code) override {
    fail(f, f.path(), std::make_error_code(std::errc::resource_unavailable_try_again),
         "it was moved while being removed");
  }
  // Runs once for each folder whose walk is done, with its subfolders already settled.
  void left(WalkFolder& f) override {
    Folder& n = note(f);
    // The second pass uses one worker on a fresh description of the same folder. When that
    // description cannot be opened, this pass's list stands.
    if (n.removedany && !isempty(f.fd())) {
      // A pass of its own replaces what this one noted.
      RemoveVisitor again(dev_, bymount_, 1, entering_);
      std::vector<Stayed> stayed;
      UniqueFd fd(::openat(f.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (fd) {
        again.walk(std::move(fd), f.path());
        std::lock_guard lock(m_);
        n.stayed = std::move(again.stayed);
      }
    }
    // The top folder is not removed here: its list goes to stayed for emptytree, and deltree
    // removes the top itself.
    const WalkFolder* parent = f.parent();
    if (!parent) {
      stayed = std::move(n.stayed);
      return;
    }
    std::lock_guard lock(m_);
    Folder& up = note(*parent);
    // A folder with anything left cannot be empty, so its reasons join the parent's list and climb
    // to the top. Otherwise it is removed through the parent's descriptor, and the parent is
    // marked so that its own left() checks it again.
    if (!n.stayed.empty()) {
      up.stayed.insert(up.stayed.end(), std::make_move_iterator(n.stayed.begin()),
                       std::make_move_iterator(n.stayed.end()));
    } else if (::unlinkat(parent->fd(), f.name().c_str(), AT_REMOVEDIR) == 0) {
      up.removedany = true;
    } else {
      const std::error_code ec = syserror();
      up.stayed.push_back({f.path() + ": " + ec.message(), ec});
    }
  }

  // The stop flag is never set, so the walk always runs to its end.
  void walk(UniqueFd fd, const std::string& path) {
    WalkOptions options;
    options.tellmounts = bymount_;
    options.workers = workers_;
    std::atomic<bool> stop{false};
    walktree(std::move(fd), UniqueFd(), path, *this, options, stop, std::make_unique<Folder>());
  }

  std::vector<Stayed> stayed;  // the top's, once the walk is done

 private:
  static Folder& note(const WalkFolder& f) { return *static_cast<Folder*>(f.note()); }
  // A folder that cannot be reopened counts as not empty.
  static bool isempty(int fd) {
    DirStream list(UniqueFd(::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
    if (!list) return false;
    while (const dirent* e = list.next()) {
      if (!isdotordotdot(e->d_name)) return false;
    }
    return true;
  }
  // Workers call this at the same time, and stayed is shared per folder, so the lock is needed.
  void fail(WalkFolder& f, const std::string& path, std::error_code ec, const char* why = nullptr) {
    std::lock_guard lock(m_);
    note(f).stayed.push_back({path + ": " + (why ? std::string(why) : ec.message()), ec});
  }

  const dev_t dev_;
  const bool bymount_;
  const int workers_;
  const Entering entering_;
  const uid_t user_ = ::geteuid();
  std::mutex m_;
};

// Removes everything inside the open folder at path; never enters another
// mount than mnt (nor, where mount ids are unknown, another device than dev).
std::error_code emptytree(UniqueFd fd, const std::string& path, dev_t dev, std::uint64_t mnt,
                          std::vector<std::string>* left, int workers,
                          Entering entering = Entering::any) {
  // A mount id of 0 means it is unknown; the visitor then compares devices instead.
  RemoveVisitor v(dev, mnt != 0, workers, entering);
  v.walk(std::move(fd), path);
  if (v.stayed.empty()) return {};
  if (left) {
    for (const Stayed& s : v.stayed) left->push_back(s.text);
  }
  // The first reason in the list is returned; with several workers, which one comes first depends
  // on the walk.
  return v.stayed.front().ec;
}

}  // namespace

Kind itemkind(const std::string& path) {
  struct stat st;
  // stat follows links, so a link to a folder counts as a folder, and a dangling link counts as
  // none.
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return Kind::none;
  return S_ISDIR(st.st_mode) ? Kind::folder : Kind::other;
}

bool direxists(const std::string& path) {
  return itemkind(path) == Kind::folder;
}

std::error_code makedir(const std::string& path) {
  if (lastpart(path).empty()) return std::make_error_code(std::errc::invalid_argument);
  if (::mkdir(stripslashed(path).c_str(), 0777) != 0) return syserror();
  return {};
}

// Missing parents are made first, by recursion, from the top down. failed names the folder being
// worked on when an error is returned.
std::error_code forcedir(const std::string& path, std::string* failed) {
  const std::string p = stripslashed(path);
  if (direxists(p)) return {};
  if (failed) *failed = p;
  if (p.empty() || p[0] != '/') return std::make_error_code(std::errc::invalid_argument);
  // k is read as counted from 1: for "/a/b" it is 3 and the parent is "/a"; for "/a" it is 1 and
  // the parent is "/".
  const int k = lastpos("/", p);
  const std::string parent = k == 1 ? std::string("/") : p.substr(0, k - 1);
  if (!direxists(parent)) {
    if (const std::error_code ec = forcedir(parent, failed)) return ec;
    // Once the parents exist, failed points back at p, the one still to be made.
    if (failed) *failed = p;
  }
  if (::mkdir(p.c_str(), 0777) != 0) {
    // mkdir's reason, before the check below can change errno.
    const std::error_code ec = syserror();
    if (direxists(p)) return {};  // made by someone else meanwhile
    // Something that is no folder stands at the name.
    if (ec == std::errc::file_exists) return std::make_error_code(std::errc::not_a_directory);
    return ec;
  }
  return {};
}

std::error_code removeemptydir(const std::string& path) {
  if (::rmdir(stripslashed(path).c_str()) != 0) return syserror();
  return {};
}

std::error_code deltree(const std::string& path, std::vector<std::string>* left, int workers) {
  const std::string p = stripslashed(path);
  struct stat st;
  if (p.empty()) return leave(left, p, std::make_error_code(std::errc::no_such_file_or_directory));
  // lstat sees a link at path as a link, so the link itself is unlinked below rather than its
  // target being emptied.
  if (::lstat(p.c_str(), &st) != 0) return leave(left, p, syserror());
  if (S_ISLNK(st.st_mode)) {
    if (::unlink(p.c_str()) == 0) return {};
    return leave(left, p, syserror());
  }
  if (!S_ISDIR(st.st_mode)) {
    return leave(left, p, std::make_error_code(std::errc::not_a_directory));
  }
  const std::string parent = parentpart(p);
  // A folder whose mount differs from its parent's is a mount point and is refused; a relative
  // one-part path is compared with ".".
  const std::uint64_t mnt = mountid(AT_FDCWD, p.c_str());
  if (mnt != 0 && mnt != mountid(AT_FDCWD, parent.empty() ? "." : parent.c_str())) {
    return leave(left, p, std::make_error_code(std::errc::device_or_resource_busy), kMounted);
  }
  // fstat is compared with the earlier lstat: if something else was put at the name between the
  // two calls, nothing is removed.
  UniqueFd fd(::open(p.c_str(), kDirFlags));
  struct stat opened;
  if (!fd || ::fstat(fd.get(), &opened) != 0 || opened.st_ino != st.st_ino ||
      opened.st_dev != st.st_dev) {
    if (!fd) return leave(left, p, syserror());
    return leave(left, p, std::make_error_code(std::errc::resource_unavailable_try_again),
                 "it changed while being removed");
  }
  // rmdir is tried even after inner failures. When it succeeds the inner result is passed on;
  // otherwise the inner reason wins, and only a clean inside reports rmdir's own reason.
  const std::error_code inner = emptytree(std::move(fd), p, st.st_dev, mnt, left, workers);
  if (::rmdir(p.c_str()) == 0) return inner;
  if (inner) return inner;
  return leave(left, p, syserror());
}

std::error_code emptyfolder(int fd, const std::string& path, std::vector<std::string>* left,
                            int workers, Entering entering) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return leave(left, path, syserror());
  // A description of its own, so the caller's descriptor keeps its place.
  UniqueFd own(::openat(fd, ".", kDirFlags));
  if (!own) return leave(left, path, syserror());
  // The mount id comes from the caller's descriptor; 0 falls back to the device of st.
  return emptytree(std::move(own), path, st.st_dev, mountid(fd), left, workers, entering);
}

bool ownedalone(uid_t owner, mode_t mode, uid_t user) {
  // Example: a folder owned by user with mode 0755 passes; 0775 fails because the group may write.
  return owner == user && (mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::string notownedalone(uid_t owner, uid_t user) {
  return owner == user ? "other users may change what is in it" : "it belongs to another user";
}

ErrorOr<std::string> linktarget(int dirfd, const char* name) {
  // A link's size is its target's length on most file systems; 0 where it
  // is not told, and a target may change between the two calls.
  std::string target(256, '\0');
  for (;;) {
    // readlinkat cuts a long target without saying so, so a full buffer means it may be longer.
    // Example: a 300-byte target fills 256 bytes, the buffer grows to 512, and the next call
    // returns 300.
    const ssize_t n = ::readlinkat(dirfd, name, target.data(), target.size());
    if (n < 0) return syserror();
    if (static_cast<std::size_t>(n) < target.size()) {
      target.resize(static_cast<std::size_t>(n));
      return target;
    }
    target.resize(target.size() * 2);
  }
}

bool isnewfolder(int fd) {
  struct stat st;
  // New means a folder owned by the effective user with no entries at all.
  if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
  DirStream list(UniqueFd(::openat(fd, ".", kDirFlags)));
  if (!list) return false;
  while (const dirent* e = list.next()) {
    if (!isdotordotdot(e->d_name)) return false;
  }
  return true;
}

FileId fileid(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return {};
  return {st.st_dev, st.st_ino};
}

Nesting nesting(const std::string& outer, const std::string& inner) {
  UniqueFd o(::open(outer.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  UniqueFd i(::open(inner.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!o || !i) return Nesting::apart;
  return nesting(o.get(), i.get());
}

// Opened without O_NOFOLLOW by the path form, so both folders are compared where their links lead.
Nesting nesting(int outerfd, int innerfd) {
  const FileId want = fileid(outerfd);
  FileId at = fileid(innerfd);
  if (at == want) return Nesting::same;
  // Up through "..": the system's own idea of the parent, past links, until
  // the root (its own parent).
  UniqueFd fd;
  for (int from = innerfd;; from = fd.get()) {
    UniqueFd up(::openat(from, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Stops when ".." cannot be opened, or at the root, whose ".." is itself.
    if (!up) break;
    const FileId upid = fileid(up.get());
    if (upid == want) return Nesting::inside;
    if (upid == at) break;
    at = upid;
    fd = std::move(up);
  }
  // At the root of a bind mount ".." leads to the mount point's parent, away
  // from where the folder lies on its file system: the mount table tells.
  const ErrorOr<RealPlace> op = realplace(outerfd);
  const ErrorOr<RealPlace> ip = op ? realplace(innerfd) : ErrorOr<RealPlace>(op.error());
  if (!op || !ip) return Nesting::apart;
  switch (placenesting(*op, *ip)) {
    case 0:
      return Nesting::same;
    case 1:
      return Nesting::inside;
    default:
      return Nesting::apart;
  }
}

// One worker and no stop request; a failure counts as 0.
std::int64_t foldersize(const std::string& path) {
  return foldersize(path, std::stop_token(), 1).valueor(0);
}

std::int64_t itemsize(const std::string& path) {
  switch (itemkind(path)) {
    case Kind::folder:
      return foldersize(path);
    case Kind::other:
      // Files and other non-folders give their st_size, and anything missing gives 0.
      return filesize32(path);
    case Kind::none:
      break;
  }
  return 0;
}

std::int64_t filesize32(const std::string& path) {
  struct stat st;
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return 0;
  return st.st_size;
}

// %x and %X follow the locale; strftime returns 0 when the 128 bytes are not enough, which leaves
// that part empty. With dropmidnight, exactly 00:00:00 shows the date alone.
std::string datetimetext(std::time_t t, bool dropmidnight) {
  std::tm tm{};
  if (!::localtime_r(&t, &tm)) return {};
  std::array<char, 128> buf{};
  std::size_t n = std::strftime(buf.data(), buf.size(), "%x", &tm);
  std::string out(buf.data(), n);
  if (dropmidnight && tm.tm_hour == 0 && tm.tm_min == 0 && tm.tm_sec == 0) return out;
  n = std::strftime(buf.data(), buf.size(), "%X", &tm);
  out.push_back(' ');
  out.append(buf.data(), n);
  return out;
}

std::string itemdate(const std::string& path) {
  if (path.empty()) return {};
  struct statx sx;
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_TYPE | STATX_MTIME | STATX_BTIME, &sx) != 0) {
    return {};
  }
  const bool folder = S_ISDIR(sx.stx_mode);
  // Folders show their birth time when the file system reports one, otherwise their modification
  // time; files always show modification time.
  const statx_timestamp& ts = folder && (sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_mtime;
  return datetimetext(static_cast<std::time_t>(ts.tv_sec), true);
}

ErrorOr<std::string> programfile() {
  // The kernel's link to the running executable, resolved to a real path.
  return realpathof("/proc/self/exe");
}

std::string programfolder() {
  const ErrorOr<std::string> file = programfile();
  return file ? parentpart(*file) : std::string();
}

ErrorOr<std::string> realpathof(const std::string& path) {
  const std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr),
                                                         &std::free);
  if (!real) return syserror();
  return std::string(real.get());
}

bool isinstalledprogramfolder(const std::string& folder) {
  const std::string bin = stripslashed(folder);
  // An installed layout is a "bin" folder whose parent holds the program's documentation file
  // under share/doc.
  return lastpart(bin) == "bin" &&
         itemkind(joinpath(parentpart(bin), "share/doc/calvorin/Calvorin.html")) == Kind::other;
}

std::string userconfigfolder() {
  // XDG_CONFIG_HOME is used only when it is an absolute path.
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/') {
    return joinpath(stripslashed(x), "calvorin");
  }
  return joinpath(stripslashed(expandhome("~")), ".config/calvorin");
}

std::string datafolder() {
  std::string folder = programfolder();
  // The program's own folder is used only when it is not an installed bin folder and is writable;
  // otherwise the per-user config folder is used.
  if (!folder.empty() && !isinstalledprogramfolder(folder) && ::access(folder.c_str(), W_OK) == 0) {
    return folder;
  }
  folder = userconfigfolder();
  forcedir(folder);  // a folder that cannot be made shows when its files are written
  return folder;
}

void raisefdlimit() {
  struct rlimit rl;
  // The soft limit is raised to the hard one; a failing setrlimit is ignored.
  if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
    rl.rlim_cur = rl.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &rl);
  }
}

// Example: a soft limit of 1024, spare 64 and perfolder 4 give (1024 - 64) / 4 = 240, which is
// then kept between 2 and most. An unlimited soft limit gives most, and a limit too small for even
// two folders gives 2.
std::size_t descriptorbudget(std::size_t most, std::size_t perfolder, std::size_t spare) {
  struct rlimit rl;
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return most;
  if (rl.rlim_cur <= spare + 2 * perfolder) return 2;
  return std::clamp<std::size_t>((rl.rlim_cur - spare) / perfolder, 2, most);
}

}  // namespace calvorin
