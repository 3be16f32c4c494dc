// The update/compare walk: the source walked with its old twin beside it,
// the twin brought up to date in place, or only its differences told.
#include "twin/refreshwalk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory_resource>
#include <unordered_map>
#include <vector>

#include "fsutil/mounts.h"
#include "fsutil/paths.h"
#include "fsutil/textfile.h"
#include "twin/mark.h"
#include "twin/names.h"
#include "twin/twinwalk.h"

namespace calvorin {

namespace {

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// Names are looked up as they come from a listing, without a copy. A map's
// nodes and names come from its folder's pool.
struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
struct NameEqual {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const { return a == b; }
};
template <class T>
using NameMap = std::pmr::unordered_map<std::pmr::string, T, NameHash, NameEqual>;

// An entry of a twin folder as the update found it.
struct TwinEntry {
  bool present = false;  // in the twin (not only a name this update takes)
  bool folder = false;
  bool claimed = false;  // some source entry has it as its twin
  bool seen = false;     // that source entry came by in the walk
  bool file = false;     // a plain file when listed, with this size and time
  off_t size = 0;
  timespec mtime{};
};
// A twin name with what the update found of it. The map's nodes never move,
// so one stays valid while names are added beside it.
using Twin = NameMap<TwinEntry>::value_type;

// What the walk keeps for one twin folder.
struct RefreshFolder : WalkNote {
  std::string dst;  // the twin folder's path, for texts
  // Made by this update: everything below is added, nothing compared.
  bool fresh = false;
  bool top = false;
  bool planned = false;         // the twin listed
  bool sourcesplanned = false;  // the source names left matched at once
  std::uint64_t mount = 0;      // the twin folder's mount
  // Allocated from by the maps below and let go at once with the folder:
  // an entry costs no allocation of its own.
  std::pmr::monotonic_buffer_resource pool;
  NameMap<TwinEntry> entries{&pool};
  // Source name to its twin, for the names matched when the folder's
  // sources were all planned (a name matched on the way is not here).
  NameMap<Twin*> plan{&pool};

  // The twin entry name, added when it is not there.
  // (One look-up: a name there already costs its node's few bytes of pool.)
  Twin& take(std::string_view name) {
    return *entries.emplace(std::piecewise_construct, std::forward_as_tuple(name), std::tuple<>())
                .first;
  }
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

// Lists the open folder fd itself from its start, without a descriptor of
// its own (the walk already holds one and reads it no more), its entries'
// types told also where the listing does not (with the status that told
// it); false when it could not be read to its end. The buffer is the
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

// The walk of an update or a compare. A source entry's twin is the name a
// fresh twin would give it: by the copier's rules its name cleaned, then
// numbered " (2)", " (3)", ... where an entry before it in the listing took
// that name. The twin entry of that name is compared when it is of the
// source entry's kind and replaced when it is of the other: a twin of one
// kind is never taken for an entry of the other. Twin entries that no
// source entry has are gone from the source. An entry left out takes no
// name, as the copier gives it none, but keeps the twin of its kind at the
// first of its names that the entries twinned leave free.
// Names are taken in listing order, so while every entry so far took its
// own name, a clean name whose twin is there is one look-up; the first
// entry that does not has the rest of the listing planned at once.
class RefreshWalk : public TwinWalk {
 public:
  RefreshWalk(RunContext& ctx, const twinoptions& o, TwinForm form, bool compare)
      : TwinWalk(ctx, form, o.exclude), compare_(compare) {}

