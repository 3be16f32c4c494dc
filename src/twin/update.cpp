// Bringing an old twin up to date in place, and telling how a twin differs
// from its source: one walk of the source with the twin beside it.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "fsutil/fd.h"
#include "fsutil/items.h"
#include "fsutil/mounts.h"
#include "fsutil/paths.h"
#include "fsutil/walk.h"
#include "twin/exclude.h"
#include "twin/mark.h"
#include "twin/names.h"
#include "twin/twin.h"

namespace calvorin {

namespace {

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr std::string_view kTxt = ".txt";

const char* formname(TwinForm f) {
  switch (f) {
    case TwinForm::size:
      return "Store sizes";
    case TwinForm::fill:
      return "Fill twins";
    case TwinForm::sparse:
      return "Sparse twins";
    case TwinForm::empty:
      break;
  }
  return "empty twins";
}

// Names are looked up as they come from a listing, without a copy.
struct NameHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
template <class T>
using NameMap = std::unordered_map<std::string, T, NameHash, std::equal_to<>>;

// An entry of a twin folder as the update found it.
struct TwinEntry {
  bool present = false;  // in the twin (not only a name this update takes)
  bool folder = false;
  bool claimed = false;  // some source entry has it as its twin
  bool seen = false;     // that source entry came by in the walk
};

// What the walk keeps for one twin folder.
struct RefreshFolder : WalkNote {
  std::string dst;  // the twin folder's path, for texts
  // Made by this update: everything below is added, nothing compared.
  bool fresh = false;
  bool top = false;
  bool planned = false;         // the twin listed
  bool sourcesplanned = false;  // every source name matched
  bool numbered = false;        // some twin name may be a numbered one, "a (2).b"
  std::uint64_t mount = 0;      // the twin folder's mount
  NameMap<TwinEntry> entries;
  // Source name to its twin name, for the names the plan could match.
  NameMap<std::string> plan;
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

// Lists the open folder at (never following a link), its entries' types
// told also where the listing does not; false when it could not be read
// to its end.
template <class Each>
bool list(int at, Each&& each) {
  DirStream d(UniqueFd(::openat(at, ".", kDirFlags)));
  if (!d) return false;
  errno = 0;
  while (const dirent* e = d.next()) {
    if (isdotordotdot(e->d_name)) continue;
    unsigned char type = e->d_type;
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (::fstatat(d.fd(), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) type = IFTODT(st.st_mode);
    }
    each(e->d_name, type);
    errno = 0;
  }
  return errno == 0;
}

// Lists the open folder fd itself from its start, without a descriptor of
// its own (the walk already holds one): the same entries as list, three
// system calls fewer a folder.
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
      if (type == DT_UNKNOWN) {
        struct stat st;
        if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) type = IFTODT(st.st_mode);
      }
      each(e->d_name, type);
    }
  }
}

enum LineKind : int { kReport, kPassedOver };

}  // namespace

// The walk of an update or a compare. Twin names are matched back to source
// names by the copier's own rules: a name cleaned, then numbered " (2)",
// " (3)", ... in listing order where taken.
class TwinEngine::Refresh : public WalkVisitor {
 public:
  Refresh(TwinEngine& e, const twinoptions& o, TwinForm form, bool compare)
      : e_(e), form_(form), compare_(compare), exclude_(o.exclude) {}

  void start(const std::string& src, UniqueFd srcfd, const std::string& dst, UniqueFd dstfd,
             int jobs) {
    twinroot_ = fileid(dstfd.get());
    rootlen_ = src.size();
    auto root = std::make_unique<RefreshFolder>();
    root->dst = dst;
    root->top = true;
    root->mount = mountid(dstfd.get());
    // Where the twin mark is a file, that file is no twin of anything.
    marktop_ = ::fgetxattr(dstfd.get(), kMarkAttribute, nullptr, 0) < 0;
    WalkOptions options;
    options.workers = jobs > 0 ? jobs : autoworkers({srcfd.get(), dstfd.get()});
    e_.folders_++;
    walktree(std::move(srcfd), std::move(dstfd), src, *this, options, e_.cancelled_,
             std::move(root));
  }

