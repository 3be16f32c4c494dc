// A tree compared with a manifest of it: the tree walked with the one
// walker, each entry met with the manifest's. The manifest is read into
// memory first, folder by folder (a compare needs any folder's entries when
// the walk comes to it), and a malformed one is refused before the walk.
#include <fcntl.h>
#include <sys/stat.h>

#include <unordered_map>

#include <sys/xattr.h>

#include <unordered_set>
#include <vector>

#include "fsutil/items.h"
#include "fsutil/paths.h"
#include "fsutil/textfile.h"
#include "twin/manifestrun.h"
#include "twin/mark.h"
#include "twin/names.h"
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

EntryKind kindof(mode_t mode) {
  if (S_ISDIR(mode)) return EntryKind::folder;
  if (S_ISLNK(mode)) return EntryKind::link;
  if (S_ISREG(mode)) return EntryKind::file;
  return EntryKind::special;
}

// Special files are files to a twin; a manifest that says no more than
// "not a folder" is read as a file.
EntryKind plain(EntryKind k) {
  return k == EntryKind::special ? EntryKind::file : k;
}

// The sides of a difference: an entry of a tree as its status tells, one of
// a manifest as far as the manifest tells.
DifferenceSide sideof(const struct stat& st) {
  const EntryKind k = plain(kindof(st.st_mode));
  return {true, k, k != EntryKind::folder, st.st_size, true, st.st_mtim};
}
DifferenceSide sideof(const Known& k) {
  return {true,   plain(k.kind), k.hassize && k.kind != EntryKind::folder,
          k.size, k.hastime,     k.mtime};
}
DifferenceSide folderside(const timespec& t) {
  return {true, EntryKind::folder, false, 0, true, t};
}

// A difference of a changed entry.
Difference changeof(std::string path, const DifferenceSide& source, const DifferenceSide& twin,
                    unsigned changes) {
  return {std::move(path), DifferenceKind::changed, changes, source, twin};
}

constexpr unsigned bit(Change c) {
  return static_cast<unsigned>(c);
}

// What differs of a file or link besides its kind.
unsigned changesof(bool link, bool size, bool time) {
  return (link ? bit(Change::link) : size ? bit(Change::size) : 0) | (time ? bit(Change::time) : 0);
}

struct CompareFolder : WalkNote {
  std::string rel;
  // With folder times: the time its twin should have, where the manifest
  // gives one.
  bool hastime = false;
  timespec time{};
};

class CompareWalk : public TwinWalk {
 public:
  CompareWalk(RunContext& ctx, const twinoptions& o, Model& model)
      : TwinWalk(ctx, TwinForm::empty, twinkeeps(o), o.exclude), model_(model) {}

