// A twin made from a manifest. The manifest is read twice: once whole, to
// refuse a malformed one before anything is written, and once to make the
// twin, entry by entry as the reader gives them. The second reading holds
// the folders open from the top to the entry at hand, the twin names of the
// folders made (so an entry may come back to one, as an mtree v2 spec may),
// and with --links the twin file of each hard-link group: never the
// manifest's files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "fsutil/items.h"
#include "fsutil/paths.h"
#include "twin/manifestrun.h"
#include "twin/names.h"
#include "twin/twinwalk.h"

namespace calvorin {

namespace {

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr auto kShowEvery = std::chrono::milliseconds(50);

UniqueFd openmanifestfile(RunContext& ctx, const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st;
  if (!fd || ::fstat(fd.get(), &st) != 0) {
    ctx.refuse("Fatal error: manifest " + path + " cannot be opened (" + syserror().message() +
               ")!");
    return {};
  }
  // Read twice, so a pipe will not do.
  if (!S_ISREG(st.st_mode)) {
    ctx.refuse("Fatal error: manifest " + path + " is not a file!");
    return {};
  }
  return fd;
}

// The twin's names as a walk gives them (the cleaning, the numbering, the
// ".txt" of the size form), for entries a manifest gives: nothing is walked.
class ManifestTwin : public TwinWalk {
 public:
  ManifestTwin(RunContext& ctx, const twinoptions& o)
      : TwinWalk(ctx, twinform(o), twinkeeps(o), o.exclude) {}

  bool folder(WalkFolder&, Subfolder&) override { return false; }
  void file(WalkFolder&, const char*, unsigned char, const struct stat*) override {}

  void make(ManifestReader& reader, const std::string& tree, const std::string& twin,
            UniqueFd twinfd);
  bool abnormal() const { return abnormal_; }

 private:
  struct Open {
    std::string rel;  // the source folder, below the top
    std::string dst;  // its twin, for texts
    UniqueFd fd;
  };
  struct Made {
    std::string name;  // the twin folder's name in its parent's twin
    std::size_t timeslot;
  };
  // Opens the folders down to rel (a folder made before) from where the
  // open ones are; false when one cannot be opened (told).
  bool reach(const std::string& rel);
  void makefolder(const ManifestEntry& e);
  void makefile(const ManifestEntry& e);
  std::string cleanname(std::string_view name, bool plain);
  void showprogress(bool now);
  void fail(const std::string& text) {
    ctx_.lg.Report(text, Level::always);
    ctx_.host.dialogs().errormsg(text);
    abnormal_ = true;
    ctx_.cancelled = true;
  }
  void passover(const std::string& text) {
    ctx_.skipped++;
    ctx_.lg.Report(text, Level::always);
    ctx_.host.passedover(text);
  }
  // A twin path as a path below the top twin folder.
  std::string fromtwin(const std::string& path) const { return path.substr(twin_.size() + 1); }
  std::string source(const std::string& rel) const {
    return rel.empty() ? tree_ : joinpath(tree_, rel);
  }

