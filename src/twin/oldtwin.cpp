// The twin folder of a run: made, or an old twin checked, emptied or opened
// as it is; what is never removed is decided here.
#include "twin/oldtwin.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <vector>

#include "fsutil/filelock.h"
#include "fsutil/items.h"
#include "fsutil/mounts.h"
#include "fsutil/paths.h"
#include "twin/mark.h"
#include "twin/names.h"

namespace calvorin {

namespace {

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// An old twin is one: the mark of this source, made by this user, on the
// folder this descriptor holds, which is neither the source nor holds it, and
// which no other run is writing.
bool oldtwinisours(RunContext& ctx, int old, const std::string& source, int sourcefd,
                   const std::string& twin, int destfd, bool removing) {
  const std::string notdone = removing ? "removed" : "updated";
  if (mountid(old) != mountid(destfd)) {
    ctx.lg.Report("Not " + notdone + ": " + twin + ": a file system is mounted there",
                  Level::always);
    ctx.refuse(removing ? "Fatal error: could not remove folder " + twin + "!"
                        : "Fatal error: could not update folder " + twin + "!");
    return false;
  }
  if (sourcefd >= 0) {
    if (const Nesting n = nesting(old, sourcefd); n != Nesting::apart) {
      return refusenesting(ctx, twin, source, n == Nesting::same);
    }
    if (nesting(sourcefd, old) != Nesting::apart) return refusenesting(ctx, source, twin, false);
  }
  struct stat st;
  if (::fstat(old, &st) != 0 || st.st_uid != ::geteuid()) {
    ctx.refuse("Fatal error: folder " + twin + " belongs to another user and is not " + notdone +
               "!");
    return false;
  }
  // Whoever else may write there could have put anything in it.
  if (!ownedalone(st.st_uid, st.st_mode, ::geteuid())) {
    ctx.refuse("Fatal error: other users may change what is in folder " + twin + ", so it is not " +
               notdone +
               "! Remove the old twin yourself once: twins made now are writable by their " +
               "owner alone.");
    return false;
  }
  const ErrorOr<TwinMark> mark = readmark(old);
  if (!mark) {
    ctx.refuse("Fatal error: folder " + twin + " carries no twin mark and is not " + notdone +
               (removing ? "! Remove it yourself if it is an old twin." : "!"));
    return false;
  }
  const std::string keyfolder = ctx.host.keyfolder();
  const ErrorOr<MarkKey> key = MarkKey::load(keyfolder, mark->seal.empty());
  const Seal seal = mark->seal.empty() ? Seal::none
                    : key              ? checkseal(old, *mark, *key)
                                       : Seal::broken;
  if (seal == Seal::broken) {
    if (!key) {
      ctx.lg.Report("The key of this user's twin marks in " + keyfolder + " cannot be read (" +
                        key.error().message() + ")",
                    Level::always);
    }
    ctx.refuse(
        "Fatal error: folder " + twin +
        " carries a twin mark that this user did not set on this folder (copied from another "
        "folder, restored from a backup, or forged), and is not " +
        notdone + "! Remove it yourself if it is an old twin.");
    return false;
  }
  if (mark->source != source) {
    ctx.refuse("Fatal error: folder " + twin + " is the twin of " + mark->source + " and is not " +
               notdone + "!");
    return false;
  }
  if (seal == Seal::none) {
    // A mark from before marks were sealed is trusted only where nobody but
    // this user (or the system) could have put a folder at the twin's name.
    struct stat ds;
    if (::fstat(destfd, &ds) != 0 || (ds.st_uid != ::geteuid() && ds.st_uid != 0) ||
        (ds.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
      ctx.refuse(
          "Fatal error: folder " + twin +
          " carries a twin mark of an older kind, which any user who may write in its parent "
          "folder could have copied, and is not " +
          notdone + "! Remove the old twin yourself once.");
      return false;
    }
    if (const std::error_code ec = key ? setmark(old, *mark, *key) : key.error()) {
      ctx.lg.Report("The twin mark of " + twin + " could not be sealed (" + ec.message() + ")",
                    Level::always);
    } else {
      ctx.lg.Report("The twin mark of " + twin + " is now sealed to its folder", Level::normal);
    }
  }
  if (lockfile(old, false) == std::errc::operation_would_block) {
    ctx.refuse("Fatal error: folder " + twin + " is being written by another run!");
    return false;
  }
  return true;
}

// An old twin is emptied only when it is one.
UniqueFd emptyoldtwin(RunContext& ctx, UniqueFd old, const std::string& source, int sourcefd,
                      const std::string& twin, int destfd) {
  if (!oldtwinisours(ctx, old.get(), source, sourcefd, twin, destfd, true)) return {};
  ctx.lg.Report("removing old twin..." + twin, Level::always);
  std::vector<std::string> left;
  if (emptyfolder(old.get(), twin, &left, ctx.workers, Entering::ownedalone)) {
    for (const auto& l : left) ctx.lg.Report("Not removed: " + l, Level::always);
    ctx.refuse("Fatal error: could not remove folder " + twin + "!");
    return {};
  }
  return old;
}

}  // namespace

bool refusenesting(RunContext& ctx, const std::string& outer, const std::string& inner, bool same) {
  if (same) {
    ctx.host.dialogs().errormsg("source and destination are the same: " + inner +
                                "! Please change folder(s)");
  } else {
    ctx.host.dialogs().errormsg(
        inner + " is a sub-path of " + outer +
        ". Nesting usually makes no sense or is dangerous (unlimited cycle)! Please "
        "change folder(s)");
  }
  ctx.lg.Report("Nesting forbidden... run halted.", Level::always);
  return false;
}

void warnifsharedparent(RunContext& ctx, int destfd, const std::string& dest) {
  struct stat ds;
  if (::fstat(destfd, &ds) == 0 && (ds.st_mode & S_IWOTH) && !(ds.st_mode & S_ISVTX)) {
    ctx.lg.Report("Warning: every user may rename or replace the folders in " + dest +
                      " (writable by all, without the sticky bit)",
                  Level::always);
  }
}

bool sparseallowed(RunContext& ctx, int dirfd, const std::string& folder,
                   const std::string& advice) {
  if (const ErrorOr<bool> holes = keepsholes(dirfd); !holes || *holes) return true;
  ctx.refuse("The file system of " + folder +
             " keeps no holes: sparse twins would take the whole size of their sources. " + advice);
  return false;
}

bool updatable(RunContext& ctx, int old, const std::string& source, int sourcefd,
               const std::string& twin, int destfd, TwinForm form, TwinKeeps keeps) {
  if (!oldtwinisours(ctx, old, source, sourcefd, twin, destfd, false)) return false;
  const ErrorOr<TwinMark> mark = readmark(old);
  if (!mark) return true;
  // Remaking it in the other form would write every file: left to a run
  // with old twins overwritten.
  if (mark->form != form) {
    ctx.refuse("Fatal error: folder " + twin + " is a twin made with " + formoption(mark->form) +
               ", not with " + formoption(form) +
               " as asked, and is not updated! Ask for its own form, or overwrite it.");
    return false;
  }
  // Nor is what a twin keeps changed in place: the update would have to
  // remake what it never compares.
  if (mark->keeps != keeps) {
    ctx.refuse("Fatal error: folder " + twin + " is a twin made with " + keepoptions(mark->keeps) +
               ", not with " + keepoptions(keeps) +
               " as asked, and is not updated! Ask for the options it was made with, or "
               "overwrite it.");
    return false;
  }
  return true;
}

UniqueFd opentwin(RunContext& ctx, const std::string& source, int sourcefd, const std::string& dest,
                  const twinoptions& options, std::string& twin, bool* updating,
                  const std::string& chosen) {
  const bool fixedname = options.overwriteold || options.updateold;
  unsigned long n = fixedname ? 0 : 1;
  // Only a name in dest: a path would lead the run elsewhere.
  const bool named = options.updateold && !chosen.empty() &&
                     chosen.find('/') == std::string::npos && chosen != "." && chosen != "..";
  std::string name = named ? chosen : twinfoldername(source, n);
  UniqueFd destfd(::open(dest.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // The first free number, as the preview shows it.
  const auto taken = [&](const std::string& candidate) {
    struct stat st;
    return ::fstatat(destfd.get(), candidate.c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode);
  };
  while (destfd && n > 0 && taken(name)) name = twinfoldername(source, ++n);
  twin = joinpath(dest, name);
  ctx.lg.Report("Source twin: " + source, Level::always);
  ctx.lg.Report("Destination twin: " + twin, Level::always);
  if (twinfoldernameiscut(name, source)) {
    ctx.lg.Report(
        "The source path is too long for one folder name: the twin folder's name keeps its "
        "end",
        Level::normal);
  }
  const auto createfailed = [&](std::error_code ec) {
    const std::string text = "FATAL ERROR: could not create " + twin + "!";
    // Another folder in its place says no more than the text.
    const bool reason = ec && ec != std::errc::file_exists;
    if (reason) {
      ctx.host.dialogs().errorreason(text, ec.message());
    } else {
      ctx.host.dialogs().errormsg(text);
    }
    ctx.lg.Writeline(text);
    if (reason) ctx.lg.Report("Reason: " + ec.message(), Level::always);
    return UniqueFd();
  };
  if (!destfd) return createfailed(syserror());

  warnifsharedparent(ctx, destfd.get(), dest);
  // One run at a time chooses, empties and makes a twin folder here; a
  // file system without locks runs without.
  if (lockfile(destfd.get(), false) == std::errc::operation_would_block) {
    ctx.host.statusbar().setstatus("Waiting for another run to finish with " + dest + "...");
    lockfile(destfd.get(), true);
  }
  // A sparse twin where holes are not kept is refused before anything is
  // written.
  if (twinform(options) == TwinForm::sparse &&
      !sparseallowed(ctx, destfd.get(), dest, "Choose Fill twins to make such twins.")) {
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
        if (!updatable(ctx, old.get(), source, sourcefd, twin, destfd.get(), twinform(options),
                       twinkeeps(options))) {
          return {};
        }
        *updating = true;
        return old;
      }
      if (old) {
        fd = emptyoldtwin(ctx, std::move(old), source, sourcefd, twin, destfd.get());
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
        ctx.lg.Report("removing old twin..." + twin, Level::always);
        if (::unlinkat(destfd.get(), name.c_str(), 0) != 0) {
          ctx.refuse("Fatal error: could not remove folder " + twin + "!");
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
          ctx.lg.Report("Destination twin: " + twin, Level::always);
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
  marktwin(ctx, fd.get(), source, twinform(options), twinkeeps(options), 0);
  return fd;
}

std::vector<std::string> twinsof(const std::string& source, const std::string& folder) {
  const UniqueFd dirfd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dirfd) return {};
  struct Found {
    std::string path;
    std::int64_t born;  // nanoseconds; the number where no birth time is kept
  };
  std::vector<Found> found;
  // Numbers are given in order, so the first one missing after a few gaps
  // ends the search (a gap: a twin removed by hand).
  constexpr unsigned long kMostGaps = 16;
  for (unsigned long n = 0, gaps = 0; gaps <= kMostGaps; ++n) {
    const std::string name = twinfoldername(source, n);
    const UniqueFd fd(::openat(dirfd.get(), name.c_str(), kDirFlags));
    const ErrorOr<TwinMark> mark = fd ? readmark(fd.get()) : ErrorOr<TwinMark>(syserror());
    if (!mark || mark->source != source) {
      if (n > 0) ++gaps;
      continue;
    }
    gaps = 0;
    struct statx sx;
    std::int64_t born = static_cast<std::int64_t>(n);
    if (::statx(fd.get(), "", AT_EMPTY_PATH, STATX_BTIME, &sx) == 0 &&
        (sx.stx_mask & STATX_BTIME)) {
      born = sx.stx_btime.tv_sec * 1000000000LL + sx.stx_btime.tv_nsec;
    }
    found.push_back({joinpath(folder, name), born});
  }
  std::stable_sort(found.begin(), found.end(),
                   [](const Found& a, const Found& b) { return a.born > b.born; });
  std::vector<std::string> out;
  for (Found& f : found) out.push_back(std::move(f.path));
  return out;
}

void marktwin(RunContext& ctx, int fd, const std::string& source, TwinForm form, TwinKeeps keeps,
              std::int64_t entries) {
  const std::string keyfolder = ctx.host.keyfolder();
  const ErrorOr<MarkKey> key = MarkKey::load(keyfolder, true);
  const std::error_code ec =
      key ? setmark(fd, {form, source, {}, keeps, entries}, *key) : key.error();
  if (!ec) return;
  const std::string why =
      key ? ec.message() : "the key in " + keyfolder + ": " + key.error().message();
  ctx.lg.Report(
      "The twin folder carries no twin mark (" + why + "): a later run will not overwrite it",
      Level::always);
}

std::int64_t markentries(int fd) {
  const ErrorOr<TwinMark> mark = readmark(fd);
  return mark ? mark->entries : 0;
}

void remarkentries(RunContext& ctx, int fd, std::int64_t entries) {
  const ErrorOr<TwinMark> mark = readmark(fd);
  if (!mark || mark->entries == entries) return;
  marktwin(ctx, fd, mark->source, mark->form, mark->keeps, entries);
}

std::int64_t lastentries(const std::string& source, const std::string& dest) {
  for (const std::string& t : twinsof(source, dest)) {
    const UniqueFd fd(::open(t.c_str(), kDirFlags));
    if (const ErrorOr<TwinMark> mark = fd ? readmark(fd.get()) : ErrorOr<TwinMark>(syserror());
        mark && mark->entries > 0) {
      return mark->entries;
    }
  }
  return 0;
}

UniqueFd openoldtwin(const std::string& twin, UniqueFd& parentfd) {
  parentfd.reset(::open(parentpart(twin).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parentfd) return {};
  const std::string name = lastpart(twin);
  if (name.empty()) {
    errno = EINVAL;
    return {};
  }
  return UniqueFd(::openat(parentfd.get(), name.c_str(), kDirFlags));
}

}  // namespace calvorin
