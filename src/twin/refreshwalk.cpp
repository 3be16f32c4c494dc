// The update/compare walk: the source walked with its old twin beside it,
// the twin brought up to date in place, or only its differences told.
#include "twin/refreshwalk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "fsutil/mounts.h"
#include "fsutil/paths.h"
#include "fsutil/textfile.h"
#include "twin/mark.h"
#include "twin/names.h"
#include "twin/refreshplan.h"
#include "twin/twinwalk.h"

namespace calvorin {

namespace {

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// What the walk keeps for one twin folder.
struct RefreshFolder : WalkNote {
  RefreshFolder(const TwinWalk& rules, std::string path, bool fresh, std::uint64_t mountof)
      : dst(std::move(path)), mount(mountof), names(rules, fresh) {}

  const std::string dst;      // the twin folder's path, for texts
  const std::uint64_t mount;  // the twin folder's mount
  bool top = false;
  TwinFolderPlan names;  // its names matched to the source's
};

// Whether the twin keeps the source's time: the same to the nanosecond, or
// the source's cut to what the twin's file system keeps (whole seconds,
// microseconds, ...).
bool sametime(const timespec& src, const timespec& twin) {
  if (src.tv_sec != twin.tv_sec) return false;
  for (long unit = 1; unit <= 1000000000L; unit *= 10) {
    if (twin.tv_nsec == src.tv_nsec - src.tv_nsec % unit) return true;
  }
  return false;
}

// The walk of an update or a compare: each source entry met with its twin
// (the plan of its folder tells which that is), the twin entries no source
// entry came by for gone once the folder is listed.
class RefreshWalk : public TwinWalk {
 public:
  RefreshWalk(RunContext& ctx, const twinoptions& o, TwinForm form, bool compare)
      : TwinWalk(ctx, form, o.exclude), compare_(compare) {}

  void start(const std::string& src, UniqueFd srcfd, const std::string& dst, UniqueFd dstfd) {
    auto root = std::make_unique<RefreshFolder>(*this, dst, false, mountid(dstfd.get()));
    root->top = true;
    // Where the twin mark is a file, that file is no twin of anything.
    marktop_ = ::fgetxattr(dstfd.get(), kMarkAttribute, nullptr, 0) < 0;
    walk(src, std::move(srcfd), std::move(dstfd), std::move(root));
  }

  std::int64_t added() const { return added_; }
  std::int64_t removed() const { return removed_; }
  std::int64_t changed() const { return changed_; }
  bool failed() const { return failed_; }

  bool folder(WalkFolder& f, Subfolder& sub) override;
  void file(WalkFolder& f, const char* name, unsigned char type, const struct stat* st) override;
  bool listed(WalkFolder& f) override;
  void unreadable(WalkFolder& f, std::error_code ec) override {
    ctx_.skipped++;
    // Nothing of its twin is removed: the listing may have been cut short.
    note(f).names.keepall();
    say(f, "Folder " + f.path() + " could not be read (" + ec.message() + ")", Level::always,
        LineKind::passedover);
  }
  void lost(WalkFolder& f, std::error_code ec) override {
    say(f, "FATAL ERROR: could not return to folder " + f.path() + " (" + ec.message() + ")!",
        Level::always);
    failed_ = true;
    ctx_.cancelled = true;
  }

 private:
  static RefreshFolder& note(const WalkFolder& f) { return *static_cast<RefreshFolder*>(f.note()); }
  // The plan of f's twin folder, listed on first use.
  TwinFolderPlan& plan(WalkFolder& f);
  // An entry added, removed or changed: told at level 1 and counted; inside
  // a folder this update made, told at level 0 only.
  void tell(WalkFolder& f, std::atomic<std::int64_t>& count, const std::string& text) {
    if (note(f).names.fresh()) {
      say(f, text, Level::extended);
      return;
    }
    count++;
    say(f, text, Level::normal);
  }
  // Removes the twin entry name of f (a folder with everything in it, never
  // through a link or into a mount); false when something stayed.
  bool remove(WalkFolder& f, const char* name, bool folder);
  bool writefile(WalkFolder& f, const char* name, const struct stat* st, bool replace);
  // How the twin file t differs from its source: "" when it does not.
  std::string difference(WalkFolder& f, const Twin& t, const struct stat& st);