  std::string tree_, twin_;
  int rootfd_ = -1;
  std::vector<Open> open_;
  std::unordered_map<std::string, Made> made_;
  std::unordered_set<std::string> leftout_;  // folders left out, with everything in them
  // With folder times: each folder made, in the order made, and its time.
  std::vector<std::pair<std::string, timespec>> times_;
  std::unordered_map<std::string, std::string> groups_;  // a group's twin file, below the top
  std::chrono::steady_clock::time_point lastshown_;
  bool abnormal_ = false;
};

bool ManifestTwin::reach(const std::string& rel) {
  const auto within = [](const std::string& outer, const std::string& inner) {
    return outer.empty() || inner == outer ||
           (inner.size() > outer.size() && inner.starts_with(outer) && inner[outer.size()] == '/');
  };
  while (!within(open_.back().rel, rel)) open_.pop_back();
  while (open_.back().rel != rel) {
    const std::string& at = open_.back().rel;
    const std::size_t from = at.empty() ? 0 : at.size() + 1;
    const std::size_t slash = std::min(rel.find('/', from), rel.size());
    std::string next = rel.substr(0, slash);
    const auto it = made_.find(next);
    if (it == made_.end()) return false;  // not made: told when it was not
    UniqueFd fd(::openat(open_.back().fd.get(), it->second.name.c_str(), kDirFlags));
    if (!fd) {
      fail("FATAL ERROR: could not open the twin folder " +
           joinpath(open_.back().dst, it->second.name) + " (" + syserror().message() + ")!");
      return false;
    }
    std::string dst = joinpath(open_.back().dst, it->second.name);
    open_.push_back({std::move(next), std::move(dst), std::move(fd)});
  }
  return true;
}

std::string ManifestTwin::cleanname(std::string_view name, bool plain) {
  if (nameisclean(name, reserve(plain))) return std::string(name);
  std::string c =
      checkname(joinpath(open_.back().dst, std::string(name)),
                NameReport([this](const std::string& t) { ctx_.lg.Report(t, Level::normal); }),
                reserve(plain));
  c.erase(0, c.rfind('/') + 1);
  return c;
}

void ManifestTwin::makefolder(const ManifestEntry& e) {
  if (const auto it = made_.find(e.path); it != made_.end()) {
    // Named again (mtree allows it): the last time given holds.
    if (e.hastime && keeps_.foldertimes) times_[it->second.timeslot].second = e.mtime;
    return;
  }
  const Open& here = open_.back();
  const std::string cleaned = cleanname(e.name(), true);
  std::string name = cleaned;
  ctx_.lg.Report("making " + joinpath(here.dst, name), Level::extended);
  for (unsigned long n = 2; ::mkdirat(here.fd.get(), name.c_str(), kTwinFolderMode) != 0; ++n) {
    if (errno != EEXIST) {
      const std::string text = "FATAL ERROR: directory creation" + std::string(e.name()) + " in " +
                               here.dst + " failed (" + syserror().message() + ")!";
      return fail(text);
    }
    name = candidate(cleaned, n, true);
  }
  if (name != cleaned) {
    ctx_.lg.Report("Twin name \"" + joinpath(here.dst, cleaned) + "\" is taken, using \"" +
                       joinpath(here.dst, name) + "\"...!",
                   Level::normal);
  }
  ctx_.lg.Report("dir " + std::string(e.name()) + " created in " + here.dst, Level::normal);
  made_[e.path] = {name, times_.size()};
  if (keeps_.foldertimes) {
    const std::string rel = fromtwin(joinpath(here.dst, name));
    times_.emplace_back(rel, e.hastime ? e.mtime : timespec{0, UTIME_OMIT});
  }
  ctx_.folders++;
  if (e.unreadable) {
    passover("Folder " + source(e.path) + " could not be read when the manifest was written");
  }
  showprogress(true);
}

void ManifestTwin::makefile(const ManifestEntry& e) {
  const bool islink = keeps_.links && e.kind == EntryKind::link && e.haslink;
  const bool grouped = keeps_.links && e.kind == EntryKind::file && !e.group.empty();
  struct stat st {};
  st.st_mode = S_IFREG;
  st.st_nlink = 1;
  st.st_size = e.hassize && e.kind != EntryKind::special ? e.size : 0;
  // A link's size is the length of its target, where a manifest gives that
  // alone.
  if (e.kind == EntryKind::link && !e.hassize && e.haslink)
    st.st_size = static_cast<off_t>(e.link.size());
  // What the manifest does not say keeps the time of writing.
  st.st_mtim = e.hastime ? e.mtime : timespec{0, UTIME_OMIT};
  const Open& here = open_.back();
  const int dirfd = here.fd.get();
  const std::string cleaned = cleanname(e.name(), islink);
  const std::string first = candidate(cleaned, 1, islink);
  std::string target = first;
  std::string* groupfile = nullptr;
  if (grouped) {
    const auto [it, fresh] = groups_.try_emplace(e.group);
    if (!fresh) groupfile = &it->second;
  }
  TwinWrite w;
  for (unsigned long n = 2;; ++n) {
    if (groupfile) {
      w = linktwin(rootfd_, *groupfile, dirfd, target.c_str());
    } else if (islink) {
      w = writelinktwin(dirfd, target.c_str(), e.link, st, false);
    } else {
      w = writetwin(dirfd, target.c_str(), form_, &st, false);
    }
    if (w.step != TwinStep::exists) break;
    target = candidate(cleaned, n, islink);
  }
  const std::string path = joinpath(here.dst, target);
  if (!w.ok()) {
    const std::string reason = w.err.message();
    if (w.step == TwinStep::settime) {
      return fail("FATAL ERROR: time of twin file " + path + " could not be set (" + reason + ")!");
    }
    return fail("FATAL ERROR: twin file " + path + " could not be written (" + reason + ")!");
  }
  if (target != first) {
    ctx_.lg.Report(
        "Twin name \"" + joinpath(here.dst, first) + "\" is taken, using \"" + path + "\"...!",
        Level::normal);
  }
  if (grouped && !groupfile) groups_[e.group] = fromtwin(path);
  ctx_.files++;
  ctx_.lg.Report(path + " created", Level::extended);
  if ((ctx_.files & 63) == 0) showprogress(false);
}

void ManifestTwin::showprogress(bool now) {
  const auto at = std::chrono::steady_clock::now();
  if (!now && at - lastshown_ < kShowEvery) return;
  lastshown_ = at;
  Progress p = ctx_.progress();
  p.folder = source(open_.back().rel);
  ctx_.host.showprogress(p);
}

void ManifestTwin::make(ManifestReader& reader, const std::string& tree, const std::string& twin,
                        UniqueFd twinfd) {
  tree_ = tree;
  twin_ = twin;
  rootfd_ = twinfd.get();
  open_.push_back({std::string(), twin, std::move(twinfd)});
  timespec toptime{0, UTIME_OMIT};
  ManifestEntry e;
  while (!ctx_.cancelled && reader.next(e)) {
    if (e.path.empty()) {
      if (e.hastime) toptime = e.mtime;
      continue;
    }
    const std::string parent(e.parent());
    const bool folder = e.kind == EntryKind::folder;
    if (leftout_.contains(parent)) {
      if (folder) leftout_.insert(e.path);
      continue;
    }
    const std::string* pattern =
        exclude_.empty() ? nullptr : exclude_.match(e.path, e.name(), folder);
    if (pattern || e.leftout) {
      const std::string why =
          pattern ? "excluded by " + *pattern : std::string("left out of the manifest");
      const Level level = folder ? Level::normal : Level::extended;
      ctx_.lg.Report("Leaving out " + source(e.path) + " (" + why + ")", level);
      if (folder) leftout_.insert(e.path);
      continue;
    }
    if (!reach(parent)) {
      if (folder) leftout_.insert(e.path);
      continue;
    }
    if (folder) {
      makefolder(e);
    } else {
      makefile(e);
    }
  }
  if (!reader.error().empty() && !ctx_.cancelled) {
    fail("Fatal error: the manifest changed while it was read: " + reader.error());
  }
  open_.resize(1);
  if (!keeps_.foldertimes || ctx_.cancelled) return;
  // Set once everything is written, the folders made last (the deepest of
  // each branch) first, the top at the end.
  for (auto it = times_.rbegin(); it != times_.rend(); ++it) {
    if (it->second.tv_nsec == UTIME_OMIT) continue;
    const timespec times[2] = {{0, UTIME_OMIT}, it->second};
    if (::utimensat(rootfd_, it->first.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0 &&
        errno != EINVAL && errno != EOVERFLOW) {
      passover("Time of twin folder " + joinpath(twin_, it->first) +
               " could not be set: " + syserror().message());
    }
  }
  if (toptime.tv_nsec != UTIME_OMIT) {
    if (const std::error_code ec = setfoldertime(rootfd_, toptime)) {
      passover("Time of twin folder " + twin_ + " could not be set: " + ec.message());
    }
  }
}

}  // namespace

bool checkmanifest(RunContext& ctx, const std::string& path, const twinoptions& options,
                   ManifestCheck& check) {
  const UniqueFd fd = openmanifestfile(ctx, path);
  if (!fd) return false;
  ManifestInput input(fd.get());
  const std::unique_ptr<ManifestReader> reader = openmanifest(input);
  ManifestEntry e;
  std::uint64_t fill = 0;
  while (reader->next(e)) {
    if (e.kind == EntryKind::file && e.hassize && !(options.links && !e.group.empty())) {
      fill += static_cast<std::uint64_t>(e.size);
    }
  }
  if (!reader->error().empty()) {
    ctx.refuse("Fatal error: manifest " + path + " is refused: " + reader->error());
    return false;
  }
  check.top = reader->root().empty() ? lastpart(path) : reader->root();
  check.entries = reader->count();
  check.fill = fill;
  ctx.lg.Report("Manifest " + path + ": " + std::string(formatword(reader->format())) + ", " +
                    std::to_string(check.entries) + " entries",
                Level::normal);
  return true;
}

RunResult twinmanifest(RunContext& ctx, const std::string& path, const std::string& twin,
                       UniqueFd twinfd, const twinoptions& options) {
  const UniqueFd fd = openmanifestfile(ctx, path);
  if (!fd) return {};
  ManifestInput input(fd.get());
  const std::unique_ptr<ManifestReader> reader = openmanifest(input);
  const std::string tree = reader->root().empty() ? path : reader->root();
  const std::string writing = "writing from " + path + " to " + twin;
  ctx.lg.Report(writing, Level::extended);
  ctx.host.statusbar().setstatus(writing);
  ManifestTwin maker(ctx, options);
  maker.make(*reader, tree, twin, std::move(twinfd));
  if (maker.abnormal()) ctx.lg.Report("Abnormal termination!", Level::always);
  if (ctx.cancelled) return {RunEnd::cancelled, twin, ctx.skipped};
  ctx.host.setpath(twin + "/");
  if (const std::int64_t n = ctx.skipped; n > 0) {
    ctx.lg.Report("Twin ready! " + std::to_string(n) + (n == 1 ? " entry" : " entries") +
                      " could not be read",
                  Level::always);
  } else {
    ctx.lg.Report("Twin ready!", Level::extended);
    ctx.host.statusbar().setstatus("Twin ready!");
  }
  return {RunEnd::ready, twin, ctx.skipped};
}

}  // namespace calvorin
