#include "testsupport.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/fs.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace calvorin::test {

namespace fs = std::filesystem;

namespace {
// Clears immutable flags left by a failed test so the folder can go.
void clearflags(const fs::path& root) {
  std::error_code ec;
  setimmutable(root.string(), false);
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (!it->is_symlink()) setimmutable(it->path().string(), false);
  }
}
}  // namespace

TempDir::TempDir(Where where) {
  const char* base = std::getenv("TMPDIR");
  std::string folder = base && *base ? base : "/tmp";
  if (where == Where::memory && ::access("/dev/shm", W_OK) == 0) folder = "/dev/shm";
  std::string tmpl = folder + "/calvorin-test-XXXXXX";
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  ::chmod(tmpl.c_str(), 0755);
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Give the tree back its rights before removing it.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) ::chmod(it->path().c_str(), 0755);
  }
  fs::remove_all(path_, ec);
  if (ec) {
    clearflags(path_);
    fs::remove_all(path_, ec);
  }
}

std::string keyfolder() {
  // Made once by the test program, open to every user as /tmp is, and
  // removed when it ends (its children end with _exit, leaving it).
  static const struct Keys {
    TempDir dir;
    Keys() { ::chmod(dir.path().c_str(), 01777); }
  } keys;
  return keys.dir / std::to_string(::geteuid());
}

void writefile(const std::string& path, const std::string& content) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  if (!f) throw std::runtime_error("cannot write " + path);
  f << content;
}

std::string readfile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

void makedirs(const std::string& path) {
  fs::create_directories(path);
}

void setmtime(const std::string& path, long long sec, long nsec, bool nofollow) {
  const timespec ts[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(sec), nsec}};
  if (::utimensat(AT_FDCWD, path.c_str(), ts, nofollow ? AT_SYMLINK_NOFOLLOW : 0) != 0) {
    throw std::runtime_error("utimensat failed on " + path);
  }
}

MTime getmtime(const std::string& path, bool nofollow) {
  struct stat st {};
  if ((nofollow ? ::lstat(path.c_str(), &st) : ::stat(path.c_str(), &st)) != 0) {
    throw std::runtime_error("stat failed on " + path);
  }
  return {static_cast<long long>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec};
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

namespace {

// Runs fn in a child process after prepare (which gives a nonzero exit code
// when the child cannot be set up).
int runinchild(const std::function<int()>& prepare, const std::function<int(std::string& out)>& fn,
               std::string* out) {
  // The shared key folder is made here if not yet: a child made it its own,
  // and its _exit would leave it behind in /tmp.
  keyfolder();
  int pipefd[2];
  if (::pipe(pipefd) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    ::close(pipefd[0]);
    if (const int rc = prepare(); rc != 0) ::_exit(rc);
    std::string text;
    const int rc = fn(text);
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
      const ssize_t n = ::write(pipefd[1], p, left);
      if (n <= 0) break;
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    ::_exit(rc & 0xff);
  }
  ::close(pipefd[1]);
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(pipefd[0], buf, sizeof buf)) > 0)
    text.append(buf, static_cast<std::size_t>(n));
  ::close(pipefd[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (out) *out = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int rununprivileged(const std::function<int(std::string& out)>& fn, std::string* out) {
  // The folder of the keys is the test program's, made before the child
  // could make one of its own that nobody removes.
  keyfolder();
  const auto dropprivileges = [] {
    if (::geteuid() != 0) return 0;
    if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
        ::setresuid(65534, 65534, 65534) != 0) {
      return 125;
    }
    return 0;
  };
  return runinchild(dropprivileges, fn, out);
}

int rununprivilegedwith(const std::vector<Mode>& modes,
                        const std::function<int(std::string& out)>& fn, std::string* out) {
  std::vector<Mode> own;  // each path's bits before, in the order they were changed
  const Mode* failed = nullptr;
  int err = 0;
  for (const Mode& m : modes) {
    struct stat st {};
    if (::stat(m.path.c_str(), &st) != 0) {
      err = errno;
      failed = &m;
      break;
    }
    own.push_back({m.path, static_cast<mode_t>(st.st_mode & 07777)});
    if (::chmod(m.path.c_str(), m.bits) != 0) {
      err = errno;
      failed = &m;
      break;
    }
  }
  int rc = -1;
  if (!failed) {
    rc = rununprivileged(fn, out);
  } else if (out) {
    *out = "cannot change the permission bits of " + failed->path + ": " + std::strerror(err);
  }
  for (auto it = own.rbegin(); it != own.rend(); ++it) ::chmod(it->path.c_str(), it->bits);
  return rc;
}

int runinmountnamespace(const std::function<int(std::string& out)>& fn, std::string* out) {
  const auto privatemounts = [] {
    if (::unshare(CLONE_NEWNS) != 0) return kNoMountNamespace;
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return kNoMountNamespace;
    return 0;
  };
  return runinchild(privatemounts, fn, out);
}

bool setimmutable(const std::string& path, bool on) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return ok;
}

}  // namespace calvorin::test
