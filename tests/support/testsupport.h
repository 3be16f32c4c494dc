// Helpers for tests that work on real temporary folder trees.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace calvorin::test {

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it at the
// end. Readable by every user, so an unprivileged child can work below it.
class TempDir {
 public:
  // memory: in /dev/shm where there is one, for trees that disks are slow to
  // remove (thousands of levels).
  enum class Where { temp, memory };
  explicit TempDir(Where where = Where::temp);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

 private:
  std::string path_;
};

void writefile(const std::string& path, const std::string& content);
std::string readfile(const std::string& path);
void makedirs(const std::string& path);  // like mkdir -p
// Sets the last-write time (seconds and nanoseconds since the epoch).
void setmtime(const std::string& path, long long sec, long nsec = 0, bool nofollow = false);
struct MTime {
  long long sec;
  long nsec;
};
MTime getmtime(const std::string& path, bool nofollow = true);
bool exists(const std::string& path);  // lstat succeeds

// Runs fn in a child process that has no privileges (uid/gid nobody when the
// tests run as root), so the file system really refuses what the rights
// forbid. Returns fn's result, or -1 when the child did not exit normally.
// Whatever the child writes to out reaches the parent.
int rununprivileged(const std::function<int(std::string& out)>& fn, std::string* out = nullptr);
// A path and the permission bits it is to have for a while.
struct Mode {
  std::string path;
  mode_t bits;
};
// Runs fn like rununprivileged while each path has the bits given with it,
// so that the child meets what those rights forbid; every path gets its own
// bits back once the child has ended, for the test to look at what is left.
// -1, and nothing run, when a path's bits cannot be changed (out then says
// which and why).
int rununprivilegedwith(const std::vector<Mode>& modes,
                        const std::function<int(std::string& out)>& fn, std::string* out = nullptr);
// Runs fn like rununprivileged, but as the caller, in a mount namespace of its
// own whose mounts nothing outside sees. kNoMountNamespace when the system
// does not allow one (not root, or a sandbox without the right).
constexpr int kNoMountNamespace = 77;
int runinmountnamespace(const std::function<int(std::string& out)>& fn, std::string* out = nullptr);
// Where the twin-mark key of the process's user lives during the tests: a
// folder of this test program's own, one below it for each user (an
// unprivileged child gets its own), never the user's real configuration.
std::string keyfolder();
// Makes path immutable (or mutable again); false when the file system cannot.
bool setimmutable(const std::string& path, bool on);

}  // namespace calvorin::test
