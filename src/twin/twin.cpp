#include "twin/twin.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "fsutil/fd.h"
#include "fsutil/items.h"
#include "fsutil/paths.h"
#include "twin/names.h"

namespace calvorin {

namespace {

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr auto kYieldEvery = std::chrono::milliseconds(50);

struct DevIno {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const DevIno&) const = default;
};

DevIno devino(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return {};
  return {st.st_dev, st.st_ino};
}

bool isdirat(int dirfd, const char* name) {
  struct stat st;
  return ::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

// Appends one component to a path kept for messages; gives the old length back.
std::size_t push(std::string& path, std::string_view name) {
  const std::size_t old = path.size();
  if (path.empty() || path.back() != '/') path.push_back('/');
  path.append(name);
  return old;
}

std::string realpathof(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> r(::realpath(path.c_str(), nullptr), &std::free);
  return r ? std::string(r.get()) : std::string();
}

}  // namespace

TwinForm twinform(const twinoptions& o) {
  if (o.filltwins) return TwinForm::fill;
  if (o.storesizes) return TwinForm::size;
  return TwinForm::empty;
}

// One walk of the copier: the paths of the current level (kept only for the
// report lines), the folders above it, and the yield clock.
class TwinEngine::Walk {
 public:
  explicit Walk(TwinEngine& e) : e_(e), lg_(e.lg_) {}

  void run(const std::string& src, const std::string& dst);

 private:
  using Clock = std::chrono::steady_clock;

  void yield() {
    e_.progress_.folder = src_;
    e_.host_.yield(e_.progress_);
    e_.progress_.folder = {};
    lastyield_ = Clock::now();
  }
  void maybeyield() {
    if ((++tick_ & 63) == 0 && Clock::now() - lastyield_ >= kYieldEvery) yield();
  }
  void entries(UniqueFd src, int dstfd);
  void folder(int srcfd, int dstfd, const char* name);
  void file(int srcfd, int dstfd, const char* name, const struct stat* st, TwinForm form);

  void fatal(const std::string& text, int nbeeps) {
    lg_.Report(text, 2);
    e_.host_.beeps(nbeeps);
    e_.host_.errormsg(text);
    lg_.Report("Abnormal termination!", 2);
    e_.cancelled = true;
  }
  void missing(const std::string& path) {
    e_.host_.errormsg("Fatal error: Item " + path + " does not exist!");
    lg_.Report("FATAL ERROR: Item " + path + " does not exist!", 2);
    e_.cancelled = true;
  }
  void unlistable(const std::string& path) {
    e_.host_.warnmsg(path + " empty");
    // The twin of this folder stays empty: the log must say so.
    lg_.Report(path + " empty", 2);
  }
  void creationfailed(std::string_view name) {
    const std::string n(name);
    lg_.Report("ERROR: dir creation" + n + " in " + dst_ + " failed!", 2);
    e_.host_.beeps(2);
    e_.host_.errormsg("FATAL ERROR: directory creation" + n + " in " + dst_ + " failed!");
    lg_.Report("Abnormal termination!", 2);
    e_.cancelled = true;
  }
  // Two source names that clean to one twin name: the later one is left out,
  // and the log says so.
  void clash(const std::string& source, const std::string& twin, const char* holder) {
    lg_.Report("Passing over " + source + ": " + holder + " already holds its twin name " + twin,
               2);
  }
  bool isabove(const DevIno& di) const {
    return di == twinroot_ || std::find(above_.begin(), above_.end(), di) != above_.end();
  }

