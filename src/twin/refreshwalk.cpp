// The update/compare walk: the source walked with its old twin beside it,
// the twin brought up to date in place, or only its differences told.
#include "twin/refreshwalk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <vector>

#include "fsutil/mounts.h"
#include "fsutil/paths.h"
#include "fsutil/textfile.h"
#include "twin/linkgroups.h"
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
  // With folder times kept: the source folder's, and the twin folder's
  // when it was entered.
  timespec srctime{}, twintime{};
  bool partial = false;  // its source listing was cut short
  TwinFolderPlan names;  // its names matched to the source's
};

// The walk of an update or a compare: each source entry met with its twin
// (the plan of its folder tells which that is), the twin entries no source
// entry came by for gone once the folder is listed.
class RefreshWalk : public TwinWalk {
 public:
  RefreshWalk(RunContext& ctx, const twinoptions& o, TwinForm form, bool compare)
      : TwinWalk(ctx, form, twinkeeps(o), o.exclude), compare_(compare) {}

  void start(const std::string& src, UniqueFd srcfd, const std::string& dst, UniqueFd dstfd) {
    auto root = std::make_unique<RefreshFolder>(*this, dst, false, mountid(dstfd.get()));
    root->top = true;
    if (keeps_.foldertimes) {
      struct stat st;
      if (::fstat(srcfd.get(), &st) == 0) root->srctime = st.st_mtim;
      if (::fstat(dstfd.get(), &st) == 0) root->twintime = st.st_mtim;
    }
    // Where the twin mark is a file, that file is no twin of anything.
    marktop_ = ::fgetxattr(dstfd.get(), kMarkAttribute, nullptr, 0) < 0;
    walk(src, std::move(srcfd), dst, std::move(dstfd), std::move(root));
  }

  // Once the walk is done: the twins of the hard-link groups made one file
  // each, and told.
  void settlelinks(const std::string& twin);

  std::int64_t added() const { return added_; }
  std::int64_t removed() const { return removed_; }
  std::int64_t changed() const { return changed_; }
  bool failed() const { return failed_; }