  std::int64_t added() const { return added_; }
  std::int64_t removed() const { return removed_; }
  std::int64_t changed() const { return changed_; }
  bool failed() const { return failed_; }

  bool folder(WalkFolder& f, Subfolder& sub) override;
  void file(WalkFolder& f, const char* name, unsigned char type, const struct stat* st) override;
  bool listed(WalkFolder& f) override;
  void unreadable(WalkFolder& f, std::error_code ec) override {
    e_.skipped_++;
    // Nothing of its twin is removed: the listing may have been cut short.
    note(f).planned = true;
    note(f).fresh = true;
    f.say("Folder " + f.path() + " could not be read (" + ec.message() + ")", 2, kPassedOver);
  }
  void lost(WalkFolder& f, std::error_code ec) override {
    f.say("FATAL ERROR: could not return to folder " + f.path() + " (" + ec.message() + ")!", 2);
    failed_ = true;
    e_.cancelled_ = true;
  }
  void emit(const WalkLine& l) override {
    std::lock_guard lock(e_.hostm_);
    e_.lg_.Report(l.text, l.level);
    if (l.kind == kPassedOver) e_.host_.passedover(l.text);
  }

 private:
  static RefreshFolder& note(const WalkFolder& f) { return *static_cast<RefreshFolder*>(f.note()); }
  std::size_t reserve(bool folder) const {
    return !folder && form_ == TwinForm::size ? kTxt.size() : 0;
  }
  std::string cleaned(const char* name, bool folder) const {
    if (nameisclean(name, reserve(folder))) return name;
    std::string c = checkname(std::string("/") + name, NameReport(), reserve(folder));
    c.erase(0, c.rfind('/') + 1);
    return c;
  }
  // The n-th twin name the copier tries for a source entry (n = 1: the
  // cleaned name itself).
  std::string candidate(const std::string& clean, unsigned long n, bool folder) const {
    std::string c = n == 1 ? clean : numberedname(clean, n, reserve(folder));
    if (!folder && form_ == TwinForm::size) c += kTxt;
    return c;
  }
  const std::string* excludedby(const WalkFolder& f, const char* name, bool folder) const {
    if (exclude_.empty()) return nullptr;
    return exclude_.match(excludepath(f.path(), rootlen_, name), name, folder);
  }
  // Lists the twin folder, once.
  void plan(WalkFolder& f);
  // Matches every source name of f to its twin, once: needed only when a
  // name is not simply its twin's.
  void plansources(WalkFolder& f);
  // The twin a source entry already has in the plan (matched on the way
  // when it is simply its own name); null for none.
  const std::string* existing(WalkFolder& f, const char* name, bool folder);
  // The twin name of a source entry; exists tells whether that twin is
  // there already (of either kind).
  std::string twinname(WalkFolder& f, const char* name, bool folder, bool& exists);
  bool isabove(const WalkFolder& f, const FileId& id) const {
    if (id == twinroot_) return true;
    for (const WalkFolder* p = &f; p; p = p->parent()) {
      if (p->id() == id) return true;
    }
    return false;
  }
  // An entry added, removed or changed: told at level 1 and counted; inside
  // a folder this update made, told at level 0 only.
  void tell(WalkFolder& f, std::atomic<std::int64_t>& count, const std::string& text) {
    if (note(f).fresh) {
      f.say(text, 0);
      return;
    }
    count++;
    f.say(text, 1);
  }
  void trouble(WalkFolder& f, const std::string& text) {
    e_.skipped_++;
    f.say(text, 2, kPassedOver);
  }
  // Removes the twin entry name of f (a folder with everything in it, never
  // through a link or into a mount); false when something stayed.
  bool remove(WalkFolder& f, const std::string& name, bool folder);
  bool writefile(WalkFolder& f, const std::string& name, const struct stat* st, bool replace);
  // How the twin file name differs from its source: "" when it does not.
  std::string difference(WalkFolder& f, const std::string& name, const struct stat& st);

