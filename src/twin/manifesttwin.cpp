// A twin made from a manifest. The manifest is read twice: once whole, to
// refuse a malformed one before anything is written, and once to make the
// twin, entry by entry as the reader gives them. The second reading holds
// the folders open from the top to the entry at hand, the twin names of the
// folders made (so an entry may come back to one, as an mtree v2 manifest may),
// and with --links the twin file of each hard-link group: never the
// manifest's files. Names are decided in the manifest's order, as a walk
// decides them in listing order; the twin files are then written by the
// run's workers (TwinWrites) while the reader goes on, since writing is
// what waits on the disk.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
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

// A twin folder open, and its path for texts.
struct TwinFolder {
  UniqueFd fd;
  std::string path;
};

// The twin files to write, each under a name decided before, written by
// workers in numbered batches. The queue is bounded, so the reader waits
// for the disk rather than holding the manifest in memory. A batch holds
// the files of one folder where it can, and a worker takes first a batch
// of folders no other worker is writing in, so the workers seldom write
// into the same folder at once. The first failure is kept for the reader
// to tell; the rest are not written.
class TwinWrites {
 public:
  struct Job {
    std::shared_ptr<const TwinFolder> dir;
    std::string name;
    struct stat st;
    bool link;
    std::string target;
  };
  TwinWrites(int workers, TwinForm form, std::atomic<std::int64_t>& files)
      : form_(form), files_(files) {
    for (int i = 0; i < std::max(workers, 1); ++i) threads_.emplace_back([this] { work(); });
  }
  ~TwinWrites() {
    {
      std::lock_guard lock(m_);
      stop_ = true;
    }
    ready_.notify_all();
    for (std::thread& t : threads_) t.join();
  }
  TwinWrites(const TwinWrites&) = delete;
  TwinWrites& operator=(const TwinWrites&) = delete;

  // The number of the batch the next job goes into.
  std::uint64_t add(Job job) {
    if (batch_.size() >= kBatch ||
        (batch_.size() >= kFolderBatch && batch_.back().dir != job.dir)) {
      flush();
    }
    batch_.push_back(std::move(job));
    return number_;
  }
  // Waits until every job of batch n and before is written (or given up).
  void waitfor(std::uint64_t n) {
    if (n == number_) {
      if (batch_.empty()) {
        --n;  // never queued: the jobs before it are what there is
      } else {
        flush();
      }
    }
    std::unique_lock lock(m_);
    done_.wait(lock, [&] { return written_ >= n; });
  }
  // Waits until every job added is written (or given up).
  void drain() { waitfor(number_); }
  // The first write that failed: its text; empty for none.
  std::string failure() {
    std::lock_guard lock(m_);
    return failure_;
  }

 private:
  static constexpr std::size_t kBatch = 64;
  static constexpr std::size_t kFolderBatch = 16;  // cut short where the folder changes
  static constexpr std::size_t kMaxQueued = 64;    // batches