  const bool compare_;
  bool marktop_ = false;
  const uid_t user_ = ::geteuid();  // whose twin folders may be written and removed
  std::atomic<std::int64_t> added_{0}, removed_{0}, changed_{0};
  std::atomic<bool> failed_{false};
};

TwinFolderPlan& RefreshWalk::plan(WalkFolder& f) {
  RefreshFolder& here = note(f);
  if (here.names.listed()) return here.names;
  if (!here.names.list(f, here.top && marktop_ ? kMarkFile : nullptr)) {
    trouble(f, "Twin folder " + here.dst + " could not be read (" + syserror().message() + ")");
  }
  return here.names;
}

bool RefreshWalk::remove(WalkFolder& f, const char* name, bool folder) {
  const std::string path = joinpath(note(f).dst, name);
  if (!folder) {
    if (::unlinkat(f.twinfd(), name, 0) == 0 || errno == ENOENT) return true;
    trouble(f, "Not removed: " + path + ": " + syserror().message());
    return false;
  }
  UniqueFd fd(::openat(f.twinfd(), name, kDirFlags));
  if (!fd) {
    // No folder any more (a link put in its place is removed itself).
    if (errno == ENOTDIR || errno == ELOOP) return remove(f, name, false);
    if (errno == ENOENT) return true;
    trouble(f, "Not removed: " + path + ": " + syserror().message());
    return false;
  }
  if (mountid(fd.get()) != note(f).mount) {
    trouble(f, "Not removed: " + path + ": a file system is mounted there");
    return false;
  }
  // Only what this user alone may have put there is removed.
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !ownedalone(st.st_uid, st.st_mode, user_)) {
    trouble(f, "Not removed: " + path + ": " + notownedalone(st.st_uid, user_));
    return false;
  }
  std::vector<std::string> left;
  if (emptyfolder(fd.get(), path, &left, ctx_.workers, Entering::ownedalone)) {
    for (const auto& l : left) trouble(f, "Not removed: " + l);
    return false;
  }
  fd.reset();
  if (::unlinkat(f.twinfd(), name, AT_REMOVEDIR) != 0) {
    trouble(f, "Not removed: " + path + ": " + syserror().message());
    return false;
  }
  return true;
}

bool RefreshWalk::writefile(WalkFolder& f, const char* name, const struct stat* st, bool replace) {
  TwinWrite w;
  do {
    w = writetwin(f.twinfd(), name, form_, st, replace);
  } while (w.step == TwinStep::create && outofdescriptors(w.err) && f.freedescriptor());
  if (w.ok()) {
    ctx_.files++;
    return true;
  }
  say(f,
      "FATAL ERROR: twin file " + joinpath(note(f).dst, name) + " could not be written (" +
          w.err.message() + ")!",
      Level::always);
  failed_ = true;
  ctx_.cancelled = true;
  return false;
}

std::string RefreshWalk::difference(WalkFolder& f, const Twin& t, const struct stat& st) {
  const TwinEntry& e = t.second;
  if (!e.file) return "no file in the twin";
  bool size = false;
  if (form_ == TwinForm::fill || form_ == TwinForm::sparse) {
    size = e.size != st.st_size;
  } else if (form_ == TwinForm::size) {
    const std::string want = groupdigits(std::to_string(st.st_size));
    size = e.size != static_cast<off_t>(want.size());
    if (!size) {
      // Something else put in its place since the listing differs too.
      const ErrorOr<std::string> got = readsmallfile(f.twinfd(), t.first.c_str(), want.size());
      size = !got || *got != want;
    }
  }
  const bool time = !sametime(st.st_mtim, e.mtime);
  if (size && time) return "size and time";
  if (size) return "size";
  if (time) return "time";
  return {};
}

bool RefreshWalk::folder(WalkFolder& f, Subfolder& sub) {
  TwinFolderPlan& names = plan(f);
  const RefreshFolder& here = note(f);
  const std::string src = joinpath(f.path(), sub.name);
  if (const std::string* pattern = excludedby(f, sub.name, true)) {
    bool exists = false;
    if (Twin* t = names.existing(f, sub.name, true, true)) {
      t->second.seen = true;
      exists = t->second.present;
      if (exists) {
        say(f, "Left as it is: " + joinpath(here.dst, t->first) + " (excluded by " + *pattern + ")",
            Level::normal);
      }
    }
    if (!exists) leavingout(f, sub.name, *pattern, true);
    return false;
  }
  if (!sub.fd && notthere(sub.err)) return false;  // gone since the listing
  if (sub.fd && isabove(f, sub.id)) {
    say(f, "Passing over " + src + ": it holds the twin being written or a folder above it",
        Level::normal);
    return false;
  }
  const Twin& t = names.twinof(f, sub.name, true);
  const char* name = t.first.c_str();
  const std::string dst = joinpath(here.dst, name);
  const bool exists = t.second.present;
  const bool isfolder = exists && t.second.folder;
  ctx_.folders++;
  if (compare_) {
    if (!exists) {
      tell(f, added_, "Only in source: " + src);
      return false;
    }
    if (!isfolder) {
      tell(f, changed_, "Changed: " + src + " (a folder in the source, a file in the twin)");
      return false;
    }
  } else if (!isfolder) {
    if (exists && !remove(f, name, false)) return false;
    if (::mkdirat(f.twinfd(), name, kTwinFolderMode) != 0) {
      say(f, "FATAL ERROR: directory creation " + dst + " failed (" + syserror().message() + ")!",
          Level::always);
      failed_ = true;
      ctx_.cancelled = true;
      return false;
    }
    if (exists) {
      tell(f, changed_, "Changed: " + dst + " (a folder now)");
    } else {
      tell(f, added_, "Added: " + dst);
    }
  }
  if (!sub.fd) {
    trouble(f, "Folder " + src + " could not be read (" + sub.err.message() + ")");
    return false;
  }
  sub.twinfd.reset(::openat(f.twinfd(), name, kDirFlags));
  if (!sub.twinfd) {
    trouble(f, "Twin folder " + dst + " could not be opened (" + syserror().message() + ")");
    return false;
  }
  const bool fresh = names.fresh() || !isfolder;
  auto next = std::make_unique<RefreshFolder>(*this, dst, fresh,
                                              fresh ? here.mount : mountid(sub.twinfd.get()));
  if (next->mount != here.mount) {
    trouble(f, "Passing over " + dst + ": a file system is mounted there");
    return false;
  }
  // An update writes and removes only where nobody else can have put or
  // replaced an entry; a compare only reads.
  if (!fresh && !compare_) {
    struct stat st {};
    if (::fstat(sub.twinfd.get(), &st) != 0 || !ownedalone(st.st_uid, st.st_mode, user_)) {
      trouble(f, "Passing over " + dst + ": " + notownedalone(st.st_uid, user_));
      return false;
    }
  }
  sub.twinname = name;
  sub.note = std::move(next);
  return true;
}

void RefreshWalk::file(WalkFolder& f, const char* name, unsigned char, const struct stat* st) {
  TwinFolderPlan& names = plan(f);
  const RefreshFolder& here = note(f);
  // The paths are built only for a line: most files need none.
  const auto src = [&] { return joinpath(f.path(), name); };
  if (const std::string* pattern = excludedby(f, name, false)) {
    if (Twin* t = names.existing(f, name, false, true)) {
      t->second.seen = true;
      if (t->second.present) {
        say(f, "Left as it is: " + joinpath(here.dst, t->first) + " (excluded by " + *pattern + ")",
            Level::extended);
        return;
      }
    }
    leavingout(f, name, *pattern, false);
    return;
  }
  struct stat own;
  if (!st) {
    if (::fstatat(f.fd(), name, &own, AT_SYMLINK_NOFOLLOW) != 0) {
      // Gone since the listing: its twin, if any, stays until the next run.
      if (!notthere(syserror())) trouble(f, "Passing over " + src() + ": " + syserror().message());
      return;
    }
    st = &own;
  }
  const Twin& t = names.twinof(f, name, false);
  const char* tname = t.first.c_str();
  const auto dst = [&] { return joinpath(here.dst, tname); };
  const TwinEntry& e = t.second;
  if (!e.present) {
    if (compare_) return tell(f, added_, "Only in source: " + src());
    if (writefile(f, tname, st, false)) tell(f, added_, "Added: " + dst());
    return;
  }
  if (e.folder) {
    if (compare_) {
      return tell(f, changed_,
                  "Changed: " + src() + " (a file in the source, a folder in the twin)");
    }
    if (remove(f, tname, true) && writefile(f, tname, st, false)) {
      tell(f, changed_, "Changed: " + dst() + " (a file now)");
    }
    return;
  }
  const std::string what = difference(f, t, *st);
  if (what.empty()) return;
  if (compare_) return tell(f, changed_, "Changed: " + src() + " (" + what + ")");
  if (writefile(f, tname, st, true)) tell(f, changed_, "Changed: " + dst() + " (" + what + ")");
}

bool RefreshWalk::listed(WalkFolder& f) {
  const TwinFolderPlan& names = plan(f);
  if (names.fresh() || ctx_.cancelled) return false;
  for (const Twin* t : names.gone()) {
    const std::string dst = joinpath(note(f).dst, t->first);
    if (compare_) {
      tell(f, removed_, "Only in twin: " + dst);
    } else if (remove(f, t->first.c_str(), t->second.folder)) {
      tell(f, removed_, "Removed: " + dst);
    }
  }
  return false;
}

}  // namespace

