#include "fsutil/items.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdlib>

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

// Removes everything inside the open folder; stays on file system dev.
bool emptytree(UniqueFd fd, dev_t dev) {
  const int dfd = fd.get();
  DirStream dir(std::move(fd));
  if (!dir) return false;
  bool ok = true;
  // Some file systems may skip entries when the folder changes under a
  // listing, so read again until a pass finds nothing more to remove.
  for (;;) {
    bool removedany = false;
    bool failedany = false;
    while (const dirent* e = dir.next()) {
      if (isdotordotdot(e->d_name)) continue;
      if (entryisdir(dfd, e)) {
        UniqueFd sub(::openat(dfd, e->d_name, kDirFlags));
        struct stat st;
        if (!sub || ::fstat(sub.get(), &st) != 0 || st.st_dev != dev) {
          failedany = true;  // unreadable, replaced meanwhile, or a mount point
          continue;
        }
        if (!emptytree(std::move(sub), dev)) failedany = true;
        if (::unlinkat(dfd, e->d_name, AT_REMOVEDIR) == 0) {
          removedany = true;
        } else {
          failedany = true;
        }
      } else if (::unlinkat(dfd, e->d_name, 0) == 0) {
        removedany = true;
      } else {
        failedany = true;
      }
    }
    ok = !failedany;
    if (!removedany) break;
    dir.rewind();
  }
  return ok;
}

std::int64_t sizebelow(UniqueFd fd) {
  const int dfd = fd.get();
  DirStream dir(std::move(fd));
  if (!dir) return 0;
  std::int64_t total = 0;
  while (const dirent* e = dir.next()) {
    if (isdotordotdot(e->d_name)) continue;
    if (e->d_type == DT_DIR) {
      total += sizebelow(UniqueFd(::openat(dfd, e->d_name, kDirFlags)));
      continue;
    }
    struct stat st;
    if (::fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      total += sizebelow(UniqueFd(::openat(dfd, e->d_name, kDirFlags)));
    } else {
      total += st.st_size;
    }
  }
  return total;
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

bool deltree(const std::string& path) {
  const std::string p = stripslashed(path);
  struct stat st;
  if (p.empty() || ::lstat(p.c_str(), &st) != 0) return false;
  if (S_ISLNK(st.st_mode)) return ::unlink(p.c_str()) == 0;
  if (!S_ISDIR(st.st_mode)) return false;
  UniqueFd fd(::open(p.c_str(), kDirFlags));
  struct stat opened;
  if (!fd || ::fstat(fd.get(), &opened) != 0 || opened.st_ino != st.st_ino ||
      opened.st_dev != st.st_dev) {
    return false;
  }
  const bool inner = emptytree(std::move(fd), st.st_dev);
  return ::rmdir(p.c_str()) == 0 && inner;
}

std::int64_t foldersize(const std::string& path) {
  // The folder asked for may be reached through a link; nothing below it is.
  return sizebelow(
      UniqueFd(::open(stripslashed(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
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

std::string programfolder() {
  std::array<char, 4096> buf{};
  const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return {};
  return parentpart(std::string_view(buf.data(), static_cast<std::size_t>(n)));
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