  bool folder(WalkFolder& f, Subfolder& sub) override;
  bool namefile(WalkFolder& f, WalkFile& file) override;
  void workfile(WalkFolder& f, WalkFile& file) override;
  bool listed(WalkFolder& f) override;
  void left(WalkFolder& f) override;
  void unreadable(WalkFolder& f, std::error_code ec) override {
    ctx_.skipped++;
    // Nothing of its twin is removed: the listing may have been cut short.
    // (Its files are done: none asks the plan any more.)
    note(f).names.keepall();
    note(f).partial = true;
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
  // A difference the compare found, counted as tell() counts a line and
  // said with its record.
  void differ(WalkFolder* f, Difference d);
  // The record of a difference of f's entry name, and of its sides: a
  // source entry as its status tells (a link only when kept as one), a twin
  // entry as the folder's listing told.
  Difference record(const WalkFolder& f, std::string_view name, DifferenceKind kind,
                    const DifferenceSide& source, const TwinEntry* twin = nullptr) const;
  static DifferenceSide sourceside(const struct stat& st, bool link);
  DifferenceSide twinside(const TwinEntry& e) const;

  // Removes the twin entry name of f (a folder with everything in it, never
  // through a link or into a mount); false when something stayed.
  bool remove(WalkFolder& f, const char* name, bool folder);
  bool writefile(WalkFolder& f, const char* name, const struct stat* st, bool replace);
  // What of the twin file t differs from its source (Change bits): 0 when
  // nothing does.
  unsigned difference(WalkFolder& f, const Twin& t, const struct stat& st);

  // A source entry that is no folder, as the update sees it.
  struct Entry {
    const char* name;
    const struct stat& st;
    bool link;     // a symbolic link kept as a link
    bool grouped;  // a file of a hard-link group, links kept
  };
  // Writes the twin of source as tname (an old entry there removed first
  // with replace): a link, a link of its group's twin file, or a twin file.
  bool make(WalkFolder& f, const Entry& source, const char* tname, bool replace);
  // Counts a twin written, or tells why it could not be and stops.
  bool written(WalkFolder& f, const char* tname, const TwinWrite& w);
  // What of the twin link t differs from the source link (Change bits): its
  // target text, its time; 0 when nothing does.
  unsigned linkdifference(WalkFolder& f, const Twin& t, const Entry& source);

  const bool compare_;
  bool marktop_ = false;
  const uid_t user_ = ::geteuid();  // whose twin folders may be written and removed
  LinkGroups groups_;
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
  return written(f, name, w);
}

unsigned RefreshWalk::difference(WalkFolder& f, const Twin& t, const struct stat& st) {
  const TwinEntry& e = t.second;
  if (!e.file) return static_cast<unsigned>(Change::type);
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
  return (size ? static_cast<unsigned>(Change::size) : 0) |
         (time ? static_cast<unsigned>(Change::time) : 0);
}

bool RefreshWalk::folder(WalkFolder& f, Subfolder& sub) {
  TwinFolderPlan& names = plan(f);
  const RefreshFolder& here = note(f);
  const std::string src = joinpath(f.path(), sub.name);
  if (const std::string* pattern = excludedby(f, sub.name, true)) {
    bool exists = false;
    if (Twin* t = names.existing(f, sub.name, true, true, true)) {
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
  const Twin& t = names.twinof(f, sub.name, true, true);
  const char* name = t.first.c_str();
  const std::string dst = joinpath(here.dst, name);
  const bool exists = t.second.present;
  const bool isfolder = exists && t.second.folder;
  ctx_.folders++;
  // Where the host may stop the run, too.
  showprogress(src, true);
  if (ctx_.cancelled) return false;
  if (compare_) {
    const DifferenceSide folder{true, EntryKind::folder, false, 0, true, sub.mtime};
    if (!exists) {
      differ(&f, record(f, sub.name, DifferenceKind::missing, folder));
      return false;
    }
    if (!isfolder) {
      Difference d = record(f, sub.name, DifferenceKind::changed, folder, &t.second);
      d.add(Change::type);
      d.twin.kind = EntryKind::file;
      differ(&f, std::move(d));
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
  if (keeps_.foldertimes) {
    next->srctime = sub.mtime;
    if (struct stat st; !fresh && ::fstat(sub.twinfd.get(), &st) == 0) next->twintime = st.st_mtim;
  }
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

// The source file's twin is matched here, in listing order; an entry left
// out says so and is done.
bool RefreshWalk::namefile(WalkFolder& f, WalkFile& file) {
  const char* name = file.name.c_str();
  TwinFolderPlan& names = plan(f);
  // (The walk looked at an entry whose type the listing did not tell.)
  const bool plain = plainname(file.type);
  if (const std::string* pattern = excludedby(f, name, false)) {
    if (Twin* t = names.existing(f, name, false, plain, true)) {
      t->second.seen = true;
      if (t->second.present) {
        say(f,
            "Left as it is: " + joinpath(note(f).dst, t->first) + " (excluded by " + *pattern + ")",
            Level::extended);
        return false;
      }
    }
    leavingout(f, name, *pattern, false);
    return false;
  }
  // Came by: even when the source is gone by the time it is looked at, its
  // twin stays until the next run.
  file.found = &names.twinof(f, name, false, plain);
  return true;
}

// On any worker: the twin found (whose entry only this file reads now) is
// compared with the source, and written where it differs.
void RefreshWalk::workfile(WalkFolder& f, WalkFile& file) {
  if ((ctx_.files.fetch_add(1, std::memory_order_relaxed) & 63) == 0) {
    showprogress(f.path(), false);
  }
  const char* name = file.name.c_str();
  const RefreshFolder& here = note(f);
  // The paths are built only for a line: most files need none.
  const auto src = [&] { return joinpath(f.path(), name); };
  const struct stat* st = file.status();
  struct stat own;
  if (!st) {
    if (::fstatat(f.fd(), name, &own, AT_SYMLINK_NOFOLLOW) != 0) {
      if (!notthere(syserror())) trouble(f, "Passing over " + src() + ": " + syserror().message());
      return;
    }
    st = &own;
  }
  // Its kind as the listing told it, for which its twin was named.
  const bool link = plainname(file.type);
  const Entry source{name, *st, link,
                     keeps_.links && !link && S_ISREG(st->st_mode) && st->st_nlink > 1};
  const Twin& t = *static_cast<const Twin*>(file.found);
  const char* tname = t.first.c_str();
  const auto dst = [&] { return joinpath(here.dst, tname); };
  const TwinEntry& e = t.second;
  const char* kind = source.link ? "a link" : "a file";
  // Whether the twins of a hard-link group are one file, and a file of no
  // group a file of its own, is settled once the walk is done: in path
  // order, whatever order the workers met the files in.
  if (source.grouped || (keeps_.links && S_ISREG(st->st_mode) && e.file && e.nlink > 1)) {
    groups_.note({src(), fromtwinroot(joinpath(here.dst, tname)), *st});
  }
  if (!e.present) {
    if (compare_) {
      return differ(&f, record(f, name, DifferenceKind::missing, sourceside(*st, source.link)));
    }
    if (make(f, source, tname, false)) tell(f, added_, "Added: " + dst());
    return;
  }
  // An entry of another kind in the twin is replaced, never compared.
  const char* other = e.folder                                ? "a folder"
                      : keeps_.links && e.link != source.link ? (e.link ? "a link" : "a file")
                                                              : nullptr;
  if (other) {
    if (compare_) {
      Difference d = record(f, name, DifferenceKind::changed, sourceside(*st, source.link), &e);
      d.add(Change::type);
      return differ(&f, std::move(d));
    }
    if ((!e.folder || remove(f, tname, true)) && make(f, source, tname, !e.folder)) {
      tell(f, changed_, "Changed: " + dst() + " (" + kind + " now)");
    }
    return;
  }
  const unsigned what = source.link ? linkdifference(f, t, source) : difference(f, t, *st);
  if (what == 0) return;
  Difference d = record(f, name, DifferenceKind::changed, sourceside(*st, source.link), &e);
  d.changes = what;
  if (compare_) return differ(&f, std::move(d));
  if (make(f, source, tname, true)) {
    tell(f, changed_, "Changed: " + dst() + " (" + changetext(d) + ")");
  }
}

bool RefreshWalk::make(WalkFolder& f, const Entry& source, const char* tname, bool replace) {
  if (source.link) {
    const ErrorOr<std::string> target = linktarget(f.fd(), source.name);
    if (!target) {
      trouble(f,
              "Passing over " + joinpath(f.path(), source.name) + ": " + target.error().message());
      return false;
    }
    return written(f, tname, writelinktwin(f.twinfd(), tname, *target, source.st, replace));
  }
  if (!source.grouped) return writefile(f, tname, &source.st, replace);
  // One of a hard-link group: the group's first twin file written is the
  // file of every other member.
  return groups_.with(source.st, [&](LinkGroups::Twin& g) {
    if (g.path.empty()) {
      if (!writefile(f, tname, &source.st, replace)) return false;
      g.path = fromtwinroot(joinpath(note(f).dst, tname));
      return true;
    }
    if (replace && ::unlinkat(f.twinfd(), tname, 0) != 0 && errno != ENOENT) {
      trouble(f, "Not removed: " + joinpath(note(f).dst, tname) + ": " + syserror().message());
      return false;
    }
    return written(f, tname, linktwin(twinroot(), g.path, f.twinfd(), tname));
  });
}

bool RefreshWalk::written(WalkFolder& f, const char* tname, const TwinWrite& w) {
  if (w.ok()) return true;
  say(f,
      "FATAL ERROR: twin file " + joinpath(note(f).dst, tname) + " could not be written (" +
          w.err.message() + ")!",
      Level::always);
  failed_ = true;
  ctx_.cancelled = true;
  return false;
}

unsigned RefreshWalk::linkdifference(WalkFolder& f, const Twin& t, const Entry& source) {
  const ErrorOr<std::string> want = linktarget(f.fd(), source.name);
  const ErrorOr<std::string> got = linktarget(f.twinfd(), t.first.c_str());
  const bool target = !want || !got || *want != *got;
  const bool time = !sametime(source.st.st_mtim, t.second.mtime);
  return (target ? static_cast<unsigned>(Change::link) : 0) |
         (time ? static_cast<unsigned>(Change::time) : 0);
}

void RefreshWalk::settlelinks(const std::string& twin) {
  if (!keeps_.links || ctx_.cancelled) return;
  std::set<std::pair<std::string, std::string>> touched;  // source folder, twin folder
  for (const LinkGroups::Fix& fix : groups_.settle(twinroot())) {
    const LinkGroups::Member& m = *fix.member;
    const std::string path = joinpath(twin, m.twin);
    if (compare_) {
      Difference d;
      d.path = m.source.size() > sourceroot_.size() ? m.source.substr(sourceroot_.size() + 1) : "";
      d.source = sourceside(m.st, false);
      d.add(Change::hardlink);
      if (struct stat st; ::fstatat(twinroot(), m.twin.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        d.twin = sourceside(st, false);
        d.twin.hassize = form_ == TwinForm::fill || form_ == TwinForm::sparse;
      }
      differ(nullptr, std::move(d));
      continue;
    }
    std::error_code ec;
    if (fix.link) {
      if (::unlinkat(twinroot(), m.twin.c_str(), 0) != 0 && errno != ENOENT) {
        ec = syserror();
      } else if (const TwinWrite w = linktwin(twinroot(), *fix.link, twinroot(), m.twin.c_str());
                 !w.ok()) {
        ec = w.err;
      }
    } else if (const TwinWrite w = writetwin(twinroot(), m.twin.c_str(), form_, &m.st, true);
               !w.ok()) {
      ec = w.err;
    }
    if (ec) {
      ctx_.skipped++;
      ctx_.lg.Report("Not changed: " + path + ": " + ec.message(), Level::always);
      continue;
    }
    changed_++;
    ctx_.lg.Report("Changed: " + path + " (hard link)", Level::normal);
    if (keeps_.foldertimes) {
      const std::size_t slash = m.twin.rfind('/');
      touched.emplace(parentpart(m.source),
                      slash == std::string::npos ? "." : m.twin.substr(0, slash));
    }
  }
  // The folders written in keep their sources' times.
  for (const auto& [source, folder] : touched) {
    struct stat st;
    if (::stat(source.c_str(), &st) != 0) continue;
    const timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
    ::utimensat(twinroot(), folder.c_str(), times, AT_SYMLINK_NOFOLLOW);
  }
}

void RefreshWalk::left(WalkFolder& f) {
  // The folder's time, once everything in it is done: told where the twin's
  // differed from the source's, and set again wherever it differs now.
  if (!keeps_.foldertimes || ctx_.cancelled) return;
  RefreshFolder& here = note(f);
  if (here.partial) return;
  if (!here.names.fresh() && !sametime(here.srctime, here.twintime)) {
    if (compare_) {
      const DifferenceSide source{true, EntryKind::folder, false, 0, true, here.srctime};
      Difference d = record(f, {}, DifferenceKind::changed, source);
      d.twin = {true, EntryKind::folder, false, 0, true, here.twintime};
      d.add(Change::foldertime);
      differ(&f, std::move(d));
    } else {
      tell(f, changed_, "Changed: " + here.dst + " (time)");
    }
  }
  if (compare_) return;
  struct stat now;
  if (::fstat(f.twinfd(), &now) == 0 && sametime(here.srctime, now.st_mtim)) return;
  if (const std::error_code ec = setfoldertime(f.twinfd(), here.srctime)) {
    trouble(f, "Time of twin folder " + here.dst + " could not be set: " + ec.message());
  }
}

void RefreshWalk::differ(WalkFolder* f, Difference d) {
  if (f && note(*f).names.fresh()) return TwinWalk::differ(f, std::move(d), Level::extended);
  (d.kind == DifferenceKind::missing ? added_
   : d.kind == DifferenceKind::extra ? removed_
                                     : changed_)++;
  TwinWalk::differ(f, std::move(d));
}

Difference RefreshWalk::record(const WalkFolder& f, std::string_view name, DifferenceKind kind,
                               const DifferenceSide& source, const TwinEntry* twin) const {
  Difference d{belowsource(f, name), kind, 0, source, {}};
  if (twin) d.twin = twinside(*twin);
  return d;
}

DifferenceSide RefreshWalk::sourceside(const struct stat& st, bool link) {
  return {true, link ? EntryKind::link : EntryKind::file, true, st.st_size, true, st.st_mtim};
}

DifferenceSide RefreshWalk::twinside(const TwinEntry& e) const {
  DifferenceSide s{e.present, e.folder ? EntryKind::folder
                              : e.link ? EntryKind::link
                              : e.file ? EntryKind::file
                                       : EntryKind::special};
  // The size a twin stands for is its own in the forms that keep sizes so.
  s.hassize = e.file && (form_ == TwinForm::fill || form_ == TwinForm::sparse);
  s.size = e.size;
  s.hastime = e.file || e.link;
  s.time = e.mtime;
  return s;
}

bool RefreshWalk::listed(WalkFolder& f) {
  const TwinFolderPlan& names = plan(f);
  if (names.fresh() || ctx_.cancelled) return false;
  for (const Twin* t : names.gone()) {
    const std::string dst = joinpath(note(f).dst, t->first);
    if (compare_) {
      Difference d{fromtwinroot(dst), DifferenceKind::extra, 0, {}, twinside(t->second)};
      differ(&f, std::move(d));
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
  if (!ctx.cancelled) {
    walk.start(source, std::move(sourcefd), twin, std::move(twinfd));
    walk.settlelinks(twin);
  }
  if (walk.failed()) ctx.lg.Report("Abnormal termination!", Level::always);
  RunResult result{RunEnd::ready, twin, ctx.skipped,
                   walk.added() + walk.removed() + walk.changed()};
  if (ctx.cancelled) {
    result.end = RunEnd::cancelled;
    result.partial = !compare;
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
