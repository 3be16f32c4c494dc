/*
 * Tests that comparing a source with an existing twin reports its differences, and that updating
 * the twin makes it match. The fixture builds a small source whose files have fixed, distinct
 * modification times and makes its first twin in dst. refresh then compares or updates that twin
 * in place with overwriteold off. snapshot records each twin entry's shape (kind, size, small
 * contents, time) together with its inode and change time. Tests use the shape to require that an
 * updated twin equals a freshly made one, and use the inode and change time to require that files
 * with no reason to change were not rewritten. Several tests repeat a run with different job
 * counts and require identical reports.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "fsutil/fd.h"
#include "fsutil/paths.h"
#include "runhost.h"
#include "twin/difference.h"
#include "twin/mark.h"
#include "twin/names.h"
#include "twin/twinfile.h"

namespace calvorin {
namespace {

namespace fs = std::filesystem;
using test::exists;
using test::makedirs;
using test::readfile;
using test::RunSetup;
using test::setmtime;
using test::TempDir;
using test::writefile;

// One entry of a tree as a twin is judged: kind, size, what a size twin
// says, time; and what tells a rewrite (inode, change time).
struct Entry {
  bool folder = false;
  std::int64_t size = 0;
  // Filled only for files under 64 bytes, so larger files and folders compare by size alone.
  std::string text;
  long long sec = 0;
  long nsec = 0;
  // The inode and change time are left out of sameshape; they only reveal whether an entry was
  // rewritten.
  ino_t ino = 0;
  long long csec = 0;
  long cnsec = 0;
  // Folder times are ignored, so adding a file under a folder does not make it differ. A rewritten
  // 5-byte file holding "12345" with its old time still has the same shape.
  bool sameshape(const Entry& o) const {
    return folder == o.folder && size == o.size && text == o.text &&
           (folder || (sec == o.sec && nsec == o.nsec));
  }
};
using Tree = std::map<std::string, Entry>;

// Keys are paths relative to root, such as "b/c". Root must not end in a slash, or the first
// character of every name is cut off.
Tree snapshot(const std::string& root) {
  Tree t;
  for (const auto& de : fs::recursive_directory_iterator(root)) {
    const std::string rel = de.path().string().substr(root.size() + 1);
    // The twin's mark file is left out so that a twin compares equal to a fresh one, whatever its
    // mark holds.
    if (rel == kMarkFile) continue;
    struct stat st;
    // lstat records a link as itself, not its target. An entry that vanishes between listing and
    // lstat is dropped.
    if (::lstat(de.path().c_str(), &st) != 0) continue;
    Entry e;
    e.folder = S_ISDIR(st.st_mode);
    e.size = e.folder ? 0 : st.st_size;
    if (!e.folder && st.st_size < 64) e.text = readfile(de.path());
    e.sec = st.st_mtim.tv_sec;
    e.nsec = st.st_mtim.tv_nsec;
    e.ino = st.st_ino;
    e.csec = st.st_ctim.tv_sec;
    e.cnsec = st.st_ctim.tv_nsec;
    t[rel] = e;
  }
  return t;
}

// Builds a readable listing for failure messages: "b/" for a folder, "a 5 [12345]
// 1500000001.123456789" for a file.
std::string describe(const Tree& t) {
  std::string out;
  for (const auto& [n, e] : t) {
    out += n +
           (e.folder ? "/"
                     : " " + std::to_string(e.size) + " [" + e.text + "] " + std::to_string(e.sec) +
                           "." + std::to_string(e.nsec)) +
           "\n";
  }
  return out;
}

void expectsameshape(const Tree& got, const Tree& want) {
  // Both maps are sorted by key, so a walk in step pairs equal names. The size check comes first
  // so the walk can never run past the end of want.
  bool same = got.size() == want.size();
  for (auto g = got.begin(), w = want.begin(); same && g != got.end(); ++g, ++w) {
    same = g->first == w->first && g->second.sameshape(w->second);
  }
  EXPECT_TRUE(same) << "got:\n" << describe(got) << "want:\n" << describe(want);
}

// The lines of the report that start with one of the update's or compare's
// words, in order.
std::vector<std::string> changelines(const RunSetup& s) {
  // No word is a prefix of another, so each report line is kept at most once, in report order.
  std::vector<std::string> out;
  for (const auto& l : s.lines()) {
    for (const char* w : {"Added: ", "Removed: ", "Changed: ", "Only in source: ", "Only in twin: ",
                          "Left as it is: "}) {
      if (l.starts_with(w)) out.push_back(l);
    }
  }
  return out;
}

// Each test gets its own temporary tree: src as the source, dst as the destination, and the twin
// path.
struct UpdateTest : ::testing::Test {
  TempDir t;
  std::string src = t / "src", dst = t / "dst";
  // The path where the first twin of src is made inside dst; refresh and most checks aim at it.
  std::string twin = dst + "/calvorin_of_" + pathtoname(src);

  // dst must exist before any twin is made in it.
  UpdateTest() {
    makedirs(dst);
    buildsource();
  }
  // Each file gets time 1500000000+n with 123456789 ns, so "a" has 1500000001 and "f" has
  // 1500000004. The names "x:y" and "p:q" hold a character the twin drops, giving "xy" and "pq",
  // which makes "p:q" clash with "pq".
  void buildsource() {
    makedirs(src + "/b");
    makedirs(src + "/d");
    file("a", "12345", 1);
    file("b/c", "xx", 2);
    file("d/e", "", 3);
    file("f", "f", 4);
    file("keep", "kept", 5);
    file("x:y", "cleaned", 6);
    // Two sources of one cleaned name: the twin numbers the second.
    file("p:q", "1", 7);
    file("pq", "22", 8);
  }
  void file(const std::string& rel, const std::string& content, long long n) {
    writefile(src + "/" + rel, content);
    setmtime(src + "/" + rel, 1500000000 + n, 123456789);
  }
  // Exactly one option is set for the fill, size and sparse forms. The empty form sets none of
  // them.
  RunRequest request(TwinForm form, const std::string& dest) const {
    RunRequest r;
    r.source = src;
    r.dest = dest;
    r.options.storesizes = form == TwinForm::size;
    r.options.filltwins = form == TwinForm::fill;
    r.options.sparsetwins = form == TwinForm::sparse;
    r.options.overwriteold = true;
    return r;
  }
  // A new twin of src in form, made inside dest.
  std::string maketwin(TwinForm form, const std::string& dest,
                       std::vector<std::string> exclude = {}) {
    // Runs a whole run and returns the twin it made. EXPECT rather than ASSERT lets a failed run
    // still return its result.
    RunSetup s(1);
    s.request = request(form, dest);
    s.request.options.exclude = std::move(exclude);
    s.run();
    EXPECT_EQ(s.result.end, RunEnd::ready);
    return s.result.twin;
  }
  // The request's destination is the twin itself. When lines is given, it is overwritten with the
  // run's change lines.
  RunResult refresh(TwinForm form, bool compare, std::vector<std::string>* lines = nullptr,
                    std::vector<std::string> exclude = {}) {
    RunSetup s(1);
    s.request = request(form, twin);
    s.request.options.overwriteold = false;
    s.request.options.exclude = std::move(exclude);
    const RunResult r = compare ? s.engine.comparetwin(s.request) : s.engine.updatetwin(s.request);
    if (lines) *lines = changelines(s);
    return r;
  }
};

// Each row applies one change to the source, then checks the compare, the update, the shape of the
// result, that untouched files stay unwritten, and that a second update finds nothing.
TEST_F(UpdateTest, ChangesAreMadeAndReadBackAsDifferences) {
  struct Row {
    std::string what;
    std::function<void(UpdateTest&)> change;
    // In the fill form (names as in the source); empty: not checked (the
    // lines depend on the listing order).
    std::vector<std::string> compare, update;
    // A change in size alone, with the time kept, cannot be seen by the empty form, which stores
    // neither contents nor sizes.
    bool sizeonly = false;  // the empty form sees no change
  };
  const std::string S = src, T = twin;
  const std::vector<Row> rows = {
      {"file added",
       [](UpdateTest& u) { u.file("new", "n", 9); },
       {"Only in source: " + S + "/new"},
       {"Added: " + T + "/new"}},
      {"file removed",
       [](UpdateTest& u) { fs::remove(u.src + "/keep"); },
       {"Only in twin: " + T + "/keep"},
       {"Removed: " + T + "/keep"}},
      {"file grown, same time",
       [](UpdateTest& u) { u.file("a", "123456", 1); },
       {"Changed: " + S + "/a (size)"},
       {"Changed: " + T + "/a (size)"},
       true},
      {"file touched",
       [](UpdateTest& u) { setmtime(u.src + "/a", 1500000001, 123456790); },
       {"Changed: " + S + "/a (time)"},
       {"Changed: " + T + "/a (time)"}},
      {"folder added",
       [](UpdateTest& u) {
         makedirs(u.src + "/g/h");
         u.file("g/h/i", "i", 10);
       },
       {"Only in source: " + S + "/g"},
       {"Added: " + T + "/g"}},
      {"folder removed",
       [](UpdateTest& u) { fs::remove_all(u.src + "/d"); },
       {"Only in twin: " + T + "/d"},
       {"Removed: " + T + "/d"}},
      {"folder turned into a file",
       [](UpdateTest& u) {
         fs::remove_all(u.src + "/b");
         u.file("b", "bb", 11);
       },
       {"Changed: " + S + "/b (a file in the source, a folder in the twin)"},
       {"Changed: " + T + "/b (a file now)"}},
      {"file turned into a folder",
       [](UpdateTest& u) {
         fs::remove(u.src + "/f");
         makedirs(u.src + "/f");
         u.file("f/in", "", 12);
       },
       {"Changed: " + S + "/f (a folder in the source, a file in the twin)"},
       {"Changed: " + T + "/f (a folder now)"}},
      {"cleaned name renamed",
       [](UpdateTest& u) { fs::rename(u.src + "/x:y", u.src + "/x:z"); },
       {"Only in source: " + S + "/x:z", "Only in twin: " + T + "/xy"},
       {"Added: " + T + "/xz", "Removed: " + T + "/xy"}},
      {"one of two clashing names removed",
       [](UpdateTest& u) { fs::remove(u.src + "/p:q"); },
       {},
       {}},
  };
  // Every row starts from a rebuilt source and a newly made twin in dst, so rows do not affect
  // each other.
  for (const TwinForm form : {TwinForm::fill, TwinForm::size, TwinForm::empty}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(row.what + " in form " + std::to_string(static_cast<int>(form)));
      fs::remove_all(src);
      buildsource();
      maketwin(form, dst);
      std::vector<std::string> lines;
      // A newly made twin must compare clean before the change; on failure the lines show what
      // differed.
      EXPECT_EQ(refresh(form, true, &lines).changes, 0) << ::testing::PrintToString(lines);

      const Tree before = snapshot(twin);
      row.change(*this);
      // For example, "file grown, same time" in the empty form is expected to give zero changes.
      const bool unseen = form == TwinForm::empty && row.sizeonly;
      const RunResult cmp = refresh(form, true, &lines);
      EXPECT_EQ(cmp.end, RunEnd::ready);
      EXPECT_EQ(cmp.changes == 0, unseen);
      if (form == TwinForm::fill && !row.compare.empty()) {
        EXPECT_EQ(lines, row.compare);
      }
      // Only the entry count is checked. Files the compare might have rewritten are caught later
      // by the inode check.
      EXPECT_EQ(snapshot(twin).size(), before.size());  // compare writes nothing

      const RunResult up = refresh(form, false, &lines);
      EXPECT_EQ(up.end, RunEnd::ready);
      // The update must change exactly what the compare reported.
      EXPECT_EQ(up.changes, cmp.changes);
      if (form == TwinForm::fill && !row.update.empty()) {
        EXPECT_EQ(lines, row.update);
      }

      const Tree after = snapshot(twin);
      // The updated twin must have the shape of a twin made afresh in a separate folder. This is
      // skipped when the change was unseen, since that twin would hold the new size.
      if (!unseen) {
        const TempDir fresh;
        expectsameshape(after, snapshot(maketwin(form, fresh.path())));
      }
      // A twin file the update had no reason to touch was not written.
      for (const auto& [rel, b] : before) {
        const auto a = after.find(rel);
        // Only files whose shape is the same before and after are checked; added, removed and
        // changed entries may be rewritten.
        if (b.folder || a == after.end() || !a->second.sameshape(b)) continue;
        EXPECT_EQ(a->second.ino, b.ino) << rel;
        EXPECT_EQ(a->second.csec * 1000000000LL + a->second.cnsec, b.csec * 1000000000LL + b.cnsec)
            << rel;
      }
      // Once more: nothing at all is written.
      EXPECT_EQ(refresh(form, false, &lines).changes, 0) << ::testing::PrintToString(lines);
      const Tree again = snapshot(twin);
      ASSERT_EQ(again.size(), after.size());
      // After a second update, every entry, folders included, must keep its inode and change time.
      for (const auto& [rel, a] : after) {
        const Entry& g = again.at(rel);
        EXPECT_EQ(g.ino, a.ino) << rel;
        EXPECT_EQ(g.csec * 1000000000LL + g.cnsec, a.csec * 1000000000LL + a.cnsec) << rel;
      }
      EXPECT_EQ(refresh(form, true).changes, 0);
    }
  }
}

// Random small trees of names that clash once cleaned ("x?", "x*", " x" all
// give "x"; in the size form the file "x" and the folder "x.txt" meet), as
// files and folders, mutated at random.
struct ClashingTree {
  // Seeded per round, so each seed rebuilds the same tree and mutations.
  std::mt19937 rng;
  // Draws uniformly from 0 to n-1, so pick(1) is always 0.
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); }

  void file(const std::string& path) {
    writefile(path, std::string(static_cast<std::size_t>(pick(4)), 'z'));
    // Whole seconds apart: a twin's time that is its source's cut to
    // seconds counts as the same.
    setmtime(path, 1500000000 + pick(4), 123456789);
  }
  // A depth of 0 gives an empty folder. Otherwise up to four entries are drawn, each one level
  // shallower.
  void folder(const std::string& path, int depth) {
    makedirs(path);
    for (int n = depth > 0 ? pick(5) : 0; n > 0; --n) add(path, depth - 1);
  }
  void add(const std::string& dir, int depth) {
    static const char* const names[] = {"x",     "x?",     "x*",        " x", "x (2)",
                                        "x.txt", "x?.txt", "x (2).txt", "y"};
    // Names are drawn from a fixed list, so entries clash often.
    const std::string path = dir + "/" + names[pick(static_cast<int>(std::size(names)))];
    // A name already present is skipped, so a folder can end up with fewer entries than were
    // drawn.
    if (exists(path)) return;
    if (pick(2) == 0) {
      folder(path, depth);
    } else {
      file(path);
    }
  }
  // Kinds turned (a folder into a file and back), entries removed and
  // added, files touched and resized.
  void mutate(const std::string& dir, int depth) {
    // The listing is taken in full first, because the loop below removes and creates entries in
    // the folder it walks.
    std::vector<fs::path> entries;
    for (const auto& de : fs::directory_iterator(dir)) entries.push_back(de.path());
    for (const fs::path& p : entries) {
      // Read before the switch, because case 0 removes the entry and then creates the other kind.
      const bool isfolder = fs::is_directory(fs::symlink_status(p));
      // For each entry: 0 turns its kind, 1 removes it, 2 rewrites a file with a new size and
      // time, and 3 to 5 descend into a folder.
      switch (pick(6)) {
        case 0:
          fs::remove_all(p);
          if (isfolder) {
            file(p);
          } else {
            folder(p, depth);
          }
          break;
        case 1:
          fs::remove_all(p);
          break;
        case 2:
          if (!isfolder) file(p);
          break;
        default:
          if (isfolder) mutate(p, depth - 1);
      }
    }
    // Up to two new entries are then added beside the old ones.
    for (int n = pick(3); n > 0; --n) add(dir, depth);
  }
};

TEST_F(UpdateTest, AnUpdatedTwinOfClashingNamesIsAFreshTwin) {
  std::vector<TwinForm> forms = {TwinForm::empty, TwinForm::size, TwinForm::fill};
  // The sparse form is tried only when dst's file system keeps holes.
  const UniqueFd dstfd(::open(dst.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (const ErrorOr<bool> holes = keepsholes(dstfd.get()); holes && *holes) {
    forms.push_back(TwinForm::sparse);
  }
  // From seed 41 on, names that clash with others are left out by the
  // update and the fresh twin (and every other round by the old twin too):
  // apart from the twins it says it left as they are, the updated twin is
  // the fresh one.
  const std::vector<std::string> none, patterns = {"x\\*", "x (2)"};
  for (const TwinForm form : forms) {
    // Seeds 1 to 40 exclude nothing. Seeds 41 to 60 pass the patterns to the update and the fresh
    // twin, but to the old twin only on even seeds.
    for (unsigned seed = 1; seed <= 60; ++seed) {
      SCOPED_TRACE("seed " + std::to_string(seed) + " in form " +
                   std::to_string(static_cast<int>(form)));
      const std::vector<std::string>& exclude = seed > 40 ? patterns : none;
      ClashingTree tree{std::mt19937(seed)};
      fs::remove_all(src);
      // The source is rebuilt two levels deep from the seed, twinned, and then mutated one level
      // deep.
      tree.folder(src, 2);
      maketwin(form, dst, seed % 2 == 0 ? exclude : none);
      tree.mutate(src, 1);

      RunSetup up(2);
      up.request = request(form, twin);
      up.request.options.overwriteold = false;
      up.request.options.exclude = exclude;
      EXPECT_EQ(up.engine.updatetwin(up.request).end, RunEnd::ready);
      std::vector<std::string> lines;
      // After the update, a compare with the same exclusions must find nothing.
      EXPECT_EQ(refresh(form, true, &lines, exclude).changes, 0) << ::testing::PrintToString(lines);

      Tree updated = snapshot(twin);
      const std::string left = "Left as it is: " + twin + "/";
      for (const std::string& l : up.lines()) {
        if (!l.starts_with(left)) continue;
        // The text between the prefix and the last " (excluded by " is the entry's relative path:
        // "Left as it is: T/x (2) (excluded by x (2))" gives "x (2)".
        const std::string rel = l.substr(left.size(), l.rfind(" (excluded by ") - left.size());
        // The entry left as it is and everything under it are dropped, since the fresh twin leaves
        // them out.
        std::erase_if(updated, [&](const auto& e) {
          return e.first == rel || e.first.starts_with(rel + "/");
        });
      }
      const TempDir fresh;
      expectsameshape(updated, snapshot(maketwin(form, fresh.path(), exclude)));
    }
  }
}

TEST_F(UpdateTest, AFolderLongerThanOneReadOfItsListingIsMatchedWhole) {
  // Cleaned names, and names that clash once cleaned, among many long ones:
  // the update matches them against the rest of a listing read midway.
  const std::string pad(80, 'n');
  // 1500 empty files with 80-character padded names make the listing long. They are written
  // without file(), so they keep their write time.
  for (int i = 0; i < 1500; ++i) {
    const std::string n = std::to_string(i);
    writefile(src + "/" + pad + n, "");
    // True for i = 7, 307, 607, 907 and 1207, giving five clashing pairs such as "c:7" and "c7"
    // spread along the listing.
    if (i % 300 == 7) {
      file("c:" + n, "1", i);
      file("c" + n, "22", i);
    }
  }
  for (const int jobs : {1, 3}) {
    SCOPED_TRACE(jobs);
    // The twin is remade for each job count, so both rounds start from a clean twin.
    maketwin(TwinForm::size, dst);
    for (const bool compare : {true, false}) {
      std::vector<std::string> lines;
      RunSetup s(1);
      s.request = request(TwinForm::size, twin);
      s.request.options.overwriteold = false;
      s.request.options.jobs = jobs;
      const RunResult r =
          compare ? s.engine.comparetwin(s.request) : s.engine.updatetwin(s.request);
      EXPECT_EQ(r.end, RunEnd::ready);
      // Neither the compare nor the update may report a change, because the source did not change
      // since the twin was made.
      EXPECT_EQ(r.changes, 0) << ::testing::PrintToString(changelines(s));
    }
  }
}

// A compare takes a twin: a folder without the mark (the source itself, the
// destination's parent) is refused, naming the twins of the source in it,
// unless an unmarked folder is asked for.
TEST_F(UpdateTest, ACompareOfAFolderThatIsNoTwinIsRefused) {
  // The first twin is made by maketwin. The second is made by a run into the same dst with
  // overwriteold off, so dst then holds two twins of src.
  const std::string first = maketwin(TwinForm::empty, dst);
  RunRequest r = request(TwinForm::empty, dst);
  r.options.overwriteold = false;
  RunSetup made(1);
  made.request = r;
  made.run();
  ASSERT_EQ(made.result.end, RunEnd::ready);
  const std::string second = made.result.twin;  // calvorin1_of_...
  ASSERT_NE(second, first);
  struct Row {
    std::string folder;
    std::string error;
  };
  const Row rows[] = {
      {dst, "Fatal error: folder " + dst +
                " carries no twin mark and is not compared! The twins of " + src +
                " in it: " + second + " " + first},
      {src, "Fatal error: folder " + src + " carries no twin mark and is not compared!"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.folder);
    RunSetup s(1);
    s.request = request(TwinForm::empty, row.folder);
    EXPECT_EQ(s.engine.comparetwin(s.request).end, RunEnd::refused);
    EXPECT_EQ(s.host.ui.only("error: "), std::vector<std::string>{row.error});
  }
  RunSetup s(1);
  s.request = request(TwinForm::empty, dst);
  // With unmarked set, the same folder is compared. It differs from the source, so changes are
  // found.
  s.request.unmarked = true;
  const RunResult asked = s.engine.comparetwin(s.request);
  EXPECT_EQ(asked.end, RunEnd::ready);
  EXPECT_GT(asked.changes, 0);
}

// A crowded folder's files are matched to their twins in listing order and
// compared or written by any worker: the reports and the updated twin are
// those of one worker, with names cleaned, names that clash once cleaned
// (numbered in the twin, and more of them since), twins added, removed and
// changed among thousands, and files whose status cannot be had after the
// listing (a folder that can be listed but not searched: their twins stay
// as they are). Run as a user of its own, which that folder keeps out.
TEST_F(UpdateTest, ACrowdedFolderIsUpdatedAsByOneWorker) {
  // The temporary tree is opened to all users, because the runs below happen as another user.
  ASSERT_EQ(::chmod(t.path().c_str(), 0777), 0);
  const auto run = [&](int jobs, std::string& o) {
    // Each job count builds its own tree, so the two runs do not share files.
    const std::string base = t / ("u" + std::to_string(jobs));
    const std::string from = base + "/src", crowd = from + "/crowd", to = base + "/dst";
    makedirs(crowd + "/shut");
    makedirs(to);
    const auto put = [&](const std::string& rel, const std::string& content, long long n) {
      writefile(crowd + "/" + rel, content);
      setmtime(crowd + "/" + rel, 1500000000 + n, 5);
    };
    // 2000 plain files, then 30 groups of three names that clash once cleaned, plus three files in
    // shut.
    for (int i = 0; i < 2000; ++i) put("f" + std::to_string(i), "x", i);
    for (int k = 0; k < 30; ++k) {
      const std::string n = std::to_string(k);
      put("c:" + n, "1", k);
      put("c?" + n, "22", k);
      put("c" + n, "333", k);
    }
    for (const char* f : {"shut/a", "shut/b", "shut/c"}) put(f, "4", 0);
    RunSetup make(1);
    make.request = request(TwinForm::size, to);
    make.request.source = from;
    make.request.options.jobs = 1;
    make.run();
    // A failed first twin ends the child with 1, which fails the ASSERT below.
    if (make.result.end != RunEnd::ready) return 1;
    const std::string twin = make.result.twin;
    // Gone, touched, grown, new, and new names of a clashing group.
    for (int i = 10; i < 20; ++i) ::unlink((crowd + "/f" + std::to_string(i)).c_str());
    for (int i = 100; i < 110; ++i) setmtime(crowd + "/f" + std::to_string(i), 1600000000, 5);
    for (int i = 200; i < 210; ++i) put("f" + std::to_string(i), "yyy", i);
    for (int i = 0; i < 20; ++i) put("n" + std::to_string(i), "", i);
    // Every third group gets a fourth clashing name, " c0", " c3" and so on.
    for (int k = 0; k < 30; k += 3) put(" c" + std::to_string(k), "55555", k);
    ::chmod((crowd + "/shut").c_str(), 0644);
    // The runs go compare, update, compare. The last compare must find nothing left.
    for (const bool compare : {true, false, true}) {
      RunSetup s(2);
      s.request = request(TwinForm::size, twin);
      s.request.source = from;
      s.request.options.overwriteold = false;
      s.request.options.jobs = jobs;
      const RunResult r =
          compare ? s.engine.comparetwin(s.request) : s.engine.updatetwin(s.request);
      o += (r.end == RunEnd::ready ? "ready, " : "not ready, ") + std::to_string(r.changes) +
           " changes, " + std::to_string(r.skipped) + " skipped\n";
      for (std::string l : s.lines()) {
        // Time lines differ between runs, so they are dropped before the outputs are compared.
        if (l.rfind("Start time: ", 0) == 0 || l.rfind("End time: ", 0) == 0 ||
            l.rfind("Elapsed time: ", 0) == 0)
          continue;
        // The twin and source paths differ between the two trees. Replacing them with T and S
        // makes the outputs comparable.
        for (const auto& [path, as] : {std::pair{twin, "T"}, std::pair{from, "S"}}) {
          for (std::size_t at; (at = l.find(path)) != std::string::npos;)
            l.replace(at, path.size(), as);
        }
        o += l + "\n";
      }
    }
    // The twin's final listing is appended, so the twins themselves must match too.
    for (const auto& [rel, e] : snapshot(twin)) o += rel + "\n";
    return 0;
  };
  std::string one, many;
  // Each tree is built and run as an unprivileged user, so shut really keeps that user out. The
  // output is printed when the run fails.
  ASSERT_EQ(test::rununprivileged([&](std::string& o) { return run(1, o); }, &one), 0) << one;
  ASSERT_EQ(test::rununprivileged([&](std::string& o) { return run(8, o); }, &many), 0) << many;
  // Eight workers must give exactly the report and twin of one worker.
  EXPECT_EQ(many, one);
  const auto has = [&](const std::string& part) { return one.find(part) != std::string::npos; };
  // The compare finds what the update changes, and then nothing.
  std::vector<std::string> ends;
  // Collects the summary line of each of the three runs, in order.
  for (std::size_t at = 0; (at = one.find("ready, ", at)) != std::string::npos; ++at) {
    ends.push_back(one.substr(at, one.find('\n', at) - at));
  }
  ASSERT_EQ(ends.size(), 3u) << one;
  // The update changes as many entries as the first compare found, and that number is not zero.
  EXPECT_EQ(ends[1], ends[0]);
  EXPECT_NE(ends[0], "ready, 0 changes, 3 skipped");
  // The last compare finds no change, and the three files in shut are still counted as skipped.
  EXPECT_EQ(ends[2], "ready, 0 changes, 3 skipped");
  EXPECT_TRUE(has("Passing over S/crowd/shut/a: Permission denied\n"));
  EXPECT_TRUE(has("Removed: T/crowd/f10.txt\n"));
  EXPECT_TRUE(has("Changed: T/crowd/f100.txt (time)\n"));
  EXPECT_TRUE(has("Changed: T/crowd/f200.txt (size)\n"));
  EXPECT_TRUE(has("Added: T/crowd/n0.txt\n"));
  // The new " c0" joins a group of three earlier names, and the twin holds "c0 (4).txt".
  EXPECT_TRUE(has("crowd/c0 (4).txt\n"));
  EXPECT_TRUE(has("crowd/shut/a.txt\n"));
}

TEST_F(UpdateTest, SummaryAndExitOfTheRun) {
  maketwin(TwinForm::empty, dst);
  // Adding "new" and removing "keep" give exactly one entry only in the source and one only in the
  // twin.
  file("new", "", 9);
  fs::remove(src + "/keep");
  RunSetup s(1);
  s.request = request(TwinForm::empty, twin);
  EXPECT_EQ(s.engine.comparetwin(s.request).changes, 2);
  EXPECT_TRUE(
      s.hasline("Twin and source differ: 1 only in the source, 1 only in the twin, "
                "0 changed"));
  const RunResult r = s.engine.updatetwin(s.request);
  EXPECT_EQ(r.end, RunEnd::ready);
  EXPECT_TRUE(s.hasline("Twin updated: 1 added, 1 removed, 0 changed"));
  // After the update, the same request compares clean.
  s.engine.comparetwin(s.request);
  EXPECT_TRUE(s.hasline("Twin and source match"));
}

TEST_F(UpdateTest, TheWindowsRunUpdatesAnOldTwinOfThisSourceOrMakesOne) {
  RunSetup s(1);
  s.request = request(TwinForm::empty, dst);
  s.request.options.overwriteold = false;
  // With updateold set and dest being dst, the first run finds no twin of src and makes one at the
  // usual name.
  s.request.options.updateold = true;
  s.run();
  ASSERT_EQ(s.result.end, RunEnd::ready);
  EXPECT_EQ(s.result.twin, twin);
  EXPECT_TRUE(s.hasline("Update old twins = YES"));
  // A newly made twin prints no update summary.
  EXPECT_FALSE(s.hasline("Twin updated: 0 added, 0 removed, 0 changed"));  // made, not updated

  const Tree before = snapshot(twin);
  file("new", "", 9);
  // The second run finds that twin and updates it in place.
  s.run();
  ASSERT_EQ(s.result.end, RunEnd::ready);
  EXPECT_EQ(s.result.twin, twin);  // no calvorin2_of_...
  EXPECT_TRUE(s.hasline("Twin updated: 1 added, 0 removed, 0 changed"));
  // "a" did not change, so its twin keeps its inode.
  EXPECT_EQ(snapshot(twin).at("a").ino, before.at("a").ino);
}

TEST_F(UpdateTest, OnlyATwinOfThisSourceInTheFormAskedForIsUpdated) {
  const std::string other = t / "other";
  makedirs(other);
  struct Row {
    std::string what;
    std::function<void()> prepare;
    TwinForm asked;
    std::string error;
  };
  // Each row prepares the twin path in a different way and expects a refusal with exactly one
  // error.
  const std::vector<Row> rows = {
      {"no mark", [&] { makedirs(twin); }, TwinForm::empty,
       "error: Fatal error: folder " + twin + " carries no twin mark and is not updated!"},
      {"another source's mark",
       [&] {
         makedirs(twin);
         const UniqueFd fd(::open(twin.c_str(), O_RDONLY | O_DIRECTORY));
         setmark(fd.get(), {TwinForm::empty, other, {}, {}},
                 *MarkKey::load(test::keyfolder(), true));
       },
       TwinForm::empty,
       "error: Fatal error: folder " + twin + " is the twin of " + other + " and is not updated!"},
      {"another form", [&] { maketwin(TwinForm::size, dst); }, TwinForm::fill,
       "error: Fatal error: folder " + twin +
           " is a twin made with Store sizes, not with Fill twins as asked, and is not updated! "
           "Ask for its own form, or overwrite it."},
      {"no twin", [] {}, TwinForm::empty,
       "error: Fatal error: twin folder " + twin +
           " cannot be opened (No such file or directory)!"},
  };
  // The twin path is cleared before each row, so only the row's preparation decides what is there.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove_all(twin);
    row.prepare();
    // A file placed in any existing folder shows afterwards whether the refused run left that
    // folder untouched.
    if (exists(twin)) writefile(twin + "/stale", "");
    // Each row is run both straight at the twin folder and through dst with updateold set.
    for (const bool window : {false, true}) {
      RunSetup s(1);
      s.request = request(row.asked, window ? dst : twin);
      s.request.options.overwriteold = false;
      s.request.options.updateold = true;
      if (window) {
        if (!exists(twin)) continue;  // the window's run then makes one
        s.run();
      } else {
        // The run is not started through run() here; the engine's update is called directly and
        // its result stored.
        s.result = s.engine.updatetwin(s.request);
      }
      EXPECT_EQ(s.result.end, RunEnd::refused);
      const auto errors = s.host.ui.only("error: ");
      ASSERT_EQ(errors.size(), 1u) << ::testing::PrintToString(s.host.ui.calls);
      EXPECT_EQ("error: " + errors[0], row.error);
      if (exists(twin)) {
        EXPECT_TRUE(exists(twin + "/stale"));
      }
    }
  }
}

TEST_F(UpdateTest, ExcludedEntriesAreLeftAsTheyAre) {
  makedirs(src + "/cache");
  // cache and tmp.tmp are in the first twin. After it is made, cache gains a file, new.tmp is
  // added and tmp.tmp is removed.
  file("cache/big", "x", 20);
  file("tmp.tmp", "", 21);
  maketwin(TwinForm::fill, dst);
  file("cache/more", "", 22);
  file("new.tmp", "", 23);
  fs::remove(src + "/tmp.tmp");
  const std::vector<std::string> exclude = {"cache", "*.tmp"};
  std::vector<std::string> lines;
  // tmp.tmp is gone from the source: its twin goes, excluded or not.
  EXPECT_EQ(refresh(TwinForm::fill, true, &lines, exclude).changes, 1);
  EXPECT_EQ(lines,
            (std::vector<std::string>{"Left as it is: " + twin + "/cache (excluded by cache)",
                                      "Only in twin: " + twin + "/tmp.tmp"}));
  EXPECT_EQ(refresh(TwinForm::fill, false, &lines, exclude).changes, 1);
  // The excluded folder keeps its old contents and is not brought up to date, and the new excluded
  // file is not added.
  EXPECT_TRUE(exists(twin + "/cache/big"));
  EXPECT_FALSE(exists(twin + "/cache/more"));
  EXPECT_FALSE(exists(twin + "/new.tmp"));
  EXPECT_FALSE(exists(twin + "/tmp.tmp"));
  // With the same list, a compare finds nothing left to do.
  EXPECT_EQ(refresh(TwinForm::fill, true, &lines, exclude).changes, 0);
  // Without the list the folder left alone is out of date.
  EXPECT_EQ(refresh(TwinForm::fill, true, &lines).changes, 2);
}

TEST_F(UpdateTest, NothingIsRemovedThroughALink) {
  // d's source is removed below, so the update removes the twin of d. b's source stays.
  maketwin(TwinForm::empty, dst);
  const std::string outside = t / "outside";
  makedirs(outside);
  writefile(outside + "/precious", "data");
  // The twin's folders replaced by links to a folder outside it: one whose
  // source is gone, one whose source is still there.
  fs::remove_all(twin + "/d");
  fs::create_directory_symlink(outside, twin + "/d");
  fs::remove_all(twin + "/b");
  fs::create_directory_symlink(outside, twin + "/b");
  fs::remove_all(src + "/d");
  const RunResult r = refresh(TwinForm::empty, false);
  EXPECT_EQ(r.end, RunEnd::ready);
  // The link at d is removed without deleting what it points to.
  EXPECT_EQ(readfile(outside + "/precious"), "data");
  EXPECT_FALSE(exists(twin + "/d"));
  // symlink_status does not follow links, so this holds only if b is now a real folder and not the
  // link.
  EXPECT_TRUE(fs::is_directory(fs::symlink_status(twin + "/b")));
  EXPECT_TRUE(exists(twin + "/b/c"));
  // Nothing was written through the old link into outside.
  EXPECT_FALSE(exists(outside + "/c"));
}

// Each difference also comes as a record, with the line the report says of
// it, in the report's order whatever the number of workers.
TEST_F(UpdateTest, DifferencesComeAsRecordsWithTheirLinesInTheReportsOrder) {
  // A link in the source, with its own time set, is twinned because links and folder times are
  // asked for.
  fs::create_symlink("one", src + "/l");
  setmtime(src + "/l", 1500000020, 0, true);
  RunSetup make(1);
  make.request = request(TwinForm::fill, dst);
  make.request.options.foldertimes = true;
  make.request.options.links = true;
  make.run();
  ASSERT_EQ(make.result.end, RunEnd::ready);

  // Each change below gives one expected record. The root shows up as "" with a time change, and d
  // only has its time set.
  file("new", "n", 9);
  makedirs(src + "/g");
  fs::remove(src + "/keep");
  file("a", "123456", 1);
  setmtime(src + "/f", 1500000001, 0);
  fs::remove_all(src + "/b");
  file("b", "bb", 11);
  fs::remove(src + "/l");
  fs::create_symlink("two", src + "/l");
  setmtime(src + "/l", 1500000020, 0, true);
  setmtime(src + "/d", 1400000000, 0);

  struct Want {
    std::string path;
    DifferenceKind kind;
    std::string what;
    bool source, twin;                  // the entry is there
    std::int64_t sourcesize, twinsize;  // -1: not known
  };
  // Sorted by path, so "" comes first. Sizes are -1 where a side has no size, as for folders and
  // missing entries.
  const std::vector<Want> want = {
      {"", DifferenceKind::changed, "time", true, true, -1, -1},
      {"a", DifferenceKind::changed, "size", true, true, 6, 5},
      {"b", DifferenceKind::changed, "a file in the source, a folder in the twin", true, true, 2,
       -1},
      {"d", DifferenceKind::changed, "time", true, true, -1, -1},
      {"f", DifferenceKind::changed, "time", true, true, 1, 1},
      {"g", DifferenceKind::missing, "", true, false, -1, -1},
      {"keep", DifferenceKind::extra, "", false, true, -1, 4},
      {"l", DifferenceKind::changed, "link", true, true, 3, -1},
      {"new", DifferenceKind::missing, "", true, false, 1, -1},
  };
  std::vector<Difference> first;
  for (const int jobs : {1, 4}) {
    SCOPED_TRACE(std::to_string(jobs) + " workers");
    RunSetup s(1);
    s.request = request(TwinForm::fill, twin);
    s.request.options.overwriteold = false;
    s.request.options.jobs = jobs;
    const RunResult r = s.engine.comparetwin(s.request);
    ASSERT_EQ(r.end, RunEnd::ready);
    const std::vector<Difference>& got = s.host.records;
    EXPECT_EQ(r.changes, static_cast<std::int64_t>(got.size()));
    // The report's lines of differences are the records' lines, one for one.
    std::vector<std::string> lines, made;
    for (const std::string& l : changelines(s)) lines.push_back(l);
    // Rebuilding each record's line with the source and twin paths must give the report's change
    // lines in the same order.
    for (const Difference& d : got) made.push_back(differenceline(d, src, twin));
    EXPECT_EQ(made, lines);

    std::vector<Difference> sorted = got;
    // Records are sorted by path here, because their own order is checked against the report
    // above.
    std::sort(sorted.begin(), sorted.end(),
              [](const Difference& x, const Difference& y) { return x.path < y.path; });
    ASSERT_EQ(sorted.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
      const Difference& d = sorted[i];
      const Want& w = want[i];
      SCOPED_TRACE("difference of '" + w.path + "'");
      EXPECT_EQ(d.path, w.path);
      EXPECT_EQ(d.kind, w.kind);
      EXPECT_EQ(changetext(d), w.what);
      EXPECT_EQ(d.source.there, w.source);
      EXPECT_EQ(d.twin.there, w.twin);
      EXPECT_EQ(d.source.hassize ? d.source.size : -1, w.sourcesize);
      EXPECT_EQ(d.twin.hassize ? d.twin.size : -1, w.twinsize);
      // A record carries a source time exactly when the source has the entry.
      EXPECT_EQ(d.source.hastime, w.source);
    }
    // The source's times as they are: "f" was touched, its twin not.
    const auto f = std::find_if(got.begin(), got.end(), [](auto& d) { return d.path == "f"; });
    ASSERT_NE(f, got.end());
    EXPECT_EQ(f->source.time.tv_sec, 1500000001);
    // The twin still has f's time from buildsource, 1500000000+4.
    EXPECT_EQ(f->twin.time.tv_sec, 1500000004);

    // The records of four workers must match those of one worker in number and order, compared by
    // their lines without paths.
    if (jobs == 1) {
      first = got;
    } else {
      std::vector<std::string> one, more;
      for (const Difference& d : first) one.push_back(differenceline(d));
      for (const Difference& d : got) more.push_back(differenceline(d));
      EXPECT_EQ(more, one);
    }
  }
}

}  // namespace
}  // namespace calvorin