  TwinEngine& e_;
  const TwinForm form_;
  const bool compare_;
  const ExcludeList exclude_;
  std::size_t rootlen_ = 0;
  FileId twinroot_;
  bool marktop_ = false;
  std::atomic<std::int64_t> added_{0}, removed_{0}, changed_{0};
  std::atomic<bool> failed_{false};
};

void TwinEngine::Refresh::plan(WalkFolder& f) {
  RefreshFolder& here = note(f);
  if (here.planned) return;
  here.planned = true;
  if (here.fresh) return;
  const bool twinread = listheld(f.twinfd(), [&](const char* n, unsigned char type) {
    if (here.top && marktop_ && std::strcmp(n, kMarkFile) == 0) return;
    here.entries[n] = TwinEntry{true, type == DT_DIR};
    if (!here.numbered && std::strstr(n, " (")) here.numbered = true;
  });
  if (!twinread) {
    // What cannot be listed is neither compared nor removed.
    trouble(f, "Twin folder " + here.dst + " could not be read (" + syserror().message() + ")");
    for (auto& [n, e] : here.entries) e.claimed = e.seen = true;
  }
}

void TwinEngine::Refresh::plansources(WalkFolder& f) {
  RefreshFolder& here = note(f);
  if (here.sourcesplanned || here.fresh) return;
  here.sourcesplanned = true;
  struct Source {
    std::string name, clean;
    bool folder, excluded;
  };
  std::vector<Source> sources;
  list(f.fd(), [&](const char* n, unsigned char type) {
    const bool folder = type == DT_DIR;
    sources.push_back({n, cleaned(n, folder), folder, excludedby(f, n, folder) != nullptr});
  });
  // First every source entry takes the twin it already has: the first of
  // its names that is there, of its kind and not taken by an entry before
  // it. The names the copier would have tried end at the first one missing.
  std::vector<const Source*> unmatched;
  for (const Source& s : sources) {
    if (here.plan.contains(s.name)) continue;  // matched on the way
    bool matched = false;
    for (unsigned long n = 1;; ++n) {
      const std::string c = candidate(s.clean, n, s.folder);
      const auto it = here.entries.find(c);
      if (it == here.entries.end()) break;
      if (!it->second.claimed && it->second.folder == s.folder) {
        it->second.claimed = true;
        here.plan.emplace(s.name, c);
        matched = true;
        break;
      }
    }
    if (!matched && !s.excluded) unmatched.push_back(&s);
  }
  // Then the new ones take the first name that is free, or held by an entry
  // of the other kind that nothing else has.
  for (const Source* s : unmatched) {
    for (unsigned long n = 1;; ++n) {
      const std::string c = candidate(s->clean, n, s->folder);
      auto [it, isnew] = here.entries.try_emplace(c);
      if (isnew || !it->second.claimed) {
        it->second.claimed = true;
        here.plan.emplace(s->name, c);
        break;
      }
    }
  }
}

const std::string* TwinEngine::Refresh::existing(WalkFolder& f, const char* name, bool folder) {
  RefreshFolder& here = note(f);
  auto p = here.plan.find(std::string_view(name));
  if (p == here.plan.end() && !here.fresh && !here.sourcesplanned) {
    // The common case costs no second listing of the source: a clean name
    // whose twin is there, of its kind, with no numbered name beside it.
    if (nameisclean(name, reserve(folder))) {
      std::string c = candidate(name, 1, folder);
      const auto it = here.entries.find(c);
      if (it != here.entries.end() && !it->second.claimed && it->second.folder == folder &&
          (!here.numbered || !here.entries.contains(candidate(name, 2, folder)))) {
        it->second.claimed = true;
        p = here.plan.emplace(name, std::move(c)).first;
      }
    }
    if (p == here.plan.end()) {
      plansources(f);
      p = here.plan.find(std::string_view(name));
    }
  }
  return p == here.plan.end() ? nullptr : &p->second;
}

