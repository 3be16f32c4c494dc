#include "twin/twin.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "fsutil/fd.h"
#include "fsutil/items.h"
#include "fsutil/mounts.h"
#include "fsutil/paths.h"
#include "twin/mark.h"
#include "twin/names.h"

namespace calvorin {

namespace {

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr auto kYieldEvery = std::chrono::milliseconds(50);
constexpr std::string_view kTxt = ".txt";
// Levels deeper than this many below the deepest open one give their
// descriptors back; a walk needs no more to go at full speed.
constexpr std::size_t kMaxOpenLevels = 64;
// Descriptors left to everything else: the log, the twin file being written,
// the host's own.
constexpr std::size_t kSpareFds = 24;

// Appends one component to a path kept for messages; gives the old length back.
std::size_t push(std::string& path, std::string_view name) {
  const std::size_t old = path.size();
  if (path.empty() || path.back() != '/') path.push_back('/');
  path.append(name);
  return old;
}

// A level holds two descriptors: its source listing and its twin folder.
std::size_t openlevelbudget() {
  return descriptorbudget(kMaxOpenLevels, 2, kSpareFds);
}

// An entry of a listing, kept once the listing itself was closed.
struct Entry {
  std::string name;
  unsigned char type;
};

// One folder of the walk. While open it holds the source listing and the
// twin folder; a level far above the current one may give both back and
// reopen them through ".." from the level below it, checked by identity.
struct Level {
  DirStream dir;   // the source listing, while open
  UniqueFd srcfd;  // the source folder, when reopened after its listing was read out
  UniqueFd dstfd;  // the twin folder
  FileId srcid, dstid;
  bool open = true;
  std::vector<Entry> rest;  // what the listing still held when it was closed
  std::size_t restat = 0;
  std::size_t srclen = 0, dstlen = 0;  // the paths' lengths above this level
  // Names this run made here, kept only for a folder that was there before
  // the run: elsewhere every entry present was made by this run.
  bool fresh = true;
  std::unordered_set<std::string> made;

  int src() const { return dir ? dir.fd() : srcfd.get(); }
};

}  // namespace

TwinForm twinform(const twinoptions& o) {
  if (o.filltwins) return TwinForm::fill;
  if (o.storesizes) return TwinForm::size;
  return TwinForm::empty;
}

// One walk of the copier, depth first with a stack of its own, so the depth
// of a tree is bounded neither by the stack nor by the descriptor limit.
class TwinEngine::Walk {
 public:
  Walk(TwinEngine& e, const twinoptions& o)
      : e_(e), lg_(e.lg_), form_(twinform(o)), budget_(openlevelbudget()) {}

  // Twins the source folder src into the existing folder dst; both may be
  // reached through links.
  void start(const std::string& src, const std::string& dst);
  // Twins the open source folder srcfd into the open twin folder dstfd;
  // fresh when this run made dstfd.
  void run(std::string src, UniqueFd srcfd, std::string dst, UniqueFd dstfd, bool fresh);
  // The run's walk: yields first, as at every folder.
  void begin(std::string src, UniqueFd srcfd, std::string dst, UniqueFd dstfd) {
    src_ = src;
    yield();
    if (!e_.cancelled_)
      run(std::move(src), std::move(srcfd), std::move(dst), std::move(dstfd), true);
  }

 private:
  using Clock = std::chrono::steady_clock;

  void yield() {
    e_.progress_.folder = src_;
    e_.host_.showprogress(e_.progress_);
    e_.progress_.folder = {};
    lastyield_ = Clock::now();
  }
  void maybeyield() {
    if ((++tick_ & 63) == 0 && Clock::now() - lastyield_ >= kYieldEvery) yield();
  }
  // The next entry of the current level, or null at its end.
  const char* next(Level& l, unsigned char& type);
  void folder(Level& l, const char* name);
  void file(Level& l, const char* name, unsigned char type);
  bool pop();
  // Opens name below dirfd, giving back the descriptors of far levels when
  // the process runs out of them.
  int openat(int dirfd, const char* name, int flags, mode_t mode = 0);
  bool giveback();
  bool isabove(const FileId& id) const {
    if (id == twinroot_) return true;
    return std::any_of(levels_.begin(), levels_.end(),
                       [&](const Level& l) { return l.srcid == id; });
  }
  // The twin name to use for a cleaned name already taken in the twin folder.
  std::string freename(Level& l, const std::string& cleaned, bool asfolder);
  void renamed(const std::string& taken, const std::string& used) {
    if (lg_.wants(1)) {
      lg_.Report("Twin name \"" + joinpath(dst_, taken) + "\" is taken, using \"" +
                     joinpath(dst_, used) + "\"...!",
                 1);
    }
  }