  void start(const std::string& src, UniqueFd srcfd, const std::string& dst, UniqueFd dstfd) {
    auto root = std::make_unique<RefreshFolder>();
    root->dst = dst;
    root->top = true;
    root->mount = mountid(dstfd.get());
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
    note(f).planned = true;
    note(f).fresh = true;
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
  std::string cleaned(std::string_view name, bool folder) const {
    if (nameisclean(name, reserve(folder))) return std::string(name);
    std::string c = checkname(std::string("/").append(name), NameReport(), reserve(folder));
    c.erase(0, c.rfind('/') + 1);
    return c;
  }
  // Lists the twin folder, once.
  RefreshFolder& plan(WalkFolder& f);
  // Gives the source entry name and every one after it in f's listing its
  // twin name, once: needed only when a name is not simply its twin's.
  void plansources(RefreshFolder& here, WalkFolder& f, const char* name, bool folder);
  // The twin name of a source entry (matched on the way when it is simply
  // its own name), there or not yet; null for none (an entry left out
  // without its twin).
  Twin* existing(RefreshFolder& here, WalkFolder& f, const char* name, bool folder, bool excluded);
  // The twin of a source entry, taken now when it has none; its present
  // tells whether it is there already (of either kind).
  Twin& twinof(RefreshFolder& here, WalkFolder& f, const char* name, bool folder);
  // An entry added, removed or changed: told at level 1 and counted; inside
  // a folder this update made, told at level 0 only.
  void tell(WalkFolder& f, std::atomic<std::int64_t>& count, const std::string& text) {
    if (note(f).fresh) {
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

RefreshFolder& RefreshWalk::plan(WalkFolder& f) {
  RefreshFolder& here = note(f);
  if (here.planned) return here;
  here.planned = true;
  if (here.fresh) return here;
  here.entries.reserve(64);  // most folders: no rehash while listed
  const bool twinread =
      listheld(f.twinfd(), [&](const char* n, unsigned char type, const struct stat* looked) {
        if (here.top && marktop_ && std::strcmp(n, kMarkFile) == 0) return;
        TwinEntry& e = here.take(n).second;
        e.present = true;
        e.folder = type == DT_DIR;
        // Looked at with the listing, one folder's entries together rather
        // than each beside its source: the file system's caches stay warm.
        struct stat st;
        if (!e.folder && !looked && ::fstatat(f.twinfd(), n, &st, AT_SYMLINK_NOFOLLOW) == 0) {
          looked = &st;
        }
        if (!e.folder && looked && S_ISREG(looked->st_mode)) {
          e.file = true;
          e.size = looked->st_size;
          e.mtime = looked->st_mtim;
        }
      });
  if (!twinread) {
    // What cannot be listed is neither compared nor removed.
    trouble(f, "Twin folder " + here.dst + " could not be read (" + syserror().message() + ")");
    for (auto& [n, e] : here.entries) e.claimed = e.seen = true;
  }
  return here;
}

void RefreshWalk::plansources(RefreshFolder& here, WalkFolder& f, const char* name, bool folder) {
  here.sourcesplanned = true;
  // Every entry before this one took its own name as its twin, or none:
  // the names claimed so far are theirs. Only this one and the rest of the
  // listing are left to plan.
  struct Source {
    std::string_view name;
    bool folder, excluded;
  };
  std::vector<Source> sources;
  const auto add = [&](std::string_view n, bool isfolder) {
    sources.push_back({n, isfolder, excludedby(f, n.data(), isfolder) != nullptr});
  };
  add(name, folder);
  for (const WalkEntry& e : f.rest()) {
    unsigned char type = e.type;
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (::fstatat(f.fd(), e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        type = IFTODT(st.st_mode);
      }
    }
    add(e.name, type == DT_DIR);
  }
  // The first of a source's names that no entry planned before it: the
  // twin entry of that name, taken with make when the twin has none.
  const auto firstfree = [&](const Source& s, bool make) -> Twin* {
    std::string clean;
    if (!nameisclean(s.name, reserve(s.folder))) clean = cleaned(s.name, s.folder);
    const std::string_view base = clean.empty() ? s.name : clean;
    for (unsigned long n = 1;; ++n) {
      const std::string c = candidate(base, n, s.folder);
      const auto it = here.entries.find(c);
      if (it == here.entries.end()) return make ? &here.take(c) : nullptr;
      if (!it->second.claimed) return &*it;
    }
  };
  const auto assign = [&](const Source& s, Twin& t) {
    t.second.claimed = true;
    here.plan.emplace(std::piecewise_construct, std::forward_as_tuple(s.name),
                      std::forward_as_tuple(&t));
  };
  // The entries twinned take their names as in a fresh twin, which gives
  // the entries left out none.
  for (const Source& s : sources) {
    if (!s.excluded) assign(s, *firstfree(s, true));
  }
  // Then an entry left out keeps the twin of its kind at the first of its
  // names that is still free; with none there it takes no name.
  for (const Source& s : sources) {
    if (!s.excluded) continue;
    Twin* t = firstfree(s, false);
    if (t && t->second.folder == s.folder) assign(s, *t);
  }
}

Twin* RefreshWalk::existing(RefreshFolder& here, WalkFolder& f, const char* name, bool folder,
                            bool excluded) {
  if (here.fresh) return nullptr;
  if (!here.sourcesplanned) {
    // The common case is one look-up: a clean name whose twin is there, of
    // its kind, and not claimed by an entry before it. Those took their own
    // names, so none took this one, and a fresh twin gives it this entry
    // before any entry after it. (An entry left out gives way to the
    // entries after it that are twinned: those are planned first.)
    if (!excluded && nameisclean(name, reserve(folder))) {
      // (Where the twin name is the name itself, no copy of it is made.)
      const auto it = reserve(folder) == 0 ? here.entries.find(std::string_view(name))
                                           : here.entries.find(candidate(name, 1, folder));
      if (it != here.entries.end() && !it->second.claimed && it->second.folder == folder) {
        it->second.claimed = true;
        return &*it;
      }
    }
    plansources(here, f, name, folder);
  }
  const auto p = here.plan.find(std::string_view(name));
  return p == here.plan.end() ? nullptr : p->second;
}

Twin& RefreshWalk::twinof(RefreshFolder& here, WalkFolder& f, const char* name, bool folder) {
  Twin* t = existing(here, f, name, folder, false);
  if (!t) {
    // Came after the plan was made, or in a folder this update made: the
    // first name nothing has.
    const std::string clean = cleaned(name, folder);
    for (unsigned long n = 1; !t; ++n) {
      const std::string c = candidate(clean, n, folder);
      if (here.entries.contains(c)) continue;
      if (!here.fresh) {
        struct stat st;
        if (::fstatat(f.twinfd(), c.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) continue;
      }
      t = &here.take(c);
      t->second.claimed = true;
    }
  }
  t->second.seen = true;
  return *t;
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
  RefreshFolder& here = plan(f);
  const std::string src = joinpath(f.path(), sub.name);
  if (const std::string* pattern = excludedby(f, sub.name, true)) {
    bool exists = false;
    if (Twin* t = existing(here, f, sub.name, true, true)) {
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
  const Twin& t = twinof(here, f, sub.name, true);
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
  auto next = std::make_unique<RefreshFolder>();
  next->dst = dst;
  next->fresh = here.fresh || !isfolder;
  next->mount = next->fresh ? here.mount : mountid(sub.twinfd.get());
  if (next->mount != here.mount) {
    trouble(f, "Passing over " + dst + ": a file system is mounted there");
    return false;
  }
  // An update writes and removes only where nobody else can have put or
  // replaced an entry; a compare only reads.
  if (!next->fresh && !compare_) {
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
  RefreshFolder& here = plan(f);
  // The paths are built only for a line: most files need none.
  const auto src = [&] { return joinpath(f.path(), name); };
  if (const std::string* pattern = excludedby(f, name, false)) {
    if (Twin* t = existing(here, f, name, false, true)) {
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
  const Twin& t = twinof(here, f, name, false);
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
  RefreshFolder& here = plan(f);
  if (here.fresh || ctx_.cancelled) return false;
  std::vector<const Twin*> gone;
  for (const Twin& t : here.entries) {
    if (!t.second.seen && t.second.present) gone.push_back(&t);
  }
  // In name order: the report of two updates of one tree reads alike.
  std::sort(gone.begin(), gone.end(),
            [](const Twin* a, const Twin* b) { return a->first < b->first; });
  for (const Twin* t : gone) {
    const std::string dst = joinpath(here.dst, t->first);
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