  void start(const std::string& src, UniqueFd srcfd) {
    // The manifest stands for the twin: what is only in it is named where
    // the tree had it.
    twinrootpath_ = src;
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
    const DifferenceSide here = folderside(sub.mtime);
    if (!k) return differ(f, {rel(f, sub.name), DifferenceKind::missing, 0, here, {}}), false;
    if (k->kind != EntryKind::folder) {
      return differ(f, changeof(rel(f, sub.name), here, sideof(*k), bit(Change::type))), false;
    }
    if (keeps_.foldertimes && k->hastime && sub.fd && !sametime(sub.mtime, k->mtime)) {
      differ(f, changeof(rel(f, sub.name), here, folderside(k->mtime), bit(Change::foldertime)));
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

  // The manifest's entry is met here, in listing order; the file is looked
  // at on any worker.
  bool namefile(WalkFolder& f, WalkFile& file) override {
    file.found = find(f, file.name.c_str());
    return !excludedby(f, file.name.c_str(), false);
  }

  void workfile(WalkFolder& f, WalkFile& file) override {
    const char* name = file.name.c_str();
    const Known* k = static_cast<const Known*>(file.found);
    const struct stat* st = file.status();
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
    if (!k) return differ(f, {rel(f, name), DifferenceKind::missing, 0, sideof(*st), {}});
    const EntryKind kind = kindof(st->st_mode);
    if (plain(kind) != plain(k->kind)) {
      return differ(f, changeof(rel(f, name), sideof(*st), sideof(*k), bit(Change::type)));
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
    if (const unsigned what = changesof(link, size, time)) {
      differ(f, changeof(rel(f, name), sideof(*st), sideof(*k), what));
    }
  }

  bool listed(WalkFolder& f) override {
    const auto it = model_.find(note(f).rel);
    if (it == model_.end() || ctx_.cancelled) return false;
    for (const auto& [name, k] : it->second) {
      if (k.seen || excludedby(f, name.c_str(), k.kind == EntryKind::folder)) continue;
      differ(f, {rel(f, name.c_str()), DifferenceKind::extra, 0, {}, sideof(k)});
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
  void differ(WalkFolder& f, Difference d) {
    (d.kind == DifferenceKind::missing ? added_
     : d.kind == DifferenceKind::extra ? removed_
                                       : changed_)++;
    TwinWalk::differ(&f, std::move(d));
  }

  Model& model_;
  std::atomic<std::int64_t> added_{0}, removed_{0}, changed_{0};
};

// A manifest's tree compared with a twin made of it: each folder's
// entries given the twin names a twin made from the manifest gives them
// (cleaned, and numbered in the manifest's order), then the twin walked and
// each of its entries met with the manifest's.
struct Planned {
  std::string name;  // in the manifest
  Known known;
  bool plain;  // named as it is: a folder, a link kept as a link
  bool seen = false;
};
struct PlannedFolder {
  std::vector<Planned> entries;  // in the manifest's order
  std::unordered_map<std::string, std::size_t> bytwin;
};
using Plan = std::unordered_map<std::string, PlannedFolder>;

class TwinCompareWalk : public TwinWalk {
 public:
  TwinCompareWalk(RunContext& ctx, const twinoptions& o, TwinForm form, TwinKeeps keeps,
                  std::string tree)
      : TwinWalk(ctx, form, keeps, o.exclude), tree_(std::move(tree)) {}

  // Names the entries as a twin made from the manifest names them.
  void plan(ManifestEntry& e) {
    if (e.kind == EntryKind::folder) plan_.try_emplace(e.path);
    if (e.path.empty() || e.leftout) return;
    const std::string parent(e.parent());
    if (leftout_.contains(parent) ||
        exclude_.excludes(e.path, e.name(), e.kind == EntryKind::folder)) {
      if (e.kind == EntryKind::folder) leftout_.insert(e.path);
      return;
    }
    PlannedFolder& f = plan_[parent];
    const bool plain =
        e.kind == EntryKind::folder || (keeps_.links && e.kind == EntryKind::link && e.haslink);
    const std::string clean = cleaned(e.name(), plain);
    std::string twinname = candidate(clean, 1, plain);
    for (unsigned long n = 2; f.bytwin.contains(twinname); ++n)
      twinname = candidate(clean, n, plain);
    f.bytwin.emplace(twinname, f.entries.size());
    f.entries.push_back(
        {std::string(e.name()),
         Known{e.kind, e.hassize, e.hastime, e.haslink, e.size, e.mtime, std::move(e.link)},
         plain});
  }

  void start(const std::string& twin, UniqueFd twinfd) {
    skipmark_ = ::fgetxattr(twinfd.get(), kMarkAttribute, nullptr, 0) < 0;
    // The walk is the twin's; the source is the tree the manifest names.
    sourceroot_ = tree_;
    twinrootpath_ = twin;
    walk(twin, std::move(twinfd), std::string(), UniqueFd(), std::make_unique<CompareFolder>(top_));
  }

  std::int64_t added() const { return added_; }
  std::int64_t removed() const { return removed_; }
  std::int64_t changed() const { return changed_; }

  bool folder(WalkFolder& f, Subfolder& sub) override {
    Planned* p = find(f, sub.name, true);
    ctx_.folders++;
    const DifferenceSide twin = folderside(sub.mtime);
    if (!p) {
      return differ(f, {belowsource(f, sub.name), DifferenceKind::extra, 0, {}, twin}), false;
    }
    if (p->known.kind != EntryKind::folder) {
      return differ(f, changeof(source(f, p->name), sideof(p->known), twin, bit(Change::type))),
             false;
    }
    if (!sub.fd) {
      trouble(f, "Twin folder " + joinpath(f.path(), sub.name) + " could not be read (" +
                     sub.err.message() + ")");
      return false;
    }
    auto next = std::make_unique<CompareFolder>();
    next->rel = note(f).rel.empty() ? p->name : note(f).rel + "/" + p->name;
    next->hastime = p->known.hastime;
    next->time = p->known.mtime;
    sub.note = std::move(next);
    return true;
  }

  // The entry of the plan is found here, in listing order; the twin file is
  // looked at on any worker, and only then counts as met.
  bool namefile(WalkFolder& f, WalkFile& file) override {
    const char* name = file.name.c_str();
    if (skipmark_ && note(f).rel.empty() && f.depth() == 0 && std::string_view(name) == kMarkFile) {
      return false;
    }
    file.found = find(f, name);
    return true;
  }

  void workfile(WalkFolder& f, WalkFile& file) override {
    const char* name = file.name.c_str();
    const struct stat* st = file.status();
    struct stat own;
    if (!st) {
      if (::fstatat(f.fd(), name, &own, AT_SYMLINK_NOFOLLOW) != 0) return;
      st = &own;
    }
    // The file's own entry alone: no other file has it.
    Planned* p = static_cast<Planned*>(file.found);
    // A twin keeps a size where its form does.
    DifferenceSide twin = sideof(*st);
    twin.hassize = twin.hassize && (form_ == TwinForm::fill || form_ == TwinForm::sparse);
    if (!p) return differ(f, {belowsource(f, name), DifferenceKind::extra, 0, {}, twin});
    p->seen = true;
    const Known& k = p->known;
    const bool twinlink = S_ISLNK(st->st_mode);
    const bool wantlink = keeps_.links && k.kind == EntryKind::link && k.haslink;
    if (k.kind == EntryKind::folder || twinlink != wantlink) {
      return differ(f, changeof(source(f, p->name), sideof(k), twin, bit(Change::type)));
    }
    bool size = false, link = false;
    if (wantlink) {
      const ErrorOr<std::string> t = linktarget(f.fd(), name);
      link = !t || *t != k.link;
    } else {
      const std::int64_t want = k.kind == EntryKind::special ? 0
                                : k.hassize                  ? k.size
                                : k.kind == EntryKind::link && k.haslink
                                    ? static_cast<std::int64_t>(k.link.size())
                                    : 0;
      if (form_ == TwinForm::fill || form_ == TwinForm::sparse) {
        size = st->st_size != want;
      } else if (form_ == TwinForm::size) {
        const std::string text = groupdigits(std::to_string(want));
        const ErrorOr<std::string> got = readsmallfile(f.fd(), name, text.size());
        size = !got || *got != text;
      }
    }
    const bool time = k.hastime && !sametime(k.mtime, st->st_mtim);
    if (const unsigned what = changesof(link, size, time)) {
      differ(f, changeof(source(f, p->name), sideof(k), twin, what));
    }
  }

  bool listed(WalkFolder& f) override {
    const auto it = plan_.find(note(f).rel);
    if (it == plan_.end() || ctx_.cancelled) return false;
    for (const Planned& p : it->second.entries) {
      if (!p.seen) {
        differ(f, {source(f, p.name), DifferenceKind::missing, 0, sideof(p.known), {}});
      }
    }
    return false;
  }

  void left(WalkFolder& f) override {
    if (!keeps_.foldertimes) return;
    // A folder's time is the manifest's where the manifest gives one.
    const CompareFolder& here = note(f);
    struct stat st;
    if (here.hastime && ::fstat(f.fd(), &st) == 0 && !sametime(here.time, st.st_mtim)) {
      differ(f, changeof(here.rel, folderside(here.time), folderside(st.st_mtim),
                         bit(Change::foldertime)));
    }
  }

  void settop(const timespec& t) {
    top_.hastime = true;
    top_.time = t;
  }

 private:
  static const CompareFolder& note(const WalkFolder& f) {
    return *static_cast<const CompareFolder*>(f.note());
  }
  // The path below the manifest's tree of f's entry name there.
  static std::string source(const WalkFolder& f, const std::string& name) {
    const std::string& rel = note(f).rel;
    return rel.empty() ? name : rel + "/" + name;
  }
  // The plan's entry of twinname in f; null for none. A folder's is marked
  // as met now, a file's once it is looked at.
  Planned* find(const WalkFolder& f, const char* twinname, bool met = false) {
    const auto it = plan_.find(note(f).rel);
    if (it == plan_.end()) return nullptr;
    const auto at = it->second.bytwin.find(twinname);
    if (at == it->second.bytwin.end()) return nullptr;
    Planned& p = it->second.entries[at->second];
    if (met) p.seen = true;
    return &p;
  }
  void differ(WalkFolder& f, Difference d) {
    (d.kind == DifferenceKind::missing ? added_
     : d.kind == DifferenceKind::extra ? removed_
                                       : changed_)++;
    TwinWalk::differ(&f, std::move(d));
  }

  const std::string tree_;
  bool skipmark_ = false;
  Plan plan_;
  std::unordered_set<std::string> leftout_;
  CompareFolder top_;
  std::atomic<std::int64_t> added_{0}, removed_{0}, changed_{0};
};

RunResult summary(RunContext& ctx, std::int64_t added, std::int64_t removed, std::int64_t changed) {
  RunResult result{RunEnd::ready, {}, ctx.skipped, added + removed + changed};
  if (ctx.cancelled) {
    result.end = RunEnd::cancelled;
    return result;
  }
  const auto count = [](std::int64_t n) { return std::to_string(n); };
  ctx.lg.Report(result.changes == 0
                    ? "Twin and source match"
                    : "Twin and source differ: " + count(added) + " only in the source, " +
                          count(removed) + " only in the twin, " + count(changed) + " changed",
                Level::always);
  if (const std::int64_t n = ctx.skipped; n > 0) {
    ctx.lg.Report(std::to_string(n) + (n == 1 ? " entry" : " entries") + " could not be read",
                  Level::always);
  }
  return result;
}

}  // namespace

RunResult comparemanifest(RunContext& ctx, const std::string& source, UniqueFd sourcefd,
                          const std::string& path, const twinoptions& options) {
  const UniqueFd fd = openmanifestfile(ctx, path);
  if (!fd) return {};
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
  CompareWalk walk(ctx, options, model);
  walk.start(source, std::move(sourcefd));
  return summary(ctx, walk.added(), walk.removed(), walk.changed());
}

RunResult comparetwinmanifest(RunContext& ctx, const std::string& path, const std::string& twin,
                              UniqueFd twinfd, const twinoptions& options) {
  // The twin's mark says its form and what it keeps, as in any compare.
  TwinForm form = twinform(options);
  TwinKeeps keeps = twinkeeps(options);
  if (const ErrorOr<TwinMark> mark = readmark(twinfd.get())) {
    form = mark->form;
    keeps = mark->keeps;
  } else {
    ctx.lg.Report(
        "Note: " + twin + " carries no twin mark: compared as made with " + formoption(form),
        Level::always);
  }
  const UniqueFd fd = openmanifestfile(ctx, path);
  if (!fd) return {};
  ManifestInput input(fd.get());
  const std::unique_ptr<ManifestReader> reader = openmanifest(input);
  ManifestEntry e;
  std::unique_ptr<TwinCompareWalk> walk;
  while (reader->next(e)) {
    if (!walk) {
      walk = std::make_unique<TwinCompareWalk>(ctx, options, form, keeps,
                                               reader->root().empty() ? path : reader->root());
    }
    if (e.path.empty() && e.hastime && keeps.foldertimes) walk->settop(e.mtime);
    walk->plan(e);
  }
  if (!reader->error().empty()) {
    ctx.refuse("Fatal error: manifest " + path + " is refused: " + reader->error());
    return {};
  }
  const std::string doing = "comparing " + twin + " with the manifest " + path;
  ctx.lg.Report(doing, Level::extended);
  ctx.host.statusbar().setstatus(doing);
  ctx.host.showprogress({0, 0, 0, twin});
  walk->start(twin, std::move(twinfd));
  return summary(ctx, walk->added(), walk->removed(), walk->changed());
}

}  // namespace calvorin
