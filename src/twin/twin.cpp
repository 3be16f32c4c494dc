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
#include "fsutil/walk.h"
#include "twin/exclude.h"
#include "twin/mark.h"
#include "twin/names.h"

namespace calvorin {

namespace {

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr auto kYieldEvery = std::chrono::milliseconds(50);
constexpr std::string_view kTxt = ".txt";

// What a walk of the copier keeps for a twin folder.
struct TwinFolder : WalkNote {
  std::string dst;  // the twin folder's path, for texts
  // Names this run made here, kept only for a folder that was there before
  // the run: elsewhere every entry present was made by this run.
  bool fresh = true;
  std::unordered_set<std::string> made;
};

}  // namespace

TwinForm twinform(const twinoptions& o) {
  if (o.filltwins) return TwinForm::fill;
  if (o.sparsetwins) return TwinForm::sparse;
  if (o.storesizes) return TwinForm::size;
  return TwinForm::empty;
}

// One walk of the copier: the source tree's folders are made in the twin and
// its files written there as twins, by the walk's workers, the report kept
// in the order one worker writes it.
class TwinEngine::Walk : public WalkVisitor {
 public:
  Walk(TwinEngine& e, const twinoptions& o)
      : e_(e), lg_(e.lg_), form_(twinform(o)), jobs_(o.jobs), exclude_(o.exclude) {
    readwants();
  }

  // Twins the source folder src into the existing folder dst; both may be
  // reached through links.
  void start(const std::string& src, const std::string& dst);
  // Twins the open source folder srcfd into the open twin folder dstfd, made
  // by this run. Tells the progress first, as at every folder.
  void begin(const std::string& src, UniqueFd srcfd, const std::string& dst, UniqueFd dstfd) {
    showprogress(src, true);
    if (!e_.cancelled_) run(src, std::move(srcfd), dst, std::move(dstfd), true);
  }
  // After a fatal error: the report's last line comes once every line
  // before it was written.
  bool abnormal() const { return abnormal_; }

  bool folder(WalkFolder& f, Subfolder& sub) override;
  void file(WalkFolder& f, const char* name, unsigned char type, const struct stat* st) override;
  void unreadable(WalkFolder& f, std::error_code ec) override {
    e_.skipped_++;
    const std::string text = "Folder " + f.path() + " could not be read (" + ec.message() + ")";
    f.say(text, 2, LineKind::warnbox);
    f.say(text, 2);
  }
  void lost(WalkFolder& f, std::error_code ec) override {
    fatal(f, "FATAL ERROR: could not return to folder " + f.path() + " (" + ec.message() + ")!", 2);
  }
  // The host's log settings change between two calls, never during one.
  void emit(const WalkLine& l) override {
    std::lock_guard lock(e_.hostm_);
    switch (l.kind) {
      case LineKind::report:
        lg_.Report(l.text, l.level);
        break;
      case LineKind::passedover:
        lg_.Report(l.text, l.level);
        e_.host_.passedover(l.text);
        break;
      case LineKind::warnbox:
        e_.host_.dialogs().warnmsg(l.text);
        break;
      case LineKind::errorbox: {
        if (l.beeps > 0) e_.host_.dialogs().beeps(l.beeps);
        e_.host_.dialogs().errormsg(l.text);
        break;
      }
    }
  }

 private:
  using Clock = std::chrono::steady_clock;

  void run(const std::string& src, UniqueFd srcfd, const std::string& dst, UniqueFd dstfd,
           bool fresh);
  static TwinFolder& note(const WalkFolder& f) { return *static_cast<TwinFolder*>(f.note()); }