  void flush() {
    if (batch_.empty()) return;
    std::unique_lock lock(m_);
    done_.wait(lock, [this] { return queue_.size() < kMaxQueued; });
    queue_.push_back({number_++, std::move(batch_)});
    batch_.clear();
    lock.unlock();
    ready_.notify_one();
  }
  void work() {
    for (;;) {
      std::pair<std::uint64_t, std::vector<Job>> batch;
      std::pair<const TwinFolder*, const TwinFolder*> ends;
      {
        std::unique_lock lock(m_);
        ready_.wait(lock, [this] { return stop_ || !queue_.empty(); });
        if (queue_.empty()) return;
        const auto it =
            std::ranges::find_if(queue_, [this](const auto& q) { return !inuse(q.second); });
        const auto taken = it == queue_.end() ? queue_.begin() : it;
        batch = std::move(*taken);
        queue_.erase(taken);
        ends = {batch.second.front().dir.get(), batch.second.back().dir.get()};
        writing_.push_back(ends);
      }
      done_.notify_all();
      for (const Job& j : batch.second) {
        if (failed_) break;
        const TwinWrite w =
            j.link ? writelinktwin(j.dir->fd.get(), j.name.c_str(), j.target, j.st, false)
                   : writetwin(j.dir->fd.get(), j.name.c_str(), form_, &j.st, false);
        if (w.ok()) {
          files_.fetch_add(1, std::memory_order_relaxed);
          continue;
        }
        const std::string path = joinpath(j.dir->path, j.name);
        const std::string reason = w.err.message();
        std::lock_guard lock(m_);
        if (failure_.empty()) {
          failure_ =
              w.step == TwinStep::settime
                  ? "FATAL ERROR: time of twin file " + path + " could not be set (" + reason + ")!"
                  : "FATAL ERROR: twin file " + path + " could not be written (" + reason + ")!";
        }
        failed_ = true;
      }
      batch.second.clear();  // the folders let go of outside the lock
      {
        std::lock_guard lock(m_);
        // Two workers may write batches with the same ends: one goes.
        writing_.erase(std::ranges::find(writing_, ends));
        // Batches end out of order: written_ is the last one with every
        // batch before it ended too.
        ended_.insert(batch.first);
        while (!ended_.empty() && *ended_.begin() == written_ + 1) {
          ended_.erase(ended_.begin());
          ++written_;
        }
      }
      done_.notify_all();
    }
  }

  // Whether a batch writes in a folder another worker is writing in. A
  // folder takes one new name at a time, so two workers there only wait on
  // each other. Only the ends of batches can share a folder: a folder's
  // files are handed out in a row.
  bool inuse(const std::vector<Job>& jobs) const {
    const TwinFolder* first = jobs.front().dir.get();
    const TwinFolder* last = jobs.back().dir.get();
    return std::ranges::any_of(writing_, [&](const auto& w) {
      return w.first == first || w.first == last || w.second == first || w.second == last;
    });
  }

  const TwinForm form_;
  std::atomic<std::int64_t>& files_;
  std::vector<Job> batch_;    // the reader's, being filled
  std::uint64_t number_ = 1;  // batch_'s number
  std::mutex m_;
  std::condition_variable ready_, done_;
  std::deque<std::pair<std::uint64_t, std::vector<Job>>> queue_;
  std::uint64_t written_ = 0;
  std::set<std::uint64_t> ended_;  // batches ended after one before them that has not
  // The first and last folders of the batches being written.
  std::vector<std::pair<const TwinFolder*, const TwinFolder*>> writing_;
  bool stop_ = false;
  std::atomic<bool> failed_{false};
  std::string failure_;
  std::vector<std::thread> threads_;
};

// The twin's names as a walk gives them (the cleaning, the numbering, the
// ".txt" of the size form), for entries a manifest gives: nothing is walked.
class ManifestTwin : public TwinWalk {
 public:
  ManifestTwin(RunContext& ctx, const twinoptions& o)
      : TwinWalk(ctx, twinform(o), twinkeeps(o), o.exclude) {}

  bool folder(WalkFolder&, Subfolder&) override { return false; }
  void workfile(WalkFolder&, WalkFile&) override {}

  void make(ManifestReader& reader, const std::string& tree, const std::string& twin,
            UniqueFd twinfd);
  bool abnormal() const { return abnormal_; }

