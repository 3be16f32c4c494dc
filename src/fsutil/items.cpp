#include "fsutil/items.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include "fsutil/fd.h"
#include "fsutil/mounts.h"
#include "fsutil/paths.h"

namespace calvorin {

namespace {

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Is the entry a folder (never through a link)? Uses the listing's type and
// asks the file system only when the listing does not say.
bool entryisdir(int dirfd, const dirent* e) {
  if (e->d_type != DT_UNKNOWN) return e->d_type == DT_DIR;
  struct stat st;
  return ::fstatat(dirfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

// Notes what stayed and why (the system's text unless why is given); answers
// the reason.
std::error_code leave(std::vector<std::string>* left, const std::string& path, std::error_code ec,
                      const char* why = nullptr) {
  if (left) left->push_back(path + ": " + (why ? std::string(why) : ec.message()));
  return ec;
}

// A file system mounted below the folder being removed.
constexpr const char* kMounted = "a file system is mounted there";

// Removes everything inside the open folder at path; never enters another
// mount than mnt (nor, where mount ids are unknown, another device than dev).
// Keeps its own stack of folders, so any depth the file system holds is
// removed: when descriptors run out, the folders highest up give theirs back
// and are reopened through ".." (checked by identity) on the way back, their
// listing read anew.
std::error_code emptytree(UniqueFd fd, const std::string& path, dev_t dev, std::uint64_t mnt,
                          std::vector<std::string>* left) {
  struct Folder {
    DirStream dir;  // closed while given back
    FileId id;
    std::string path;
    std::string name;  // in the folder above
    bool removedany = false;
    std::vector<std::string> failed;
  };
  std::vector<Folder> stack;
  const FileId rootid = fileid(fd.get());
  stack.push_back({DirStream(std::move(fd)), rootid, path, {}, false, {}});
  if (!stack.back().dir) return leave(left, path, syserror());
  std::error_code first;  // the reason of the first entry that stayed
  const auto fail = [&first](Folder& f, const std::string& sub, std::error_code ec,
                             const char* why = nullptr) {
    if (!first) first = ec;
    f.failed.push_back(sub + ": " + (why ? std::string(why) : ec.message()));
  };
  const auto mounted = std::make_error_code(std::errc::device_or_resource_busy);
  std::size_t openfrom = 0;  // folders below this index have given their descriptors back
  const auto giveback = [&] {
    if (openfrom + 1 >= stack.size()) return false;
    stack[openfrom++].dir = DirStream();
    return true;
  };
  const auto openat = [&](int dirfd, const char* name) {
    for (;;) {
      const int fd = ::openat(dirfd, name, kDirFlags);
      if (fd >= 0 || (errno != EMFILE && errno != ENFILE) || !giveback()) return fd;
    }
  };
  while (!stack.empty()) {
    Folder& f = stack.back();
    const int dfd = f.dir.fd();
    if (const dirent* e = f.dir.next()) {
      if (isdotordotdot(e->d_name)) continue;
      std::string sub = joinpath(f.path, e->d_name);
      if (!entryisdir(dfd, e)) {
        if (::unlinkat(dfd, e->d_name, 0) == 0) {
          f.removedany = true;
        } else {
          fail(f, sub, syserror());
        }
        continue;
      }
      if ((mnt ? mountid(dfd, e->d_name) : 0) != mnt) {
        fail(f, sub, mounted, kMounted);
        continue;
      }
      UniqueFd subfd(openat(dfd, e->d_name));
      struct stat st;
      if (!subfd || ::fstat(subfd.get(), &st) != 0) {
        fail(f, sub, syserror());
        continue;
      }
      if (st.st_dev != dev) {
        fail(f, sub, mounted, kMounted);
        continue;
      }
      DirStream subdir(std::move(subfd));
      if (!subdir) {
        fail(f, sub, syserror());
        continue;
      }
      std::string name = e->d_name;
      stack.push_back(
          {std::move(subdir), {st.st_dev, st.st_ino}, std::move(sub), std::move(name), false, {}});
      continue;
    }
    // Some file systems may skip entries when the folder changes under a
    // listing, so read again until a pass finds nothing more to remove.
    if (f.removedany) {
      f.removedany = false;
      f.failed.clear();
      f.dir.rewind();
      continue;
    }
    Folder done = std::move(f);
    stack.pop_back();
    if (stack.empty()) {
      if (left) left->insert(left->end(), done.failed.begin(), done.failed.end());
      return done.failed.empty() ? std::error_code() : first;
    }
    Folder& parent = stack.back();
    if (!parent.dir) {
      UniqueFd up(openat(done.dir.fd(), ".."));
      if (!up || fileid(up.get()) != parent.id) {
        return leave(
            left, parent.path,
            up ? std::make_error_code(std::errc::resource_unavailable_try_again) : syserror(),
            "it was moved while being removed");
      }
      parent.dir = DirStream(std::move(up));
      openfrom = stack.size() - 1;
      if (!parent.dir) return leave(left, parent.path, syserror());
    }
    done.dir = DirStream();
    if (::unlinkat(parent.dir.fd(), done.name.c_str(), AT_REMOVEDIR) == 0) {
      parent.removedany = true;
    } else if (done.failed.empty()) {
      fail(parent, done.path, syserror());
    } else {
      parent.failed.insert(parent.failed.end(), done.failed.begin(), done.failed.end());
    }
  }
  return {};
}

}  // namespace

Kind itemkind(const std::string& path) {
  struct stat st;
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

std::error_code forcedir(const std::string& path) {
  const std::string p = stripslashed(path);
  if (direxists(p)) return {};
  if (p.empty() || p[0] != '/') return std::make_error_code(std::errc::invalid_argument);
  const int k = lastpos("/", p);
  const std::string parent = k == 1 ? std::string("/") : p.substr(0, k - 1);
  if (!direxists(parent)) {
    if (const std::error_code ec = forcedir(parent)) return ec;
  }
  if (::mkdir(p.c_str(), 0777) != 0 && !direxists(p)) return syserror();
  return {};
}

std::error_code removeemptydir(const std::string& path) {
  if (::rmdir(stripslashed(path).c_str()) != 0) return syserror();
  return {};
}

std::error_code deltree(const std::string& path, std::vector<std::string>* left) {
  const std::string p = stripslashed(path);
  struct stat st;
  if (p.empty()) return leave(left, p, std::make_error_code(std::errc::no_such_file_or_directory));
  if (::lstat(p.c_str(), &st) != 0) return leave(left, p, syserror());
  if (S_ISLNK(st.st_mode)) {
    if (::unlink(p.c_str()) == 0) return {};
    return leave(left, p, syserror());
  }
  if (!S_ISDIR(st.st_mode)) {
    return leave(left, p, std::make_error_code(std::errc::not_a_directory));
  }
  const std::string parent = parentpart(p);
  const std::uint64_t mnt = mountid(AT_FDCWD, p.c_str());
  if (mnt != 0 && mnt != mountid(AT_FDCWD, parent.empty() ? "." : parent.c_str())) {
    return leave(left, p, std::make_error_code(std::errc::device_or_resource_busy), kMounted);
  }
  UniqueFd fd(::open(p.c_str(), kDirFlags));
  struct stat opened;
  if (!fd || ::fstat(fd.get(), &opened) != 0 || opened.st_ino != st.st_ino ||
      opened.st_dev != st.st_dev) {
    if (!fd) return leave(left, p, syserror());
    return leave(left, p, std::make_error_code(std::errc::resource_unavailable_try_again),
                 "it changed while being removed");
  }
  const std::error_code inner = emptytree(std::move(fd), p, st.st_dev, mnt, left);
  if (::rmdir(p.c_str()) == 0) return inner;
  if (inner) return inner;
  return leave(left, p, syserror());
}

std::error_code emptyfolder(int fd, const std::string& path, std::vector<std::string>* left) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return leave(left, path, syserror());
  // A description of its own, so the caller's descriptor keeps its place.
  UniqueFd own(::openat(fd, ".", kDirFlags));
  if (!own) return leave(left, path, syserror());
  return emptytree(std::move(own), path, st.st_dev, mountid(fd), left);
}

bool isnewfolder(int fd) {
  struct stat st;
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

Nesting nesting(int outerfd, int innerfd) {
  const FileId want = fileid(outerfd);
  FileId at = fileid(innerfd);
  if (at == want) return Nesting::same;
  // Up through "..": the system's own idea of the parent, past links, until
  // the root (its own parent).
  UniqueFd fd;
  for (int from = innerfd;; from = fd.get()) {
    UniqueFd up(::openat(from, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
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

std::int64_t foldersize(const std::string& path) {
  return foldersize(path, std::stop_token(), 1).valueOr(0);
}

std::int64_t itemsize(const std::string& path) {
  switch (itemkind(path)) {
    case Kind::folder:
      return foldersize(path);
    case Kind::other:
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
  const statx_timestamp& ts = folder && (sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_mtime;
  return datetimetext(static_cast<std::time_t>(ts.tv_sec), true);
}

ErrorOr<std::string> programfile() {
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

bool isInstalledProgramFolder(const std::string& folder) {
  const std::string bin = stripslashed(folder);
  return lastpart(bin) == "bin" &&
         itemkind(joinpath(parentpart(bin), "share/doc/calvorin/Calvorin.html")) == Kind::other;
}

std::string datafolder() {
  std::string folder = programfolder();
  if (!folder.empty() && !isInstalledProgramFolder(folder) && ::access(folder.c_str(), W_OK) == 0) {
    return folder;
  }
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/') {
    folder = joinpath(stripslashed(x), "calvorin");
  } else {
    folder = joinpath(stripslashed(expandhome("~")), ".config/calvorin");
  }
  forcedir(folder);  // a folder that cannot be made shows when its files are written
  return folder;
}

void raisefdlimit() {
  struct rlimit rl;
  if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
    rl.rlim_cur = rl.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &rl);
  }
}

std::size_t descriptorbudget(std::size_t most, std::size_t perfolder, std::size_t spare) {
  struct rlimit rl;
  if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return most;
  if (rl.rlim_cur <= spare + 2 * perfolder) return 2;
  return std::clamp<std::size_t>((rl.rlim_cur - spare) / perfolder, 2, most);
}

}  // namespace calvorin