  // Tells the host how far the run is, at most about every 50 ms; always
  // when asked (a new folder) unless another worker is telling it now.
  void showprogress(const std::string& folder, bool now) {
    const std::int64_t at = Clock::now().time_since_epoch().count();
    const std::int64_t last = lastshown_.load(std::memory_order_relaxed);
    if (!now && at - last < std::chrono::duration_cast<Clock::duration>(kYieldEvery).count())
      return;
    std::unique_lock lock(e_.hostm_, std::try_to_lock);
    if (!lock) return;
    lastshown_ = at;
    Progress p;
    p.folders = e_.folders_;
    p.files = e_.files_;
    p.skipped = e_.skipped_;
    p.folder = folder;
    e_.host_.showprogress(p);
    readwants();
  }
  // Which levels the log takes, read where the host may change them (while
  // it is told the progress), so the workers never read the log's settings
  // while they change.
  void readwants() {
    want0_ = lg_.wants(0);
    want1_ = lg_.wants(1);
  }
  bool wants(int level) const { return level >= 2 || (level == 1 ? want1_ : want0_); }
  // Is the entry left out by a pattern? The report names it.
  bool excluded(WalkFolder& f, const char* name, bool folder) {
    if (exclude_.empty()) return false;
    const std::string* pattern =
        exclude_.match(excludepath(f.path(), rootlen_, name), name, folder);
    if (!pattern) return false;
    const int level = folder ? 1 : 0;
    if (wants(level)) {
      f.say("Leaving out " + joinpath(f.path(), name) + " (excluded by " + *pattern + ")", level);
    }
    return true;
  }
  bool isabove(const WalkFolder& f, const FileId& id) const {
    if (id == twinroot_) return true;
    for (const WalkFolder* p = &f; p; p = p->parent()) {
      if (p->id() == id) return true;
    }
    return false;
  }
  // The twin name to use for a cleaned name already taken in the twin folder.
  std::string freename(const WalkFolder& f, const std::string& cleaned, bool asfolder);
  void renamed(WalkFolder& f, const std::string& taken, const std::string& used) {
    if (wants(1)) {
      const std::string& dst = note(f).dst;
      f.say("Twin name \"" + joinpath(dst, taken) + "\" is taken, using \"" + joinpath(dst, used) +
                "\"...!",
            1);
    }
  }
  std::string cleanname(WalkFolder& f, const char* name, std::size_t reserve) {
    if (nameisclean(name, reserve)) return name;
    const bool wanted = wants(1);
    std::string cleaned = checkname(
        joinpath(note(f).dst, name),
        wanted ? NameReport([&f](const std::string& t) { f.say(t, 1); }) : NameReport(), reserve);
    cleaned.erase(0, cleaned.rfind('/') + 1);
    return cleaned;
  }

  void stop() { e_.cancelled_ = true; }
  void fatal(WalkFolder& f, const std::string& text, int nbeeps) {
    f.say(text, 2);
    f.say(text, 2, LineKind::errorbox, nbeeps);
    abnormal_ = true;
    stop();
  }
  void missing(WalkFolder& f, const std::string& path) {
    f.say("Fatal error: Item " + path + " does not exist!", 2, LineKind::errorbox);
    f.say("FATAL ERROR: Item " + path + " does not exist!", 2);
    stop();
  }
  // An entry with no twin: the twin is incomplete, and says so.
  void passover(WalkFolder& f, std::string_view name, std::error_code ec) {
    e_.skipped_++;
    f.say("Passing over " + joinpath(f.path(), name) + ": " + ec.message(), 2,
          LineKind::passedover);
  }
  void creationfailed(WalkFolder& f, std::string_view name, std::error_code ec) {
    const std::string n(name);
    const std::string& dst = note(f).dst;
    f.say("ERROR: dir creation" + n + " in " + dst + " failed!", 2);
    f.say("Reason: " + ec.message(), 2);
    f.say("FATAL ERROR: directory creation" + n + " in " + dst + " failed!", 2, LineKind::errorbox,
          2);
    abnormal_ = true;
    stop();
  }