 private:
  // A twin folder made by this run: kept for the whole run, one per folder
  // of the manifest, never one per file.
  struct Made {
    std::string name;  // the twin folder's name in its parent's twin
    std::size_t timeslot;
    bool entered = false;         // opened before
    std::uint64_t lastbatch = 0;  // the writes' batch of its last file
  };
  // A folder open from the top to the entry at hand: what is kept of it
  // only while it is open.
  struct Open {
    std::string rel;  // the source folder, below the top
    std::shared_ptr<TwinFolder> dir;
    Made* made = nullptr;  // none for the top
    // The names this run gave in the twin folder since it was opened. A
    // folder come back to also has what is on the disk there, every write
    // there done before it is opened again.
    std::unordered_set<std::string> names;
    bool again = false;
  };
  // The names in the open folder fd, once every write there is done.
  std::unordered_set<std::string> listnames(int fd);
  // Whether the twin folder here has name.
  static bool taken(const Open& here, const std::string& name) {
    if (here.names.contains(name)) return true;
    if (!here.again) return false;
    struct stat st;
    return ::fstatat(here.dir->fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  }
  // The first numbered name of clean that the folder here does not have.
  std::string freename(const Open& here, const std::string& clean, bool plain) const {
    std::string name = candidate(clean, 1, plain);
    for (unsigned long n = 2; taken(here, name); ++n) name = candidate(clean, n, plain);
    return name;
  }
  // Opens the folders down to rel (a folder made before) from where the
  // open ones are; false when one cannot be opened (told).
  bool reach(std::string_view rel);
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
  std::string source(std::string_view rel) const {
    return rel.empty() ? tree_ : joinpath(tree_, std::string(rel));
  }

  std::string tree_, twin_;
  int rootfd_ = -1;
  std::vector<Open> open_;
  std::unordered_map<std::string, Made> made_;
  std::unordered_set<std::string> leftout_;  // folders left out, with everything in them
  // With folder times: each folder made, in the order made, and its time.
  std::vector<std::pair<std::string, timespec>> times_;
  // The hard-link groups whose links are not all made yet: the group's twin
  // file (below the top), and the links still to come where the manifest
  // tells how many it has (those outside the tree keep it to the end).
  struct Group {
    std::string twin;
    std::uint64_t tocome = 0;
  };
  std::unordered_map<std::string, Group> groups_;
  std::chrono::steady_clock::time_point lastshown_;
  bool abnormal_ = false;
  std::unique_ptr<TwinWrites> writes_;
  std::uint64_t planned_ = 0;  // twin files handed to the writers
  // Whether the report takes the lines of every entry, asked once: the
  // texts are not made for nothing.
  bool extended_ = false;
};

std::unordered_set<std::string> ManifestTwin::listnames(int fd) {
  writes_->drain();
  std::unordered_set<std::string> names;
  DIR* d = ::fdopendir(::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!d) return names;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace(n);
  }
  ::closedir(d);
  return names;
}

bool ManifestTwin::reach(std::string_view rel) {
  const auto within = [](std::string_view outer, std::string_view inner) {
    return outer.empty() || inner == outer ||
           (inner.size() > outer.size() && inner.starts_with(outer) && inner[outer.size()] == '/');
  };
  while (!within(open_.back().rel, rel)) open_.pop_back();
  while (open_.back().rel != rel) {
    const std::string& at = open_.back().rel;
    const std::size_t from = at.empty() ? 0 : at.size() + 1;
    const std::size_t slash = std::min(rel.find('/', from), rel.size());
    std::string next(rel.substr(0, slash));
    const auto it = made_.find(next);
    if (it == made_.end()) return false;  // not made: told when it was not
    Made& made = it->second;
    const TwinFolder& parent = *open_.back().dir;
    auto dir = std::make_shared<TwinFolder>();
    dir->fd.reset(::openat(parent.fd.get(), made.name.c_str(), kDirFlags));
    if (!dir->fd) {
      fail("FATAL ERROR: could not open the twin folder " + joinpath(parent.path, made.name) +
           " (" + syserror().message() + ")!");
      return false;
    }
    dir->path = joinpath(parent.path, made.name);
    // A folder made just now is empty; one come back to holds what was
    // written there before, on the disk once its writes are done.
    const bool again = std::exchange(made.entered, true);
    if (again && made.lastbatch > 0) writes_->waitfor(made.lastbatch);
    open_.push_back({std::move(next), std::move(dir), &made, {}, again});
  }
  return true;
}

