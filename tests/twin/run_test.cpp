/*
 * Drives whole twin runs against a real temporary file system and checks what each one leaves
 * behind. The RunTest fixture gives every test a fresh TempDir holding a source with sub/f and an
 * empty destination. A test fills the request of a RunSetup, calls run() (or an engine method
 * directly), then compares the RunResult, the host's recorded UI calls, histories and counters,
 * the report lines and the files on disk. Bodies that must act as another user, or inside their
 * own mount namespace, run through test helpers in another process and hand back one text of
 * observations, so the parent makes a single comparison.
 */
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "fsutil/fd.h"
#include "fsutil/items.h"
#include "fsutil/paths.h"
#include "runhost.h"
#include "twin/mark.h"
#include "twin/names.h"

namespace calvorin {
namespace {

using test::exists;
using test::makedirs;
using test::readfile;
using test::RunSetup;
using test::TempDir;
using test::writefile;

// The report line of every refusal for nesting or for the same folder, whether it is met directly,
// through a link or through a bind mount.
const std::string kNesting = "Nesting forbidden... run halted.";

// Marks a folder as the twin of source, as the run that made it does.
std::error_code marktwin(const std::string& folder, const std::string& source) {
  // O_DIRECTORY makes the open fail on a file or a missing path; that failure is returned as
  // syserror(), so callers treat any true error_code as "not marked".
  const UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return syserror();
  // The key comes from test::keyfolder(), the folder the seal checks below also load, so a mark
  // made here is read by the run as a genuine twin of the given source.
  const ErrorOr<MarkKey> key = MarkKey::load(test::keyfolder(), true);
  // A key that fails to load returns its own error; otherwise the mark records the empty form and
  // the source, with the last two fields left empty.
  return key ? setmark(fd.get(), {TwinForm::empty, source, {}, {}}, *key) : key.error();
}

// Each test gets its own TempDir; the source's sub/f holds "hello", so a twin in the empty form is
// told apart from a copy by its empty sub/f.
struct RunTest : ::testing::Test {
  TempDir t;
  // Members are built in declaration order, so t exists before src and dst take their paths from
  // it.
  std::string src = t / "src", dst = t / "dst";
  RunTest() {
    makedirs(src + "/sub");
    writefile(src + "/sub/f", "hello");
    makedirs(dst);
  }
  // The log of one run as its lines.
  static std::vector<std::string> loglines(const std::string& path) {
    // Splits the log on newlines; a final newline adds no element, but a blank last line does. For
    // "a\n\n", i=0 gives "a" and i=2, then "" and i=3 ends the loop: two elements.
    std::vector<std::string> out;
    const std::string text = readfile(path);
    std::size_t i = 0;
    while (i < text.size()) {
      std::size_t j = text.find('\n', i);
      // A last line without a newline is taken up to the end of the text.
      if (j == std::string::npos) j = text.size();
      out.push_back(text.substr(i, j - i));
      i = j + 1;
    }
    return out;
  }
};

TEST_F(RunTest, SuccessfulRun) {
  // This setup is given t's folder, and the run's log is read below from calvorin.log inside it.
  RunSetup s(1, t.path());
  // Both fields end in "/", yet the result, the paths and the histories below name the folders
  // without it, apart from the twin given to paths.
  s.request.source = src + "/";
  s.request.dest = dst + "/";
  s.request.options.overwriteold = true;
  s.run();
  // Overwrite is set, so the twin carries no number: "calvorin_of_" rather than "calvorin1_of_".
  const std::string twin = dst + "/calvorin_of_" + pathtoname(src);
  ASSERT_EQ(s.result.end, RunEnd::ready);
  EXPECT_EQ(s.result.twin, twin);
  // The source file holds "hello"; an empty twin keeps the name with no content, as "Fill twins =
  // NO" in the log says.
  EXPECT_EQ(readfile(twin + "/sub/f"), "");
  // The host is shown the source first and then the twin, with its trailing slash.
  EXPECT_EQ(s.host.paths, (std::vector<std::string>{src, twin + "/"}));
  EXPECT_EQ(s.host.history,
            (std::vector<std::string>{"SrcEnterH " + src, "SrcOpenH " + src, "DestEnterH " + dst,
                                      "DestOpenH " + dst, "DestOpenH " + twin}));
  // One run brings each of these host counters to exactly 1.
  EXPECT_EQ(s.host.runbuttons, 1);
  EXPECT_EQ(s.host.resets, 1);
  EXPECT_EQ(s.host.ui.only("status: ").back(), "Twin ready!");
  EXPECT_TRUE(s.host.ui.only("error: ").empty());

  const auto log = loglines(t / "calvorin.log");
  // Ten lines: the start time, six lines of settings and work, the end time, the elapsed time and
  // the closing blank line.
  ASSERT_EQ(log.size(), 10u) << ::testing::PrintToString(log);
  // The times vary, so only their prefixes are checked; rfind at position 0 is a prefix test.
  EXPECT_EQ(log[0].rfind("Start time: ", 0), 0u);
  const std::vector<std::string> middle = {
      "Store sizes = NO",    "Fill twins = NO",           "Overwrite old twins = YES",
      "Source twin: " + src, "Destination twin: " + twin, "dir sub created in " + twin};
  EXPECT_EQ(std::vector<std::string>(log.begin() + 1, log.begin() + 7), middle);
  EXPECT_EQ(log[7].rfind("End time: ", 0), 0u);
  EXPECT_EQ(log[8].rfind("Elapsed time: ", 0), 0u);
  EXPECT_EQ(log[9], "");

  // Once more: the old twin is removed and made anew.
  writefile(twin + "/stale", "");
  s.run();
  EXPECT_EQ(s.result.end, RunEnd::ready);
  EXPECT_FALSE(exists(twin + "/stale"));
  EXPECT_TRUE(s.hasline("removing old twin..." + twin));
}

TEST_F(RunTest, MissingFoldersAreOfferedForCreation) {
  struct Row {
    std::string source, dest;
    std::vector<bool> answers;
    // Status lines are left out, since their count and wording vary with the run's progress.
    std::vector<std::string> calls;  // boxes and questions, in order
    std::string lastline;            // the last line before the end lines
    RunEnd end;
    std::string reason = {};  // the system's reason, when the creation was tried
  };
  const std::string qs = "ask: Chosen source folder is invalid or does not exist. I try to create ";
  const std::string qd =
      "ask: Chosen destination folder is invalid or does not exist. I try to create ";
  const std::string newsrc = t / "newsrc", newdst = t / "newdst";
  // An empty source leaves a double blank in the exit line; a relative destination is refused with
  // no Reason line; "t/afile/sub" fails because afile is a file, and the box names afile as the
  // folder that could not be made.
  const std::vector<Row> rows = {
      {newsrc,
       dst,
       {false},
       {qs + newsrc + "??"},
       "User will create source folder manually... exit.",
       RunEnd::refused},
      {"",
       dst,
       {true},
       {qs + "??", "error: Creation failed! Please check path."},
       "Creation of source folder  failed. Please check path... exit.",
       RunEnd::refused},
      {t / "afile/sub",
       dst,
       {true},
       {qs + t / "afile/sub" + "??",
        // The box names the folder that could not be made: the file above.
        "error: Creation failed! Please check path.\nReason: " + t / "afile" + ": Not a directory"},
       "Creation of source folder " + t / "afile/sub" + " failed. Please check path... exit.",
       RunEnd::refused,
       "Not a directory"},
      // A file at the name is no folder to offer.
      {t / "afile",
       dst,
       {},
       {"error: Fatal error: chosen source folder " + t / "afile" + " is not a folder!"},
       "Fatal error: chosen source folder " + t / "afile" + " is not a folder!",
       RunEnd::refused},
      // Made with the folders above it.
      {src,
       t / "newparent/deeper",
       {true},
       {qd + t / "newparent/deeper" + "??", "plain: Creation succesfull"},
       "Destination twin: " + t / "newparent/deeper/calvorin1_of_" + pathtoname(src),
       RunEnd::ready},
      {src,
       "relative/dir",
       {true},
       {qd + "relative/dir??", "error: Creation failed! Please check path."},
       "Creation of destination folder relative/dir failed. Please check path... exit.",
       RunEnd::refused},
      {src,
       newdst,
       {false},
       {qd + newdst + "??"},
       "User will create destination folder manually... exit.",
       RunEnd::refused},
      {newsrc,
       newdst,
       {true, true},
       {qs + newsrc + "??", "plain: Creation succesfull", qd + newdst + "??",
        "plain: Creation succesfull"},
       "Destination twin: " + newdst + "/calvorin1_of_" + pathtoname(newsrc),
       RunEnd::ready},
  };
  // Written before the loop, since the rows for "afile" and "afile/sub" need a file there.
  writefile(t / "afile", "");
  for (const auto& r : rows) {
    SCOPED_TRACE(r.source + " -> " + r.dest);
    RunSetup s(0);
    s.request.source = r.source;
    s.request.dest = r.dest;
    // The answers are taken in order, one per question; the last row answers both the source and
    // the destination question.
    s.host.ui.answers.assign(r.answers.begin(), r.answers.end());
    s.run();
    std::vector<std::string> calls;
    // Only lines that do not start with "status: " are compared.
    for (const auto& c : s.host.ui.calls) {
      if (c.rfind("status: ", 0) != 0) calls.push_back(c);
    }
    EXPECT_EQ(calls, r.calls);
    EXPECT_EQ(s.result.end, r.end);
    ASSERT_GE(s.lines().size(), 5u);
    const std::size_t last = s.lines().size() - 4;
    if (r.reason.empty()) {
      EXPECT_EQ(s.lines()[last], r.lastline);
    } else {
      EXPECT_EQ(s.lines()[last - 1], r.lastline);
      EXPECT_EQ(s.lines()[last], "Reason: " + r.reason);
    }
    EXPECT_EQ(s.host.resets, 1);
    // A run opens folders in the host's history only when it goes through; every refused row
    // leaves the history empty.
    EXPECT_EQ(s.host.history.empty(), r.end != RunEnd::ready);
  }
  // The rows act on the same TempDir: the last row made newsrc and its twin in newdst, after the
  // earlier rows declined or failed.
  EXPECT_TRUE(direxists(newsrc));
  EXPECT_TRUE(direxists(newdst + "/calvorin1_of_" + pathtoname(newsrc)));
}

TEST_F(RunTest, NestingIsRefused) {
  // "Src" differs from "src" only in case; the loop at the end of this test expects it to count as
  // another folder.
  makedirs(t / "Src");
  // srclink points at the source, so rows through it reach the source's own folders under another
  // path.
  ASSERT_EQ(::symlink(src.c_str(), (t / "srclink").c_str()), 0);
  struct Row {
    std::string source, dest, box;
  };
  const std::vector<Row> rows = {
      {src, src + "/", "source and destination are the same: " + src + "! Please change folder(s)"},
      {src, src + "/sub",
       src + "/sub is a sub-path of " + src +
           ". Nesting usually makes no sense or is dangerous (unlimited cycle)! Please change "
           "folder(s)"},
      // Through a link, or "..": the resolved paths still nest.
      {src, t / "srclink/sub",
       t / "srclink/sub" + " is a sub-path of " + src +
           ". Nesting usually makes no sense or is dangerous (unlimited cycle)! Please change "
           "folder(s)"},
      {t / "srclink", src,
       "source and destination are the same: " + src + "! Please change folder(s)"},
      {src, src + "/sub/..",
       "source and destination are the same: " + src + "/sub/..! Please change folder(s)"},
  };
  writefile(t / "afile", "");
  for (const auto& r : rows) {
    SCOPED_TRACE(r.source + " -> " + r.dest);
    RunSetup s(0);
    s.request.source = r.source;
    s.request.dest = r.dest;
    s.run();
    // Each refusal gives exactly one error box, writes the nesting line and opens no folder.
    EXPECT_EQ(s.host.ui.only("error: "), std::vector<std::string>{r.box});
    EXPECT_EQ(s.result.end, RunEnd::refused);
    EXPECT_TRUE(s.hasline(kNesting));
    EXPECT_TRUE(s.host.history.empty());
  }
  // Folders that differ in case, or share a prefix, or hold the source, are fine.
  for (const auto& [source, dest] : std::vector<std::pair<std::string, std::string>>{
           {src, t / "Src"}, {t / "Src", src}, {src, t.path()}}) {
    RunSetup s(0);
    s.request.source = source;
    s.request.dest = dest;
    s.run();
    EXPECT_EQ(s.result.end, RunEnd::ready) << source << " -> " << dest;
  }
}

TEST_F(RunTest, TwinNamesAndOldTwins) {
  const std::string name = pathtoname(src);
  // Twins 1 and 2 already exist, so a run without overwrite takes the next free number, 3.
  makedirs(dst + "/calvorin1_of_" + name);
  makedirs(dst + "/calvorin2_of_" + name);
  {
    RunSetup s(0);
    s.request.source = src;
    s.request.dest = dst;
    s.run();
    EXPECT_EQ(s.result.twin, dst + "/calvorin3_of_" + name);
  }
  {
    // An old twin that is a link: the link goes, what it points to stays.
    makedirs(t / "elsewhere");
    writefile(t / "elsewhere/keep", "x");
    // A link at the unnumbered twin's name: with overwrite the run removes the link itself, leaves
    // the folder it points to whole, and puts a real folder in its place, as lstat then shows.
    ASSERT_EQ(::symlink((t / "elsewhere").c_str(), (dst + "/calvorin_of_" + name).c_str()), 0);
    RunSetup s(0);
    s.request.source = src;
    s.request.dest = dst;
    s.request.options.overwriteold = true;
    s.run();
    EXPECT_EQ(s.result.end, RunEnd::ready);
    EXPECT_EQ(readfile(t / "elsewhere/keep"), "x");
    struct stat st;
    ASSERT_EQ(::lstat((dst + "/calvorin_of_" + name).c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
  }
  {
    // A file where the twin folder should go.
    const std::string other = t / "other";
    makedirs(other);
    writefile(other + "/calvorin_of_" + name, "");
    RunSetup s(0);
    s.request.source = src;
    s.request.dest = other;
    s.request.options.overwriteold = true;
    s.run();
    const std::string text =
        "FATAL ERROR: could not create " + other + "/calvorin_of_" + name + "!";
    // The box gives the system's reason, as the report's next line does.
    EXPECT_EQ(s.host.ui.only("error: "),
              std::vector<std::string>{text + "\nReason: Not a directory"});
    EXPECT_TRUE(s.hasline(text));
    EXPECT_TRUE(s.hasline("Reason: Not a directory"));
    EXPECT_EQ(s.result.end, RunEnd::refused);
  }
}

// With old twins updated, the host may name which twin of the source in
// the destination to update; only a name in it counts, never a path.
TEST_F(RunTest, UpdateOldTwinsTakesTheTwinTheHostChose) {
  const std::string name = pathtoname(src);
  std::vector<std::string> made;
  // Two plain runs make calvorin1_of_ (made[0]) and calvorin2_of_ (made[1]).
  for (int i = 0; i < 2; ++i) {
    RunSetup s(0);
    s.request.source = src;
    s.request.dest = dst;
    s.run();
    ASSERT_EQ(s.result.end, RunEnd::ready);
    made.push_back(s.result.twin);
  }
  // A new source file shows which twin each update reached.
  writefile(src + "/sub/new", "");
  const struct {
    std::string updating, twin;
  } cases[] = {
      {"calvorin1_of_" + name, made[0]},
      {"../dst/calvorin2_of_" + name, dst + "/calvorin_of_" + name},
      {"", dst + "/calvorin_of_" + name},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.updating);
    RunSetup s(0);
    s.request.source = src;
    s.request.dest = dst;
    s.request.options.updateold = true;
    s.request.updating = c.updating;
    s.run();
    ASSERT_EQ(s.result.end, RunEnd::ready);
    EXPECT_EQ(s.result.twin, c.twin);
    EXPECT_TRUE(exists(c.twin + "/sub/new"));
    // The run's histories, as any run's.
    EXPECT_EQ(s.host.history.size(), 5u);
    EXPECT_EQ(s.host.history.back(), "DestOpenH " + c.twin);
  }
  // The path in the second case did not reach twin 2.
  EXPECT_FALSE(exists(made[1] + "/sub/new"));
}

TEST_F(RunTest, OldTwinThatResistsRemoval) {
  const std::string twin = dst + "/calvorin_of_" + pathtoname(src);
  ::chmod(dst.c_str(), 0777);
  std::string out;
  // The lambda runs in another process; whatever it writes to o comes back in out for one
  // comparison.
  const int rc = test::rununprivileged(
      [&](std::string& o) {
        makedirs(twin + "/locked");
        if (marktwin(twin, src)) o += "not marked\n";
        writefile(twin + "/locked/f", "");
        writefile(twin + "/loose", "");
        ::chmod((twin + "/locked").c_str(), 0555);
        RunSetup s(0);
        s.request.source = src;
        s.request.dest = dst;
        s.request.options.overwriteold = true;
        s.run();
        for (const auto& e : s.host.ui.only("error: ")) o += e + "\n";
        o += s.hasline("Fatal error: could not remove folder " + twin + "!") ? "logged\n" : "";
        o += s.result.end == RunEnd::refused ? "refused\n" : "";
        o += exists(twin + "/loose") ? "loose stayed\n" : "";
        o += exists(twin + "/locked/f") ? "locked stayed\n" : "";
        ::chmod((twin + "/locked").c_str(), 0755);
        return 0;
      },
      &out);
  ASSERT_EQ(rc, 0);
  // The expected text holds neither "not marked" nor "loose stayed": the mark was set, the loose
  // file was removed, and only the locked part remains after the refusal.
  EXPECT_EQ(out,
            "Fatal error: could not remove folder " + twin + "!\nlogged\nrefused\nlocked stayed\n");
}

// A twin's mark keeps how many entries the run made; the next run of the
// source is told against it, as an estimate that stays short of 100% while
// it goes.
TEST_F(RunTest, TheLastTwinsSizeGivesTheNextRunItsShare) {
  // Four folders of three files each; with the fixture's sub and sub/f and the top folder, the
  // twin counts 1 + 5 + 13 = 19 entries.
  for (int i = 0; i < 4; ++i) {
    makedirs(src + "/d" + std::to_string(i));
    for (int j = 0; j < 3; ++j)
      writefile(src + "/d" + std::to_string(i) + "/f" + std::to_string(j), "");
  }
  RunSetup first(0);
  first.request.source = src;
  first.request.dest = dst;
  std::vector<Progress> seen;
  first.host.onyield = [&](const Progress& p) { seen.push_back(p); };
  first.run();
  ASSERT_EQ(first.result.end, RunEnd::ready);
  // The first run has no earlier mark to go by, so each progress report gives -1.
  for (const Progress& p : seen) EXPECT_EQ(p.percent(), -1);  // nothing to go by
  const UniqueFd fd(::open(first.result.twin.c_str(), O_RDONLY | O_DIRECTORY));
  const ErrorOr<TwinMark> mark = readmark(fd.get());
  ASSERT_TRUE(mark);
  // The top folder, five folders and thirteen files (the fixture's sub/f too).
  EXPECT_EQ(mark->entries, 1 + 5 + 13);
  // The mark the run wrote passes the seal check with the key from the same key folder.
  EXPECT_EQ(checkseal(fd.get(), *mark, *MarkKey::load(test::keyfolder(), false)), Seal::valid);

  RunSetup second(0);
  second.request = first.request;
  seen.clear();
  second.host.onyield = [&](const Progress& p) { seen.push_back(p); };
  second.run();
  ASSERT_EQ(second.result.end, RunEnd::ready);
  ASSERT_FALSE(seen.empty());
  for (const Progress& p : seen) {
    // The second run is measured against the 19 entries of the first twin's mark and stays within
    // 0 to 99 until it ends.
    EXPECT_EQ(p.expected, 19);
    EXPECT_GE(p.percent(), 0);
    EXPECT_LE(p.percent(), 99);
  }
  EXPECT_GT(seen.back().percent(), seen.front().percent());

  // An update goes by its twin's count, and leaves the count it has now.
  writefile(src + "/d0/new1", "");
  writefile(src + "/d0/new2", "");
  RunSetup update(0);
  update.request.source = src;
  update.request.dest = second.result.twin;
  seen.clear();
  update.host.onyield = [&](const Progress& p) { seen.push_back(p); };
  // The engine's update is called directly with the twin itself as destination, skipping run().
  update.result = update.engine.updatetwin(update.request);
  ASSERT_EQ(update.result.end, RunEnd::ready);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back().expected, 19);
  const UniqueFd twin(::open(second.result.twin.c_str(), O_RDONLY | O_DIRECTORY));
  const ErrorOr<TwinMark> now = readmark(twin.get());
  ASSERT_TRUE(now);
  EXPECT_EQ(now->entries, 21);
  EXPECT_EQ(now->source, mark->source);
  EXPECT_EQ(checkseal(twin.get(), *now, *MarkKey::load(test::keyfolder(), false)), Seal::valid);
}

TEST_F(RunTest, CancelEndsTheRunWithItsLine) {
  for (int i = 0; i < 5; ++i) makedirs(src + "/d" + std::to_string(i));
  RunSetup s(0);
  s.request.source = src;
  s.request.dest = dst;
  s.host.onyield = [&](const Progress& p) {
    // Cancel once two folders have been reported; the run ends on its next check.
    if (p.folders >= 2) s.engine.cancel();
  };
  s.run();
  EXPECT_EQ(s.result.end, RunEnd::cancelled);
  EXPECT_TRUE(s.hasline("User cancelled during run!!"));
  EXPECT_TRUE(s.hasline("The twin " + s.result.twin +
                        " is incomplete: an update completes it (Update old twins, or "
                        "calvorin-twin --update)"));
  EXPECT_EQ(s.host.resets, 1);
  // Only the source path was shown: a cancelled run does not move the host's tree to the twin.
  EXPECT_EQ(s.host.paths.size(), 1u);  // the tree is not moved to the twin
  EXPECT_EQ(s.host.ui.only("status: ").back(), "User cancelled during run!!");
}

// A tree with clashing twin names ("a:b" and "ab" both become "ab"), deep
// and wide enough for four workers to spread over.
void maketree(const std::string& top) {
  // Each of the 24 folders holds 4 subfolders and 19 files, 24 names counting the folder itself.
  // "a:b", "ab" and "a?b" share one cleaned name, as do the folders "x:y" and "xy".
  for (int i = 0; i < 24; ++i) {
    const std::string d = top + "/d" + std::to_string(i);
    for (const char* sub : {"/in", "/in/deeper", "/x:y", "/xy"}) makedirs(d + sub);
    for (int j = 0; j < 12; ++j) writefile(d + "/f" + std::to_string(j), "");
    for (const char* f : {"/a:b", "/ab", "/a?b", "/in/g", "/in/deeper/h", "/xy/k", "/x:y/k"})
      writefile(d + f, "");
  }
}

// The report's lines of a run, the twin folder's name made alike.
std::vector<std::string> runlines(RunSetup& s, const std::string& twin) {
  std::vector<std::string> out;
  for (std::string l : s.lines()) {
    // Each occurrence of the twin's path becomes "T", so runs with differently numbered twins give
    // equal lines; a line such as "<twin>/d0/f1 created" reads "T/d0/f1 created".
    for (std::size_t at; (at = l.find(twin)) != std::string::npos;) l.replace(at, twin.size(), "T");
    // Time lines differ between runs and are dropped.
    if (l.rfind("Start time: ", 0) == 0 || l.rfind("End time: ", 0) == 0 ||
        l.rfind("Elapsed time: ", 0) == 0)
      continue;
    out.push_back(l);
  }
  return out;
}

TEST_F(RunTest, FourWorkersWriteTheReportAndTheTwinOfOne) {
  maketree(src);
  std::vector<std::string> lines[2];
  std::string twins[2];
  for (int i = 0; i < 2; ++i) {
    RunSetup s;
    s.request.source = src;
    s.request.dest = dst;
    // One worker for the first run, four for the second; the report and the twin must come out the
    // same.
    s.request.options.jobs = i == 0 ? 1 : 4;
    s.run();
    ASSERT_EQ(s.result.end, RunEnd::ready);
    twins[i] = s.result.twin;
    lines[i] = runlines(s, s.result.twin);
  }
  // More than 30 lines per top folder.
  EXPECT_GT(lines[0].size(), 24u * 30);
  // Equal line lists show that four workers write the report in the one-worker order, clash
  // numbering included.
  EXPECT_EQ(lines[1], lines[0]);
  // The same names: the numbering of clashes in listing order.
  const auto names = [](const std::string& top) {
    std::vector<std::string> all;
    for (const auto& e : std::filesystem::recursive_directory_iterator(top))
      all.push_back(e.path().string().substr(top.size()));
    std::sort(all.begin(), all.end());
    return all;
  };
  EXPECT_EQ(names(twins[1]), names(twins[0]));
  // 24 top folders of 24 names each is 576, plus sub and sub/f: 578.
  EXPECT_EQ(names(twins[0]).size(), 24u * 24 + 2);  // and the fixture's sub/f
}

TEST_F(RunTest, CancelStopsEveryWorkerAndTheReportStaysInOrder) {
  maketree(src);
  RunSetup whole;
  whole.request.source = src;
  whole.request.dest = dst;
  whole.request.options.jobs = 1;
  whole.run();
  const std::vector<std::string> all = runlines(whole, whole.result.twin);

  RunSetup s;
  s.request.source = src;
  s.request.dest = dst;
  s.request.options.jobs = 4;
  s.host.onyield = [&](const Progress& p) {
    // Cancel after 60 files, while all four workers are busy.
    if (p.files >= 60) s.engine.cancel();
  };
  s.run();
  ASSERT_EQ(s.result.end, RunEnd::cancelled);
  std::vector<std::string> part = runlines(s, s.result.twin);
  while (!part.empty() && part.back().empty()) part.pop_back();  // the run's closing blank
  ASSERT_FALSE(part.empty());
  // What completes it, after why it ended.
  EXPECT_EQ(part.back(),
            "The twin T is incomplete: an update completes it (Update old twins, or "
            "calvorin-twin --update)");
  part.pop_back();
  EXPECT_EQ(part.back(), "User cancelled during run!!");
  // Fewer lines, every one of them a line of the whole run, in its order.
  EXPECT_LT(part.size(), all.size());
  auto at = all.begin();
  // Each line must be found after the match of the one before it; the loop stops before the last
  // line, the cancel line, which the whole run never writes.
  for (std::size_t i = 0; i + 1 < part.size(); ++i) {
    at = std::find(at, all.end(), part[i]);
    ASSERT_NE(at, all.end()) << "out of order: " << part[i];
    ++at;
  }
  // What was written stays: every twin file the report names.
  int written = 0;
  for (const std::string& l : part) {
    // Only report lines for files made in the twin are kept.
    if (l.rfind("T/", 0) != 0 || !l.ends_with(" created")) continue;
    ++written;
    // substr drops the leading "T" and the 8 characters of " created"; "T/d0/f1 created" becomes
    // "/d0/f1", checked under the twin.
    EXPECT_TRUE(exists(s.result.twin + l.substr(1, l.size() - 1 - 8))) << l;
  }
  // At least the 60 files counted before the cancel are named in the report.
  EXPECT_GE(written, 60);
}

TEST_F(RunTest, HomeFolderInTheFields) {
  // HOME is saved and pointed at t, so "~/src" and "~/dst/" resolve into the fixture's folders.
  const char* old = std::getenv("HOME");
  const std::string saved = old ? old : "";
  ::setenv("HOME", t.path().c_str(), 1);
  RunSetup s(0);
  s.request.source = "~/src";
  s.request.dest = "~/dst/";
  s.run();
  // HOME is restored only if it was set before the test.
  if (old) ::setenv("HOME", saved.c_str(), 1);
  EXPECT_EQ(s.result.twin, dst + "/calvorin1_of_" + pathtoname(src));
}

TEST_F(RunTest, OneRunAtATimeAndItsOptionsAreFixedAtItsStart) {
  RunSetup s(1);
  s.request.source = src;
  s.request.dest = dst;
  RunResult inner;
  s.host.onyield = [&](const Progress&) {
    // Once the inner call has been refused, the later yields do nothing.
    if (inner.end == RunEnd::busy) return;
    // A second Run from inside the first one's yield, and a late change of
    // the options in the caller's request.
    RunRequest second = s.request;
    // A second run started inside the first one's yield must return busy without starting.
    inner = s.engine.maketwin(second);
    // Changing the caller's request mid-run must not change the running twin: sub/f stays empty.
    s.request.options.filltwins = true;
  };
  s.run();
  EXPECT_EQ(inner.end, RunEnd::busy);
  EXPECT_EQ(s.result.end, RunEnd::ready);
  EXPECT_EQ(s.host.runbuttons, 1);
  EXPECT_EQ(s.host.resets, 1);
  EXPECT_FALSE(s.engine.running());
  // One twin folder, in the empty form the run started with.
  EXPECT_FALSE(exists(dst + "/calvorin2_of_" + pathtoname(src)));
  EXPECT_EQ(readfile(s.result.twin + "/sub/f"), "");
  const auto statuses = s.host.ui.only("status: ");
  EXPECT_NE(std::find(statuses.begin(), statuses.end(),
                      "A twin run is in progress: it must end before the next one starts"),
            statuses.end());
}

// An old twin that the source reaches through a link is the user's data.
TEST_F(RunTest, OverwriteNeverRemovesWhatTheSourceReaches) {
  const std::string p = t / "p";
  struct Row {
    std::string what, link, target;  // the source is a link to target
  };
  const std::vector<Row> rows = {
      {"the source is the old twin", p + "/l", p + "/calvorin_of_" + pathtoname(p + "/l")},
      {"the source lies inside the old twin", p + "/m",
       p + "/calvorin_of_" + pathtoname(p + "/m") + "/inner"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    makedirs(r.target);
    writefile(r.target + "/important.doc", "x");
    ASSERT_EQ(::symlink(r.target.c_str(), r.link.c_str()), 0);
    RunSetup s(0);
    // The third option flag is the overwrite choice, as LongSourcePathsGiveATwinFolderNameThatFits
    // passes it.
    s.request = {r.link, p, {false, false, true}};
    s.run();
    // Refused with one error box and the nesting line, and the user's file behind the link stays.
    EXPECT_EQ(s.result.end, RunEnd::refused);
    EXPECT_EQ(readfile(r.target + "/important.doc"), "x");
    EXPECT_TRUE(s.hasline(kNesting));
    EXPECT_EQ(s.host.ui.only("error: ").size(), 1u);
  }
}

TEST_F(RunTest, LongSourcePathsGiveATwinFolderNameThatFits) {
  std::string deep = src;
  // Six parts of 40 letters, each with its slash, add 246 bytes to src.
  for (int i = 0; i < 6; ++i) deep += "/" + std::string(40, 'a' + i);  // about 290 bytes
  makedirs(deep);
  writefile(deep + "/leaf", "1");
  for (const bool overwrite : {false, true}) {
    SCOPED_TRACE(overwrite);
    RunSetup s(1);
    s.request = {deep, dst, {false, false, overwrite}};
    // The preview name must equal the folder the run makes, with and without overwrite.
    const std::string preview = twindestname(deep, dst, overwrite);
    s.run();
    ASSERT_EQ(s.result.end, RunEnd::ready);
    const std::string name = lastpart(s.result.twin);
    EXPECT_LE(name.size(), kMaxNameBytes);
    // The name keeps the last 100 characters of the source path's name form and ends with the
    // path's mark.
    EXPECT_TRUE(
        name.ends_with(pathtoname(deep).substr(pathtoname(deep).size() - 100) + pathmark(deep)));
    EXPECT_EQ(s.result.twin, preview);
    EXPECT_TRUE(exists(s.result.twin + "/leaf"));
    EXPECT_TRUE(s.hasline(
        "The source path is too long for one folder name: the twin folder's name keeps its end"));
  }
}

// Once made, the twin folder is held by its descriptor: swapping it for a
// link during the run sends nothing elsewhere.
TEST_F(RunTest, TwinFolderSwappedForALinkDuringTheRun) {
  const std::string elsewhere = t / "elsewhere";
  makedirs(elsewhere);
  RunSetup s(0);
  s.request = {src, dst, {}};
  const std::string twin = dst + "/calvorin1_of_" + pathtoname(src);
  bool swapped = false;
  s.host.onyield = [&](const Progress&) {
    // Waits until the twin exists, then swaps it once: the real folder is renamed to "moved" and a
    // link to elsewhere takes its name.
    if (swapped || !exists(twin)) return;
    swapped = true;
    ASSERT_EQ(::rename(twin.c_str(), (dst + "/moved").c_str()), 0);
    ASSERT_EQ(::symlink(elsewhere.c_str(), twin.c_str()), 0);
  };
  s.run();
  EXPECT_TRUE(swapped);
  // The run went on writing into the folder it had opened, now named "moved", and nothing reached
  // elsewhere.
  EXPECT_TRUE(exists(dst + "/moved/sub/f"));
  EXPECT_FALSE(exists(elsewhere + "/sub"));
}

// What --overwrite removes: only a folder that carries the twin mark of this
// source and belongs to the user, checked on the folder it then empties. The
// destination is writable by all without the sticky bit, so another user can
// rename folders into the twin's name.
TEST_F(RunTest, OverwriteRemovesOnlyAMarkedTwinOfThisSourceThatIsYours) {
  // Writable by all without the sticky bit, so another user may rename folders inside dst, and the
  // run warns about it.
  ASSERT_EQ(::chmod(dst.c_str(), 0777), 0);
  const std::string twin = dst + "/calvorin_of_" + pathtoname(src);
  // Runs fn in the unprivileged helper and returns the helper's exit code.
  const auto asother = [](const std::function<void()>& fn) {
    return test::rununprivileged([&](std::string&) {
      fn();
      return 0;
    });
  };
  struct Row {
    std::string what;
    std::function<void()> prepare;  // leaves a folder at the twin's name holding "keep"
    std::string refusal;            // empty: the old twin is replaced
  };
  const std::vector<Row> rows = {
      {"another folder renamed to the twin's name by another user",
       [&] {
         makedirs(dst + "/payroll");
         writefile(dst + "/payroll/keep", "precious");
         // 0700 keeps the other user out of payroll while the folder itself can still be renamed
         // within dst.
         ASSERT_EQ(::chmod((dst + "/payroll").c_str(), 0700), 0);
         ASSERT_EQ(asother([&] {
                     ::rename(twin.c_str(), (dst + "/old").c_str());
                     ::rename((dst + "/payroll").c_str(), twin.c_str());
                   }),
                   0);
       },
       "Fatal error: folder " + twin +
           " carries no twin mark and is not removed! Remove it yourself if it is an old twin."},
      {"the marked twin of another source",
       [&] {
         ASSERT_EQ(::rename(twin.c_str(), (dst + "/old").c_str()), 0);
         makedirs(twin);
         ASSERT_FALSE(marktwin(twin, t / "other"));
         writefile(twin + "/keep", "precious");
       },
       "Fatal error: folder " + twin + " is the twin of " + t / "other" + " and is not removed!"},
      {"a twin of this source that another user made",
       [&] {
         ASSERT_EQ(::rename(twin.c_str(), (dst + "/old").c_str()), 0);
         ASSERT_EQ(asother([&] {
                     makedirs(twin);
                     marktwin(twin, src);
                     writefile(twin + "/keep", "precious");
                   }),
                   0);
       },
       ::geteuid() == 0
           ? "Fatal error: folder " + twin + " belongs to another user and is not removed!"
           : ""},
      {"an old twin of this source", [&] { writefile(twin + "/keep", "made by hand since"); }, ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    RunSetup first(0);
    first.request = {src, dst, {false, false, true}};
    // A first run makes the twin only when no row has left one behind.
    if (!test::exists(twin)) first.run();
    r.prepare();
    RunSetup s(1);
    s.request = {src, dst, {false, false, true}};
    s.run();
    EXPECT_TRUE(s.hasline("Warning: every user may rename or replace the folders in " + dst +
                          " (writable by all, without the sticky bit)"));
    if (r.refusal.empty()) {
      EXPECT_EQ(s.result.end, RunEnd::ready);
      EXPECT_FALSE(exists(twin + "/keep"));
      EXPECT_EQ(readfile(twin + "/sub/f"), "");
    } else {
      EXPECT_EQ(s.result.end, RunEnd::refused);
      EXPECT_EQ(s.host.ui.only("error: "), std::vector<std::string>{r.refusal});
      EXPECT_TRUE(s.hasline(r.refusal));
      EXPECT_EQ(readfile(twin + "/keep"), "precious");
      EXPECT_FALSE(exists(twin + "/sub"));
    }
    // Moves the twin and any "old" folder out of dst, so the next row starts with neither.
    test::TempDir gone;
    ::chmod(twin.c_str(), 0755);
    ASSERT_EQ(::rename(twin.c_str(), (gone / "t").c_str()), 0);
    ::rmdir((dst + "/old").c_str());
    ::rename((dst + "/old").c_str(), (gone / "o").c_str());
  }
}

// Runs of one source at the same time never share a twin folder: an old twin
// that another run is writing is not removed, and a number another run took
// moves on to the next one. Each run's result matches the twin it names.
TEST_F(RunTest, RunsOfOneSourceAtTheSameTime) {
  // Twenty files give the run enough entries to be caught in the middle.
  for (int i = 0; i < 20; ++i) writefile(src + "/f" + std::to_string(i), "x");
  const auto complete = [&](const std::string& twin) {
    for (int i = 0; i < 20; ++i) {
      if (!exists(twin + "/f" + std::to_string(i))) return false;
    }
    return exists(twin + "/sub/f");
  };
  for (const bool overwrite : {true, false}) {
    SCOPED_TRACE(overwrite);
    // A second run started while the first one writes.
    RunSetup first(0), second(0);
    first.request = second.request = {src, dst, {false, false, overwrite}};
    bool started = false;
    // The second run starts from the first one's yield when the first enters src/sub, so the first
    // is still writing its twin.
    first.host.onyield = [&](const Progress& p) {
      if (started || p.folder != src + "/sub") return;
      started = true;
      second.run();
    };
    first.run();
    ASSERT_EQ(first.result.end, RunEnd::ready);
    EXPECT_TRUE(complete(first.result.twin));
    // With overwrite the second run must refuse the twin in use; without it the second takes
    // another number and makes a complete twin of its own.
    if (overwrite) {
      const std::string busy =
          "Fatal error: folder " + first.result.twin + " is being written by another run!";
      EXPECT_EQ(second.result.end, RunEnd::refused);
      EXPECT_EQ(second.host.ui.only("error: "), std::vector<std::string>{busy});
    } else {
      EXPECT_EQ(second.result.end, RunEnd::ready);
      EXPECT_NE(second.result.twin, first.result.twin);
      EXPECT_TRUE(complete(second.result.twin));
    }
  }
  // Pairs started together on two threads.
  for (const bool overwrite : {true, false}) {
    SCOPED_TRACE(overwrite);
    // Ten pairs on two threads: a ready run must have a complete twin, and a refusal is allowed
    // only with overwrite and only with the busy text.
    for (int pair = 0; pair < 10; ++pair) {
      RunSetup a(0), b(0);
      a.request = b.request = {src, dst, {false, false, overwrite}};
      std::thread other([&] { b.run(); });
      a.run();
      other.join();
      for (RunSetup* s : {&a, &b}) {
        if (s->result.end == RunEnd::ready) {
          EXPECT_TRUE(complete(s->result.twin)) << s->result.twin;
        } else {
          EXPECT_TRUE(overwrite);
          EXPECT_EQ(
              s->host.ui.only("error: "),
              std::vector<std::string>{"Fatal error: folder " + dst + "/calvorin_of_" +
                                       pathtoname(src) + " is being written by another run!"});
        }
      }
      if (!overwrite) {
        EXPECT_NE(a.result.twin, b.result.twin);
      }
    }
  }
}

// Entries that cannot be read leave the twin incomplete, and the run says so
// at every volume: each one in the report and to the host, and the count at
// the end.
TEST_F(RunTest, EntriesPassedOverMakeAnIncompleteTwin) {
  makedirs(src + "/closed");
  writefile(src + "/closed/a", "1");
  writefile(src + "/closed/b", "2");
  makedirs(src + "/locked");
  ::chmod((src + "/closed").c_str(), 0644);  // listed, but no entry can be looked at
  ::chmod((src + "/locked").c_str(), 0);
  ::chmod(dst.c_str(), 0777);
  std::string out;
  const int rc = test::rununprivileged(
      [&](std::string& o) {
        RunSetup s(0);
        s.request = {src, dst, {}};
        s.run();
        o += s.result.end == RunEnd::ready ? "ready\n" : "not ready\n";
        o += std::to_string(s.result.skipped) + "\n";
        for (const auto& c : s.host.ui.calls) {
          if (c.rfind("passed over: ", 0) == 0 || c.rfind("warning: ", 0) == 0) o += c + "\n";
        }
        o += s.host.ui.only("status: ").back() + "\n";
        o += s.hasline("Twin ready! 3 entries could not be read") ? "logged\n" : "";
        return 0;
      },
      &out);
  ::chmod((src + "/closed").c_str(), 0755);
  ::chmod((src + "/locked").c_str(), 0755);
  ASSERT_EQ(rc, 0);
  const std::string closed = src + "/closed/";
  // The listing order of a and b is the file system's.
  const std::string ab = "passed over: Passing over " + closed + "a: Permission denied\n" +
                         "passed over: Passing over " + closed + "b: Permission denied\n";
  const std::string ba = "passed over: Passing over " + closed + "b: Permission denied\n" +
                         "passed over: Passing over " + closed + "a: Permission denied\n";
  const std::string locked =
      "warning: Folder " + src + "/locked could not be read (Permission denied)\n";
  const std::string end = "Twin ready! 3 entries could not be read\nlogged\n";
  EXPECT_TRUE(out == "ready\n3\n" + ab + locked + end || out == "ready\n3\n" + ba + locked + end ||
              out == "ready\n3\n" + locked + ab + end || out == "ready\n3\n" + locked + ba + end)
      << out;
}

// A folder that vanishes between its listing and its twinning is passed over
// like a file: the run goes on and ends incomplete.
TEST_F(RunTest, AFolderThatVanishesMidRunIsPassedOver) {
  makedirs(src + "/one");
  makedirs(src + "/two");
  RunSetup s(0);
  s.request = {src, dst, {}};
  std::string gone;
  s.host.onyield = [&](const Progress& p) {
    // Entering the first of the two: the other is already listed.
    for (const char* n : {"one", "two"}) {
      // On entering one of the two folders, the other, already listed and still empty, is removed.
      if (gone.empty() && p.folder == src + "/" + n) {
        gone = src + (n == std::string("one") ? "/two" : "/one");
        ASSERT_EQ(::rmdir(gone.c_str()), 0);
      }
    }
  };
  s.run();
  ASSERT_FALSE(gone.empty());
  EXPECT_EQ(s.result.end, RunEnd::ready);
  // Exactly one entry is passed over, named with the system's reason, and the run still ends
  // ready.
  EXPECT_EQ(s.result.skipped, 1);
  EXPECT_EQ(s.host.ui.only("passed over: "),
            std::vector<std::string>{"Passing over " + gone + ": No such file or directory"});
  EXPECT_EQ(s.host.ui.only("status: ").back(), "Twin ready! 1 entry could not be read");
  EXPECT_TRUE(s.host.ui.only("error: ").empty());
  EXPECT_EQ(readfile(s.result.twin + "/sub/f"), "");
}

// Bind mounts need a mount namespace of the test's own.
struct MountFaults : RunTest {
  static bool bind(const std::string& from, const std::string& to) {
    // True when the bind mount is made.
    return ::mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) == 0;
  }
  // Runs fn in a process with its own mount namespace, so the binds it makes end with that process
  // and are not seen by the rest of the test.
  void inmountnamespace(const std::function<int(std::string&)>& fn) {
    std::string out;
    const int rc = test::runinmountnamespace(fn, &out);
    // Without a mount namespace the test is skipped rather than failed.
    if (rc == test::kNoMountNamespace)
      GTEST_SKIP() << "no mount namespace allowed here (needs root)";
    EXPECT_EQ(rc, 0) << out;
  }
};

TEST_F(MountFaults, RemovalNeverEntersAMountPoint) {
  const std::string twin = dst + "/calvorin_of_" + pathtoname(src);
  const std::string outside = t / "outside";
  makedirs(outside);
  writefile(outside + "/keep", "x");
  inmountnamespace([&](std::string& o) {
    // A bind mount of the same file system inside the old twin.
    makedirs(twin + "/sub/bp");
    if (marktwin(twin, src)) o += "not marked\n";
    writefile(twin + "/loose", "");
    // Exit code 2 tells a bind that could not be made apart from a failed check, which returns 1.
    if (!bind(outside, twin + "/sub/bp")) return 2;
    RunSetup s(0);
    s.request = {src, dst, {false, false, true}};
    s.run();
    // Overwrite must stop at the mount point: the data behind it stays, the loose file goes, and
    // the report names what stayed.
    if (s.result.end != RunEnd::refused) o += "not refused\n";
    if (readfile(outside + "/keep") != "x") o += "data behind the mount point is gone\n";
    if (exists(twin + "/loose")) o += "the rest of the old twin stayed\n";
    if (!s.hasline("Not removed: " + twin + "/sub/bp: a file system is mounted there"))
      o += "what stayed is not reported\n";
    ::umount(twin.c_str());
    return o.empty() ? 0 : 1;
  });
  EXPECT_EQ(readfile(outside + "/keep"), "x");
}

TEST_F(MountFaults, AnOldTwinThatIsAMountPointStaysWhole) {
  const std::string twin = dst + "/calvorin_of_" + pathtoname(src);
  const std::string outside = t / "outside";
  makedirs(outside);
  writefile(outside + "/keep", "x");
  makedirs(twin);
  inmountnamespace([&](std::string& o) {
    // The old twin is itself a mount point and is left whole; the run refuses and reports it.
    if (!bind(outside, twin)) return 2;
    RunSetup s(0);
    s.request = {src, dst, {false, false, true}};
    s.run();
    if (s.result.end != RunEnd::refused) o += "not refused\n";
    if (readfile(outside + "/keep") != "x") o += "the mounted file system was emptied\n";
    if (!s.hasline("Not removed: " + twin + ": a file system is mounted there"))
      o += "not reported\n";
    return o.empty() ? 0 : 1;
  });
}

TEST_F(MountFaults, DestinationInsideTheSourceBehindABindMount) {
  const std::string view = t / "view";
  makedirs(view);
  inmountnamespace([&](std::string& o) {
    // view shows the source through a bind, so view and view/sub are the source and its subfolder
    // under other paths.
    if (!bind(src, view)) return 2;
    for (const auto& dest : {view, view + "/sub"}) {
      RunSetup s(0);
      s.request = {src, dest, {}};
      s.run();
      if (s.result.end != RunEnd::refused || !s.hasline(kNesting)) o += dest + " accepted\n";
    }
    // A twin in the source would have taken number 1 in sub.
    if (exists(src + "/sub/calvorin1_of_" + pathtoname(src))) o += "twin written in the source\n";
    return o.empty() ? 0 : 1;
  });
}

// Folders nest where they lie on their file system, whatever mounts show
// them: a bind mount's ".." leads away from the folder it shows.
TEST_F(MountFaults, NestingSeenThroughBindMounts) {
  makedirs(src + "/sub/deeper");
  const std::string mnt = t / "mnt";
  const std::string oldtwin = dst + "/calvorin_of_" + pathtoname(mnt + "/src");
  makedirs(oldtwin + "/keep");
  writefile(oldtwin + "/keep/k1", "precious");
  // The old twin is marked as the twin of mnt/src, so the third row's overwrite would otherwise
  // take it as its own old twin.
  ASSERT_FALSE(marktwin(oldtwin, mnt + "/src"));
  for (const char* d : {"/d1", "/d2", "/src"}) makedirs(mnt + d);
  inmountnamespace([&](std::string& o) {
    struct Row {
      const char* what;
      std::string from, to;  // the bind mount
      RunRequest request;
    };
    // The first two rows put the destination inside the source through a bind; the third makes the
    // source a folder inside the old twin, which overwrite would remove.
    const std::vector<Row> rows = {
        {"destination shows a folder of the source",
         src + "/sub",
         mnt + "/d1",
         {src, mnt + "/d1", {}}},
        {"destination shows a folder deeper in the source",
         src + "/sub/deeper",
         mnt + "/d2",
         {src, mnt + "/d2", {}}},
        {"source shows a folder inside the old twin",
         oldtwin + "/keep",
         mnt + "/src",
         {mnt + "/src", dst, {false, false, true}}},
    };
    for (const auto& r : rows) {
      if (!bind(r.from, r.to)) return 2;
      RunSetup s(0);
      s.request = r.request;
      s.run();
      if (s.result.end != RunEnd::refused || !s.hasline(kNesting)) {
        o += std::string(r.what) + ": not refused\n";
      }
    }
    return o.empty() ? 0 : 1;
  });
  // Checked after the namespace ends: the old twin's data stayed, and no twin was written into the
  // source.
  EXPECT_EQ(readfile(oldtwin + "/keep/k1"), "precious");
  EXPECT_FALSE(exists(src + "/sub/calvorin1_of_" + pathtoname(src)));
  EXPECT_FALSE(exists(src + "/sub/deeper/calvorin1_of_" + pathtoname(src)));
}

}  // namespace
}  // namespace calvorin