std::string TwinEngine::Refresh::twinname(WalkFolder& f, const char* name, bool folder,
                                          bool& exists) {
  RefreshFolder& here = note(f);
  existing(f, name, folder);
  auto p = here.plan.find(std::string_view(name));
  if (p == here.plan.end()) {
    // Came after the plan was made, or in a folder this update made: the
    // first name nothing has.
    const std::string clean = cleaned(name, folder);
    for (unsigned long n = 1;; ++n) {
      const std::string c = candidate(clean, n, folder);
      if (here.entries.contains(c)) continue;
      if (!here.fresh) {
        struct stat st;
        if (::fstatat(f.twinfd(), c.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) continue;
      }
      here.entries[c].claimed = true;
      p = here.plan.emplace(name, c).first;
      break;
    }
  }
  TwinEntry& e = here.entries[p->second];
  e.seen = true;
  exists = e.present;
  return p->second;
}

bool TwinEngine::Refresh::remove(WalkFolder& f, const std::string& name, bool folder) {
  const std::string path = joinpath(note(f).dst, name);
  if (!folder) {
    if (::unlinkat(f.twinfd(), name.c_str(), 0) == 0 || errno == ENOENT) return true;
    trouble(f, "Not removed: " + path + ": " + syserror().message());
    return false;
  }
  UniqueFd fd(::openat(f.twinfd(), name.c_str(), kDirFlags));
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
  std::vector<std::string> left;
  if (emptyfolder(fd.get(), path, &left)) {
    for (const auto& l : left) trouble(f, "Not removed: " + l);
    return false;
  }
  fd.reset();
  if (::unlinkat(f.twinfd(), name.c_str(), AT_REMOVEDIR) != 0) {
    trouble(f, "Not removed: " + path + ": " + syserror().message());
    return false;
  }
  return true;
}

bool TwinEngine::Refresh::writefile(WalkFolder& f, const std::string& name, const struct stat* st,
                                    bool replace) {
  TwinWrite w;
  do {
    w = writetwin(f.twinfd(), name.c_str(), form_, st, replace);
  } while (w.step == TwinStep::create && outofdescriptors(w.err) && f.freedescriptor());
  if (w.ok()) {
    e_.files_++;
    return true;
  }
  f.say("FATAL ERROR: twin file " + joinpath(note(f).dst, name) + " could not be written (" +
            w.err.message() + ")!",
        2);
  failed_ = true;
  e_.cancelled_ = true;
  return false;
}

std::string TwinEngine::Refresh::difference(WalkFolder& f, const std::string& name,
                                            const struct stat& st) {
  struct stat ts;
  if (::fstatat(f.twinfd(), name.c_str(), &ts, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(ts.st_mode)) {
    return "no file in the twin";
  }
  bool size = false;
  if (form_ == TwinForm::fill || form_ == TwinForm::sparse) {
    size = ts.st_size != st.st_size;
  } else if (form_ == TwinForm::size) {
    const std::string want = groupdigits(std::to_string(st.st_size));
    size = ts.st_size != static_cast<off_t>(want.size());
    if (!size) {
      UniqueFd fd(::openat(f.twinfd(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
      std::string got(want.size() + 1, '\0');
      const ssize_t n = fd ? ::read(fd.get(), got.data(), got.size()) : -1;
      size = n < 0 || got.compare(0, static_cast<std::size_t>(n), want) != 0 ||
             static_cast<std::size_t>(n) != want.size();
    }
  }
  const bool time = !sametime(st.st_mtim, ts.st_mtim);
  if (size && time) return "size and time";
  if (size) return "size";
  if (time) return "time";
  return {};
}

bool TwinEngine::Refresh::folder(WalkFolder& f, Subfolder& sub) {
  plan(f);
  RefreshFolder& here = note(f);
  const std::string src = joinpath(f.path(), sub.name);
  if (const std::string* pattern = excludedby(f, sub.name, true)) {
    bool exists = false;
    if (const std::string* p = existing(f, sub.name, true)) {
      TwinEntry& e = here.entries[*p];
      e.seen = true;
      exists = e.present;
      if (exists) {
        f.say("Left as it is: " + joinpath(here.dst, *p) + " (excluded by " + *pattern + ")", 1);
      }
    }
    if (!exists) f.say("Leaving out " + src + " (excluded by " + *pattern + ")", 1);
    return false;
  }
  if (!sub.fd && notthere(sub.err)) return false;  // gone since the listing
  if (sub.fd && isabove(f, sub.id)) {
    f.say("Passing over " + src + ": it holds the twin being written or a folder above it", 1);
    return false;
  }
  bool exists = false;
  const std::string name = twinname(f, sub.name, true, exists);
  const std::string dst = joinpath(here.dst, name);
  const auto entry = here.entries.find(name);
  const bool isfolder = exists && entry->second.folder;
  e_.folders_++;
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
    if (::mkdirat(f.twinfd(), name.c_str(), 0777) != 0) {
      f.say("FATAL ERROR: directory creation " + dst + " failed (" + syserror().message() + ")!",
            2);
      failed_ = true;
      e_.cancelled_ = true;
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
  sub.twinfd.reset(::openat(f.twinfd(), name.c_str(), kDirFlags));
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
  sub.twinname = name;
  sub.note = std::move(next);
  return true;
}

void TwinEngine::Refresh::file(WalkFolder& f, const char* name, unsigned char,
                               const struct stat* st) {
  plan(f);
  RefreshFolder& here = note(f);
  // The paths are built only for a line: most files need none.
  const auto src = [&] { return joinpath(f.path(), name); };
  if (const std::string* pattern = excludedby(f, name, false)) {
    if (const std::string* p = existing(f, name, false)) {
      TwinEntry& e = here.entries[*p];
      e.seen = true;
      if (e.present) {
        f.say("Left as it is: " + joinpath(here.dst, *p) + " (excluded by " + *pattern + ")", 0);
        return;
      }
    }
    f.say("Leaving out " + src() + " (excluded by " + *pattern + ")", 0);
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
  bool exists = false;
  const std::string tname = twinname(f, name, false, exists);
  const auto dst = [&] { return joinpath(here.dst, tname); };
  const TwinEntry& e = here.entries[tname];
  if (!exists) {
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
  const std::string what = difference(f, tname, *st);
  if (what.empty()) return;
  if (compare_) return tell(f, changed_, "Changed: " + src() + " (" + what + ")");
  if (writefile(f, tname, st, true)) tell(f, changed_, "Changed: " + dst() + " (" + what + ")");
}

bool TwinEngine::Refresh::listed(WalkFolder& f) {
  plan(f);
  RefreshFolder& here = note(f);
  if (here.fresh || e_.cancelled_) return false;
  std::vector<std::pair<std::string, bool>> gone;
  for (const auto& [n, e] : here.entries) {
    if (!e.seen && e.present) gone.emplace_back(n, e.folder);
  }
  // In name order: the report of two updates of one tree reads alike.
  std::sort(gone.begin(), gone.end());
  for (const auto& [n, isfolder] : gone) {
    const std::string dst = joinpath(here.dst, n);
    if (compare_) {
      tell(f, removed_, "Only in twin: " + dst);
    } else if (remove(f, n, isfolder)) {
      tell(f, removed_, "Removed: " + dst);
    }
  }
  return false;
}

bool TwinEngine::updatable(int old, const std::string& source, int sourcefd,
                           const std::string& twin, int destfd, TwinForm form) {
  if (!oldtwinisours(old, source, sourcefd, twin, destfd, false)) return false;
  // Remaking it in the other form would write every file: left to a run
  // with old twins overwritten.
  if (const ErrorOr<TwinMark> mark = readmark(old); mark && mark->form != form) {
    refuse("Fatal error: folder " + twin + " is a twin made with " + formname(mark->form) +
           ", not with " + formname(form) +
           " as asked, and is not updated! Ask for its own form, or overwrite it.");
    return false;
  }
  return true;
}

RunResult TwinEngine::refresh(const std::string& source, UniqueFd sourcefd, const std::string& twin,
                              UniqueFd twinfd, const twinoptions& options, TwinForm form,
                              bool compare) {
  const std::string doing = (compare ? "comparing " : "updating ") + twin + " with " + source;
  lg_.Report(doing, 0);
  host_.statusbar().setstatus(doing);
  host_.showprogress({0, 0, 0, source});
  Refresh walk(*this, options, form, compare);
  if (!cancelled_) walk.start(source, std::move(sourcefd), twin, std::move(twinfd), options.jobs);
  if (walk.failed()) lg_.Report("Abnormal termination!", 2);
  RunResult result{RunEnd::ready, twin, skipped_, walk.added() + walk.removed() + walk.changed()};
  if (cancelled_) {
    result.end = RunEnd::cancelled;
    return result;
  }
  const auto count = [](std::int64_t n) { return std::to_string(n); };
  if (compare) {
    lg_.Report(result.changes == 0 ? "Twin and source match"
                                   : "Twin and source differ: " + count(walk.added()) +
                                         " only in the source, " + count(walk.removed()) +
                                         " only in the twin, " + count(walk.changed()) + " changed",
               2);
  } else {
    lg_.Report("Twin updated: " + count(walk.added()) + " added, " + count(walk.removed()) +
                   " removed, " + count(walk.changed()) + " changed",
               2);
  }
  if (const std::int64_t n = skipped_; n > 0) {
    lg_.Report(std::to_string(n) + (n == 1 ? " entry" : " entries") + " could not be read", 2);
  } else if (!compare) {
    host_.setpath(twin + "/");
    lg_.Report("Twin ready!", 0);
  }
  return result;
}

UniqueFd TwinEngine::openoldtwin(const std::string& twin, UniqueFd& parentfd) {
  parentfd.reset(::open(parentpart(twin).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parentfd) return {};
  const std::string name = lastpart(twin);
  if (name.empty()) {
    errno = EINVAL;
    return {};
  }
  return UniqueFd(::openat(parentfd.get(), name.c_str(), kDirFlags));
}

RunResult TwinEngine::refreshrun(const RunRequest& request, bool compare) {
  const twinoptions& options = request.options;
  TwinForm form = twinform(options);
  for (const std::string& p : options.exclude) lg_.Report("Excluding " + p, 1);
  const std::string source = stripslashed(expandhome(request.source));
  const std::string twin = stripslashed(expandhome(request.dest));
  lg_.Report("Source twin: " + source, 2);
  lg_.Report("Destination twin: " + twin, 2);
  UniqueFd sourcefd(::open(source.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!sourcefd) {
    refuse("Fatal error: source folder " + source + " cannot be opened (" + syserror().message() +
           ")!");
    return {};
  }
  UniqueFd parentfd;
  UniqueFd twinfd = openoldtwin(twin, parentfd);
  if (!twinfd) {
    refuse("Fatal error: twin folder " + twin + " cannot be opened (" + syserror().message() +
           ")!");
    return {};
  }
  if (compare) {
    // Read only: any folder may be compared; its mark, when it has one,
    // says its form.
    if (const ErrorOr<TwinMark> mark = readmark(twinfd.get())) {
      form = mark->form;
      if (mark->source != source) {
        lg_.Report("Note: " + twin + " is the twin of " + mark->source, 2);
      }
    } else {
      lg_.Report(std::string("Note: ") + twin + " carries no twin mark: compared as made with " +
                     formname(form),
                 2);
    }
  } else {
    lg_.Report(std::string("Updating a twin made with ") + formname(form), 1);
    if (!updatable(twinfd.get(), source, sourcefd.get(), twin, parentfd.get(), form)) return {};
  }
  return refresh(source, std::move(sourcefd), twin, std::move(twinfd), options, form, compare);
}

RunResult TwinEngine::updatetwin(const RunRequest& request) {
  return framed([&] { return refreshrun(request, false); });
}

RunResult TwinEngine::comparetwin(const RunRequest& request) {
  return framed([&] { return refreshrun(request, true); });
}

}  // namespace calvorin