std::string ManifestTwin::cleanname(std::string_view name, bool plain) {
  if (nameisclean(name, reserve(plain))) return std::string(name);
  std::string c =
      checkname(joinpath(open_.back().dir->path, std::string(name)),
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
  Open& here = open_.back();
  const std::string& dst = here.dir->path;
  const std::string cleaned = cleanname(e.name(), true);
  std::string name = freename(here, cleaned, true);
  if (extended_) ctx_.lg.Report("making " + joinpath(dst, name), Level::extended);
  for (unsigned long n = 2; ::mkdirat(here.dir->fd.get(), name.c_str(), kTwinFolderMode) != 0;
       ++n) {
    if (errno != EEXIST) {
      const std::string text = "FATAL ERROR: directory creation" + std::string(e.name()) + " in " +
                               dst + " failed (" + syserror().message() + ")!";
      return fail(text);
    }
    here.names.insert(name);
    name = freename(here, cleaned, true);
  }
  here.names.insert(name);
  if (name != cleaned) {
    ctx_.lg.Report("Twin name \"" + joinpath(dst, cleaned) + "\" is taken, using \"" +
                       joinpath(dst, name) + "\"...!",
                   Level::normal);
  }
  ctx_.lg.Report("dir " + std::string(e.name()) + " created in " + dst, Level::normal);
  const std::size_t timeslot = times_.size();
  if (keeps_.foldertimes) {
    times_.emplace_back(fromtwin(joinpath(dst, name)),
                        e.hastime ? e.mtime : timespec{0, UTIME_OMIT});
  }
  made_[e.path] = {std::move(name), timeslot};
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
  Open& here = open_.back();
  const std::string cleaned = cleanname(e.name(), islink);
  std::string target = candidate(cleaned, 1, islink);
  if (taken(here, target)) {
    const std::string first = std::exchange(target, freename(here, cleaned, islink));
    ctx_.lg.Report("Twin name \"" + joinpath(here.dir->path, first) + "\" is taken, using \"" +
                       joinpath(here.dir->path, target) + "\"...!",
                   Level::normal);
  }
  here.names.insert(target);
  if (extended_) ctx_.lg.Report(joinpath(here.dir->path, target) + " created", Level::extended);
  if (!grouped) {
    const std::uint64_t batch =
        writes_->add({here.dir, std::move(target), st, islink, islink ? e.link : std::string()});
    if (here.made) here.made->lastbatch = batch;
  } else {
    // A group's files are made here, in the manifest's order: each link
    // needs the group's file written first.
    const std::string path = joinpath(here.dir->path, target);
    const auto [it, fresh] = groups_.try_emplace(e.group);
    const TwinWrite w =
        fresh ? writetwin(here.dir->fd.get(), target.c_str(), form_, &st, false)
              : linktwin(rootfd_, it->second.twin, here.dir->fd.get(), target.c_str());
    if (!w.ok()) {
      if (fresh) groups_.erase(it);
      return fail("FATAL ERROR: twin file " + path + " could not be written (" + w.err.message() +
                  ")!");
    }
    if (fresh) {
      it->second = {fromtwin(path), e.nlink > 1 ? e.nlink - 1 : 0};
    } else if (it->second.tocome > 0 && --it->second.tocome == 0) {
      groups_.erase(it);
    }
    ctx_.files++;
  }
  if ((++planned_ & 63) == 0) {
    if (const std::string failed = writes_->failure(); !failed.empty()) return fail(failed);
    showprogress(false);
  }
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
  extended_ = ctx_.lg.wants(Level::extended);
  writes_ = std::make_unique<TwinWrites>(ctx_.workers, form_, ctx_.files);
  auto top = std::make_shared<TwinFolder>(TwinFolder{std::move(twinfd), twin});
  std::unordered_set<std::string> names = listnames(top->fd.get());  // the mark, where it is a file
  open_.push_back({std::string(), std::move(top), nullptr, std::move(names), false});
  timespec toptime{0, UTIME_OMIT};
  ManifestEntry e;
  while (!ctx_.cancelled && reader.next(e)) {
    if (e.path.empty()) {
      if (e.hastime) toptime = e.mtime;
      continue;
    }
    const std::string_view parent = e.parent();
    const bool folder = e.kind == EntryKind::folder;
    if (!leftout_.empty() && leftout_.contains(std::string(parent))) {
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
  writes_->drain();
  if (const std::string failed = writes_->failure(); !failed.empty() && !ctx_.cancelled) {
    fail(failed);
  }
  writes_.reset();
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
  ctx.sayready("Twin");
  return {RunEnd::ready, twin, ctx.skipped};
}

}  // namespace calvorin
