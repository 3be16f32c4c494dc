// A twin that keeps folder times and links as links: read back entry by
// entry, brought up to date after each change of kind, and judged by mtree
// where it is installed.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fsutil/paths.h"
#include "runhost.h"
#include "twin/mark.h"
#include "twin/names.h"

namespace calvorin {
namespace {

namespace fs = std::filesystem;
using test::makedirs;
using test::readfile;
using test::RunSetup;
using test::setmtime;
using test::TempDir;
using test::writefile;

constexpr TwinForm kForms[] = {TwinForm::empty, TwinForm::size, TwinForm::fill, TwinForm::sparse};

// What a twin entry shows of its source: kind, link target, size, time, and
// which entries are one file (named by the first path of that file).
struct Shown {
  char kind = '?';  // d folder, l link, f file
  std::string target;
  off_t size = 0;
  long long sec = 0;
  long nsec = 0;
  std::string group;
  nlink_t nlink = 0;
  bool operator==(const Shown&) const = default;
};
using Shape = std::map<std::string, Shown>;

void PrintTo(const Shown& s, std::ostream* os) {
  *os << s.kind << " " << s.target << " " << s.size << " " << s.sec << "." << s.nsec << " "
      << s.group << " x" << s.nlink;
}

Shape shape(const std::string& root, bool withsizes = true) {
  Shape out;
  std::map<ino_t, std::string> firstof;
  for (const auto& de : fs::recursive_directory_iterator(root)) {
    const std::string rel = de.path().string().substr(root.size() + 1);
    if (rel == kMarkFile) continue;
    struct stat st;
    if (::lstat(de.path().c_str(), &st) != 0) continue;
    Shown s;
    s.kind = S_ISDIR(st.st_mode) ? 'd' : S_ISLNK(st.st_mode) ? 'l' : 'f';
    if (s.kind == 'l') s.target = fs::read_symlink(de.path()).string();
    if (s.kind == 'f' && withsizes) s.size = st.st_size;
    s.sec = st.st_mtim.tv_sec;
    s.nsec = st.st_mtim.tv_nsec;
    if (s.kind == 'f') {
      s.group = firstof.try_emplace(st.st_ino, rel).first->second;
      s.nlink = st.st_nlink;
    }
    out[rel] = s;
  }
  // The group of a file is the first of its paths in name order.
  std::map<std::string, std::string> least;
  for (const auto& [rel, s] : out) {
    if (s.kind == 'f') least.try_emplace(s.group, rel);
  }
  for (auto& [rel, s] : out) {
    if (s.kind == 'f') s.group = least[s.group];
  }
  return out;
}

std::string describe(const Shape& t) {
  std::string out;
  for (const auto& [n, s] : t) {
    out += n + " " + s.kind + " " + s.target + " " + std::to_string(s.size) + " " +
           std::to_string(s.sec) + "." + std::to_string(s.nsec) + " " + s.group + " x" +
           std::to_string(s.nlink) + "\n";
  }
  return out;
}

void linktime(const std::string& path, long long sec) {
  const timespec times[2] = {{sec, 0}, {sec, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

void symlinkat(const std::string& target, const std::string& path, long long sec) {
  ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0) << path;
  linktime(path, sec);
}

void hardlink(const std::string& from, const std::string& to) {
  ASSERT_EQ(::link(from.c_str(), to.c_str()), 0) << to;
}

struct FaithfulTest : ::testing::Test {
  TempDir t;
  std::string src = t / "src", dst = t / "dst";
  std::string twin = dst + "/calvorin_of_" + pathtoname(src);

  FaithfulTest() {
    makedirs(dst);
    buildsource();
  }
  // Links of every kind, a hard-link pair and a triple across folders, a
  // name that is cleaned, and folders with times of their own.
  void buildsource() {
    makedirs(src + "/a/b");
    makedirs(src + "/x");
    makedirs(src + "/y");
    file("a/f", "hello");
    hardlink(src + "/a/f", src + "/a/b/pair");
    file("x/t", "three");
    hardlink(src + "/x/t", src + "/y/t");
    hardlink(src + "/x/t", src + "/t3");
    symlinkat("a/f", src + "/tofile", 1400000001);
    symlinkat("a", src + "/tofolder", 1400000002);
    symlinkat("nothing", src + "/tonothing", 1400000003);
    symlinkat("/etc/passwd", src + "/absolute", 1400000004);
    symlinkat("../../outside", src + "/a/b/leaving", 1400000005);
    symlinkat("tofile", src + "/chain", 1400000006);
    symlinkat("a/f", src + "/bad:name", 1400000007);
    symlinkat("odd \xff\x01 target", src + "/bytes", 1400000008);
    foldertimes();
  }
  void foldertimes() {
    setmtime(src + "/a/b", 1300000001, 11);
    setmtime(src + "/a", 1300000002, 22);
    setmtime(src + "/x", 1300000003, 33);
    setmtime(src + "/y", 1300000004, 44);
    setmtime(src, 1300000005, 55);
  }
  void file(const std::string& rel, const std::string& content) {
    writefile(src + "/" + rel, content);
    setmtime(src + "/" + rel, 1500000000 + static_cast<long long>(rel.size()), 123456789);
  }
  RunRequest request(TwinForm form, const std::string& dest, bool keep = true) const {
    RunRequest r;
    r.source = src;
    r.dest = dest;
    r.options.storesizes = form == TwinForm::size;
    r.options.filltwins = form == TwinForm::fill;
    r.options.sparsetwins = form == TwinForm::sparse;
    r.options.overwriteold = true;
    r.options.foldertimes = r.options.links = keep;
    return r;
  }
  std::string maketwin(TwinForm form, bool keep = true) {
    RunSetup s(1);
    s.request = request(form, dst, keep);
    s.run();
    EXPECT_EQ(s.result.end, RunEnd::ready);
    return s.result.twin;
  }
  RunResult refresh(TwinForm form, bool compare, std::vector<std::string>* lines = nullptr) {
    RunSetup s(1);
    s.request = request(form, twin);
    s.request.options.overwriteold = false;
    const RunResult r = compare ? s.engine.comparetwin(s.request) : s.engine.updatetwin(s.request);
    if (lines) {
      for (const auto& l : s.lines()) {
        if (l.starts_with("Changed: ") || l.starts_with("Added: ") || l.starts_with("Removed: ") ||
            l.starts_with("Only in ")) {
          lines->push_back(l);
        }
      }
    }
    return r;
  }
};

// The twin shows the source's shape: each link a link with its target byte
// for byte and its time, each hard-link group one file with as many links,
// every folder (the top one too) the source folder's time; only the name
// that is cleaned differs.
TEST_F(FaithfulTest, LinksAndFolderTimesAreKeptInEveryForm) {
  Shape want = shape(src, false);
  want["badname"] = want["bad:name"];
  want.erase("bad:name");
  for (const TwinForm form : kForms) {
    SCOPED_TRACE(formword(form));
    ASSERT_EQ(maketwin(form), twin);
    Shape got = shape(twin, false);
    if (form == TwinForm::size) {
      // A file's twin states its size in a ".txt" file; a link's is a link.
      for (const char* f : {"a/f", "a/b/pair", "x/t", "y/t", "t3"}) {
        ASSERT_TRUE(got.contains(std::string(f) + ".txt")) << describe(got);
        Shown s = got[std::string(f) + ".txt"];
        s.group.resize(s.group.size() - 4);
        got.erase(std::string(f) + ".txt");
        got[f] = s;
      }
    }
    EXPECT_EQ(got, want) << "got:\n" << describe(got) << "want:\n" << describe(want);
    const std::string pair = twin + (form == TwinForm::size ? "/a/b/pair.txt" : "/a/b/pair");
    struct stat st;
    ASSERT_EQ(::lstat(pair.c_str(), &st), 0);
    // In the fill form the space of a group is taken once, as in the source.
    if (form == TwinForm::fill) {
      EXPECT_EQ(readfile(pair), "     ");
    } else if (form == TwinForm::size) {
      EXPECT_EQ(readfile(pair), "5");
    }
    EXPECT_EQ(st.st_nlink, 2u);
    // The top twin folder too.
    EXPECT_EQ(test::getmtime(twin).sec, 1300000005);
    EXPECT_EQ(test::getmtime(twin).nsec, 55);
  }
}

// Without the options a link is a file of its own size and each hard link a
// file of its own, and a twin folder has the time it was made.
TEST_F(FaithfulTest, WithoutTheOptionsNothingIsKept) {
  maketwin(TwinForm::fill, false);
  const Shape got = shape(twin);
  EXPECT_EQ(got.at("tofile").kind, 'f');
  EXPECT_EQ(got.at("tofile").size, 3);
  EXPECT_EQ(got.at("a/b/pair").nlink, 1u);
  EXPECT_NE(got.at("a/b/pair").group, got.at("a/f").group);
  EXPECT_NE(got.at("a").sec, 1300000002);
}

// Every change of kind is told by a compare and made by an update, after
// which the twin is what a new twin of the changed source would be.
TEST_F(FaithfulTest, UpdateAndCompareKnowLinksAndFolderTimes) {
  struct Row {
    std::string what;
    std::function<void()> change;
    std::vector<std::string> compare;  // the compare's lines, paths from the source
  };
  const std::string s = src;
  const std::vector<Row> rows = {
      {"a link's target",
       [&] {
         fs::remove(s + "/tofile");
         symlinkat("x/t", s + "/tofile", 1400000001);
       },
       {"Changed: " + s + "/tofile (link)"}},
      {"a link's time",
       [&] { linktime(s + "/tonothing", 1400000099); },
       {"Changed: " + s + "/tonothing (time)"}},
      {"a link became a file",
       [&] {
         fs::remove(s + "/chain");
         file("chain", "now a file");
       },
       {"Changed: " + s + "/chain (a file in the source, a link in the twin)"}},
      {"a file became a link",
       [&] {
         fs::remove(s + "/t3");
         symlinkat("x/t", s + "/t3", 1400000010);
       },
       {"Changed: " + s + "/t3 (a link in the source, a file in the twin)"}},
      // The first of them by path keeps the twin file, whatever the order
      // the walk met them in.
      {"a pair split",
       [&] {
         fs::remove(s + "/a/b/pair");
         file("a/b/pair", "hello");
         setmtime(s + "/a/b/pair", 1500000003, 123456789);
       },
       {"Changed: " + s + "/a/f (hard link)"}},
      {"two files joined",
       [&] {
         fs::remove(s + "/y/t");
         hardlink(s + "/a/f", s + "/y/t");
       },
       {"Changed: " + s + "/y/t (hard link)"}},
      {"a folder's time",
       [&] { setmtime(s + "/x", 1300000033, 0); },
       {"Changed: " + s + "/x (time)"}},
  };
  for (const TwinForm form : {TwinForm::empty, TwinForm::fill}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(formword(form)) + ": " + row.what);
      fs::remove_all(src);
      fs::remove_all(twin);
      buildsource();
      maketwin(form);
      row.change();
      foldertimes();
      if (row.what == "a folder's time") setmtime(s + "/x", 1300000033, 0);
      std::vector<std::string> lines;
      EXPECT_EQ(refresh(form, true, &lines).changes, static_cast<std::int64_t>(row.compare.size()));
      std::vector<std::string> want = row.compare;
      std::sort(want.begin(), want.end());
      std::sort(lines.begin(), lines.end());
      EXPECT_EQ(lines, want);
      lines.clear();
      const RunResult updated = refresh(form, false, &lines);
      EXPECT_EQ(updated.changes, static_cast<std::int64_t>(row.compare.size()))
          << ::testing::PrintToString(lines);
      EXPECT_EQ(refresh(form, true).changes, 0);
      const Shape got = shape(twin);
      fs::remove_all(twin);
      maketwin(form);
      const Shape fresh = shape(twin);
      EXPECT_EQ(got, fresh) << "updated:\n" << describe(got) << "fresh:\n" << describe(fresh);
    }
  }
}

// A twin made with other keeps is not updated in place.
TEST_F(FaithfulTest, ATwinMadeWithOtherKeepsIsNotUpdated) {
  maketwin(TwinForm::empty, false);
  RunSetup s(1);
  s.request = request(TwinForm::empty, twin);
  s.request.options.overwriteold = false;
  s.request.options.foldertimes = false;
  EXPECT_EQ(s.engine.updatetwin(s.request).end, RunEnd::refused);
  EXPECT_EQ(s.host.ui.only("error: "),
            std::vector<std::string>{"Fatal error: folder " + twin +
                                     " is a twin made with no Keep option, not with Keep links "
                                     "as links as asked, and is not updated! Ask for the options "
                                     "it was made with, or overwrite it."});
  // A compare reads the twin with the keeps of its mark.
  maketwin(TwinForm::empty, true);
  RunSetup c(1);
  c.request = request(TwinForm::empty, twin, false);
  EXPECT_EQ(c.engine.comparetwin(c.request).changes, 0);
}

// Judged by a verifier nobody here wrote, as a user would: nothing differs
// but the name that is cleaned, also after an update.
TEST_F(FaithfulTest, MtreeFindsNothingToSay) {
  if (std::system("command -v mtree >/dev/null 2>&1") != 0) GTEST_SKIP() << "mtree not installed";
  fs::remove(src + "/bad:name");
  hardlink(src + "/a/f", src + "/zz");
  foldertimes();
  const auto check = [&] {
    const std::string listing = t / "tree.mtree";
    const std::string make =
        "mtree -c -k type,size,time,link,nlink -p '" + src + "' > '" + listing + "'";
    ASSERT_EQ(std::system(make.c_str()), 0);
    const std::string out = t / "mtree.out";
    const std::string verify = "mtree -f '" + listing + "' -p '" + twin + "' > '" + out + "' 2>&1";
    EXPECT_EQ(std::system(verify.c_str()), 0) << readfile(out);
    EXPECT_EQ(readfile(out), "");
  };
  maketwin(TwinForm::fill);
  check();
  fs::remove(src + "/y/t");
  hardlink(src + "/a/f", src + "/y/t");
  fs::remove(src + "/tofile");
  symlinkat("x/t", src + "/tofile", 1400000001);
  file("a/new", "new");
  // Split off in the top folder: its time is kept over the fix too.
  fs::remove(src + "/zz");
  file("zz", "hello");
  setmtime(src + "/zz", 1500000003, 123456789);
  foldertimes();
  EXPECT_GT(refresh(TwinForm::fill, false).changes, 0);
  check();
}

// A crowded folder's files are named in listing order and twinned by any
// worker in batches: with hard-link groups among thousands of files (their
// members spread over many batches, one group across folders), links, and
// names that clash once cleaned, the reports and the twins (which entries
// are one file, every time, folders' too) are those of one worker, made and
// then brought up to date.
TEST_F(FaithfulTest, ACrowdedFolderWithLinksIsKeptAsByOneWorker) {
  const std::string from = t / "crowdsrc", crowd = from + "/crowd";
  makedirs(crowd);
  makedirs(from + "/other");
  const auto put = [&](const std::string& rel, int size, long long n) {
    writefile(from + "/" + rel, std::string(static_cast<std::size_t>(size), 'x'));
    setmtime(from + "/" + rel, 1500000000 + n, 7);
  };
  for (int i = 0; i < 3000; ++i) put("crowd/f" + std::to_string(i), i % 7, i);
  for (int i = 0; i < 3000; i += 50) {
    const std::string f = crowd + "/f" + std::to_string(i);
    hardlink(f, f + "a");
    hardlink(f, f + "b");
  }
  put("crowd/big", 3, 0);
  for (int k = 0; k < 200; ++k) hardlink(crowd + "/big", crowd + "/m" + std::to_string(k));
  hardlink(crowd + "/f1", from + "/other/f1");
  for (int i = 0; i < 3000; i += 13) {
    symlinkat("f" + std::to_string(i), crowd + "/l" + std::to_string(i), 1400000000 + i);
  }
  for (int k = 0; k < 20; ++k) {
    put("crowd/q" + std::to_string(k), 1, k);
    symlinkat("q" + std::to_string(k), crowd + "/q:" + std::to_string(k), 1400000000 + k);
  }
  for (int k = 0; k < 4; ++k) {
    const std::string sub = "crowd/s" + std::to_string(k);
    makedirs(from + "/" + sub);
    put(sub + "/in", 2, k);
    hardlink(from + "/" + sub + "/in", crowd + "/in" + std::to_string(k));
  }
  const auto times = [&] {
    for (int k = 0; k < 4; ++k) setmtime(crowd + "/s" + std::to_string(k), 1300000010 + k, k);
    setmtime(crowd, 1300000001, 1);
    setmtime(from + "/other", 1300000002, 2);
    setmtime(from, 1300000003, 3);
  };
  times();
  const auto request = [&](int jobs, const std::string& dest) {
    RunRequest r;
    r.source = from;
    r.dest = dest;
    r.options.filltwins = true;
    r.options.overwriteold = false;
    r.options.foldertimes = r.options.links = true;
    r.options.jobs = jobs;
    return r;
  };
  const auto said = [&](const RunSetup& s, const std::string& twin) {
    std::string o;
    for (std::string l : s.lines()) {
      if (l.starts_with("Start time: ") || l.starts_with("End time: ") ||
          l.starts_with("Elapsed time: ")) {
        continue;
      }
      for (const auto& [path, as] : {std::pair{twin, "T"}, std::pair{from, "S"}}) {
        for (std::size_t at; (at = l.find(path)) != std::string::npos;)
          l.replace(at, path.size(), as);
      }
      o += l + "\n";
    }
    return o;
  };
  struct Made {
    std::string twin, report;
  };
  const auto make = [&](int jobs) {
    const std::string dest = t / ("d" + std::to_string(jobs));
    makedirs(dest);
    RunSetup s(2);
    s.request = request(jobs, dest);
    s.run();
    EXPECT_EQ(s.result.end, RunEnd::ready);
    return Made{s.result.twin, said(s, s.result.twin)};
  };
  const Made one = make(1), many = make(8);
  EXPECT_EQ(many.report, one.report);
  EXPECT_EQ(shape(many.twin), shape(one.twin));
  // The twin is the source's shape but for the names cleaned.
  const Shape want = shape(from), got = shape(one.twin);
  std::size_t compared = 0;
  for (const auto& [rel, s] : want) {
    if (rel.find('q') != std::string::npos) continue;
    ++compared;
    ASSERT_TRUE(got.contains(rel)) << rel;
    EXPECT_EQ(got.at(rel), s) << rel;
  }
  EXPECT_GT(compared, 3000u + 60 * 2 + 200 + 231);
  EXPECT_EQ(got.at("crowd/m199").nlink, 201u);
  EXPECT_EQ(got.at("crowd/m199").group, got.at("crowd/big").group);
  EXPECT_EQ(got.at("other/f1").group, "crowd/f1");
  EXPECT_EQ(got.at("crowd/l13").target, "f13");
  EXPECT_NE(one.report.find("Twin name \"T/crowd/q"), std::string::npos);

  // Groups split, joined and grown, a link's target, a file gone, a
  // subfolder's time: compared, updated, compared again.
  fs::remove(crowd + "/f50a");
  put("crowd/f50a", 1, 50);
  fs::remove(crowd + "/f7");
  hardlink(crowd + "/f100", crowd + "/f7");
  hardlink(crowd + "/f150", crowd + "/f150c");
  fs::remove(crowd + "/l13");
  symlinkat("f14", crowd + "/l13", 1400000013);
  fs::remove(crowd + "/f9");
  fs::remove(crowd + "/m3");
  times();
  setmtime(crowd + "/s2", 1300000099, 0);
  struct Refreshed {
    std::vector<std::int64_t> changes;
    std::string report;
  };
  const auto refresh = [&](int jobs, const std::string& twin) {
    Refreshed o;
    for (const bool compare : {true, false, true}) {
      RunSetup s(2);
      s.request = request(jobs, twin);
      const RunResult r =
          compare ? s.engine.comparetwin(s.request) : s.engine.updatetwin(s.request);
      EXPECT_EQ(r.end, RunEnd::ready);
      o.changes.push_back(r.changes);
      o.report += said(s, twin);
    }
    return o;
  };
  const Refreshed updated = refresh(1, one.twin), updated8 = refresh(8, many.twin);
  EXPECT_EQ(updated8.report, updated.report);
  EXPECT_EQ(updated8.changes, updated.changes);
  EXPECT_EQ(shape(many.twin), shape(one.twin));
  ASSERT_EQ(updated.changes.size(), 3u);
  EXPECT_EQ(updated.changes[0], updated.changes[1]);
  EXPECT_EQ(updated.changes[2], 0);
  for (const char* line :
       {"Changed: S/crowd/f50a (hard link)", "Changed: T/crowd/f50a (hard link)",
        "Changed: T/crowd/f7 (size and time)", "Changed: T/crowd/l13 (link)", "Removed: T/crowd/f9",
        "Added: T/crowd/f150c", "Changed: T/crowd/s2 (time)"}) {
    EXPECT_NE(updated.report.find(std::string(line) + "\n"), std::string::npos) << line << "\n"
                                                                                << updated.report;
  }
  const Shape after = shape(one.twin);
  EXPECT_EQ(after.at("crowd/f7").group, after.at("crowd/f100").group);
  EXPECT_EQ(after.at("crowd/f150c").nlink, 4u);
  EXPECT_EQ(after.at("crowd/f50a").nlink, 1u);
  EXPECT_EQ(after.at("crowd/f50").nlink, 2u);
  EXPECT_EQ(after.at("crowd/s2").sec, 1300000099);
  EXPECT_EQ(after.at("crowd").sec, 1300000001);
  EXPECT_EQ(after.at("crowd").nsec, 1);
}

}  // namespace
}  // namespace calvorin
