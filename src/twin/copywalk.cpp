#include "twin/copywalk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <unordered_set>

#include "fsutil/items.h"
#include "fsutil/paths.h"
#include "twin/names.h"

namespace calvorin {

namespace {

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr auto kYieldEvery = std::chrono::milliseconds(50);
using Clock = std::chrono::steady_clock;

// What the copy walk keeps for a twin folder.
struct TwinFolder : WalkNote {
  std::string dst;     // the twin folder's path, for texts
  timespec srctime{};  // the source folder's last-write time
  // Names this run made here, kept only for a folder that was there before
  // the run: elsewhere every entry present was made by this run.
  bool fresh = true;
  std::unordered_set<std::string> made;
};

TwinFolder& note(const WalkFolder& f) {
  return *static_cast<TwinFolder*>(f.note());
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

void CopyWalk::showprogress(const std::string& folder, bool now) {
  const std::int64_t at = Clock::now().time_since_epoch().count();
  const std::int64_t last = lastshown_.load(std::memory_order_relaxed);
  if (!now && at - last < std::chrono::duration_cast<Clock::duration>(kYieldEvery).count()) {
    return;
  }
  std::unique_lock lock(ctx_.hostm, std::try_to_lock);
  if (!lock) return;
  lastshown_ = at;
  Progress p = ctx_.progress();
  p.folder = folder;
  ctx_.host.showprogress(p);
  readwants();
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

std::string CopyWalk::freename(const WalkFolder& f, const std::string& clean, bool plain) const {
  for (unsigned long n = 2;; ++n) {
    std::string c = candidate(clean, n, plain);
    struct stat st;
    if (::fstatat(f.twinfd(), c.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return c;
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
  TwinFolder& here = note(f);
  const std::string cleaned = cleanname(f, sub.name, true);
  std::string twinname = cleaned;
  // In a folder that was there before the run, a folder this run did not
  // make is entered as it is.
  struct stat st;
  const bool fresh = here.fresh || here.made.contains(twinname) ||
                     ::fstatat(f.twinfd(), twinname.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
                     !S_ISDIR(st.st_mode);
  if (fresh) {
    if (wants(Level::extended)) say(f, "making " + joinpath(here.dst, twinname), Level::extended);
    while (::mkdirat(f.twinfd(), twinname.c_str(), kTwinFolderMode) != 0) {
      if (errno != EEXIST) {
        creationfailed(f, n, syserror());
        return false;
      }
      twinname = freename(f, cleaned, true);
    }
    if (twinname != cleaned) renamed(f, cleaned, twinname);
    if (!here.fresh) here.made.insert(twinname);
    if (wants(Level::normal))
      say(f, "dir " + std::string(n) + " created in " + here.dst, Level::normal);
  }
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

void CopyWalk::file(WalkFolder& f, const char* name, unsigned char, const struct stat* st) {
  if (const std::string* pattern = excludedby(f, name, false)) {
    leavingout(f, name, *pattern, false);
    return;
  }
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
  const bool islink = keeps_.links && S_ISLNK(st->st_mode);
  // Files that are hard links of each other have one twin file.
  const bool grouped = keeps_.links && S_ISREG(st->st_mode) && st->st_nlink > 1;
  std::string linkto;
  if (islink) {
    ErrorOr<std::string> t = linktarget(f.fd(), name);
    if (!t)
      return trouble(f, "Passing over " + joinpath(f.path(), name) + ": " + t.error().message());
    linkto = std::move(*t);
  }
  const std::string cleaned = cleanname(f, name, islink);
  const std::string first = candidate(cleaned, 1, islink);
  std::string target = first;
  TwinWrite w;
  // Makes the twin with make under the first name free, numbered where a
  // name is taken; false when an old twin is left as it is.
  const auto place = [&](auto&& make) {
    for (;;) {
      w = make(target.c_str());
      if (w.step == TwinStep::create && outofdescriptors(w.err) && f.freedescriptor()) continue;
      if (w.step != TwinStep::exists) return true;
      // In a folder that was there before the run, a twin this run did not
      // write is left as it is.
      if (!here.fresh && !here.made.contains(target)) {
        struct stat ex;
        if (::fstatat(f.twinfd(), target.c_str(), &ex, AT_SYMLINK_NOFOLLOW) == 0 &&
            !S_ISDIR(ex.st_mode)) {
          return false;
        }
      }
      target = freename(f, cleaned, islink);
    }
  };
  const auto write = [&](const char* n) {
    return islink ? writelinktwin(f.twinfd(), n, linkto, *st, false)
                  : writetwin(f.twinfd(), n, form_, st, false);
  };
  bool placed;
  if (!grouped) {
    placed = place(write);
  } else {
    placed = groups_.with(*st, [&](LinkGroups::Twin& g) {
      if (!g.path.empty()) {
        return place([&](const char* n) { return linktwin(twinroot(), g.path, f.twinfd(), n); });
      }
      const bool ok = place(write);
      if (ok && w.ok()) g.path = fromtwinroot(joinpath(here.dst, target));
      return ok;
    });
  }
  if (!placed) return;
  if (target != first) renamed(f, first, target);
  if (!here.fresh) here.made.insert(target);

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
