// What the copy walk and the update/compare walk share: the walk of a source
// tree with its twin beside it, the run's context, the twin form, the names
// a twin entry may take, the entries left out, and how their report lines
// reach the host.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fsutil/fd.h"
#include "fsutil/items.h"
#include "fsutil/walk.h"
#include "twin/difference.h"
#include "twin/exclude.h"
#include "twin/runcontext.h"
#include "twin/twinfile.h"

namespace calvorin {

class TwinWalk : public WalkVisitor {
 public:
  void emit(const WalkLine& l) override;

  // The pattern that leaves out the entry name of f; null for none.
  const std::string* excludedby(const WalkFolder& f, const char* name, bool folder) const;
  // Whether the twin of an entry of this type (as a listing tells it) is
  // named as the entry is, with nothing added: a folder, and a symbolic
  // link kept as a link. A file's twin is named with ".txt" in the size
  // form.
  bool plainname(unsigned char type) const {
    return type == DT_DIR || (keeps_.links && type == DT_LNK);
  }
  // What the twin of an entry adds to its cleaned name: ".txt" for one not
  // plainly named in the size form.
  std::size_t reserve(bool plain) const {
    return !plain && form_ == TwinForm::size ? kTxt.size() : 0;
  }
  // The name cleaned as the twin's names are, nothing said of it.
  std::string cleaned(std::string_view name, bool plain) const;
  // The n-th twin name a source entry may take: n = 1 is its cleaned name,
  // then " (2)", " (3)", ... where an entry before it took that one; with
  // ".txt" for one not plainly named in the size form.
  std::string candidate(std::string_view clean, unsigned long n, bool plain) const;

 protected:
  TwinWalk(RunContext& ctx, TwinForm form, TwinKeeps keeps, const std::vector<std::string>& exclude)
      : ctx_(ctx), form_(form), keeps_(keeps), exclude_(exclude) {}

  // Walks the open source folder srcfd (at src) beside the open twin folder
  // dstfd (at dst) with the run's workers; root is the visitor's note of the
  // top.
  void walk(const std::string& src, UniqueFd srcfd, const std::string& dst, UniqueFd dstfd,
            std::unique_ptr<WalkNote> root);
  // The top twin folder, open while the walk lasts and after it, and the
  // path of a twin entry (a path below it) from there.
  int twinroot() const { return twinrootfd_.get(); }
  std::string fromtwinroot(const std::string& path) const {
    return path.size() > twinpathlen_ ? path.substr(twinpathlen_ + 1) : std::string(".");
  }

  // Is id the twin being written or a folder above f? Such a folder (a bind
  // mount) is never walked into, so no walk can loop.
  bool isabove(const WalkFolder& f, const FileId& id) const;
  // Says that an entry is left out: a folder at level 1, a file at level 0.
  void leavingout(WalkFolder& f, const char* name, const std::string& pattern, bool folder);
  // Whether the report takes lines of level (a walk that knows may skip
  // building the lines it does not).
  virtual bool wants(Level /*level*/) const { return true; }
  // A line of f's report, in walk order.
  static void say(WalkFolder& f, std::string text, Level level, LineKind kind = LineKind::report,
                  int beeps = 0) {
    f.say(std::move(text), static_cast<int>(level), kind, beeps);
  }

  // A difference a compare found, said at its one place: the report's line
  // is made from it, and it goes along with the line, so the host gets both
  // in the report's order. f: the folder whose report takes it; null once
  // the walk is done (told at once).
  void differ(WalkFolder* f, Difference d, Level level = Level::normal);
  // The path of f's entry name below the source folder (f's own with an
  // empty name).
  std::string belowsource(const WalkFolder& f, std::string_view name = {}) const;
  // The roots difference lines name: by default the folders walked.
  std::string sourceroot_, twinrootpath_;

  // An error box after its beeps, with the system's reason ec.
  static void errorbox(WalkFolder& f, std::string text, std::error_code ec, int beeps = 0);

  // Tells the host how far the run is, at most about every 50 ms; always
  // when asked (a new folder) unless another worker is telling it now. The
  // host may stop the run there.
  void showprogress(const std::string& folder, bool now);
  // Called while the host is told the progress, with its lock held.
  virtual void progressed() {}

  // An entry with no twin: the twin is incomplete, and says so.
  void trouble(WalkFolder& f, const std::string& text) {
    ctx_.skipped++;
    say(f, text, Level::always, LineKind::passedover);
  }

  static constexpr std::string_view kTxt = ".txt";
  RunContext& ctx_;
  const TwinForm form_;
  const TwinKeeps keeps_;
  const ExcludeList exclude_;

 private:
  std::size_t rootlen_ = 0;  // the source folder's part of a folder's path
  FileId twinroot_;
  UniqueFd twinrootfd_;
  std::size_t twinpathlen_ = 0;
  std::atomic<std::int64_t> lastshown_{0};

  // With the host's lock held.
  void told(const Difference& d, const std::string& line, Level level);
};

// Lists the open twin folder fd itself from its start, without a descriptor
// of its own (the walk already holds one and reads it no more), its
// entries' types told also where the listing does not (with the status that
// told it); false when it could not be read to its end. The buffer is the
// thread's own: a listing allocates nothing.
template <class Each>
bool listheld(int fd, Each&& each) {
  if (::lseek(fd, 0, SEEK_SET) != 0) return false;
  thread_local std::vector<char> buf(32768);
  for (;;) {
    const long n = ::syscall(SYS_getdents64, fd, buf.data(), buf.size());
    if (n < 0) return false;
    if (n == 0) return true;
    for (long at = 0; at < n;) {
      const auto* e = reinterpret_cast<const dirent64*>(buf.data() + at);
      at += e->d_reclen;
      if (isdotordotdot(e->d_name)) continue;
      unsigned char type = e->d_type;
      struct stat st;
      const struct stat* looked = nullptr;
      if (type == DT_UNKNOWN && ::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        type = IFTODT(st.st_mode);
        looked = &st;
      }
      each(e->d_name, type, looked);
    }
  }
}

}  // namespace calvorin
