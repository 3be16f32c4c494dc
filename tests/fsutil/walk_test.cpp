#include "fsutil/walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "testsupport.h"

namespace calvorin {
namespace {

using test::makedirs;
using test::TempDir;
using test::writefile;
using Strings = std::vector<std::string>;

// Writes down every event by folder, and says each as a report line, so the
// order the walk emits can be held against the order of one worker. The
// work on a file, in no fixed order, is only said, and counted.
class Recorder : public WalkVisitor {
 public:
  std::function<void(WalkFolder&)> onfirst;  // at the first event of each folder

  bool folder(WalkFolder& f, Subfolder& sub) override {
    std::string e;
    if (!sub.fd) {
      e = "cannot open " + std::string(sub.name) + ": " + sub.err.message();
    } else if (sub.othermount) {
      e = "mount " + std::string(sub.name);
    } else {
      e = "folder " + std::string(sub.name);
    }
    add(f, e);
    return sub.fd && !sub.othermount;
  }
  bool namefile(WalkFolder& f, WalkFile& file) override {
    add(f, std::string(file.type == DT_LNK ? "link " : "file ") + file.name);
    std::lock_guard lock(m_);
    ++named[f.path()];
    return true;
  }
  void workfile(WalkFolder& f, WalkFile& file) override {
    // The folder is open for the work; a file gone since the listing says so.
    struct stat st;
    const bool there = ::fstatat(f.fd(), file.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    f.say(f.path() + ": " + (there ? "worked " : "gone ") + file.name, 0);
    std::lock_guard lock(m_);
    ++worked[f.path()];
  }
  bool listed(WalkFolder& f) override {
    filesdone(f, "listed");
    return false;
  }
  void left(WalkFolder& f) override {
    filesdone(f, "left");
    // The folder above is open for the left event: a removal needs it.
    if (f.parent() && ::fcntl(f.parent()->fd(), F_GETFD) < 0) add(f, "parent closed");
    add(f, "left");
  }
  void unreadable(WalkFolder& f, std::error_code ec) override {
    add(f, "listing failed: " + ec.message());
  }
  void emit(const WalkLine& l) override { emitted.push_back(l.text); }

  // The events of each folder, by its path below the top.
  std::map<std::string, Strings> events;
  Strings emitted;
  std::map<std::string, int> named, worked;  // files, by folder
  Strings early;  // "listed ./x": an event before the work on every file of x was done

 private:
  void filesdone(WalkFolder& f, const char* event) {
    std::lock_guard lock(m_);
    if (named[f.path()] != worked[f.path()]) early.push_back(event + (" " + f.path()));
  }
  void add(WalkFolder& f, const std::string& e) {
    bool first;
    {
      std::lock_guard lock(m_);
      Strings& ev = events[f.path()];
      first = ev.empty();
      ev.push_back(e);
    }
    if (first && onfirst) onfirst(f);
    f.say(f.path() + ": " + e, 0);
  }
  std::mutex m_;
};

struct Walked {
  std::map<std::string, Strings> events;
  Strings emitted;
  Strings early;
};

Walked walk(const std::string& top, int workers, std::size_t maxopen = 0, bool tellmounts = false,
            std::function<void(WalkFolder&)> onfirst = {},
            std::size_t maxahead = WalkOptions().maxahead) {
  Recorder r;
  r.onfirst = std::move(onfirst);
  WalkOptions o;
  o.workers = workers;
  o.maxopen = maxopen;
  o.tellmounts = tellmounts;
  o.maxahead = maxahead;
  o.maxheld = 256;  // small, so workers ahead of the report wait for it
  std::atomic<bool> stop{false};
  walktree(UniqueFd(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)), UniqueFd(), ".", r, o,
           stop);
  return {std::move(r.events), std::move(r.emitted), std::move(r.early)};
}

// The events of a folder in a fixed order (a listing's order is the file
// system's), "left" staying last.
Strings sorted(Strings ev) {
  const bool left = !ev.empty() && ev.back() == "left";
  if (left) ev.pop_back();
  std::sort(ev.begin(), ev.end());
  if (left) ev.push_back("left");
  return ev;
}

// Builds a tree: "d/" a folder, "l>target" a link, anything else a file.
void build(const std::string& top, const Strings& entries) {
  makedirs(top);
  for (const std::string& e : entries) {
    const std::string p = top + "/" + e;
    if (e.back() == '/') {
      makedirs(p);
    } else if (const auto arrow = e.find('>'); arrow != std::string::npos) {
      ASSERT_EQ(::symlink(e.substr(arrow + 1).c_str(), (top + "/" + e.substr(0, arrow)).c_str()),
                0);
    } else {
      writefile(p, "x");
    }
  }
}

TEST(Walker, EventsOfSmallTreesAreTheSameForOneAndFourWorkers) {
  std::string deep = "";
  Strings deepentries;
  for (int i = 0; i < 40; ++i) {
    deep += "d" + std::to_string(i) + "/";
    deepentries.push_back(deep);
    deepentries.push_back(deep + "f");
  }
  Strings wide;
  for (int i = 0; i < 12; ++i) {
    const std::string d = "w" + std::to_string(i) + "/";
    wide.push_back(d);
    wide.push_back(d + "in/");
    for (int j = 0; j < 15; ++j) wide.push_back(d + "f" + std::to_string(j));
    wide.push_back(d + "in/g");
  }
  const struct {
    const char* name;
    Strings entries;
    std::size_t maxopen;
    std::map<std::string, Strings> expect;  // sorted events of some folders
  } cases[] = {
      {"links never followed",
       {"a/", "a/f", "b>a", "c>a/f", "d>missing"},
       0,
       {{".", {"folder a", "link b", "link c", "link d", "left"}}, {"./a", {"file f", "left"}}}},
      {"empty top", {}, 0, {{".", {"left"}}}},
      {"deeper than the descriptors allowed", deepentries, 3, {}},
      {"wide",
       wide,
       4,
       {{"./w3",
         {"file f0", "file f1", "file f10", "file f11", "file f12", "file f13", "file f14",
          "file f2", "file f3", "file f4", "file f5", "file f6", "file f7", "file f8", "file f9",
          "folder in", "left"}}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    build(t / "top", c.entries);
    const Walked one = walk(t / "top", 1, c.maxopen);
    for (const auto& [folder, ev] : c.expect) EXPECT_EQ(sorted(one.events.at(folder)), ev);
    for (const auto& [folder, ev] : one.events) {
      EXPECT_EQ(ev.back(), "left") << folder;  // every folder is left, once
      EXPECT_EQ(std::count(ev.begin(), ev.end(), "left"), 1) << folder;
    }
    EXPECT_EQ(one.early, Strings{});
    for (int run = 0; run < 3; ++run) {
      const Walked four = walk(t / "top", 4, c.maxopen);
      EXPECT_EQ(four.events, one.events);
      EXPECT_EQ(four.emitted, one.emitted);  // the report in one worker's order
      EXPECT_EQ(four.early, Strings{});
    }
  }
  // The deep one went all the way down.
  TempDir t;
  build(t / "top", deepentries);
  const Walked w = walk(t / "top", 2, 3);
  std::string bottom = ".";
  for (int i = 0; i < 40; ++i) bottom += "/d" + std::to_string(i);
  EXPECT_EQ(w.events.at(bottom), (Strings{"file f", "left"}));
}

// A crowded folder's files are named in listing order and worked on by any
// worker: the events and the report are those of one worker, and every file
// is done before its folder is listed and left; also with files gone
// between the listing and their work, and with the folder giving its
// descriptors back while its batches wait.
TEST(Walker, ACrowdedFolderReadsAsOneWorkerWalksIt) {
  TempDir t;
  Strings entries{"crowd/", "quiet/", "quiet/a", "quiet/b", "crowd/l>f1"};
  for (int i = 0; i < 3000; ++i) entries.push_back("crowd/f" + std::to_string(i));
  for (int i = 0; i < 6; ++i) {
    const std::string d = "crowd/d" + std::to_string(i) + "/";
    entries.insert(entries.end(), {d, d + "x", d + "y/", d + "y/z"});
  }
  // Each walk has a tree of its own, made alike (so listed alike). At
  // crowd's first event all of its listing is read: files removed then are
  // in it, and find themselves gone when worked on.
  int trees = 0;
  const auto run = [&](int workers, std::size_t maxopen, Strings& gone) {
    const std::string top = t / ("top" + std::to_string(trees++));
    build(top, entries);
    return walk(top, workers, maxopen, false, [&](WalkFolder& f) {
      if (f.path() != "./crowd") return;
      int i = 0;
      for (const WalkEntry& e : f.rest()) {
        if (e.name[0] != 'f' || ++i % 250 != 0) continue;
        ASSERT_EQ(::unlink((top + "/crowd/" + e.name).c_str()), 0);
        gone.push_back(e.name);
      }
    });
  };
  Strings gone;
  const Walked one = run(1, 0, gone);
  ASSERT_GE(gone.size(), 10u);
  EXPECT_EQ(one.events.at("./crowd").size(), 3001u + 6 + 1);
  EXPECT_EQ(one.early, Strings{});
  const auto said = [](const Walked& w, const std::string& what) {
    return static_cast<std::size_t>(
        std::count_if(w.emitted.begin(), w.emitted.end(),
                      [&](const std::string& l) { return l.find(what) != l.npos; }));
  };
  EXPECT_EQ(said(one, "./crowd: gone f"), gone.size());
  EXPECT_EQ(said(one, "./crowd: worked "), 3001 - gone.size());
  for (const int workers : {1, 8}) {
    for (const std::size_t maxopen : {std::size_t{0}, std::size_t{2}}) {
      SCOPED_TRACE(std::to_string(workers) + " workers, " + std::to_string(maxopen) + " open");
      Strings alsogone;
      const Walked w = run(workers, maxopen, alsogone);
      EXPECT_EQ(alsogone, gone);
      EXPECT_EQ(w.events, one.events);
      EXPECT_EQ(w.emitted, one.emitted);
      EXPECT_EQ(w.early, Strings{});
    }
  }
}

// Reads the rest of a folder's listing at one chosen entry, and writes down
// the entry's name before and after, and every entry after it.
class RestReader : public WalkVisitor {
 public:
  explicit RestReader(std::size_t at) : at_(at) {}
  bool folder(WalkFolder& f, Subfolder& sub) override {
    visit(f, sub.name);
    return true;
  }
  bool namefile(WalkFolder& f, WalkFile& file) override {
    visit(f, file.name.c_str());
    return false;
  }
  void workfile(WalkFolder&, WalkFile&) override { ADD_FAILURE() << "no file has work"; }

  Strings visited;  // every entry of the top, in the order of the events
  std::string before, after;
  Strings rest;
  Strings below;  // the entries of the subfolder

 private:
  void visit(WalkFolder& f, const char* name) {
    if (f.depth() > 0) {
      below.push_back(name);
      return;
    }
    visited.push_back(name);
    if (visited.size() != at_) return;
    before = name;
    for (const WalkEntry& e : f.rest()) rest.push_back(e.name);
    after = name;
    EXPECT_EQ(f.rest().size(), rest.size());  // asked again, the same
  }
  std::size_t at_;
};

TEST(Walker, TheRestOfAListingReadMidwayComesOnceAndKeepsTheEntryAtHand) {
  // Names long enough that the listing takes many reads of the buffer.
  TempDir t;
  build(t / "top", {"sub/", "sub/x", "sub/y"});
  const std::string pad(60, 'n');
  for (int i = 0; i < 2000; ++i) writefile(t / ("top/" + pad + std::to_string(i)), "");
  for (std::size_t at : {std::size_t{1}, std::size_t{700}, std::size_t{2001}}) {
    SCOPED_TRACE(at);
    for (int workers : {1, 3}) {
      RestReader r(at);
      WalkOptions o;
      o.workers = workers;
      o.maxopen = 2;  // the top is given back and read out while a worker is in sub
      std::atomic<bool> stop{false};
      walktree(UniqueFd(::open((t / "top").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
               UniqueFd(), ".", r, o, stop);
      ASSERT_EQ(r.visited.size(), 2001u);
      EXPECT_EQ(r.before, r.visited[at - 1]);
      EXPECT_EQ(r.after, r.before);
      // What was read ahead is what came after, in that order.
      EXPECT_EQ(r.rest, Strings(r.visited.begin() + static_cast<long>(at), r.visited.end()));
      Strings all = r.visited;
      std::sort(all.begin(), all.end());
      EXPECT_EQ(std::unique(all.begin(), all.end()), all.end());
      EXPECT_EQ(sorted(r.below), (Strings{"x", "y"}));
    }
  }
}

TEST(Walker, AFolderWithMoreListingLeftThanItMayHoldKeepsItsDescriptors) {
  // big is midway through its listing, and nobody's, while a worker is two
  // levels below it: with two descriptors allowed it is the one to give
  // them back, when what it has left fits in memory.
  TempDir t;
  Strings entries{"big/"};
  const std::string pad(40, 'n');
  for (int i = 0; i < 400; ++i) entries.push_back("big/" + pad + std::to_string(i));
  for (int i = 0; i < 6; ++i) {
    const std::string d = "big/d" + std::to_string(i) + "/";
    entries.insert(entries.end(), {d, d + "x/", d + "x/f"});
  }
  build(t / "top", entries);
  const Walked free = walk(t / "top", 1);
  for (const std::size_t maxahead : {WalkOptions().maxahead, std::size_t{256}}) {
    SCOPED_TRACE(maxahead);
    Strings bigopen;  // at each "x", whether big holds its descriptors
    const Walked one = walk(
        t / "top", 1, 2, false,
        [&](WalkFolder& f) {
          if (f.depth() == 3)
            bigopen.push_back(f.parent()->parent()->fd() >= 0 ? "open" : "closed");
        },
        maxahead);
    EXPECT_EQ(bigopen, Strings(6, maxahead == 256 ? "open" : "closed"));
    // Read ahead or not, every entry comes once, in listing order.
    EXPECT_EQ(one.events, free.events);
    EXPECT_EQ(one.emitted, free.emitted);
    for (int workers : {2, 4}) {
      const Walked many = walk(t / "top", workers, 2, false, {}, maxahead);
      EXPECT_EQ(many.events, free.events);
      EXPECT_EQ(many.emitted, free.emitted);
    }
  }
}

TEST(Walker, UnreadableAndVanishedFoldersAreEventsNotEnds) {
  TempDir t;
  const std::string top = t / "top";
  for (int workers : {1, 4}) {
    SCOPED_TRACE(workers);
    build(top, {"closed/", "closed/x", "open/", "open/y", "gone/", "gone/z", "keep"});
    ASSERT_EQ(::chmod((t / "top/closed").c_str(), 0), 0);
    std::string out;
    const int rc = test::rununprivileged(
        [&](std::string& o) {
          for (const std::string& e : sorted(walk(top, workers).events.at("."))) o += e + "|";
          return 0;
        },
        &out);
    ::chmod((t / "top/closed").c_str(), 0755);
    ASSERT_EQ(rc, 0) << out;
    EXPECT_EQ(out, "cannot open closed: Permission denied|file keep|folder gone|folder open|left|");

    // Listed, then gone before the walk opens it: the first event of the
    // top takes it away (unless it is that event's own folder).
    const Walked w = walk(top, workers, 0, false, [&](WalkFolder& f) {
      if (f.path() != ".") return;
      ::unlink((top + "/gone/z").c_str());
      ::rmdir((top + "/gone").c_str());
    });
    const Strings ev = sorted(w.events.at("."));
    const auto has = [&](const char* e) { return std::find(ev.begin(), ev.end(), e) != ev.end(); };
    EXPECT_TRUE(has("cannot open gone: No such file or directory") || has("folder gone"));
    EXPECT_TRUE(has("file keep"));
    EXPECT_EQ(ev.back(), "left");
    EXPECT_EQ(w.events.at("./open"), (Strings{"file y", "left"}));
    ASSERT_FALSE(deltree(top));
  }
}

TEST(Walker, AMountPointIsToldWhenAsked) {
  TempDir t;
  build(t / "top", {"m/", "m/hidden", "plain/"});
  std::string out;
  const int rc = test::runinmountnamespace(
      [&](std::string& o) {
        if (::mount("tmpfs", (t / "top/m").c_str(), "tmpfs", 0, nullptr) != 0) return 2;
        for (int workers : {1, 4}) {
          const Walked w = walk(t / "top", workers, 0, true);
          for (const std::string& e : sorted(w.events.at("."))) o += e + "|";
          o += w.events.count("./m") ? "entered\n" : "\n";
        }
        return 0;
      },
      &out);
  if (rc == test::kNoMountNamespace) GTEST_SKIP() << "no mount namespace here";
  ASSERT_EQ(rc, 0) << out;
  EXPECT_EQ(out, "folder plain|mount m|left|\nfolder plain|mount m|left|\n");
}

TEST(Walker, StopEndsEveryWorkerAndKeepsTheReportSoFar) {
  TempDir t;
  Strings entries;
  for (int i = 0; i < 50; ++i) {
    entries.push_back("d" + std::to_string(i) + "/");
    for (int j = 0; j < 20; ++j)
      entries.push_back("d" + std::to_string(i) + "/f" + std::to_string(j));
  }
  build(t / "top", entries);
  const Walked whole = walk(t / "top", 1);
  for (int workers : {1, 4}) {
    SCOPED_TRACE(workers);
    std::atomic<bool> stop{false};
    std::atomic<int> after{0};  // work begun once stop was set
    struct Stopper : Recorder {
      std::atomic<bool>* stop;
      std::atomic<int>* after;
      std::atomic<int> files{0};
      void workfile(WalkFolder& f, WalkFile& file) override {
        if (*stop) ++*after;
        if (++files == 100) *stop = true;
        Recorder::workfile(f, file);
      }
    } r;
    r.stop = &stop;
    r.after = &after;
    WalkOptions o;
    o.workers = workers;
    walktree(UniqueFd(::open((t / "top").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)), UniqueFd(),
             ".", r, o, stop);
    EXPECT_TRUE(stop);
    // Each worker may finish the file it was at, no more.
    EXPECT_LE(after.load(), workers);
    EXPECT_LT(r.files.load(), 1000);
    // Every file worked on is in the report, which is the one worker's up
    // to the stop: all of it with one worker, with more the lines of what
    // each had done.
    EXPECT_EQ(std::count_if(r.emitted.begin(), r.emitted.end(),
                            [](const std::string& l) { return l.find(": worked ") != l.npos; }),
              r.files.load());
    if (workers == 1) {
      ASSERT_LE(r.emitted.size(), whole.emitted.size());
      EXPECT_TRUE(std::equal(r.emitted.begin(), r.emitted.end(), whole.emitted.begin()));
    }
    auto at = whole.emitted.begin();
    for (const std::string& l : r.emitted) {
      at = std::find(at, whole.emitted.end(), l);
      ASSERT_NE(at, whole.emitted.end()) << "out of order: " << l;
      ++at;
    }
  }
}

// A folder's worker may leave it while another works on its first files
// (the rest of the listing named and worked meanwhile, all workers being
// busy). A stop then: nobody goes on with the folder, and the lines of
// the files its worker did stay in the report.
TEST(Walker, AStopKeepsTheLinesOfAFolderItsWorkerLeftToAnother) {
  TempDir t;
  Strings entries;
  for (int i = 0; i < 129; ++i) entries.push_back("f" + std::to_string(i));
  build(t / "top", entries);
  std::atomic<bool> stop{false};
  struct Stopper : Recorder {
    std::atomic<bool>* stop;
    int named = 0;  // by the folder's worker alone, in listing order
    std::thread::id visiting;
    std::mutex m;
    std::condition_variable cv;
    bool helping = false, lastworked = false;
    std::string last;
    std::atomic<int> files{0};

    bool namefile(WalkFolder& f, WalkFile& file) override {
      // Set before the first batch goes out, which the helper takes
      // through the walk's lock.
      if (++named == 1) visiting = std::this_thread::get_id();
      // The first 64 files are a batch out: its worker is busy on them
      // before the rest is named.
      if (named == 65) {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return helping; });
      }
      if (named == 129) last = file.name;
      return Recorder::namefile(f, file);
    }
    void workfile(WalkFolder& f, WalkFile& file) override {
      ++files;
      Recorder::workfile(f, file);
      std::unique_lock lock(m);
      if (std::this_thread::get_id() == visiting) {
        if (file.name == last) lastworked = true;
        cv.notify_all();
        return;
      }
      if (std::exchange(helping, true)) return;
      cv.notify_all();
      // Stops once the folder's worker is done with the rest and gone.
      cv.wait(lock, [&] { return lastworked; });
      lock.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      *stop = true;
    }
  } r;
  r.stop = &stop;
  WalkOptions o;
  o.workers = 2;
  walktree(UniqueFd(::open((t / "top").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)), UniqueFd(),
           ".", r, o, stop);
  ASSERT_TRUE(r.lastworked);
  EXPECT_EQ(std::count_if(r.emitted.begin(), r.emitted.end(),
                          [](const std::string& l) { return l.find(": worked ") != l.npos; }),
            r.files.load());
  EXPECT_EQ(std::count(r.emitted.begin(), r.emitted.end(), ".: worked " + r.last), 1) << r.last;
}

}  // namespace
}  // namespace calvorin