  void fatal(const std::string& text, int nbeeps) {
    lg_.Report(text, 2);
    e_.host_.dialogs().beeps(nbeeps);
    e_.host_.dialogs().errormsg(text);
    lg_.Report("Abnormal termination!", 2);
    e_.cancelled_ = true;
  }
  void missing(const std::string& path) {
    e_.host_.dialogs().errormsg("Fatal error: Item " + path + " does not exist!");
    lg_.Report("FATAL ERROR: Item " + path + " does not exist!", 2);
    e_.cancelled_ = true;
  }
  // The twin of this folder stays empty: the log and the user must know why.
  void unreadable(const std::string& path, std::error_code ec) {
    const std::string text = "Folder " + path + " could not be read (" + ec.message() + ")";
    e_.progress_.skipped++;
    e_.host_.dialogs().warnmsg(text);
    lg_.Report(text, 2);
  }
  // An entry with no twin: the twin is incomplete, and says so.
  void passover(std::string_view name, std::error_code ec) {
    const std::string text = "Passing over " + joinpath(src_, name) + ": " + ec.message();
    e_.progress_.skipped++;
    lg_.Report(text, 2);
    e_.host_.passedover(text);
  }
  void creationfailed(std::string_view name, std::error_code ec) {
    const std::string n(name);
    lg_.Report("ERROR: dir creation" + n + " in " + dst_ + " failed!", 2);
    lg_.Report("Reason: " + ec.message(), 2);
    e_.host_.dialogs().beeps(2);
    e_.host_.dialogs().errormsg("FATAL ERROR: directory creation" + n + " in " + dst_ + " failed!");
    lg_.Report("Abnormal termination!", 2);
    e_.cancelled_ = true;
  }

