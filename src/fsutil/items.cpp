#include "fsutil/items.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fsutil/fd.h"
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

// The mount a folder belongs to; 0 when the system cannot tell.
std::uint64_t mountid(int dirfd, const char* name) {
  struct statx sx;
  if (::statx(dirfd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_MNT_ID, &sx) != 0 ||
      !(sx.stx_mask & STATX_MNT_ID)) {
    return 0;
  }
  return sx.stx_mnt_id;
}

void leave(std::vector<std::string>* left, const std::string& path, const char* why) {
  if (left) left->push_back(path + ": " + why);
}

// Removes everything inside the open folder at path; never enters another
// mount than mnt (nor, where mount ids are unknown, another device than dev).
// Keeps its own stack of folders, so any depth the file system holds is
// removed: when descriptors run out, the folders highest up give theirs back
// and are reopened through ".." (checked by identity) on the way back, their
// listing read anew.
bool emptytree(UniqueFd fd, const std::string& path, dev_t dev, std::uint64_t mnt,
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
  if (!stack.back().dir) {
    leave(left, path, std::strerror(errno));
    return false;
  }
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
          f.failed.push_back(sub + ": " + std::strerror(errno));
        }
        continue;
      }
      if ((mnt ? mountid(dfd, e->d_name) : 0) != mnt) {
        f.failed.push_back(sub + ": a file system is mounted there");
        continue;
      }
      UniqueFd subfd(openat(dfd, e->d_name));
      struct stat st;
      if (!subfd || ::fstat(subfd.get(), &st) != 0) {
        f.failed.push_back(sub + ": " + std::strerror(errno));
        continue;
      }
      if (st.st_dev != dev) {
        f.failed.push_back(sub + ": a file system is mounted there");
        continue;
      }
      DirStream subdir(std::move(subfd));
      if (!subdir) {
        f.failed.push_back(sub + ": " + std::strerror(errno));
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
      return done.failed.empty();
    }
    Folder& parent = stack.back();
    if (!parent.dir) {
      UniqueFd up(openat(done.dir.fd(), ".."));
      if (!up || fileid(up.get()) != parent.id) {
        leave(left, parent.path, "it was moved while being removed");
        return false;
      }
      parent.dir = DirStream(std::move(up));
      openfrom = stack.size() - 1;
      if (!parent.dir) {
        leave(left, parent.path, std::strerror(errno));
        return false;
      }
    }
    done.dir = DirStream();
    if (::unlinkat(parent.dir.fd(), done.name.c_str(), AT_REMOVEDIR) == 0) {
      parent.removedany = true;
    } else if (done.failed.empty()) {
      parent.failed.push_back(done.path + ": " + std::strerror(errno));
    } else {
      parent.failed.insert(parent.failed.end(), done.failed.begin(), done.failed.end());
    }
  }
  return true;
}

}  // namespace

char itemkind(const std::string& path) {
  struct stat st;
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return 'n';
  return S_ISDIR(st.st_mode) ? 'd' : 'f';
}

bool direxists(const std::string& path) {
  return itemkind(path) == 'd';
}

bool makedir(const std::string& path) {
  if (lastpart(path).empty()) return false;
  return ::mkdir(stripslashed(path).c_str(), 0777) == 0;
}

bool forcedir(const std::string& path) {
  const std::string p = stripslashed(path);
  if (direxists(p)) return true;
  if (p.empty() || p[0] != '/') return false;
  const int k = lastpos("/", p);
  const std::string parent = k == 1 ? std::string("/") : p.substr(0, k - 1);
  if (!direxists(parent) && !forcedir(parent)) return false;
  return ::mkdir(p.c_str(), 0777) == 0 || direxists(p);
}

bool removeemptydir(const std::string& path) {
  return ::rmdir(stripslashed(path).c_str()) == 0;
}

bool deltree(const std::string& path, std::vector<std::string>* left) {
  const std::string p = stripslashed(path);
  struct stat st;
  if (p.empty() || ::lstat(p.c_str(), &st) != 0) {
    leave(left, p, std::strerror(errno));
    return false;
  }
  if (S_ISLNK(st.st_mode)) {
    if (::unlink(p.c_str()) == 0) return true;
    leave(left, p, std::strerror(errno));
    return false;
  }
  if (!S_ISDIR(st.st_mode)) {
    leave(left, p, "not a folder");
    return false;
  }
  const std::string parent = parentpart(p);
  const std::uint64_t mnt = mountid(AT_FDCWD, p.c_str());
  if (mnt != 0 && mnt != mountid(AT_FDCWD, parent.empty() ? "." : parent.c_str())) {
    leave(left, p, "a file system is mounted there");
    return false;
  }
  UniqueFd fd(::open(p.c_str(), kDirFlags));
  struct stat opened;
  if (!fd || ::fstat(fd.get(), &opened) != 0 || opened.st_ino != st.st_ino ||
      opened.st_dev != st.st_dev) {
    leave(left, p, "it changed while being removed");
    return false;
  }
  const bool inner = emptytree(std::move(fd), p, st.st_dev, mnt, left);
  if (::rmdir(p.c_str()) == 0) return inner;
  if (inner) leave(left, p, std::strerror(errno));
  return false;
}

FileId fileid(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return {};
  return {st.st_dev, st.st_ino};
}

Nesting nesting(const std::string& outer, const std::string& inner) {
  UniqueFd o(::open(outer.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  UniqueFd fd(::open(inner.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!o || !fd) return Nesting::apart;
  const FileId want = fileid(o.get());
  FileId at = fileid(fd.get());
  if (at == want) return Nesting::same;
  // Up through "..": the system's own idea of the parent, past links and
  // across bind mounts, until the root (its own parent).
  for (;;) {
    UniqueFd up(::openat(fd.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!up) return Nesting::apart;
    const FileId upid = fileid(up.get());
    if (upid == want) return Nesting::inside;
    if (upid == at) return Nesting::apart;
    at = upid;
    fd = std::move(up);
  }
}

std::int64_t foldersize(const std::string& path) {
  return foldersize(path, std::stop_token(), 1).value_or(0);
}

std::int64_t itemsize(const std::string& path) {
  switch (itemkind(path)) {
    case 'd':
      return foldersize(path);
    case 'f':
      return filesize32(path);
    default:
      return 0;
  }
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

std::string programfile() {
  std::array<char, 4096> buf{};
  const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return {};
  return std::string(buf.data(), static_cast<std::size_t>(n));
}

std::string programfolder() {
  const std::string file = programfile();
  return file.empty() ? file : parentpart(file);
}

std::string realpathof(const std::string& path) {
  const std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr),
                                                         &std::free);
  return real ? std::string(real.get()) : std::string();
}

std::string datafolder() {
  std::string folder = programfolder();
  if (!folder.empty() && ::access(folder.c_str(), W_OK) == 0) return folder;
  if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/') {
    folder = joinpath(stripslashed(x), "calvorin");
  } else {
    folder = joinpath(stripslashed(expandhome("~")), ".config/calvorin");
  }
  forcedir(folder);
  return folder;
}

void raisefdlimit() {
  struct rlimit rl;
  if (::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
    rl.rlim_cur = rl.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &rl);
  }
}

}  // namespace calvorin
