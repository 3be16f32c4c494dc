/*
 * Tests TMYLOG: how Report routes a message by level and volume to the report pane and status bar,
 * how Writeline appends to the file and recovers from deletion or a missing folder, run stamps,
 * two runs sharing a log, the elapsed-time line, where the log is placed, and viewing and emptying
 * it. The fixture makes one FakeHost every host interface, turns on both pane and file output at
 * volume 1, and opens the log in a temporary folder. Stand-alone tests build their own TMYLOG with
 * only the links they need.
 */
#include "log/mylog.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "fakehost.h"
#include "fsutil/textfile.h"
#include "log/crop.h"
#include "testsupport.h"

namespace calvorin {
namespace {

using test::FakeHost;
using test::readfile;
using test::TempDir;

// One host for every interface keeps all calls in one ordered list.
struct LogFixture : ::testing::Test {
  TempDir dir;
  FakeHost host;
  TMYLOG lg;
  LogFixture() {
    lg.Nm = "calvorin.log";
    lg.Stb = &host;
    lg.Memo = &host;
    lg.Dlg = &host;
    lg.Open = &host;
    lg.Wr2rep = true;
    lg.Wr2log = true;
    lg.Logvolume = 1;
    lg.Openlog(dir.path());
  }
  std::string logtext() const { return readfile(lg.Logpath()); }
};

TEST(Log, ReportFiltersByLevelAndVolume) {
  // Which levels each volume lets through; 5 stands for any value out of range.
  struct Row {
    int volume;
    const char* passed;  // levels -1, 0, 1, 2, 3
  };
  // Each character is one level from -1 to 3: volume 0 passes 2 and 3, volume 1 passes 1 to 3,
  // volume 2 passes 0 to 3, and out-of-range volumes act like 0; level -1 never passes.
  const Row rows[] = {{0, "00011"}, {1, "00111"}, {2, "01111"}, {5, "00011"}, {-1, "00011"}};
  for (const auto& r : rows) {
    FakeHost host;
    TMYLOG lg;
    lg.Memo = &host;
    lg.Stb = &host;
    lg.Wr2rep = true;
    lg.Logvolume = r.volume;
    std::string passed;
    for (int level = -1; level <= 3; ++level) {
      host.lines.clear();
      // The cast covers -1, which has no named value in these tests.
      lg.Report("m", static_cast<Level>(level));
      passed += host.lines.empty() ? '0' : '1';
    }
    EXPECT_EQ(passed, r.passed) << "volume " << r.volume;
    // Only levels 2 and 3 reach the status bar.
    EXPECT_EQ(host.only("status: ").size(), 2u) << "volume " << r.volume;
  }
}

TEST_F(LogFixture, LevelTwoSetsStatusEvenWhenNothingIsWritten) {
  // With both outputs off, Level::always still sets the status, Level::never does nothing, and no
  // file is created.
  lg.Wr2log = false;
  lg.Wr2rep = false;
  lg.Report("important", Level::always);
  lg.Report("detail", Level::never);
  EXPECT_TRUE(host.lines.empty());
  EXPECT_EQ(host.calls, std::vector<std::string>{"status: important"});
  EXPECT_FALSE(test::exists(lg.Logpath()));
}

// Writeline ends each line with LF and Writeblank writes an empty line; after the file is deleted,
// the next write creates it anew with only that line.
TEST_F(LogFixture, WritelineAppendsLfAndComesBackAfterDeletion) {
  lg.Writeline("first");
  lg.Writeblank();
  EXPECT_EQ(logtext(), "first\n\n");
  ASSERT_EQ(::unlink(lg.Logpath().c_str()), 0);
  lg.Writeline("again");
  EXPECT_EQ(logtext(), "again\n");
  EXPECT_EQ(host.lines, (std::vector<std::string>{"first", "", "again"}));
  EXPECT_TRUE(host.only("error: ").empty());
}

TEST_F(LogFixture, WriteFailureShowsOneBoxUntilAWriteSucceeds) {
  // Loc names a folder that does not exist, and Openlog is called again so the path uses it.
  lg.Loc = dir / "gone";
  lg.Openlog(dir.path());
  lg.Writeline("a");
  lg.Writeline("b");
  const std::string box =
      "Unable to write to log-file " + dir / "gone/calvorin.log" + ": No such file or directory.";
  EXPECT_EQ(host.only("error: "), std::vector<std::string>{box});
  // The second failure adds no box; a success at "c" ends the silence, so the failure at "d" shows
  // a second box.
  EXPECT_EQ(host.lines, (std::vector<std::string>{"a", "b"}));  // the pane still gets them

  test::makedirs(dir / "gone");
  lg.Writeline("c");
  EXPECT_EQ(readfile(dir / "gone/calvorin.log"), "c\n");
  ASSERT_EQ(::unlink((dir / "gone/calvorin.log").c_str()), 0);
  ASSERT_EQ(::rmdir((dir / "gone").c_str()), 0);
  lg.Writeline("d");
  EXPECT_EQ(host.only("error: ").size(), 2u);
}

// At volume 0, with file output off, the normal report is dropped, but the start, end and elapsed
// stamps and a blank line still reach the pane.
TEST_F(LogFixture, RunStampsAreWrittenAtEveryVolume) {
  lg.Logvolume = 0;
  lg.Wr2log = false;
  lg.Startrun();
  lg.Report("dropped", Level::normal);
  lg.Endrun();
  ASSERT_EQ(host.lines.size(), 4u);
  EXPECT_EQ(host.lines[0].rfind("Start time: ", 0), 0u);
  EXPECT_EQ(host.lines[1].rfind("End time: ", 0), 0u);
  EXPECT_EQ(host.lines[2].rfind("Elapsed time: 0 hours, 0 minutes and ", 0), 0u) << host.lines[2];
  EXPECT_EQ(host.lines[3], "");
  EXPECT_GE(lg.Runend, lg.Runstart);
  EXPECT_FALSE(test::exists(lg.Logpath()));
}

// Two runs writing one log at the same time: each run's lines stay one block,
// so a crop to the last run keeps one run; the log is not emptied or cropped
// under a run.
TEST_F(LogFixture, RunsSharingALogKeepTheirBlocksWhole) {
  // A second logger on the same file, with its own host and file output only.
  FakeHost otherhost;
  TMYLOG other;
  other.Nm = lg.Nm;
  other.Dlg = &otherhost;
  other.Wr2log = true;
  other.Logvolume = 1;
  other.Openlog(dir.path());
  lg.Wr2rep = false;

  lg.Startrun();
  other.Startrun();
  lg.Report("first 1", Level::normal);
  other.Report("second 1", Level::normal);
  lg.Report("first 2", Level::normal);
  // While both runs are open, emptying and cropping are both refused with the errors below.
  lg.Emptylog();
  EXPECT_FALSE(Croptolast(lg));
  EXPECT_EQ(host.only("error: "),
            (std::vector<std::string>{
                "Unable to empty log-file " + lg.Logpath() + ": a twin run is writing it.",
                "The log-file " + lg.Logpath() +
                    " is being written by a twin run. Crop it when the run has ended."}));
  other.Report("second 2", Level::normal);
  // The second run ends first; its block waits for the end of the first's.
  std::thread second([&] { other.Endrun(); });
  lg.Endrun();
  second.join();
  // The stamps carry times, so each is cut to its label before comparing.
  const std::vector<std::string> lines = splitlines(logtext());
  std::vector<std::string> shape;
  for (const auto& l : lines) {
    if (l.rfind("End time: ", 0) == 0 || l.rfind("Start time: ", 0) == 0 ||
        l.rfind("Elapsed time: ", 0) == 0) {
      shape.push_back(l.substr(0, l.find(':')));
    } else {
      shape.push_back(l);
    }
  }
  EXPECT_EQ(shape, (std::vector<std::string>{"Start time", "first 1", "first 2", "End time",
                                             "Elapsed time", "", "Start time", "second 1",
                                             "second 2", "End time", "Elapsed time", ""}));
  EXPECT_TRUE(otherhost.only("error: ").empty());
  // With both runs ended, the crop is allowed and keeps the last run's six lines.
  EXPECT_TRUE(Croptolast(lg));
  EXPECT_EQ(splitlines(logtext()).size(), 6u);
}

TEST(Elapsed, LineMatchesEveryWorkedExample) {
  struct Row {
    double ms;
    const char* line;
  };
  // Worked example: 3725400 ms is 1 hour (3600000) plus 2 minutes (120000) plus 5400 ms, shown as
  // 5.4; under 1 s shows two decimals, under 10 s one, from 10 s none, and 59600 rounds to 60 s
  // without carrying into minutes.
  const Row rows[] = {
      {850, "Elapsed time: 0 hours, 0 minutes and 0.85 seconds."},
      {42300, "Elapsed time: 0 hours, 0 minutes and 42 seconds."},
      {3725400, "Elapsed time: 1 hours, 2 minutes and 5.4 seconds."},
      {60000, "Elapsed time: 0 hours, 1 minutes and 0.00 seconds."},
      {59600, "Elapsed time: 0 hours, 0 minutes and 60 seconds."},
      {0, "Elapsed time: 0 hours, 0 minutes and 0.00 seconds."},
      {42500, "Elapsed time: 0 hours, 0 minutes and 43 seconds."},  // halves away from zero
      {1005, "Elapsed time: 0 hours, 0 minutes and 1.0 seconds."},
      // The fraction left after the hours and minutes falls just below 1 s here,
      // which picks two decimals before the rounding.
      {90061000, "Elapsed time: 25 hours, 1 minutes and 1.00 seconds."},
  };
  for (const auto& r : rows) EXPECT_EQ(elapsedline(r.ms, "."), r.line) << r.ms;
  // The second argument is the decimal separator.
  EXPECT_EQ(elapsedline(3725400, ","), "Elapsed time: 1 hours, 2 minutes and 5,4 seconds.");
}

// TDateTime counts days as a double: one day is 86400000 ms, the earlier-later order gives the
// sign, and 850 ms survives the round trip as a whole number.
TEST(Elapsed, MsecsbetweenCountsWholeMilliseconds) {
  const TDateTime a = 45000.5;
  EXPECT_EQ(msecsbetween(a, a + 1.0), 86400000.0);
  EXPECT_EQ(msecsbetween(a + 1.0, a), -86400000.0);
  EXPECT_EQ(msecsbetween(a, a + 850.0 / 86400000.0), 850.0);
  // Today lies about 46,000 days after 30 December 1899.
  EXPECT_GT(nowdatetime(), 45000.0);
}

// An empty Loc takes the program folder, a trailing slash is dropped from Loc, and the root folder
// joins the name with a single slash.
TEST(Openlog, PlacesTheLogFile) {
  struct Row {
    const char* name;
    const char* nm;
    const char* loc;      // set before Openlog
    const char* progdir;  // given to Openlog
    const char* wantloc;
    const char* wantpath;
  };
  const Row rows[] = {
      {"beside the program", "calvorin.log", "", "/opt/calvorin", "/opt/calvorin",
       "/opt/calvorin/calvorin.log"},
      {"a folder of its own, without its last slash", "x.log", "/var/tmp/", "/opt/calvorin",
       "/var/tmp", "/var/tmp/x.log"},
      {"the program in the root", "calvorin.log", "", "/", "/", "/calvorin.log"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    TMYLOG lg;
    lg.Nm = r.nm;
    lg.Loc = r.loc;
    lg.Openlog(r.progdir);
    EXPECT_EQ(lg.Loc, r.wantloc);
    EXPECT_EQ(lg.Logpath(), r.wantpath);
  }
}

// Viewlog reports an error while no file exists; afterwards it asks the host to open the path.
TEST_F(LogFixture, ViewlogOpensAnExistingLogOnly) {
  lg.Viewlog();
  EXPECT_EQ(host.calls, std::vector<std::string>{"error: log-file does not exist (yet)"});
  host.calls.clear();
  lg.Writeline("x");
  lg.Viewlog();
  EXPECT_EQ(host.calls, std::vector<std::string>{"open: " + lg.Logpath()});
}

// A missing file gives an error box and the same text in the status; an existing file is cut to
// zero bytes even with log writing off.
TEST_F(LogFixture, EmptylogCutsTheFileOrSaysWhyNot) {
  lg.Emptylog();
  EXPECT_EQ(host.calls, (std::vector<std::string>{"error: log-file does not exist (yet)",
                                                  "status: log-file does not exist (yet)"}));
  EXPECT_FALSE(test::exists(lg.Logpath()));

  host.calls.clear();
  lg.Wr2log = true;
  lg.Writeline("x");
  lg.Wr2log = false;  // emptying does not depend on log writing
  lg.Emptylog();
  EXPECT_EQ(host.calls, std::vector<std::string>{"status: Log-file emptied"});
  EXPECT_EQ(logtext(), "");

  // A log that may not be written cannot be emptied.
  std::string out;
  // Runs in an unprivileged child with the log at mode 0444, since permission bits do not stop a
  // privileged process; the child's calls come back joined in out.
  const int rc = test::rununprivilegedwith(
      {{lg.Logpath(), 0444}},
      [&](std::string& o) {
        host.calls.clear();
        lg.Emptylog();
        for (const auto& c : host.calls) o += c + "\n";
        return 0;
      },
      &out);
  ASSERT_EQ(rc, 0);
  EXPECT_EQ(out, "error: Unable to empty log-file " + lg.Logpath() +
                     ".\nstatus: Unable to empty log-file " + lg.Logpath() + "\n");
}

}  // namespace
}  // namespace calvorin