RunResult refreshtwin(RunContext& ctx, const std::string& source, UniqueFd sourcefd,
                      const std::string& twin, UniqueFd twinfd, const twinoptions& options,
                      TwinForm form, bool compare) {
  const std::string doing = (compare ? "comparing " : "updating ") + twin + " with " + source;
  ctx.lg.Report(doing, Level::extended);
  ctx.host.statusbar().setstatus(doing);
  ctx.host.showprogress({0, 0, 0, source});
  RefreshWalk walk(ctx, options, form, compare);
  if (!ctx.cancelled) walk.start(source, std::move(sourcefd), twin, std::move(twinfd));
  if (walk.failed()) ctx.lg.Report("Abnormal termination!", Level::always);
  RunResult result{RunEnd::ready, twin, ctx.skipped,
                   walk.added() + walk.removed() + walk.changed()};
  if (ctx.cancelled) {
    result.end = RunEnd::cancelled;
    return result;
  }
  const auto count = [](std::int64_t n) { return std::to_string(n); };
  if (compare) {
    ctx.lg.Report(result.changes == 0
                      ? "Twin and source match"
                      : "Twin and source differ: " + count(walk.added()) + " only in the source, " +
                            count(walk.removed()) + " only in the twin, " + count(walk.changed()) +
                            " changed",
                  Level::always);
  } else {
    ctx.lg.Report("Twin updated: " + count(walk.added()) + " added, " + count(walk.removed()) +
                      " removed, " + count(walk.changed()) + " changed",
                  Level::always);
  }
  if (const std::int64_t n = ctx.skipped; n > 0) {
    ctx.lg.Report(std::to_string(n) + (n == 1 ? " entry" : " entries") + " could not be read",
                  Level::always);
  } else if (!compare) {
    ctx.host.setpath(twin + "/");
    ctx.lg.Report("Twin ready!", Level::extended);
  }
  return result;
}

}  // namespace calvorin