  TwinEngine& e_;
  TMYLOG& lg_;
  const TwinForm form_;
  const std::size_t budget_;
  std::vector<Level> levels_;
  std::size_t openfrom_ = 0;  // levels below this index have given their descriptors back
  std::string src_;
  std::string dst_;
  FileId twinroot_;
  Clock::time_point lastyield_;
  unsigned tick_ = 0;
};

int TwinEngine::Walk::openat(int dirfd, const char* name, int flags, mode_t mode) {
  for (;;) {
    const int fd = ::openat(dirfd, name, flags, mode);
    if (fd >= 0 || !outofdescriptors(syserror()) || !giveback()) return fd;
  }
}

// Closes the highest level that still holds descriptors (never the current
// one), after reading out what its listing still holds.
bool TwinEngine::Walk::giveback() {
  if (levels_.size() < 2 || openfrom_ >= levels_.size() - 1) return false;
  Level& l = levels_[openfrom_++];
  if (l.dir) {
    while (const dirent* ent = l.dir.next()) {
      if (!isdotordotdot(ent->d_name)) l.rest.push_back({ent->d_name, ent->d_type});
    }
    l.dir = DirStream();
  }
  l.srcfd.reset();
  l.dstfd.reset();
  l.open = false;
  return true;
}

const char* TwinEngine::Walk::next(Level& l, unsigned char& type) {
  if (l.dir) {
    while (const dirent* ent = l.dir.next()) {
      if (isdotordotdot(ent->d_name)) continue;
      type = ent->d_type;
      return ent->d_name;
    }
    return nullptr;
  }
  if (l.restat >= l.rest.size()) return nullptr;
  const Entry& ent = l.rest[l.restat++];
  type = ent.type;
  return ent.name.c_str();
}

// Leaves the current level; reopens the one it returns to when that one gave
// its descriptors back. False when the walk cannot go on.
bool TwinEngine::Walk::pop() {
  Level child = std::move(levels_.back());
  levels_.pop_back();
  src_.resize(child.srclen);
  dst_.resize(child.dstlen);
  if (levels_.empty()) return false;
  Level& l = levels_.back();
  if (l.open) return true;
  // ".." of a folder the walk entered without following links is the folder
  // it came from, unless someone moved it meanwhile: the identities tell.
  UniqueFd s(openat(child.src(), "..", kDirFlags));
  UniqueFd d(s ? openat(child.dstfd.get(), "..", kDirFlags) : -1);
  if (!s || !d || fileid(s.get()) != l.srcid || fileid(d.get()) != l.dstid) {
    const std::error_code ec = syserror((!s || !d) ? errno : ESTALE);
    fatal("FATAL ERROR: could not return to folder " + src_ + " (" + ec.message() + ")!", 2);
    return false;
  }
  l.srcfd = std::move(s);
  l.dstfd = std::move(d);
  l.open = true;
  openfrom_ = levels_.size() - 1;
  return true;
}

void TwinEngine::Walk::start(const std::string& src, const std::string& dst) {
  src_ = src;
  yield();
  if (e_.cancelled_) return;
  UniqueFd sfd(::open(src.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const std::error_code serr = syserror();
  if (!sfd && serr == std::errc::no_such_file_or_directory) return missing(src);
  UniqueFd dfd(::open(dst.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dfd) return missing(dst);
  if (!sfd) return unreadable(src, serr);
  run(src, std::move(sfd), dst, std::move(dfd), false);
}

void TwinEngine::Walk::run(std::string src, UniqueFd srcfd, std::string dst, UniqueFd dstfd,
                           bool fresh) {
  src_ = std::move(src);
  dst_ = std::move(dst);
  twinroot_ = fileid(dstfd.get());
  Level root;
  root.srcid = fileid(srcfd.get());
  root.dstid = twinroot_;
  root.dir = DirStream(std::move(srcfd));
  if (!root.dir) return unreadable(src_, syserror());
  root.dstfd = std::move(dstfd);
  root.srclen = src_.size();
  root.dstlen = dst_.size();
  root.fresh = fresh;
  levels_.push_back(std::move(root));
  e_.progress_.folders++;

  while (!e_.cancelled_) {
    Level& l = levels_.back();
    unsigned char type;
    const char* name = next(l, type);
    if (!name) {
      if (!pop()) return;
      continue;
    }
    maybeyield();
    if (e_.cancelled_) return;
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (::fstatat(l.src(), name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
        type = S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
      }
    }
    if (type == DT_DIR) {
      folder(l, name);
    } else {
      file(l, name, type);
    }
  }
}

std::string TwinEngine::Walk::freename(Level& l, const std::string& cleaned, bool asfolder) {
  const std::size_t reserve = asfolder || form_ != TwinForm::size ? 0 : kTxt.size();
  for (unsigned long n = 2;; ++n) {
    std::string candidate = numberedname(cleaned, n, reserve);
    if (!asfolder && form_ == TwinForm::size) candidate += kTxt;
    struct stat st;
    if (::fstatat(l.dstfd.get(), candidate.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (!asfolder && form_ == TwinForm::size) candidate.resize(candidate.size() - kTxt.size());
      return candidate;
    }
  }
}

void TwinEngine::Walk::folder(Level& l, const char* name) {
  const std::string_view n(name);
  // Open the source folder first: a folder that is the twin being written, or
  // one above it (a bind mount), is never twinned, so no walk can loop.
  UniqueFd sub(openat(l.src(), name, kDirFlags));
  const std::error_code suberr = syserror();
  // Gone since the listing (or no folder any more): nothing to twin.
  if (!sub && notthere(suberr)) return passover(n, suberr);
  FileId subid;
  if (sub) {
    subid = fileid(sub.get());
    if (isabove(subid)) {
      if (lg_.wants(1)) {
        lg_.Report("Passing over " + joinpath(src_, n) +
                       ": it holds the twin being written or a folder above it",
                   1);
      }
      return;
    }
  }

  std::string cleaned;
  if (nameisclean(n)) {
    cleaned = n;
  } else {
    cleaned = checkname(joinpath(dst_, n), &lg_);
    cleaned.erase(0, cleaned.rfind('/') + 1);
  }
  std::string twinname = cleaned;
  // In a folder that was there before the run, a folder this run did not
  // make is entered as it is.
  struct stat st;
  const bool fresh = l.fresh || l.made.contains(twinname) ||
                     ::fstatat(l.dstfd.get(), twinname.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
                     !S_ISDIR(st.st_mode);
  if (fresh) {
    if (lg_.wants(0)) lg_.Report("making " + joinpath(dst_, twinname), 0);
    while (::mkdirat(l.dstfd.get(), twinname.c_str(), 0777) != 0) {
      if (errno != EEXIST) return creationfailed(n, syserror());
      twinname = freename(l, cleaned, true);
    }
    if (twinname != cleaned) renamed(cleaned, twinname);
    if (!l.fresh) l.made.insert(twinname);
    if (lg_.wants(1)) lg_.Report("dir " + std::string(n) + " created in " + dst_, 1);
  }
  if (lg_.wants(0)) lg_.Report("getting into dir " + std::string(n) + " from " + dst_, 0);

  Level next;
  next.srclen = push(src_, n);
  next.dstlen = push(dst_, twinname);
  next.fresh = fresh;
  yield();
  if (e_.cancelled_) {
    src_.resize(next.srclen);
    dst_.resize(next.dstlen);
    return;
  }
  if (!sub) {
    unreadable(src_, suberr);
  } else if (UniqueFd dsub(openat(l.dstfd.get(), twinname.c_str(), kDirFlags)); !dsub) {
    missing(dst_);
  } else {
    next.srcid = subid;
    next.dstid = fileid(dsub.get());
    next.dir = DirStream(std::move(sub));
    if (next.dir) {
      next.dstfd = std::move(dsub);
      e_.progress_.folders++;
      levels_.push_back(std::move(next));
      // Keep the number of open levels within the budget.
      while (levels_.size() - openfrom_ > budget_ && giveback()) {
      }
      return;
    }
    unreadable(src_, syserror());
  }
  src_.resize(next.srclen);
  dst_.resize(next.dstlen);
}

void TwinEngine::Walk::file(Level& l, const char* name, unsigned char type) {
  struct stat st;
  if (::fstatat(l.src(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
    // No size or time can be had: a twin would state made-up ones.
    return passover(name, syserror());
  }
  if (type == DT_UNKNOWN && S_ISDIR(st.st_mode)) return folder(l, name);

  const std::size_t reserve = form_ == TwinForm::size ? kTxt.size() : 0;
  std::string cleaned;
  if (nameisclean(name, reserve)) {
    cleaned = name;
  } else {
    cleaned = checkname(joinpath(dst_, name), &lg_, reserve);
    cleaned.erase(0, cleaned.rfind('/') + 1);
  }
  std::string twinname = cleaned;
  const auto full = [&](const std::string& base) {
    return form_ == TwinForm::size ? base + std::string(kTxt) : base;
  };

  TwinWrite w;
  for (;;) {
    const std::string target = full(twinname);
    w = writetwin(l.dstfd.get(), target.c_str(), form_, &st, false);
    if (w.step == TwinStep::create && outofdescriptors(w.err) && giveback()) continue;
    if (w.step != TwinStep::exists) break;
    // In a folder that was there before the run, a twin this run did not
    // write is left as it is.
    if (!l.fresh && !l.made.contains(target)) {
      struct stat ex;
      if (::fstatat(l.dstfd.get(), target.c_str(), &ex, AT_SYMLINK_NOFOLLOW) == 0 &&
          !S_ISDIR(ex.st_mode)) {
        return;
      }
    }
    twinname = freename(l, cleaned, false);
  }
  if (twinname != cleaned) renamed(full(cleaned), full(twinname));
  if (!l.fresh) l.made.insert(full(twinname));

  if (!w.ok()) {
    const std::string path = joinpath(dst_, full(twinname));
    const std::string reason = w.err.message();
    switch (w.step) {
      case TwinStep::remove:
        return fatal("FATAL ERROR: old file " + path + " could not be deleted (" + reason + ")!",
                     5);
      case TwinStep::settime:
        return fatal(
            "FATAL ERROR: time of twin file " + path + " could not be set (" + reason + ")!", 50);
      default:
        return fatal("FATAL ERROR: twin file " + path + " could not be written (" + reason + ")!",
                     2);
    }
  }
  e_.progress_.files++;
  if (lg_.wants(0)) lg_.Report(joinpath(dst_, full(twinname)) + " created", 0);
}

bool TwinEngine::copyltor(const std::string& src, const std::string& dst,
                          const twinoptions& options) {
  if (running_) return false;
  running_ = true;
  cancelled_ = false;
  stopreason_.clear();
  progress_ = {};
  Walk walk(*this, options);
  walk.start(stripslashed(src), stripslashed(dst));
  running_ = false;
  return !cancelled_;
}

bool TwinEngine::refusenesting(const std::string& outer, const std::string& inner, bool same) {
  if (same) {
    host_.dialogs().errormsg("source and destination are the same: " + inner +
                             "! Please change folder(s)");
  } else {
    host_.dialogs().errormsg(
        inner + " is a sub-path of " + outer +
        ". Nesting usually makes no sense or is dangerous (unlimited cycle)! Please "
        "change folder(s)");
  }
  lg_.Report("Nesting forbidden... run halted.", 2);
  return false;
}

RunResult TwinEngine::maketwin(const RunRequest& request) {
  if (running_) {
    host_.statusbar().setstatus(
        "A twin run is in progress: it must end before the next one starts");
    return {RunEnd::busy, {}};
  }
  running_ = true;
  cancelled_ = false;
  stopreason_.clear();
  progress_ = {};
  lg_.Startrun();
  host_.setrunbuttons();
  RunResult result = run(request);
  if (result.end == RunEnd::cancelled) {
    std::string why;
    {
      std::lock_guard lock(stopm_);
      why = stopreason_;
    }
    lg_.Report(why.empty() ? "User cancelled during run!!" : why, 2);
  }
  lg_.Endrun();
  host_.resetrunbuttons();
  running_ = false;
  return result;
}

// The request is a copy: whatever the host changes during the run's yields
// does not reach it.
RunResult TwinEngine::run(RunRequest request) {
  const twinoptions& options = request.options;
  const auto yesno = [](bool on) { return on ? std::string("YES") : std::string("NO"); };
  lg_.Report("Store sizes = " + yesno(options.storesizes), 1);
  lg_.Report("Fill twins = " + yesno(options.filltwins), 1);
  lg_.Report("Overwrite old twins = " + yesno(options.overwriteold), 1);

  const std::string source = stripslashed(expandhome(request.source));
  host_.setpath(source);
  const std::string dest = stripslashed(expandhome(request.dest));

  // Only a full path names a folder: a relative one would depend on where the
  // program happened to start.
  const auto ensure = [&](const std::string& path, const std::string& which) {
    const bool full = !path.empty() && path[0] == '/';
    if (full && itemkind(path) == Kind::folder) return true;
    if (!host_.dialogs().askyesno("Chosen " + which +
                                  " folder is invalid or does not exist. I try to create " + path +
                                  "??")) {
      lg_.Report("User will create " + which + " folder manually... exit.", 2);
      return false;
    }
    const std::error_code ec = full ? makedir(path) : std::error_code();
    if (full && !ec) {
      host_.dialogs().plainmsg("Creation succesfull");
      return true;
    }
    host_.dialogs().errormsg("Creation failed! Please check path.");
    lg_.Report("Creation of " + which + " folder " + path + " failed. Please check path... exit.",
               2);
    if (ec) lg_.Report("Reason: " + ec.message(), 2);
    return false;
  };
  if (!ensure(source, "source") || !ensure(dest, "destination")) return {};

  // Links, ".." and bind mounts can hide a destination inside the source:
  // the folders' identities decide, not only their paths.
  const Nesting destinsource = nesting(source, dest);
  if (issubpath(source, dest) || destinsource != Nesting::apart) {
    refusenesting(source, dest, source == dest || destinsource == Nesting::same);
    return {};
  }

  host_.additem(History::SrcEnterH, source);
  host_.additem(History::SrcOpenH, source);
  host_.additem(History::DestEnterH, dest);
  host_.additem(History::DestOpenH, dest);

  UniqueFd sourcefd(::open(source.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  std::string twin;
  UniqueFd twinfd = opentwin(source, sourcefd.get(), dest, options, twin);
  if (!twinfd) return {};
  // The lock on the twin folder lasts as long as this descriptor.
  const UniqueFd twinlock(::dup(twinfd.get()));
  host_.additem(History::DestOpenH, twin);

  const std::string writing = "writing from " + source + " to " + twin;
  lg_.Report(writing, 0);
  host_.statusbar().setstatus(writing);

  Walk walk(*this, options);
  if (!sourcefd) {
    walk.start(source, twin);  // reports why
  } else {
    walk.begin(source, std::move(sourcefd), twin, std::move(twinfd));
  }
  if (cancelled_) return {RunEnd::cancelled, twin, progress_.skipped};

  host_.setpath(twin + "/");
  if (const std::int64_t n = progress_.skipped; n > 0) {
    lg_.Report("Twin ready! " + std::to_string(n) + (n == 1 ? " entry" : " entries") +
                   " could not be read",
               2);
  } else {
    lg_.Report("Twin ready!", 0);
    host_.statusbar().setstatus("Twin ready!");
  }
  return {RunEnd::ready, twin, progress_.skipped};
}

void TwinEngine::refuse(const std::string& text) {
  host_.dialogs().errormsg(text);
  lg_.Report(text, 2);
}

UniqueFd TwinEngine::opentwin(const std::string& source, int sourcefd, const std::string& dest,
                              const twinoptions& options, std::string& twin) {
  unsigned long n = options.overwriteold ? 0 : 1;
  std::string name = twinfoldername(source, n);
  UniqueFd destfd(::open(dest.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // The first free number, as the preview shows it.
  const auto taken = [&](const std::string& candidate) {
    struct stat st;
    return ::fstatat(destfd.get(), candidate.c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode);
  };
  while (destfd && n > 0 && taken(name)) name = twinfoldername(source, ++n);
  twin = joinpath(dest, name);
  lg_.Report("Source twin: " + source, 2);
  lg_.Report("Destination twin: " + twin, 2);
  if (twinfoldernameiscut(name, source)) {
    lg_.Report(
        "The source path is too long for one folder name: the twin folder's name keeps its "
        "end",
        1);
  }
  const auto createfailed = [&](std::error_code ec) {
    const std::string text = "FATAL ERROR: could not create " + twin + "!";
    host_.dialogs().errormsg(text);
    lg_.Writeline(text);
    if (ec && ec != std::errc::file_exists) lg_.Report("Reason: " + ec.message(), 2);
    return UniqueFd();
  };
  if (!destfd) return createfailed(syserror());

  struct stat ds;
  if (::fstat(destfd.get(), &ds) == 0 && (ds.st_mode & S_IWOTH) && !(ds.st_mode & S_ISVTX)) {
    lg_.Report("Warning: every user may rename or replace the folders in " + dest +
                   " (writable by all, without the sticky bit)",
               2);
  }
  // One run at a time chooses, empties and makes a twin folder here; a
  // file system without locks runs without.
  if (lockfile(destfd.get(), false) == std::errc::operation_would_block) {
    host_.statusbar().setstatus("Waiting for another run to finish with " + dest + "...");
    lockfile(destfd.get(), true);
  }

  // The twin folder is made and opened through the destination's
  // descriptor, never through a link, and only a folder that this run made
  // (so it is empty and ours) or an old twin of this source is used.
  UniqueFd fd;
  for (int tries = 0; !fd; ++tries) {
    if (options.overwriteold) {
      UniqueFd old(::openat(destfd.get(), name.c_str(), kDirFlags));
      const std::error_code ec = syserror();
      if (old) {
        fd = emptyoldtwin(std::move(old), source, sourcefd, twin, destfd.get());
        if (!fd) return {};
        break;
      }
      if (ec != std::errc::no_such_file_or_directory) {
        // A link is removed itself, never what it points to.
        struct stat st;
        if (::fstatat(destfd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISLNK(st.st_mode)) {
          return createfailed(ec);
        }
        lg_.Report("removing old twin..." + twin, 2);
        if (::unlinkat(destfd.get(), name.c_str(), 0) != 0) {
          refuse("Fatal error: could not remove folder " + twin + "!");
          return {};
        }
      }
    }
    if (::mkdirat(destfd.get(), name.c_str(), 0777) != 0) {
      const std::error_code ec = syserror();
      // Another run took the name first: an old twin to overwrite, or a
      // number that moves on to the next one.
      if (ec == std::errc::file_exists && tries < 100 && (options.overwriteold || taken(name))) {
        if (!options.overwriteold) {
          while (taken(name)) name = twinfoldername(source, ++n);
          twin = joinpath(dest, name);
          lg_.Report("Destination twin: " + twin, 2);
        }
        continue;
      }
      return createfailed(ec);
    }
    fd.reset(::openat(destfd.get(), name.c_str(), kDirFlags));
    if (!fd) return createfailed(syserror());
    // Whoever else may write to the destination could have put another
    // folder in its place: the one this run made is empty and its own.
    if (!isnewfolder(fd.get()) || lockfile(fd.get(), false) == std::errc::operation_would_block) {
      return createfailed(std::make_error_code(std::errc::file_exists));
    }
  }
  if (const std::error_code ec = setmark(fd.get(), {twinform(options), source})) {
    lg_.Report("The twin folder carries no twin mark (" + ec.message() +
                   "): a later run will not overwrite it",
               2);
  }
  return fd;
}

// An old twin is emptied only when it is one: the mark of this source, made
// by this user, on the folder this descriptor holds, which is neither the
// source nor holds it, and which no other run is writing.
UniqueFd TwinEngine::emptyoldtwin(UniqueFd old, const std::string& source, int sourcefd,
                                  const std::string& twin, int destfd) {
  if (mountid(old.get()) != mountid(destfd)) {
    lg_.Report("Not removed: " + twin + ": a file system is mounted there", 2);
    refuse("Fatal error: could not remove folder " + twin + "!");
    return {};
  }
  if (sourcefd >= 0) {
    if (const Nesting n = nesting(old.get(), sourcefd); n != Nesting::apart) {
      refusenesting(twin, source, n == Nesting::same);
      return {};
    }
    if (nesting(sourcefd, old.get()) != Nesting::apart) {
      refusenesting(source, twin, false);
      return {};
    }
  }
  struct stat st;
  if (::fstat(old.get(), &st) != 0 || st.st_uid != ::geteuid()) {
    refuse("Fatal error: folder " + twin + " belongs to another user and is not removed!");
    return {};
  }
  const ErrorOr<TwinMark> mark = readmark(old.get());
  if (!mark) {
    refuse("Fatal error: folder " + twin +
           " carries no twin mark and is not removed! Remove it yourself if it is an old "
           "twin.");
    return {};
  }
  if (mark->source != source) {
    refuse("Fatal error: folder " + twin + " is the twin of " + mark->source +
           " and is not removed!");
    return {};
  }
  if (lockfile(old.get(), false) == std::errc::operation_would_block) {
    refuse("Fatal error: folder " + twin + " is being written by another run!");
    return {};
  }
  lg_.Report("removing old twin..." + twin, 2);
  std::vector<std::string> left;
  if (emptyfolder(old.get(), twin, &left)) {
    for (const auto& l : left) lg_.Report("Not removed: " + l, 2);
    refuse("Fatal error: could not remove folder " + twin + "!");
    return {};
  }
  return old;
}

}  // namespace calvorin
