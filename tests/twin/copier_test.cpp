#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fsutil/fd.h"
#include "fsutil/items.h"
#include "runhost.h"
#include "twin/names.h"

namespace calvorin {
namespace {

using test::exists;
using test::makedirs;
using test::readfile;
using test::RunSetup;
using test::TempDir;
using test::writefile;

// Every entry below root as "relative path: kind size", kind d, f or l.
std::map<std::string, std::string> listing(const std::string& root, const std::string& rel = "") {
  std::map<std::string, std::string> out;
  DIR* d = ::opendir((root + rel).c_str());
  if (!d) return out;
  while (const dirent* e = ::readdir(d)) {
    const std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    const std::string r = rel + "/" + n;
    struct stat st;
    ::lstat((root + r).c_str(), &st);
    if (S_ISDIR(st.st_mode)) {
      out[r] = "d";
      auto sub = listing(root, r);
      out.insert(sub.begin(), sub.end());
    } else {
      out[r] = (S_ISLNK(st.st_mode) ? "l " : "f ") + std::to_string(st.st_size);
    }
  }
  ::closedir(d);
  return out;
}

struct CopierTest : ::testing::Test {
  TempDir t;
  std::string src = t / "src", dst = t / "twin";
  CopierTest() {
    makedirs(src);
    makedirs(dst);
  }
};

TEST_F(CopierTest, TwinsTheWholeTreeInEveryForm) {
  makedirs(src + "/.hiddendir/deeper");
  makedirs(src + "/empty");
  writefile(src + "/a", "12345");
  writefile(src + "/.hiddendir/deeper/b", std::string(20000, 'x'));
  writefile(src + "/odd?name", "");
  test::setmtime(src + "/a", 1600000051, 999);
  ASSERT_EQ(::symlink((t / "outside").c_str(), (src + "/dirlink").c_str()), 0);
  makedirs(t / "outside");
  writefile(t / "outside/never", "x");

  struct Row {
    bool store, fill;
    std::map<std::string, std::string> want;
  };
  const std::string linktext = std::to_string((t / "outside").size());
  const Row rows[] = {
      {false,
       false,
       {{"/a", "f 0"},
        {"/dirlink", "f 0"},
        {"/empty", "d"},
        {"/.hiddendir", "d"},
        {"/.hiddendir/deeper", "d"},
        {"/.hiddendir/deeper/b", "f 0"},
        {"/oddname", "f 0"}}},
      {true,
       false,
       {{"/a.txt", "f 1"},
        {"/dirlink.txt", "f " + std::to_string(linktext.size())},
        {"/empty", "d"},
        {"/.hiddendir", "d"},
        {"/.hiddendir/deeper", "d"},
        {"/.hiddendir/deeper/b.txt", "f 6"},
        {"/oddname.txt", "f 1"}}},
      // Both options on: fill wins.
      {true,
       true,
       {{"/a", "f 5"},
        {"/dirlink", "f " + linktext},
        {"/empty", "d"},
        {"/.hiddendir", "d"},
        {"/.hiddendir/deeper", "d"},
        {"/.hiddendir/deeper/b", "f 20000"},
        {"/oddname", "f 0"}}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::to_string(r.store) + std::to_string(r.fill));
    RunSetup s;
    s.request.options.storesizes = r.store;
    s.request.options.filltwins = r.fill;
    const std::string out = t / ("out" + std::to_string(r.store) + std::to_string(r.fill));
    makedirs(out);
    s.copy(src + "/", out + "/");
    EXPECT_FALSE(s.engine.cancelled());
    EXPECT_EQ(listing(out), r.want);
    EXPECT_TRUE(s.host.ui.only("error: ").empty());
    EXPECT_TRUE(s.host.ui.only("warning: ").empty());
    const std::string a = r.store && !r.fill ? out + "/a.txt" : out + "/a";
    EXPECT_EQ(test::getmtime(a).sec, 1600000051);
    EXPECT_EQ(test::getmtime(a).nsec, 999);
    EXPECT_EQ(s.engine.progress().files, 4);
    EXPECT_EQ(s.engine.progress().folders, 4);
  }
  EXPECT_EQ(readfile(t / "out10/.hiddendir/deeper/b.txt"), "20.000");
}

TEST_F(CopierTest, ReportsEachStepAtItsLevel) {
  makedirs(src + "/sub");
  writefile(src + "/sub/f", "1");
  writefile(src + "/ x", "1");
  RunSetup s(2);
  s.copy(src, dst);
  const std::vector<std::string> sub = {"making " + dst + "/sub", "dir sub created in " + dst,
                                        "getting into dir sub from " + dst, dst + "/sub/f created"};
  const auto& l = s.lines();
  auto at = std::search(l.begin(), l.end(), sub.begin(), sub.end());
  EXPECT_NE(at, l.end()) << ::testing::PrintToString(l);
  EXPECT_TRUE(s.hasline("Ignoring forbidden character in \"" + dst + "/ x\"...!"));
  EXPECT_TRUE(s.hasline(dst + "/x created"));
  EXPECT_EQ(l.size(), 6u) << ::testing::PrintToString(l);

  RunSetup basic(0);
  basic.copy(src, t / "b");  // missing twin folder: fatal
  EXPECT_EQ(basic.lines(),
            std::vector<std::string>{"FATAL ERROR: Item " + t / "b" + " does not exist!"});
  EXPECT_EQ(basic.host.ui.only("error: "),
            std::vector<std::string>{"Fatal error: Item " + t / "b" + " does not exist!"});
  EXPECT_TRUE(basic.engine.cancelled());
}

TEST_F(CopierTest, ExistingTwinsAreKept) {
  makedirs(src + "/sub");
  writefile(src + "/sub/f", "new");
  writefile(src + "/g", "new");
  makedirs(dst + "/sub");
  writefile(dst + "/sub/f", "old");
  test::setmtime(dst + "/sub/f", 1000);
  RunSetup s(2);
  s.copy(src, dst);
  EXPECT_EQ(readfile(dst + "/sub/f"), "old");
  EXPECT_EQ(test::getmtime(dst + "/sub/f").sec, 1000);
  EXPECT_TRUE(exists(dst + "/g"));
  EXPECT_FALSE(s.hasline("making " + dst + "/sub"));
  EXPECT_TRUE(s.hasline("getting into dir sub from " + dst));
  EXPECT_FALSE(s.hasline(dst + "/sub/f created"));
}

// Names that clean to one twin name: every source entry still gets exactly
// one twin entry, whatever order the file system lists them in. Each row
// makes its entries in both orders (into fresh folders, so the listing order
// usually follows the order of making on tmpfs and ext4; the outcome must not
// depend on it).
TEST_F(CopierTest, NamesThatCleanToOneTwinNameAllGetTwins) {
  struct Item {
    std::string name;
    bool folder;
  };
  struct Row {
    const char* what;
    std::vector<Item> items;
    bool store;
    // The twin entries, "/" after a folder; which entry comes first and keeps
    // the plain name depends on the listing order.
    std::vector<std::set<std::string>> outcomes;
  };
  const std::vector<Row> rows = {
      {"file/file", {{"a?", false}, {"a*", false}}, false, {{"a", "a (2)"}}},
      {"file/folder",
       {{"x?.doc", false}, {"x.doc", true}},
       false,
       {{"x.doc", "x (2).doc/"}, {"x.doc/", "x (2).doc"}}},
      {"folder/folder", {{"d?", true}, {"d*", true}}, false, {{"d/", "d (2)/"}}},
      {"size form a and a.txt", {{"a", false}, {"a.txt", false}}, true, {{"a.txt", "a.txt.txt"}}},
      {"size form file a and folder a.txt",
       {{"a", false}, {"a.txt", true}},
       true,
       {{"a.txt/", "a (2).txt"}, {"a.txt", "a (2).txt/"}}},
      {"a numbered name that a source name already has",
       {{"n?", false}, {"n", false}, {"n (2)", false}},
       false,
       {{"n", "n (2)", "n (3)"}, {"n", "n (2)", "n (2) (2)"}}},
  };
  int k = 0;
  for (const auto& r : rows) {
    for (const bool reversed : {false, true}) {
      SCOPED_TRACE(std::string(r.what) + (reversed ? ", reversed" : ""));
      const std::string from = t / ("s" + std::to_string(k));
      const std::string to = t / ("t" + std::to_string(k++));
      makedirs(from);
      makedirs(to);
      std::vector<Item> items = r.items;
      if (reversed) std::reverse(items.begin(), items.end());
      for (const auto& i : items) {
        if (i.folder) {
          makedirs(from + "/" + i.name + "/inner");
        } else {
          writefile(from + "/" + i.name, "12");
        }
      }
      RunSetup s(1);
      s.request.options.storesizes = r.store;
      EXPECT_TRUE(s.copy(from, to));
      std::set<std::string> got;
      for (const auto& [path, kind] : listing(to)) {
        if (path.find('/', 1) == std::string::npos)
          got.insert(path.substr(1) + (kind == "d" ? "/" : ""));
      }
      EXPECT_NE(std::find(r.outcomes.begin(), r.outcomes.end(), got), r.outcomes.end())
          << ::testing::PrintToString(got);
      // Every twin folder holds its own subtree, never two merged.
      for (const auto& w : got) {
        if (w.back() == '/') {
          EXPECT_TRUE(exists(to + "/" + w + "inner")) << w;
        }
      }
      // A numbered name is reported; where nothing clashed, nothing is.
      const bool clash = std::string(r.what) != "size form a and a.txt";
      std::size_t renamed = 0;
      for (const auto& l : s.lines()) renamed += l.rfind("Twin name \"" + to + "/", 0) == 0;
      EXPECT_EQ(renamed > 0, clash) << ::testing::PrintToString(s.lines());
    }
  }
}

// A crowded folder's files are named in listing order and twinned by any
// worker: the twin and the report are those of one worker, with names
// cleaned, names that clash once cleaned and are numbered (also a source
// name that is such a numbered name, and a folder among the files), and
// files gone between the listing and their twinning (or before, where the
// listing's buffer ended). Each run has a source of its own, made alike, so
// listed alike.
TEST_F(CopierTest, ACrowdedFolderIsTwinnedAsByOneWorker) {
  const auto make = [](const std::string& from) {
    const std::string crowd = from + "/crowd";
    makedirs(crowd);
    for (int i = 0; i < 2000; ++i) writefile(crowd + "/f" + std::to_string(i), "12");
    for (int k = 0; k < 40; ++k) {
      const std::string n = std::to_string(k);
      for (const std::string& c : {"c:" + n, "c?" + n, "c" + n, " c" + n, "c" + n + " (2)"})
        writefile(crowd + "/" + c, "3");
    }
    for (int k = 0; k < 4; ++k) {
      makedirs(crowd + "/s" + std::to_string(k));
      writefile(crowd + "/s" + std::to_string(k) + "/in", "4");
    }
    makedirs(crowd + "/c*7/inner");
  };
  // Entering each s folder, the two files after it in the listing go: they
  // were listed with it (unless the listing's buffer ends there).
  struct Run {
    std::vector<std::string> lines;
    std::map<std::string, std::string> twin;
    std::vector<std::string> gone;
  };
  int runs = 0;
  const auto twin = [&](int jobs) {
    const std::string from = t / ("src" + std::to_string(runs));
    const std::string to = t / ("twin" + std::to_string(runs++));
    make(from);
    makedirs(to);
    std::vector<std::string> order;
    DIR* d = ::opendir((from + "/crowd").c_str());
    while (const dirent* e = ::readdir(d)) order.push_back(e->d_name);
    ::closedir(d);
    Run r;
    RunSetup s(2);
    s.request.options.jobs = jobs;
    std::set<std::string> entered;
    s.host.onyield = [&](const Progress& p) {
      const std::string sub = p.folder.substr(p.folder.rfind('/') + 1);
      if (sub.size() != 2 || sub[0] != 's' || !entered.insert(sub).second) return;
      auto at = std::find(order.begin(), order.end(), sub);
      for (int n = 0; n < 2 && ++at != order.end();) {
        if (at->rfind("f", 0) != 0) continue;
        if (::unlink((from + "/crowd/" + *at).c_str()) == 0) {
          r.gone.push_back(*at);
          ++n;
        }
      }
    };
    EXPECT_TRUE(s.copy(from, to));
    for (std::string l : s.lines()) {
      for (const auto& [path, as] : {std::pair{to, "T"}, std::pair{from, "S"}}) {
        for (std::size_t at; (at = l.find(path)) != std::string::npos;)
          l.replace(at, path.size(), as);
      }
      r.lines.push_back(l);
    }
    r.twin = listing(to);
    return r;
  };
  const Run one = twin(1);
  EXPECT_EQ(one.gone.size(), 8u);
  const auto count = [&](const std::string& part) {
    return std::count_if(one.lines.begin(), one.lines.end(),
                         [&](const std::string& l) { return l.find(part) != std::string::npos; });
  };
  EXPECT_GE(count("Passing over S/crowd/"), 1);
  EXPECT_LE(count("Passing over S/crowd/"), 8);
  // Four names of each group clean to one, the folder among them too.
  EXPECT_GE(count("Twin name \"T/crowd/c"), 40 * 3 + 1);
  EXPECT_GE(count("forbidden character in \"T/crowd/c"), 40 * 2 + 1);
  // Every source entry has its twin but those gone.
  EXPECT_EQ(one.twin.size(), 1 + 2000 + 40 * 5 + 4 * 2 + 2 - one.gone.size());
  const Run many = twin(8);
  EXPECT_EQ(many.gone, one.gone);
  EXPECT_EQ(many.lines, one.lines);
  EXPECT_EQ(many.twin, one.twin);
}

TEST_F(CopierTest, CancelStopsAtTheNextFolder) {
  for (const char* d : {"/d1", "/d2", "/d3"}) {
    makedirs(src + d + "/inner");
    writefile(src + d + "/f", "x");
  }
  RunSetup s;
  int seen = 0;
  s.host.onyield = [&](const Progress&) {
    if (++seen == 2) s.engine.cancel();  // the first subfolder's start
  };
  s.copy(src, dst);
  EXPECT_TRUE(s.engine.cancelled());
  const auto got = listing(dst);
  ASSERT_EQ(got.size(), 1u) << ::testing::PrintToString(got);
  EXPECT_EQ(got.begin()->second, "d");  // made, and left empty
}

TEST_F(CopierTest, NeverWalksIntoTheTwinItWrites) {
  makedirs(src + "/a");
  writefile(src + "/a/f", "x");
  RunSetup s(1);
  const std::string inner = src + "/twin";
  makedirs(inner);
  s.copy(src, inner);
  EXPECT_FALSE(s.engine.cancelled());
  EXPECT_EQ(listing(inner), (std::map<std::string, std::string>{{"/a", "d"}, {"/a/f", "f 0"}}));
  EXPECT_TRUE(s.hasline("Passing over " + inner +
                        ": it holds the twin being written or a folder above it"));
}

TEST_F(CopierTest, TreesDeeperThanPathMax) {
  // 300 levels of 20-character names: about 6,300 bytes of path.
  const std::string name(20, 'n');
  int depth = 0;
  {
    UniqueFd fd(::open(src.c_str(), O_RDONLY | O_DIRECTORY));
    for (; depth < 300; ++depth) {
      ASSERT_EQ(::mkdirat(fd.get(), name.c_str(), 0755), 0);
      fd.reset(::openat(fd.get(), name.c_str(), O_RDONLY | O_DIRECTORY));
      ASSERT_TRUE(fd);
    }
    const int f = ::openat(fd.get(), "leaf", O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(f, 0);
    ASSERT_EQ(::write(f, "abc", 3), 3);
    ::close(f);
  }
  RunSetup s(1);
  s.request.options.filltwins = true;
  s.copy(src, dst);
  EXPECT_FALSE(s.engine.cancelled());
  UniqueFd fd(::open(dst.c_str(), O_RDONLY | O_DIRECTORY));
  for (int i = 0; i < depth && fd; ++i) {
    fd.reset(::openat(fd.get(), name.c_str(), O_RDONLY | O_DIRECTORY));
  }
  ASSERT_TRUE(fd);
  struct stat st;
  ASSERT_EQ(::fstatat(fd.get(), "leaf", &st, 0), 0);
  EXPECT_EQ(st.st_size, 3);
  EXPECT_EQ(deltree(dst), std::error_code());
  EXPECT_EQ(deltree(src), std::error_code());
}

// Runs fn on a thread with a 1 MiB stack; false when no such thread starts.
bool onsmallstack(const std::function<void()>& fn) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 1 << 20);
  pthread_t th;
  auto* job = const_cast<std::function<void()>*>(&fn);
  const int err = pthread_create(
      &th, &attr,
      [](void* p) -> void* {
        (*static_cast<std::function<void()>*>(p))();
        return nullptr;
      },
      job);
  pthread_attr_destroy(&attr);
  return err == 0 && pthread_join(th, nullptr) == 0;
}

// Any depth the file system holds is twinned, with a small stack and few
// descriptors: the walk keeps its own stack and gives descriptors back.
TEST(Copier, DeepTreeWithASmallStackAndFewDescriptors) {
  constexpr int kDepth = 3000;
  TempDir t(TempDir::Where::memory);
  const std::string src = t / "src";
  makedirs(src);
  {
    UniqueFd fd(::open(src.c_str(), O_RDONLY | O_DIRECTORY));
    for (int i = 0; i < kDepth; ++i) {
      ASSERT_EQ(::mkdirat(fd.get(), "d", 0755), 0);
      if (i % 100 == 0) writefile("/proc/self/fd/" + std::to_string(fd.get()) + "/f", "12");
      fd.reset(::openat(fd.get(), "d", O_RDONLY | O_DIRECTORY));
      ASSERT_TRUE(fd);
    }
    ::close(::openat(fd.get(), "leaf", O_WRONLY | O_CREAT, 0644));
  }
  makedirs(t / "out");
  ::chmod((t / "out").c_str(), 0777);
  const std::string twin = t / "out/deep";
  std::string out;
  const int rc = test::rununprivileged(
      [&](std::string& o) {
        const rlimit fds{64, 64};
        ::setrlimit(RLIMIT_NOFILE, &fds);
        ::mkdir(twin.c_str(), 0755);
        RunSetup s(0);
        bool ok = false;
        if (!onsmallstack([&] { ok = s.copy(src, twin); })) o += "no thread\n";
        if (!ok) o += "stopped\n";
        for (const auto& l : s.lines()) o += l + "\n";
        UniqueFd fd(::open(twin.c_str(), O_RDONLY | O_DIRECTORY));
        int levels = 0;
        int files = 0;
        for (; fd; ++levels) {
          struct stat st;
          files += ::fstatat(fd.get(), "f", &st, 0) == 0;
          UniqueFd next(::openat(fd.get(), "d", O_RDONLY | O_DIRECTORY));
          if (!next) break;
          fd = std::move(next);
        }
        struct stat st;
        o += "levels " + std::to_string(levels) + ", files " + std::to_string(files) +
             (fd && ::fstatat(fd.get(), "leaf", &st, 0) == 0 ? ", leaf\n" : "\n");
        // An old twin that deep is removed on the same small stack.
        std::error_code stayed;
        std::vector<std::string> left;
        onsmallstack([&] { stayed = deltree(twin, &left); });
        if (stayed || exists(twin)) o += "not removed: " + ::testing::PrintToString(left) + "\n";
        return 0;
      },
      &out);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(out, "levels " + std::to_string(kDepth) + ", files 30, leaf\n");
  EXPECT_EQ(deltree(src), std::error_code());
}

// Long names of many-byte characters still fit 255 bytes with ".txt".
TEST_F(CopierTest, SizeFormKeepsLongMultibyteNamesWithinTheByteLimit) {
  std::string euros;
  for (int i = 0; i < 85; ++i) euros += "\xE2\x82\xAC";  // 255 bytes
  writefile(src + "/" + euros, "1234");
  RunSetup s(1);
  s.request.options.storesizes = true;
  EXPECT_TRUE(s.copy(src, dst));
  const auto got = listing(dst);
  ASSERT_EQ(got.size(), 1u);
  const std::string name = got.begin()->first.substr(1);
  EXPECT_LE(name.size(), kMaxNameBytes);
  EXPECT_TRUE(name.ends_with(".txt"));
  EXPECT_EQ(name, euros.substr(0, 83 * 3) + ".txt");
  EXPECT_EQ(got.begin()->second, "f 1");
}

// The refusals below need a real file system saying no: the walk runs in a
// child without privileges, over folders it may not write.
struct Refusal : CopierTest {
  std::string run(const std::function<void(RunSetup&)>& setup) {
    std::string out;
    const int rc = test::rununprivileged(
        [&](std::string& o) {
          RunSetup s(1);
          setup(s);
          s.copy(src, dst);
          o += s.engine.cancelled() ? "cancelled\n" : "going\n";
          o += "beeps " + std::to_string(s.host.ui.beeped) + "\n";
          for (const auto& c : s.host.ui.calls) {
            if (c.rfind("status: ", 0) != 0) o += c + "\n";
          }
          for (const auto& l : s.lines()) o += "line: " + l + "\n";
          return 0;
        },
        &out);
    EXPECT_EQ(rc, 0);
    return out;
  }
};

TEST_F(Refusal, FolderThatCannotBeMade) {
  makedirs(src + "/sub");
  const std::string out = run([](RunSetup&) {});
  // The box gives the system's reason too.
  EXPECT_EQ(out, "cancelled\nbeeps 2\nerror: FATAL ERROR: directory creationsub in " + dst +
                     " failed!\nReason: Permission denied\nline: ERROR: dir creationsub in " + dst +
                     " failed!\nline: Reason: Permission denied\nline: Abnormal termination!\n");
}

TEST_F(Refusal, TwinFileThatCannotBeWritten) {
  writefile(src + "/f", "x");
  const std::string out = run([](RunSetup&) {});
  const std::string text =
      "FATAL ERROR: twin file " + dst + "/f could not be written (Permission denied)!";
  EXPECT_EQ(out, "cancelled\nbeeps 2\nerror: " + text + "\nline: " + text +
                     "\nline: Abnormal termination!\n");
}

// A folder that can be listed but not searched: no size or time can be had
// for its entries, so none is made up.
TEST_F(Refusal, EntriesWhoseDetailsCannotBeReadGetNoTwin) {
  makedirs(src + "/listonly/sub");
  writefile(src + "/listonly/f", "12345");
  ::chmod((src + "/listonly").c_str(), 0744);
  ::chmod(dst.c_str(), 0777);
  const std::string out = run([](RunSetup& s) { s.request.options.storesizes = true; });
  EXPECT_NE(out.find("line: Passing over " + src + "/listonly/f: Permission denied\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("line: Folder " + src + "/listonly/sub could not be read (Permission denied)"),
            std::string::npos)
      << out;
  EXPECT_FALSE(exists(dst + "/listonly/f.txt"));
}

TEST_F(Refusal, FolderThatCannotBeReadIsReportedWithItsReason) {
  makedirs(src + "/closed");
  writefile(src + "/closed/f", "x");
  ::chmod((src + "/closed").c_str(), 0700);
  writefile(src + "/g", "x");
  ::chmod(dst.c_str(), 0777);
  const std::string out = run([](RunSetup&) {});
  const std::string text = "Folder " + src + "/closed could not be read (Permission denied)";
  EXPECT_EQ(out, "going\nbeeps 0\nwarning: " + text + "\nline: dir closed created in " + dst +
                     "\nline: " + text + "\n");
  EXPECT_EQ(listing(dst), (std::map<std::string, std::string>{{"/closed", "d"}, {"/g", "f 0"}}));
}

}  // namespace
}  // namespace calvorin
