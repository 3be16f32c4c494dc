// The walk that writes a tree's manifest: the one walker and its workers,
// each entry's record made by the worker that meets it and written in the
// order one worker would have met them, so the manifest is the same
// whatever the workers.
#include <fcntl.h>
#include <sys/stat.h>

#include "fsutil/items.h"
#include "fsutil/paths.h"
#include "fsutil/walk.h"
#include "twin/manifestrun.h"
#include "twin/manifestwrite.h"
#include "twin/twinwalk.h"

namespace calvorin {

namespace {

// A level no report line has: the walk's lines that are records.
constexpr int kRecord = -1000;
// A folder's files said as one line of the report once this much of their
// records is held (a line each would cost more than the record).
constexpr std::size_t kPendingAt = 1 << 15;

struct ManifestFolder : WalkNote {
  std::string rel;  // below the top
  dev_t dev = 0;
  RecordFolder records;  // what its entries' records share, read by any worker
  // On a local disk: the records of the files named since the last line
  // said, and how many. Only the folder's listing worker touches them.
  RecordBlock pending;
  std::int64_t files = 0;
};

class ManifestWalk : public TwinWalk {
 public:
  ManifestWalk(RunContext& ctx, const twinoptions& o, ManifestWriter& w, ManifestFormat f,
               FileId own)
      : TwinWalk(ctx, TwinForm::empty, {}, o.exclude), writer_(w), format_(f), own_(own) {}

  void start(const std::string& src, UniqueFd srcfd, dev_t dev) {
    // Where a status costs next to nothing, a file is recorded as it is
    // named, its folder's records said as blocks, unless a worker is free
    // to take a batch of them; where each request waits
    // (a network or user-space file system), the files' statuses are asked
    // by all the workers at once and each record is a line of its own.
    innaming_ = !slowfilesystem(srcfd.get());
    auto root = std::make_unique<ManifestFolder>();
    root->dev = dev;
    root->records = ManifestWriter::recordfolder(format_, {});
    walk(src, std::move(srcfd), std::string(), UniqueFd(), std::move(root));
  }

  void emit(const WalkLine& l) override {
    if (l.level != kRecord) return TwinWalk::emit(l);
    writer_.add(l.text);
    if (writer_.error() && !ctx_.cancelled) {
      ctx_.cancel("The manifest could not be written (" + writer_.error().message() + ")");
    }
  }