  TwinEngine& e_;
  TMYLOG& lg_;
  const TwinForm form_;
  const int jobs_;
  const ExcludeList exclude_;
  std::size_t rootlen_ = 0;  // the source folder's part of a folder's path
  FileId twinroot_;
  std::atomic<std::int64_t> lastshown_{0};
  std::atomic<bool> abnormal_{false};
  std::atomic<bool> want0_{false}, want1_{false};
};

void TwinEngine::Walk::start(const std::string& src, const std::string& dst) {
  showprogress(src, true);
  if (e_.cancelled_) return;
  UniqueFd sfd(::open(src.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const std::error_code serr = syserror();
  UniqueFd dfd(::open(dst.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const bool srcgone = !sfd && serr == std::errc::no_such_file_or_directory;
  if (srcgone || !dfd) {
    const std::string& path = srcgone ? src : dst;
    std::lock_guard lock(e_.hostm_);
    e_.host_.dialogs().errormsg("Fatal error: Item " + path + " does not exist!");
    lg_.Report("FATAL ERROR: Item " + path + " does not exist!", 2);
    stop();
    return;
  }
  if (!sfd) {
    e_.skipped_++;
    const std::string text = "Folder " + src + " could not be read (" + serr.message() + ")";
    {
      std::lock_guard lock(e_.hostm_);
      e_.host_.dialogs().warnmsg(text);
    }
    lg_.Report(text, 2);
    return;
  }
  run(src, std::move(sfd), dst, std::move(dfd), false);
}

void TwinEngine::Walk::run(const std::string& src, UniqueFd srcfd, const std::string& dst,
                           UniqueFd dstfd, bool fresh) {
  twinroot_ = fileid(dstfd.get());
  rootlen_ = src.size();
  auto root = std::make_unique<TwinFolder>();
  root->dst = dst;
  root->fresh = fresh;
  WalkOptions options;
  options.workers = jobs_ > 0 ? jobs_ : autoworkers({srcfd.get(), dstfd.get()});
  e_.folders_++;
  walktree(std::move(srcfd), std::move(dstfd), src, *this, options, e_.cancelled_, std::move(root));
}

std::string TwinEngine::Walk::freename(const WalkFolder& f, const std::string& cleaned,
                                       bool asfolder) {
  const std::size_t reserve = asfolder || form_ != TwinForm::size ? 0 : kTxt.size();
  for (unsigned long n = 2;; ++n) {
    std::string candidate = numberedname(cleaned, n, reserve);
    if (!asfolder && form_ == TwinForm::size) candidate += kTxt;
    struct stat st;
    if (::fstatat(f.twinfd(), candidate.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (!asfolder && form_ == TwinForm::size) candidate.resize(candidate.size() - kTxt.size());
      return candidate;
    }
  }
}

bool TwinEngine::Walk::folder(WalkFolder& f, Subfolder& sub) {
  const std::string_view n(sub.name);
  if (excluded(f, sub.name, true)) return false;
  // Gone since the listing (or no folder any more): nothing to twin.
  if (!sub.fd && notthere(sub.err)) {
    passover(f, n, sub.err);
    return false;
  }
  // A folder that is the twin being written, or one above it (a bind
  // mount), is never twinned, so no walk can loop.
  if (sub.fd && isabove(f, sub.id)) {
    if (wants(1)) {
      f.say("Passing over " + joinpath(f.path(), n) +
                ": it holds the twin being written or a folder above it",
            1);
    }
    return false;
  }
  TwinFolder& here = note(f);
  const std::string cleaned = cleanname(f, sub.name, 0);
  std::string twinname = cleaned;
  // In a folder that was there before the run, a folder this run did not
  // make is entered as it is.
  struct stat st;
  const bool fresh = here.fresh || here.made.contains(twinname) ||
                     ::fstatat(f.twinfd(), twinname.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
                     !S_ISDIR(st.st_mode);
  if (fresh) {
    if (wants(0)) f.say("making " + joinpath(here.dst, twinname), 0);
    while (::mkdirat(f.twinfd(), twinname.c_str(), kTwinFolderMode) != 0) {
      if (errno != EEXIST) {
        creationfailed(f, n, syserror());
        return false;
      }
      twinname = freename(f, cleaned, true);
    }
    if (twinname != cleaned) renamed(f, cleaned, twinname);
    if (!here.fresh) here.made.insert(twinname);
    if (wants(1)) f.say("dir " + std::string(n) + " created in " + here.dst, 1);
  }
  if (wants(0)) f.say("getting into dir " + std::string(n) + " from " + here.dst, 0);
  const std::string src = joinpath(f.path(), n);
  showprogress(src, true);
  if (e_.cancelled_) return false;
  if (!sub.fd) {
    e_.skipped_++;
    const std::string text = "Folder " + src + " could not be read (" + sub.err.message() + ")";
    f.say(text, 2, LineKind::warnbox);
    f.say(text, 2);
    return false;
  }
  auto next = std::make_unique<TwinFolder>();
  next->dst = joinpath(here.dst, twinname);
  next->fresh = fresh;
  sub.twinfd.reset(::openat(f.twinfd(), twinname.c_str(), kDirFlags));
  if (!sub.twinfd) {
    missing(f, next->dst);
    return false;
  }
  sub.twinname = twinname;
  sub.note = std::move(next);
  e_.folders_++;
  return true;
}

void TwinEngine::Walk::file(WalkFolder& f, const char* name, unsigned char, const struct stat* st) {
  if (excluded(f, name, false)) return;
  struct stat own;
  if (!st) {
    if (::fstatat(f.fd(), name, &own, AT_SYMLINK_NOFOLLOW) != 0) {
      // No size or time can be had: a twin would state made-up ones.
      return passover(f, name, syserror());
    }
    st = &own;
  }
  if ((e_.files_.load(std::memory_order_relaxed) & 63) == 0) showprogress(f.path(), false);

  TwinFolder& here = note(f);
  const std::size_t reserve = form_ == TwinForm::size ? kTxt.size() : 0;
  const std::string cleaned = cleanname(f, name, reserve);
  std::string twinname = cleaned;
  const auto full = [&](const std::string& base) {
    return form_ == TwinForm::size ? base + std::string(kTxt) : base;
  };

  TwinWrite w;
  for (;;) {
    const std::string target = full(twinname);
    w = writetwin(f.twinfd(), target.c_str(), form_, st, false);
    if (w.step == TwinStep::create && outofdescriptors(w.err) && f.freedescriptor()) continue;
    if (w.step != TwinStep::exists) break;
    // In a folder that was there before the run, a twin this run did not
    // write is left as it is.
    if (!here.fresh && !here.made.contains(target)) {
      struct stat ex;
      if (::fstatat(f.twinfd(), target.c_str(), &ex, AT_SYMLINK_NOFOLLOW) == 0 &&
          !S_ISDIR(ex.st_mode)) {
        return;
      }
    }
    twinname = freename(f, cleaned, false);
  }
  if (twinname != cleaned) renamed(f, full(cleaned), full(twinname));
  if (!here.fresh) here.made.insert(full(twinname));

  if (!w.ok()) {
    const std::string path = joinpath(here.dst, full(twinname));
    const std::string reason = w.err.message();
    switch (w.step) {
      case TwinStep::remove:
        return fatal(f, "FATAL ERROR: old file " + path + " could not be deleted (" + reason + ")!",
                     5);
      case TwinStep::settime:
        return fatal(
            f, "FATAL ERROR: time of twin file " + path + " could not be set (" + reason + ")!",
            50);
      default:
        return fatal(
            f, "FATAL ERROR: twin file " + path + " could not be written (" + reason + ")!", 2);
    }
  }
  e_.files_++;
  if (wants(0)) f.say(joinpath(here.dst, full(twinname)) + " created", 0);
}

bool TwinEngine::copyltor(const std::string& src, const std::string& dst,
                          const twinoptions& options) {
  if (running_) return false;
  running_ = true;
  cancelled_ = false;
  stopreason_.clear();
  resetprogress();
  Walk walk(*this, options);
  walk.start(stripslashed(src), stripslashed(dst));
  if (walk.abnormal()) lg_.Report("Abnormal termination!", 2);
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
  return framed([&] { return run(request); });
}

// What every run does around its own work: one at a time, its block in the
// log, the run buttons, and the line that says why a cancelled run ended.
RunResult TwinEngine::framed(const std::function<RunResult()>& body) {
  if (running_) {
    host_.statusbar().setstatus(
        "A twin run is in progress: it must end before the next one starts");
    return {RunEnd::busy, {}};
  }
  running_ = true;
  cancelled_ = false;
  stopreason_.clear();
  resetprogress();
  lg_.Startrun();
  // Whatever happens in the run (an allocation that fails), the log's block
  // ends and the next run may start.
  struct Ending {
    TwinEngine& e;
    ~Ending() {
      e.lg_.Endrun();
      e.host_.resetrunbuttons();
      e.running_ = false;
    }
  } ending{*this};
  host_.setrunbuttons();
  RunResult result = body();
  if (result.end == RunEnd::cancelled) {
    std::string why;
    {
      std::lock_guard lock(stopm_);
      why = stopreason_;
    }
    lg_.Report(why.empty() ? "User cancelled during run!!" : why, 2);
  }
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
  // Told only when on: the logs of runs in the first three forms stay as
  // they were.
  if (options.sparsetwins) lg_.Report("Sparse twins = YES", 1);
  if (options.updateold) lg_.Report("Update old twins = YES", 1);
  for (const std::string& p : options.exclude) lg_.Report("Excluding " + p, 1);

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
  bool updating = false;
  UniqueFd twinfd = opentwin(source, sourcefd.get(), dest, options, twin, &updating);
  if (!twinfd) return {};
  // The lock on the twin folder lasts as long as this descriptor.
  const UniqueFd twinlock(::dup(twinfd.get()));
  host_.additem(History::DestOpenH, twin);
  if (updating) {
    return refresh(source, std::move(sourcefd), twin, std::move(twinfd), options, twinform(options),
                   false);
  }

  const std::string writing = "writing from " + source + " to " + twin;
  lg_.Report(writing, 0);
  host_.statusbar().setstatus(writing);

  Walk walk(*this, options);
  if (!sourcefd) {
    walk.start(source, twin);  // reports why
  } else {
    walk.begin(source, std::move(sourcefd), twin, std::move(twinfd));
  }
  if (walk.abnormal()) lg_.Report("Abnormal termination!", 2);
  if (cancelled_) return {RunEnd::cancelled, twin, skipped_};

  host_.setpath(twin + "/");
  if (const std::int64_t n = skipped_; n > 0) {
    lg_.Report("Twin ready! " + std::to_string(n) + (n == 1 ? " entry" : " entries") +
                   " could not be read",
               2);
  } else {
    lg_.Report("Twin ready!", 0);
    host_.statusbar().setstatus("Twin ready!");
  }
  return {RunEnd::ready, twin, skipped_};
}

void TwinEngine::refuse(const std::string& text) {
  host_.dialogs().errormsg(text);
  lg_.Report(text, 2);
}

bool TwinEngine::sparseallowed(int dirfd, const std::string& folder, const std::string& advice) {
  if (const ErrorOr<bool> holes = keepsholes(dirfd); !holes || *holes) return true;
  refuse("The file system of " + folder +
         " keeps no holes: sparse twins would take the whole size of their sources. " + advice);
  return false;
}

UniqueFd TwinEngine::opentwin(const std::string& source, int sourcefd, const std::string& dest,
                              const twinoptions& options, std::string& twin, bool* updating) {
  const bool fixedname = options.overwriteold || options.updateold;
  unsigned long n = fixedname ? 0 : 1;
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

  warnifsharedparent(destfd.get(), dest);
  // One run at a time chooses, empties and makes a twin folder here; a
  // file system without locks runs without.
  if (lockfile(destfd.get(), false) == std::errc::operation_would_block) {
    host_.statusbar().setstatus("Waiting for another run to finish with " + dest + "...");
    lockfile(destfd.get(), true);
  }
  // A sparse twin where holes are not kept is refused before anything is
  // written.
  if (twinform(options) == TwinForm::sparse &&
      !sparseallowed(destfd.get(), dest, "Choose Fill twins to make such twins.")) {
    return {};
  }

  // The twin folder is made and opened through the destination's
  // descriptor, never through a link, and only a folder that this run made
  // (so it is empty and ours) or an old twin of this source is used.
  UniqueFd fd;
  for (int tries = 0; !fd; ++tries) {
    if (fixedname) {
      UniqueFd old(::openat(destfd.get(), name.c_str(), kDirFlags));
      const std::error_code ec = syserror();
      if (old && options.updateold) {
        if (!updatable(old.get(), source, sourcefd, twin, destfd.get(), twinform(options))) {
          return {};
        }
        *updating = true;
        return old;
      }
      if (old) {
        fd = emptyoldtwin(std::move(old), source, sourcefd, twin, destfd.get(), options.jobs);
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
    if (::mkdirat(destfd.get(), name.c_str(), kTwinFolderMode) != 0) {
      const std::error_code ec = syserror();
      // Another run took the name first: an old twin to overwrite, or a
      // number that moves on to the next one.
      if (ec == std::errc::file_exists && tries < 100 && (fixedname || taken(name))) {
        if (!fixedname) {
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
  marktwin(fd.get(), source, twinform(options));
  return fd;
}

void TwinEngine::marktwin(int fd, const std::string& source, TwinForm form) {
  const std::string keyfolder = host_.keyfolder();
  const ErrorOr<MarkKey> key = MarkKey::load(keyfolder, true);
  const std::error_code ec = key ? setmark(fd, {form, source, {}}, *key) : key.error();
  if (!ec) return;
  const std::string why =
      key ? ec.message() : "the key in " + keyfolder + ": " + key.error().message();
  lg_.Report(
      "The twin folder carries no twin mark (" + why + "): a later run will not overwrite it", 2);
}

void TwinEngine::warnifsharedparent(int destfd, const std::string& dest) {
  struct stat ds;
  if (::fstat(destfd, &ds) == 0 && (ds.st_mode & S_IWOTH) && !(ds.st_mode & S_ISVTX)) {
    lg_.Report("Warning: every user may rename or replace the folders in " + dest +
                   " (writable by all, without the sticky bit)",
               2);
  }
}

// An old twin is one: the mark of this source, made by this user, on the
// folder this descriptor holds, which is neither the source nor holds it, and
// which no other run is writing.
bool TwinEngine::oldtwinisours(int old, const std::string& source, int sourcefd,
                               const std::string& twin, int destfd, bool removing) {
  const std::string notdone = removing ? "removed" : "updated";
  if (mountid(old) != mountid(destfd)) {
    lg_.Report("Not " + notdone + ": " + twin + ": a file system is mounted there", 2);
    refuse(removing ? "Fatal error: could not remove folder " + twin + "!"
                    : "Fatal error: could not update folder " + twin + "!");
    return false;
  }
  if (sourcefd >= 0) {
    if (const Nesting n = nesting(old, sourcefd); n != Nesting::apart) {
      return refusenesting(twin, source, n == Nesting::same);
    }
    if (nesting(sourcefd, old) != Nesting::apart) return refusenesting(source, twin, false);
  }
  struct stat st;
  if (::fstat(old, &st) != 0 || st.st_uid != ::geteuid()) {
    refuse("Fatal error: folder " + twin + " belongs to another user and is not " + notdone + "!");
    return false;
  }
  // Whoever else may write there could have put anything in it.
  if (!ownedalone(st.st_uid, st.st_mode, ::geteuid())) {
    refuse("Fatal error: other users may change what is in folder " + twin + ", so it is not " +
           notdone + "! Remove the old twin yourself once: twins made now are writable by their " +
           "owner alone.");
    return false;
  }
  const ErrorOr<TwinMark> mark = readmark(old);
  if (!mark) {
    refuse("Fatal error: folder " + twin + " carries no twin mark and is not " + notdone +
           (removing ? "! Remove it yourself if it is an old twin." : "!"));
    return false;
  }
  const std::string keyfolder = host_.keyfolder();
  const ErrorOr<MarkKey> key = MarkKey::load(keyfolder, mark->seal.empty());
  const Seal seal = mark->seal.empty() ? Seal::none
                    : key              ? checkseal(old, *mark, *key)
                                       : Seal::broken;
  if (seal == Seal::broken) {
    if (!key) {
      lg_.Report("The key of this user's twin marks in " + keyfolder + " cannot be read (" +
                     key.error().message() + ")",
                 2);
    }
    refuse("Fatal error: folder " + twin +
           " carries a twin mark that this user did not set on this folder (copied from another "
           "folder, restored from a backup, or forged), and is not " +
           notdone + "! Remove it yourself if it is an old twin.");
    return false;
  }
  if (mark->source != source) {
    refuse("Fatal error: folder " + twin + " is the twin of " + mark->source + " and is not " +
           notdone + "!");
    return false;
  }
  if (seal == Seal::none) {
    // A mark from before marks were sealed is trusted only where nobody but
    // this user (or the system) could have put a folder at the twin's name.
    struct stat ds;
    if (::fstat(destfd, &ds) != 0 || (ds.st_uid != ::geteuid() && ds.st_uid != 0) ||
        (ds.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
      refuse("Fatal error: folder " + twin +
             " carries a twin mark of an older kind, which any user who may write in its parent "
             "folder could have copied, and is not " +
             notdone + "! Remove the old twin yourself once.");
      return false;
    }
    if (const std::error_code ec = key ? setmark(old, *mark, *key) : key.error()) {
      lg_.Report("The twin mark of " + twin + " could not be sealed (" + ec.message() + ")", 2);
    } else {
      lg_.Report("The twin mark of " + twin + " is now sealed to its folder", 1);
    }
  }
  if (lockfile(old, false) == std::errc::operation_would_block) {
    refuse("Fatal error: folder " + twin + " is being written by another run!");
    return false;
  }
  return true;
}

// An old twin is emptied only when it is one.
UniqueFd TwinEngine::emptyoldtwin(UniqueFd old, const std::string& source, int sourcefd,
                                  const std::string& twin, int destfd, int jobs) {
  if (!oldtwinisours(old.get(), source, sourcefd, twin, destfd, true)) return {};
  lg_.Report("removing old twin..." + twin, 2);
  std::vector<std::string> left;
  if (emptyfolder(old.get(), twin, &left, jobs > 0 ? jobs : autoworkers({old.get()}),
                  Entering::ownedalone)) {
    for (const auto& l : left) lg_.Report("Not removed: " + l, 2);
    refuse("Fatal error: could not remove folder " + twin + "!");
    return {};
  }
  return old;
}

}  // namespace calvorin
