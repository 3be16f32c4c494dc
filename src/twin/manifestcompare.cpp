// A tree compared with a manifest of it: the tree walked with the one
// walker, each entry met with the manifest's. The manifest is read into
// memory first, folder by folder (a compare needs any folder's entries when
// the walk comes to it), and a malformed one is refused before the walk.
#include <fcntl.h>
#include <sys/stat.h>

#include <unordered_map>

#include "fsutil/items.h"
#include "fsutil/paths.h"
#include "twin/manifestrun.h"
#include "twin/twinwalk.h"

namespace calvorin {

namespace {

struct Known {
  EntryKind kind;
  bool hassize, hastime, haslink;
  std::int64_t size;
  timespec mtime;
  std::string link;
  bool seen = false;
};
// The manifest's entries by folder (below the top) and name.
using Model = std::unordered_map<std::string, std::unordered_map<std::string, Known>>;

const char* kindtext(EntryKind k) {
  switch (k) {
    case EntryKind::folder:
      return "a folder";
    case EntryKind::link:
      return "a link";
    default:
      return "a file";
  }
}

EntryKind kindof(mode_t mode) {
  if (S_ISDIR(mode)) return EntryKind::folder;
  if (S_ISLNK(mode)) return EntryKind::link;
  if (S_ISREG(mode)) return EntryKind::file;
  return EntryKind::special;
}

struct CompareFolder : WalkNote {
  std::string rel;
};

class CompareWalk : public TwinWalk {
 public:
  CompareWalk(RunContext& ctx, const twinoptions& o, Model& model, std::string manifest)
      : TwinWalk(ctx, TwinForm::empty, twinkeeps(o), o.exclude),
        model_(model),
        manifest_(std::move(manifest)) {}

  void start(const std::string& src, UniqueFd srcfd) {
    walk(src, std::move(srcfd), std::string(), UniqueFd(), std::make_unique<CompareFolder>());
  }

  std::int64_t added() const { return added_; }
  std::int64_t removed() const { return removed_; }
  std::int64_t changed() const { return changed_; }

  bool folder(WalkFolder& f, Subfolder& sub) override {
    const std::string src = joinpath(f.path(), sub.name);
    Known* k = find(f, sub.name);
    if (excludedby(f, sub.name, true)) return false;
    if (!sub.fd && notthere(sub.err)) return false;
    ctx_.folders++;
    if (!k) return tell(f, added_, "Only in source: " + src), false;
    if (k->kind != EntryKind::folder) {
      return tell(f, changed_,
                  "Changed: " + src + " (a folder in the source, " + kindtext(k->kind) +
                      " in the twin)"),
             false;
    }
    if (keeps_.foldertimes && k->hastime && sub.fd && !sametime(sub.mtime, k->mtime)) {
      tell(f, changed_, "Changed: " + src + " (time)");
    }
    if (!sub.fd) {
      trouble(f, "Folder " + src + " could not be read (" + sub.err.message() + ")");
      return false;
    }
    auto next = std::make_unique<CompareFolder>();
    next->rel = rel(f, sub.name);
    sub.note = std::move(next);
    return true;
  }

  void file(WalkFolder& f, const char* name, unsigned char, const struct stat* st) override {
    Known* k = find(f, name);
    if (excludedby(f, name, false)) return;
    struct stat own;
    if (!st) {
      if (::fstatat(f.fd(), name, &own, AT_SYMLINK_NOFOLLOW) != 0) {
        if (!notthere(syserror())) {
          trouble(f, "Passing over " + joinpath(f.path(), name) + ": " + syserror().message());
        }
        return;
      }
      st = &own;
    }
    const std::string src = joinpath(f.path(), name);
    if (!k) return tell(f, added_, "Only in source: " + src);
    const EntryKind kind = kindof(st->st_mode);
    // Special files are files to a twin; a manifest that says no more than
    // "not a folder" is read as a file.
    const auto plain = [](EntryKind x) { return x == EntryKind::special ? EntryKind::file : x; };
    if (plain(kind) != plain(k->kind)) {
      return tell(f, changed_,
                  "Changed: " + src + " (" + kindtext(kind) + " in the source, " +
                      kindtext(k->kind) + " in the twin)");
    }
    bool size = false, link = false;
    if (kind == EntryKind::link) {
      if (k->haslink) {
        const ErrorOr<std::string> t = linktarget(f.fd(), name);
        link = !t || *t != k->link;
      }
    } else if (kind == EntryKind::file && k->hassize) {
      size = st->st_size != k->size;
    }
    const bool time = k->hastime && !sametime(st->st_mtim, k->mtime);
    const char* first = link ? "link" : size ? "size" : nullptr;
    std::string what = first ? std::string(first) : std::string();
    if (time) what += what.empty() ? "time" : " and time";
    if (!what.empty()) tell(f, changed_, "Changed: " + src + " (" + what + ")");
  }