  TwinEngine& e_;
  TMYLOG& lg_;
  std::string src_;
  std::string dst_;
  DevIno twinroot_;
  std::vector<DevIno> above_;  // the source folders on the way down
  Clock::time_point lastyield_;
  unsigned tick_ = 0;
};

void TwinEngine::Walk::run(const std::string& src, const std::string& dst) {
  yield();
  if (e_.cancelled) return;
  src_ = stripslashed(src);
  dst_ = stripslashed(dst);
  if (itemkind(src_) == 'n') return missing(src_);
  if (itemkind(dst_) == 'n') return missing(dst_);
  // The two folders named by the caller may be reached through links.
  UniqueFd sfd(::open(src_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!sfd) return unlistable(src_);
  UniqueFd dfd(::open(dst_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dfd) return missing(dst_);
  twinroot_ = devino(dfd.get());
  above_.push_back(devino(sfd.get()));
  e_.progress_.folders++;
  entries(std::move(sfd), dfd.get());
}

void TwinEngine::Walk::entries(UniqueFd src, int dstfd) {
  const TwinForm form = twinform(e_.options);
  const int srcfd = src.get();
  DirStream dir(std::move(src));
  if (!dir) return unlistable(src_);
  while (const dirent* ent = dir.next()) {
    if (e_.cancelled) return;
    const char* name = ent->d_name;
    if (isdotordotdot(name)) continue;
    maybeyield();
    if (e_.cancelled) return;
    struct stat st;
    const struct stat* known = nullptr;
    bool isdir = ent->d_type == DT_DIR;
    if (ent->d_type == DT_UNKNOWN && ::fstatat(srcfd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      known = &st;
      isdir = S_ISDIR(st.st_mode);
    }
    if (isdir) {
      folder(srcfd, dstfd, name);
    } else {
      file(srcfd, dstfd, name, known, form);
    }
  }
}

void TwinEngine::Walk::folder(int srcfd, int dstfd, const char* name) {
  const std::string_view n(name);
  // Open the source folder first: a folder that is the twin being written, or
  // one above it (a bind mount), is never twinned, so no walk can loop.
  UniqueFd sub(::openat(srcfd, name, kDirFlags));
  const int suberr = errno;
  DevIno subid;
  if (sub) {
    subid = devino(sub.get());
    if (isabove(subid)) {
      if (lg_.wants(1)) {
        lg_.Report("Passing over " + joinpath(src_, n) +
                       ": it holds the twin being written or a folder above it",
                   1);
      }
      return;
    }
  }

  std::string used;  // the twin folder's name when cleaning changed it
  bool made = false;
  if (nameisclean(n) && !lg_.wants(0)) {
    // The usual case: the existence test folds into the creation.
    if (::mkdirat(dstfd, name, 0777) == 0) {
      made = true;
    } else if (errno != EEXIST) {
      return creationfailed(n);
    } else if (!isdirat(dstfd, name)) {
      return clash(joinpath(src_, n), joinpath(dst_, n), "a file");
    }
  } else if (!isdirat(dstfd, name)) {
    const std::string d = checkname(joinpath(dst_, n), &lg_);
    used = d.substr(d.rfind('/') + 1);
    if (lg_.wants(0)) lg_.Report("making " + d, 0);
    if (::mkdirat(dstfd, used.c_str(), 0777) != 0) {
      if (errno == EEXIST)
        return clash(joinpath(src_, n), d, isdirat(dstfd, used.c_str()) ? "a folder" : "a file");
      return creationfailed(n);
    }
    made = true;
  }
  const std::string_view twinname = used.empty() ? n : std::string_view(used);
  if (made && lg_.wants(1)) {
    lg_.Report("dir " + std::string(n) + " created in " + dst_, 1);
  }
  if (lg_.wants(0)) lg_.Report("getting into dir " + std::string(n) + " from " + dst_, 0);

  const std::size_t srclen = push(src_, n);
  const std::size_t dstlen = push(dst_, twinname);
  yield();
  if (!e_.cancelled) {
    if (!sub) {
      if (suberr == ENOENT) {
        missing(src_);
      } else {
        unlistable(src_);
      }
    } else if (UniqueFd dsub(::openat(dstfd, std::string(twinname).c_str(), kDirFlags)); !dsub) {
      missing(dst_);
    } else {
      e_.progress_.folders++;
      above_.push_back(subid);
      entries(std::move(sub), dsub.get());
      above_.pop_back();
    }
  }
  src_.resize(srclen);
  dst_.resize(dstlen);
}

void TwinEngine::Walk::file(int srcfd, int dstfd, const char* name, const struct stat* known,
                            TwinForm form) {
  struct stat st;
  if (!known && ::fstatat(srcfd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) known = &st;
  // known stays null for a file that went away since the listing: its twin is
  // empty and keeps the time of its writing.

  std::string cleaned;
  const char* twinname = name;
  if (!nameisclean(name)) {
    cleaned = checkname(joinpath(dst_, name), &lg_);
    cleaned.erase(0, cleaned.rfind('/') + 1);
    twinname = cleaned.c_str();
  }

  TwinWrite w;
  if (form == TwinForm::size) {
    struct stat ex;
    if (::fstatat(dstfd, twinname, &ex, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(ex.st_mode)) {
      return;  // a twin of that name is already there
    }
    const std::string txt = std::string(twinname) + ".txt";
    w = writetwin(dstfd, txt.c_str(), form, known, true);
  } else {
    w = writetwin(dstfd, twinname, form, known, false);
    if (w.step == TwinStep::exists) {
      if (!isdirat(dstfd, twinname)) return;  // a twin of that name is already there
      w = {TwinStep::create, EISDIR};
    }
  }

  const auto twinpath = [&] {
    std::string d = joinpath(dst_, twinname);
    if (form == TwinForm::size) d += ".txt";
    return d;
  };
  if (w.step == TwinStep::create && w.err == EISDIR) {
    return clash(joinpath(src_, name), twinpath(), "a folder");
  }
  if (!w.ok()) {
    const std::string reason = std::strerror(w.err);
    switch (w.step) {
      case TwinStep::remove:
        return fatal(
            "FATAL ERROR: old file " + twinpath() + " could not be deleted (" + reason + ")!", 5);
      case TwinStep::settime:
        return fatal(
            "FATAL ERROR: time of twin file " + twinpath() + " could not be set (" + reason + ")!",
            50);
      default:
        return fatal(
            "FATAL ERROR: twin file " + twinpath() + " could not be written (" + reason + ")!", 2);
    }
  }
  e_.progress_.files++;
  if (lg_.wants(0)) lg_.Report(twinpath() + " created", 0);
}

void TwinEngine::copyltor(const std::string& src, const std::string& dst) {
  Walk(*this).run(src, dst);
}

std::string TwinEngine::twindestname(const std::string& source, const std::string& parent) const {
  return calvorin::twindestname(source, parent, options.overwriteold);
}

void TwinEngine::endrun(RunEnd how) {
  lg_.Endrun();
  host_.resetrunbuttons();
  lastend_ = how;
}

void TwinEngine::RunBClick() {
  lasttwin_.clear();
  progress_ = {};
  lg_.Startrun();
  cancelled = false;
  host_.setrunbuttons();
  const auto yesno = [](bool on) { return on ? std::string("YES") : std::string("NO"); };
  lg_.Report("Store sizes = " + yesno(options.storesizes), 1);
  lg_.Report("Fill twins = " + yesno(options.filltwins), 1);
  lg_.Report("Overwrite old twins = " + yesno(options.overwriteold), 1);

  std::string source = expandhome(host_.sourcetext());
  stripslash(source);
  host_.setpath(source);
  std::string dest = expandhome(host_.desttext());
  stripslash(dest);

  // Only a full path names a folder: a relative one would depend on where the
  // program happened to start.
  const auto ensure = [&](const std::string& path, const std::string& which) {
    const bool full = !path.empty() && path[0] == '/';
    if (full && itemkind(path) == 'd') return true;
    if (!host_.askyesno("Chosen " + which +
                        " folder is invalid or does not exist. I try to create " + path + "??")) {
      lg_.Report("User will create " + which + " folder manually... exit.", 2);
      endrun(RunEnd::refused);
      return false;
    }
    if (full && makedir(path)) {
      host_.plainmsg("Creation succesfull");
      return true;
    }
    host_.errormsg("Creation failed! Please check path.");
    lg_.Report("Creation of " + which + " folder " + path + " failed. Please check path... exit.",
               2);
    endrun(RunEnd::refused);
    return false;
  };
  if (!ensure(source, "source") || !ensure(dest, "destination")) return;

  // Links and ".." can hide a destination inside the source: compare the
  // resolved paths too.
  bool nested = issubpath(source, dest);
  bool same = source == dest;
  const std::string realsource = realpathof(source);
  const std::string realdest = realpathof(dest);
  if (!realsource.empty() && !realdest.empty()) {
    nested = nested || issubpath(realsource, realdest);
    same = same || realsource == realdest;
  }
  if (nested) {
    if (!same) {
      host_.errormsg(source + " is a sub-path of " + dest +
                     ". Nesting usually makes no sense or is dangerous (unlimited cycle)! Please "
                     "change folder(s)");
    } else {
      host_.errormsg("source and destination are the same: " + dest + "! Please change folder(s)");
    }
    lg_.Report("Nesting forbidden... run halted.", 2);
    return endrun(RunEnd::refused);
  }

  host_.additem(History::SrcEnterH, source);
  host_.additem(History::SrcOpenH, source);
  host_.additem(History::DestEnterH, dest);
  host_.additem(History::DestOpenH, dest);

  const std::string twin = twindestname(source, dest);
  lg_.Report("Source twin: " + source, 2);
  lg_.Report("Destination twin: " + twin, 2);

  if (direxists(twin)) {
    if (!options.overwriteold) {
      const std::string text =
          "Fatal error: folder " + twin + " was almost overwritten while options do not allow";
      host_.errormsg(text);
      lg_.Report(text, 2);
      return endrun(RunEnd::refused);
    }
    lg_.Report("removing old twin..." + twin, 2);
    if (!deltree(twin)) {
      const std::string text = "Fatal error: could not remove folder " + twin + "!";
      host_.errormsg(text);
      lg_.Report(text, 2);
      return endrun(RunEnd::refused);
    }
  }

  if (!makedir(twin)) {
    const std::string text = "FATAL ERROR: could not create " + twin + "!";
    host_.errormsg(text);
    lg_.Writeline(text);
    return endrun(RunEnd::refused);
  }
  host_.additem(History::DestOpenH, twin);

  const std::string writing = "writing from " + source + " to " + twin;
  lg_.Report(writing, 0);
  host_.setstatus(writing);

  copyltor(source, twin);

  if (cancelled) {
    lg_.Report("User cancelled during run!!", 2);
    lg_.Endrun();
    host_.resetrunbuttons();
    lastend_ = RunEnd::cancelled;
    return;
  }
  host_.setpath(twin + "/");
  lg_.Report("Twin ready!", 0);
  host_.setstatus("Twin ready!");
  host_.resetrunbuttons();
  lg_.Endrun();
  lasttwin_ = twin;
  lastend_ = RunEnd::ready;
}

}  // namespace calvorin
