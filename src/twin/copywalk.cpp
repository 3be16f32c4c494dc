#include "twin/copywalk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "fsutil/items.h"
#include "fsutil/paths.h"
#include "twin/names.h"

namespace calvorin {

namespace {

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// What the copy walk keeps for a twin folder.
struct TwinFolder : WalkNote {
  std::string dst;     // the twin folder's path, for texts
  timespec srctime{};  // the source folder's last-write time
  // Made by this run, so that every entry in it is the run's; or there
  // before the run.
  bool fresh = true;
  // Its names, from which each source entry's twin name is decided in
  // listing order (the folder itself changes meanwhile, as the work on
  // earlier files writes their twins): those there before the run came by,
  // listed on first need, each with whether it is a folder (a folder this
  // run made has none), and those this run gave. Guarded by m: the work on
  // a file takes another name when its own turns out to be taken on disk
  // after all (by another program, or on a file system that folds case).
  std::mutex m;
  bool listed = false;  // the walk's events of the folder alone read and set it
  std::unordered_map<std::string, bool> there;
  std::unordered_set<std::string> given;
  bool taken(const std::string& n) const { return given.contains(n) || there.contains(n); }
};

TwinFolder& note(const WalkFolder& f) {
  return *static_cast<TwinFolder*>(f.note());
}

// The names of f's twin folder, listed on first need. One that cannot be
// listed counts as empty: a name taken after all shows when it is written.
TwinFolder& names(const WalkFolder& f) {
  TwinFolder& here = note(f);
  if (here.listed) return here;
  std::lock_guard lock(here.m);
  here.listed = true;
  listheld(f.twinfd(), [&](const char* n, unsigned char type, const struct stat*) {
    here.there.emplace(n, type == DT_DIR);
  });
  return here;
}

}  // namespace

CopyWalk::CopyWalk(RunContext& ctx, const twinoptions& o)
    : TwinWalk(ctx, twinform(o), twinkeeps(o), o.exclude) {
  readwants();
}

void CopyWalk::start(const std::string& src, const std::string& dst, int jobs) {
  showprogress(src, true);
  if (ctx_.cancelled) return;
  UniqueFd sfd(::open(src.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const std::error_code serr = syserror();
  UniqueFd dfd(::open(dst.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const bool srcgone = !sfd && serr == std::errc::no_such_file_or_directory;
  if (srcgone || !dfd) {
    const std::string& path = srcgone ? src : dst;
    std::lock_guard lock(ctx_.hostm);
    ctx_.host.dialogs().errormsg("Fatal error: Item " + path + " does not exist!");
    ctx_.lg.Report("FATAL ERROR: Item " + path + " does not exist!", Level::always);
    ctx_.cancelled = true;
    return;
  }
  if (!sfd) return sourceunreadable(src, serr);
  ctx_.setworkers(jobs, {sfd.get(), dfd.get()});
  run(src, std::move(sfd), dst, std::move(dfd), false);
}

void CopyWalk::begin(const std::string& src, UniqueFd srcfd, const std::string& dst,
                     UniqueFd dstfd) {
  showprogress(src, true);
  if (!ctx_.cancelled) run(src, std::move(srcfd), dst, std::move(dstfd), true);
}

void CopyWalk::sourceunreadable(const std::string& src, std::error_code err) {
  ctx_.skipped++;
  const std::string text = "Folder " + src + " could not be read (" + err.message() + ")";
  {
    std::lock_guard lock(ctx_.hostm);
    ctx_.host.dialogs().warnmsg(text);
  }
  ctx_.lg.Report(text, Level::always);
}

void CopyWalk::run(const std::string& src, UniqueFd srcfd, const std::string& dst, UniqueFd dstfd,
                   bool fresh) {
  auto root = std::make_unique<TwinFolder>();
  root->dst = dst;
  root->fresh = fresh;
  if (struct stat st; keeps_.foldertimes && ::fstat(srcfd.get(), &st) == 0) {
    root->srctime = st.st_mtim;
  }
  walk(src, std::move(srcfd), dst, std::move(dstfd), std::move(root));
}

std::string CopyWalk::cleanname(WalkFolder& f, const char* name, bool plain) {
  if (nameisclean(name, reserve(plain))) return name;
  const bool wanted = wants(Level::normal);
  std::string cleaned = checkname(
      joinpath(note(f).dst, name),
      wanted ? NameReport([&f](const std::string& t) { say(f, t, Level::normal); }) : NameReport(),
      reserve(plain));
  cleaned.erase(0, cleaned.rfind('/') + 1);
  return cleaned;
}

// With the folder's names guarded.
std::string CopyWalk::freename(const WalkFolder& f, const std::string& clean, bool plain,
                               bool ondisk) const {
  const TwinFolder& here = note(f);
  for (unsigned long n = 2;; ++n) {
    std::string c = candidate(clean, n, plain);
    if (here.taken(c)) continue;
    struct stat st;
    if (ondisk && ::fstatat(f.twinfd(), c.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) continue;
    return c;
  }
}

void CopyWalk::renamed(WalkFolder& f, const std::string& taken, const std::string& used) {
  if (!wants(Level::normal)) return;
  const std::string& dst = note(f).dst;
  say(f,
      "Twin name \"" + joinpath(dst, taken) + "\" is taken, using \"" + joinpath(dst, used) +
          "\"...!",
      Level::normal);
}

void CopyWalk::fatal(WalkFolder& f, const std::string& text, int nbeeps) {
  say(f, text, Level::always);
  say(f, text, Level::always, LineKind::errorbox, nbeeps);
  abnormal_ = true;
  ctx_.cancelled = true;
}

void CopyWalk::missing(WalkFolder& f, const std::string& path) {
  say(f, "Fatal error: Item " + path + " does not exist!", Level::always, LineKind::errorbox);
  say(f, "FATAL ERROR: Item " + path + " does not exist!", Level::always);
  ctx_.cancelled = true;
}

void CopyWalk::creationfailed(WalkFolder& f, std::string_view name, std::error_code ec) {
  const std::string n(name);
  const std::string& dst = note(f).dst;
  say(f, "ERROR: dir creation" + n + " in " + dst + " failed!", Level::always);
  say(f, "Reason: " + ec.message(), Level::always);
  errorbox(f, "FATAL ERROR: directory creation" + n + " in " + dst + " failed!", ec, 2);
  abnormal_ = true;
  ctx_.cancelled = true;
}

void CopyWalk::left(WalkFolder& f) {
  // Set once everything inside is written, so nothing moves it again.
  if (!keeps_.foldertimes || ctx_.cancelled) return;
  if (const std::error_code ec = setfoldertime(f.twinfd(), note(f).srctime)) {
    trouble(f, "Time of twin folder " + note(f).dst + " could not be set: " + ec.message());
  }
}

void CopyWalk::unreadable(WalkFolder& f, std::error_code ec) {
  ctx_.skipped++;
  const std::string text = "Folder " + f.path() + " could not be read (" + ec.message() + ")";
  say(f, text, Level::always, LineKind::warnbox);
  say(f, text, Level::always);
}

void CopyWalk::lost(WalkFolder& f, std::error_code ec) {
  fatal(f, "FATAL ERROR: could not return to folder " + f.path() + " (" + ec.message() + ")!", 2);
}

bool CopyWalk::folder(WalkFolder& f, Subfolder& sub) {
  const std::string_view n(sub.name);
  if (const std::string* pattern = excludedby(f, sub.name, true)) {
    leavingout(f, sub.name, *pattern, true);
    return false;
  }
  // Gone since the listing (or no folder any more): nothing to twin.
  if (!sub.fd && notthere(sub.err)) {
    trouble(f, "Passing over " + joinpath(f.path(), n) + ": " + sub.err.message());
    return false;
  }
  if (sub.fd && isabove(f, sub.id)) {
    if (wants(Level::normal)) {
      say(f,
          "Passing over " + joinpath(f.path(), n) +
              ": it holds the twin being written or a folder above it",
          Level::normal);
    }
    return false;
  }
  TwinFolder& here = names(f);
  const std::string cleaned = cleanname(f, sub.name, true);
  std::string twinname = cleaned;
  std::unique_lock lock(here.m);
  // In a folder that was there before the run, a folder this run did not
  // make is entered as it is.
  const auto old = here.there.find(cleaned);
  const bool fresh =
      here.fresh || here.given.contains(cleaned) || old == here.there.end() || !old->second;
  if (fresh) {
    if (wants(Level::extended)) say(f, "making " + joinpath(here.dst, twinname), Level::extended);
    if (here.taken(twinname)) twinname = freename(f, cleaned, true, false);
    while (::mkdirat(f.twinfd(), twinname.c_str(), kTwinFolderMode) != 0) {
      if (errno != EEXIST) {
        creationfailed(f, n, syserror());
        return false;
      }
      twinname = freename(f, cleaned, true, true);
    }
    here.given.insert(twinname);
    if (twinname != cleaned) renamed(f, cleaned, twinname);
    if (wants(Level::normal))
      say(f, "dir " + std::string(n) + " created in " + here.dst, Level::normal);
  }
  lock.unlock();
  if (wants(Level::extended))
    say(f, "getting into dir " + std::string(n) + " from " + here.dst, Level::extended);
  const std::string src = joinpath(f.path(), n);
  showprogress(src, true);
  if (ctx_.cancelled) return false;
  if (!sub.fd) {
    ctx_.skipped++;
    const std::string text = "Folder " + src + " could not be read (" + sub.err.message() + ")";
    say(f, text, Level::always, LineKind::warnbox);
    say(f, text, Level::always);
    return false;
  }
  auto next = std::make_unique<TwinFolder>();
  next->dst = joinpath(here.dst, twinname);
  next->fresh = fresh;
  next->srctime = sub.mtime;
  next->listed = fresh;  // made just now: nothing in it yet
  sub.twinfd.reset(::openat(f.twinfd(), twinname.c_str(), kDirFlags));
  if (!sub.twinfd) {
    missing(f, next->dst);
    return false;
  }
  sub.twinname = twinname;
  sub.note = std::move(next);
  ctx_.folders++;
  return true;
}

// The twin's name is decided here, in listing order, from the names of the
// twin folder: the cleaned name, numbered where an entry before it took it.
bool CopyWalk::namefile(WalkFolder& f, WalkFile& file) {
  const char* name = file.name.c_str();
  if (const std::string* pattern = excludedby(f, name, false)) {
    leavingout(f, name, *pattern, false);
    return false;
  }
  TwinFolder& here = names(f);
  // A link kept as a link is named as it is, with no ".txt".
  const bool plain = plainname(file.type);
  const std::string cleaned = cleanname(f, name, plain);
  const std::string first = candidate(cleaned, 1, plain);
  std::string target = first;
  std::lock_guard lock(here.m);
  while (here.taken(target)) {
    // In a folder that was there before the run, a twin this run did not
    // write is left as it is.
    if (!here.fresh && !here.given.contains(target)) {
      const auto old = here.there.find(target);
      if (old != here.there.end() && !old->second) return false;
    }
    target = freename(f, cleaned, plain, false);
  }
  here.given.insert(target);
  if (target != first) renamed(f, first, target);
  file.twinname = std::move(target);
  return true;
}

// The twin is written under the name decided, on any worker.
void CopyWalk::workfile(WalkFolder& f, WalkFile& file) {
  const char* name = file.name.c_str();
  const struct stat* st = file.status();
  struct stat own;
  if (!st) {
    if (::fstatat(f.fd(), name, &own, AT_SYMLINK_NOFOLLOW) != 0) {
      // No size or time can be had: a twin would state made-up ones.
      return trouble(f, "Passing over " + joinpath(f.path(), name) + ": " + syserror().message());
    }
    st = &own;
  }
  if ((ctx_.files.load(std::memory_order_relaxed) & 63) == 0) showprogress(f.path(), false);

  TwinFolder& here = note(f);
  // The kind the name was decided for: the listing's. (An entry put in
  // another's place since is twinned as that kind, under that name.)
  const bool islink = plainname(file.type);
  // Files that are hard links of each other have one twin file.
  const bool grouped = keeps_.links && !islink && S_ISREG(st->st_mode) && st->st_nlink > 1;
  std::string linkto;
  if (islink) {
    ErrorOr<std::string> t = linktarget(f.fd(), name);
    if (!t)
      return trouble(f, "Passing over " + joinpath(f.path(), name) + ": " + t.error().message());
    linkto = std::move(*t);
  }
  std::string& target = file.twinname;
  TwinWrite w;
  // Makes the twin with make under the name decided, or where that is taken
  // on disk though no name of the folder had it, under the next free one.
  const auto place = [&](auto&& make) {
    for (;;) {
      w = make(target.c_str());
      if (w.step == TwinStep::create && outofdescriptors(w.err) && f.freedescriptor()) continue;
      if (w.step != TwinStep::exists) return;
      std::string taken = std::move(target);
      {
        std::lock_guard lock(here.m);
        target = freename(f, cleaned(file.name, islink), islink, true);
        here.given.insert(target);
      }
      renamed(f, taken, target);
    }
  };
  const auto write = [&](const char* n) {
    return islink ? writelinktwin(f.twinfd(), n, linkto, *st, false)
                  : writetwin(f.twinfd(), n, form_, st, false);
  };
  if (!grouped) {
    place(write);
  } else {
    // The group is held while its first twin file is written: a member
    // another worker meets meanwhile waits and links it.
    groups_.with(*st, [&](LinkGroups::Twin& g) {
      if (!g.path.empty()) {
        return place([&](const char* n) { return linktwin(twinroot(), g.path, f.twinfd(), n); });
      }
      place(write);
      if (w.ok()) g.path = fromtwinroot(joinpath(here.dst, target));
    });
  }

  if (!w.ok()) {
    const std::string path = joinpath(here.dst, target);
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
  ctx_.files++;
  if (wants(Level::extended)) say(f, joinpath(here.dst, target) + " created", Level::extended);
}

}  // namespace calvorin