  bool listed(WalkFolder& f) override {
    const auto it = model_.find(note(f).rel);
    if (it == model_.end() || ctx_.cancelled) return false;
    for (const auto& [name, k] : it->second) {
      if (k.seen || excludedby(f, name.c_str(), k.kind == EntryKind::folder)) continue;
      tell(f, removed_, "Only in twin: " + joinpath(f.path(), name));
    }
    return false;
  }

  void unreadable(WalkFolder& f, std::error_code ec) override {
    // Nothing of the manifest's is told missing: the listing was cut short.
    if (const auto it = model_.find(note(f).rel); it != model_.end()) {
      for (auto& [name, k] : it->second) k.seen = true;
    }
    trouble(f, "Folder " + f.path() + " could not be read (" + ec.message() + ")");
  }

 private:
  static const CompareFolder& note(const WalkFolder& f) {
    return *static_cast<const CompareFolder*>(f.note());
  }
  static std::string rel(const WalkFolder& f, const char* name) {
    const std::string& r = note(f).rel;
    return r.empty() ? std::string(name) : r + "/" + name;
  }
  // The manifest's entry of name in f, marked as met; null for none. Each
  // folder's entries are met by one worker at a time.
  Known* find(const WalkFolder& f, const char* name) {
    const auto it = model_.find(note(f).rel);
    if (it == model_.end()) return nullptr;
    const auto k = it->second.find(name);
    if (k == it->second.end()) return nullptr;
    k->second.seen = true;
    return &k->second;
  }
  void tell(WalkFolder& f, std::atomic<std::int64_t>& count, const std::string& text) {
    count++;
    say(f, text, Level::normal);
  }

  Model& model_;
  const std::string manifest_;
  std::atomic<std::int64_t> added_{0}, removed_{0}, changed_{0};
};

}  // namespace

RunResult comparemanifest(RunContext& ctx, const std::string& source, UniqueFd sourcefd,
                          const std::string& path, const twinoptions& options) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    ctx.refuse("Fatal error: manifest " + path + " cannot be opened (" + syserror().message() +
               ")!");
    return {};
  }
  ManifestInput input(fd.get());
  const std::unique_ptr<ManifestReader> reader = openmanifest(input);
  Model model;
  ManifestEntry e;
  // The folders' maps are made by the walk's threads' lookups only once
  // this is done: every folder a manifest names has one.
  while (reader->next(e)) {
    if (e.kind == EntryKind::folder) model.try_emplace(e.path);
    if (e.path.empty()) continue;
    model[std::string(e.parent())].insert_or_assign(
        std::string(e.name()),
        Known{e.kind, e.hassize, e.hastime, e.haslink, e.size, e.mtime, std::move(e.link)});
  }
  if (!reader->error().empty()) {
    ctx.refuse("Fatal error: manifest " + path + " is refused: " + reader->error());
    return {};
  }
  if (!reader->root().empty() && reader->root() != source) {
    ctx.lg.Report("Note: " + path + " is the manifest of " + reader->root(), Level::always);
  }
  const std::string doing = "comparing " + source + " with the manifest " + path;
  ctx.lg.Report(doing, Level::extended);
  ctx.host.statusbar().setstatus(doing);
  ctx.host.showprogress({0, 0, 0, source});
  CompareWalk walk(ctx, options, model, path);
  walk.start(source, std::move(sourcefd));
  RunResult result{RunEnd::ready, {}, ctx.skipped, walk.added() + walk.removed() + walk.changed()};
  if (ctx.cancelled) {
    result.end = RunEnd::cancelled;
    return result;
  }
  const auto count = [](std::int64_t n) { return std::to_string(n); };
  ctx.lg.Report(result.changes == 0
                    ? "Twin and source match"
                    : "Twin and source differ: " + count(walk.added()) + " only in the source, " +
                          count(walk.removed()) + " only in the twin, " + count(walk.changed()) +
                          " changed",
                Level::always);
  if (const std::int64_t n = ctx.skipped; n > 0) {
    ctx.lg.Report(std::to_string(n) + (n == 1 ? " entry" : " entries") + " could not be read",
                  Level::always);
  }
  return result;
}

}  // namespace calvorin