  bool folder(WalkFolder& f, Subfolder& sub) override {
    if (const std::string* pattern = excludedby(f, sub.name, true)) {
      leavingout(f, sub.name, *pattern, true);
      return false;
    }
    if (!sub.fd && notthere(sub.err)) {
      trouble(f, "Passing over " + joinpath(f.path(), sub.name) + ": " + sub.err.message());
      return false;
    }
    ManifestFolder& here = note(f);
    struct stat st;
    std::string path = here.rel.empty() ? std::string(sub.name) : here.rel + "/" + sub.name;
    EntryStatus e;
    e.path = path;
    e.st = &st;
    if (sub.fd && format_ == ManifestFormat::mtree && S_ISDIR(sub.mode)) {
      // What an mtree record of a folder says, the walk has looked at.
      st = {};
      st.st_mode = sub.mode;
      st.st_mtim = sub.mtime;
      st.st_dev = sub.id.dev;
      st.st_ino = sub.id.ino;
      st.st_nlink = 1;
    } else if (sub.fd) {
      if (::fstat(sub.fd.get(), &st) != 0) return false;
    } else if (::fstatat(f.fd(), sub.name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) {
      trouble(f, "Passing over " + joinpath(f.path(), sub.name) + ": " + sub.err.message());
      return false;
    }
    if (st.st_dev != here.dev) e.dev = st.st_dev;
    e.unreadable = !sub.fd;
    // The folder's record, after the files named before it.
    flush(f);
    f.say(ManifestWriter::record(format_, e), kRecord);
    const std::string src = joinpath(f.path(), sub.name);
    if (!sub.fd) {
      trouble(f, "Folder " + src + " could not be read (" + sub.err.message() + ")");
      return false;
    }
    showprogress(src, true);
    if (ctx_.cancelled) return false;
    auto next = std::make_unique<ManifestFolder>();
    next->records = ManifestWriter::recordfolder(format_, path);
    next->rel = std::move(path);
    next->dev = st.st_dev;
    sub.note = std::move(next);
    ctx_.folders++;
    return true;
  }

  bool namefile(WalkFolder& f, WalkFile& file) override {
    if (const std::string* pattern = excludedby(f, file.name.c_str(), false)) {
      leavingout(f, file.name.c_str(), *pattern, false);
      return false;
    }
    if (innaming_ && !f.forfile()) {
      record(f, file, true);
      return false;
    }
    // Recorded by whichever worker takes it, after the records held: a
    // worker idle behind the report helps with a crowded folder.
    flush(f);
    return true;
  }

  // On any worker: the file's record is its line, in its place.
  void workfile(WalkFolder& f, WalkFile& file) override { record(f, file, false); }

  bool listed(WalkFolder& f) override {
    flush(f);
    return false;
  }
  void left(WalkFolder& f) override { flush(f); }

  void unreadable(WalkFolder& f, std::error_code ec) override {
    flush(f);
    trouble(f, "Folder " + f.path() + " could not be read (" + ec.message() + ")");
  }

 private:
  static ManifestFolder& note(const WalkFolder& f) {
    return *static_cast<ManifestFolder*>(f.note());
  }

  // The record of a file: held in its folder's block while named (held),
  // else a line of its own.
  void record(WalkFolder& f, WalkFile& file, bool held) {
    const char* name = file.name.c_str();
    const struct stat* st = file.status();
    struct stat own;
    if (!st) {
      if (::fstatat(f.fd(), name, &own, AT_SYMLINK_NOFOLLOW) != 0) {
        if (held) flush(f);
        return trouble(f, "Passing over " + joinpath(f.path(), name) + ": " + syserror().message());
      }
      st = &own;
    }
    // The manifest being written, where it lies in the tree, is none of it.
    if (st->st_ino == own_.ino && st->st_dev == own_.dev) return;
    ManifestFolder& here = note(f);
    EntryStatus e;
    e.folder = here.rel;
    e.path = name;
    e.st = st;
    if (S_ISLNK(st->st_mode)) {
      ErrorOr<std::string> t = linktarget(f.fd(), name);
      if (!t) {
        if (held) flush(f);
        return trouble(f, "Passing over " + joinpath(f.path(), name) + ": " + t.error().message());
      }
      e.link = std::move(*t);
    }
    if (ManifestWriter::alone(format_, *st)) {
      // A hard link's record goes alone, its group numbered by the writer.
      if (held) flush(f);
      f.say(ManifestWriter::record(format_, e), kRecord);
    } else if (held) {
      ManifestWriter::appendfile(here.pending, format_, here.records, e);
      if (++here.files, here.pending.size() >= kPendingAt) flush(f);
      return;
    } else {
      std::string line;
      ManifestWriter::appendfile(line, format_, here.records, e);
      f.say(std::move(line), kRecord);
    }
    if ((ctx_.files.fetch_add(1, std::memory_order_relaxed) & 63) == 0) {
      showprogress(f.path(), false);
    }
  }

  // Says the records held as one line, and counts their files.
  void flush(WalkFolder& f) {
    ManifestFolder& here = note(f);
    if (!here.pending.empty()) f.say(here.pending.take(), kRecord);
    if (here.files > 0) {
      ctx_.files.fetch_add(here.files, std::memory_order_relaxed);
      here.files = 0;
      showprogress(f.path(), false);
    }
  }

  ManifestWriter& writer_;
  const ManifestFormat format_;
  const FileId own_;
  bool innaming_ = false;
};

}  // namespace

RunResult writemanifest(RunContext& ctx, const std::string& source, UniqueFd sourcefd, int out,
                        ManifestFormat format, const twinoptions& options) {
  ctx.lg.Report("writing the manifest of " + source, Level::extended);
  ctx.host.statusbar().setstatus("writing the manifest of " + source);
  ctx.host.showprogress({0, 0, 0, source});
  struct stat top;
  if (::fstat(sourcefd.get(), &top) != 0) {
    ctx.refuse("Fatal error: source folder " + source + " cannot be read (" + syserror().message() +
               ")!");
    return {};
  }
  ManifestWriter writer(format, out);
  writer.begin(source, top);
  ManifestWalk walk(ctx, options, writer, format, fileid(out));
  walk.start(source, std::move(sourcefd), top.st_dev);
  const std::error_code ec = writer.finish();
  if (ec && !ctx.cancelled) ctx.cancel("The manifest could not be written (" + ec.message() + ")");
  if (ctx.cancelled) return {RunEnd::cancelled, {}, ctx.skipped};
  ctx.sayready("Manifest");
  return {RunEnd::ready, {}, ctx.skipped};
}

}  // namespace calvorin
