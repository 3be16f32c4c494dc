/*
 * Tests Croptolast, which rewrites a log so that only the lines from the last line containing
 * "Start time" to the end remain, each ended by LF. When there is no log or no marker line, it
 * returns false, reports one error and leaves the log alone. The fixture opens a log named in a
 * temporary folder, with one FakeHost acting as status bar and dialogs. The tests cover a table of
 * worked logs, the rewritten file's mode and time, a temporary file that cannot be written, and
 * random logs checked against a plain line-by-line reading.
 */
#include "log/crop.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakehost.h"
#include "testsupport.h"

namespace calvorin {
namespace {

using test::exists;
using test::FakeHost;
using test::getmtime;
using test::makedirs;
using test::readfile;
using test::setmtime;
using test::TempDir;
using test::writefile;

// The error for a log with no marker line, the empty log included.
const std::string kInvalid = "Error: invalid log file or it does not exist yet! Exit...";

struct Crop : ::testing::Test {
  TempDir dir;
  FakeHost host;
  TMYLOG lg;
  // Openlog only fixes the path; the file itself is not created, as NoLogFile shows.
  Crop() {
    lg.Nm = "calvorin.log";
    lg.Stb = &host;
    lg.Dlg = &host;
    lg.Openlog(dir.path());
  }
  // The temporary file sits beside the log, and each test checks it is gone afterwards.
  std::string temp() const { return dir / "croplog.tmp"; }
};

TEST_F(Crop, NoLogFile) {
  EXPECT_FALSE(Croptolast(lg));
  EXPECT_EQ(host.only("error: "), std::vector<std::string>{"There is no log-file yet."});
  EXPECT_FALSE(exists(lg.Logpath()));
  EXPECT_FALSE(exists(temp()));
}

TEST_F(Crop, KeepsFromTheLastMarkerLine) {
  struct Row {
    const char* name;
    std::string log;
    std::string kept;  // empty: refused, log unchanged
  };
  const std::string run1 = "Start time: 1\r\nA\r\nEnd time: 1\r\nElapsed time: 1\r\n\r\n";
  const std::string run2 = "Start time: 2\r\nB\r\nEnd time: 2\r\nElapsed time: 2\r\n\r\n";
  const std::string run3 = "Start time: 3\r\nC\r\n/x/Start-time/y\r\nEnd time: 3\r\n\r\n";
  // Drops the CR of each CR LF, giving the LF-only text the crop writes.
  const auto lf = [](std::string s) {
    for (std::size_t at; (at = s.find("\r\n")) != std::string::npos;) s.erase(at, 1);
    return s;
  };
  // In the block-end rows, a 64 KiB block ends at byte 65536: 65535 'a's put the CR as its last
  // byte and the LF as the next block's first, while 65530 'a's plus CR LF start the marker at
  // byte 65532, so the block ends inside "Start time".
  const std::vector<Row> rows = {
      {"marker on line 1 keeps every line", run1, lf(run1)},
      {"three runs keep the third, its lines ending in LF", run1 + run2 + run3, lf(run3)},
      {"a marker inside a path counts", run1 + "Copied /a/Start time b\r\nX\r\n",
       "Copied /a/Start time b\nX\n"},
      {"the marker is case-sensitive", run1 + "start time 2\r\nB\r\n",
       lf(run1 + "start time 2\r\nB\r\n")},
      {"marker on the last line, no line end", run1 + "Start time: 9", "Start time: 9\n"},
      {"LF lines stay LF lines", "Start time: 1\nA\nStart time: 2\nB\n\n", "Start time: 2\nB\n\n"},
      {"lone CR lines", "Start time: 1\rA\rStart time: 2\rB\r", "Start time: 2\nB\n"},
      {"CR and LF on both sides of a read block's end",
       std::string(65535, 'a') + "\r\nStart time: 2\r\nz\r\n", "Start time: 2\nz\n"},
      {"marker across a read block's end", std::string(65530, 'a') + "\r\nStart time: 2\r\n",
       "Start time: 2\n"},
      {"no marker line", "A\r\nB\r\n", ""},
      {"empty log", "", ""},
  };
  // Each row rewrites the log and clears the calls; a refused row must leave the log byte for byte
  // and give one error and no status.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    host.calls.clear();
    writefile(lg.Logpath(), r.log);
    const bool refused = r.kept.empty();
    EXPECT_EQ(Croptolast(lg), !refused);
    EXPECT_EQ(readfile(lg.Logpath()), refused ? r.log : r.kept);
    EXPECT_EQ(host.only("error: "),
              refused ? std::vector<std::string>{kInvalid} : std::vector<std::string>{});
    EXPECT_EQ(host.only("status: "),
              refused ? std::vector<std::string>{} : std::vector<std::string>{"Crop finished"});
    EXPECT_FALSE(exists(temp()));
  }
}

// The crop writes a new file (its time passes the one set to 1000000000) yet keeps the old
// permission bits 0600.
TEST_F(Crop, CroppedLogIsNewlyWrittenWithItsMode) {
  writefile(lg.Logpath(), "Start time: 1\r\nA\r\nStart time: 2\r\n");
  ::chmod(lg.Logpath().c_str(), 0600);
  setmtime(lg.Logpath(), 1000000000);
  ASSERT_TRUE(Croptolast(lg));
  EXPECT_GT(getmtime(lg.Logpath()).sec, 1000000000);
  struct stat st {};
  ASSERT_EQ(::stat(lg.Logpath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(Crop, TemporaryFileThatCannotBeWrittenLeavesTheLogWhole) {
  const std::string log = "Start time: 1\r\nA\r\nStart time: 2\r\nB\r\n";
  writefile(lg.Logpath(), log);
  // A folder at the temporary path makes writing it fail; rfind at 0 checks the error's prefix.
  makedirs(temp());  // a folder in the temporary file's place
  EXPECT_FALSE(Croptolast(lg));
  EXPECT_EQ(readfile(lg.Logpath()), log);
  const auto errors = host.only("error: ");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].rfind("Unable to write to " + temp(), 0), 0u) << errors[0];
  EXPECT_TRUE(host.only("status: ").empty());
}

// The kept part by a plain reading of the whole text: its lines (ended by
// CR LF, LF or CR) from the last one that holds the marker, each with LF.
std::string keptpart(const std::string& log, const std::string& marker, bool& found) {
  std::vector<std::string> lines;
  std::string cur;
  // Marks a last line with no line end, which still counts as a line.
  bool open = false;
  for (std::size_t i = 0; i < log.size(); ++i) {
    const char c = log[i];
    if (c == '\r' || c == '\n') {
      lines.push_back(cur);
      cur.clear();
      open = false;
      // CR followed by LF ends one line, not two; a lone CR or LF ends a line too.
      if (c == '\r' && i + 1 < log.size() && log[i + 1] == '\n') ++i;
    } else {
      cur.push_back(c);
      open = true;
    }
  }
  if (open) lines.push_back(cur);
  found = false;
  std::size_t from = 0;
  // Each later match overwrites from, so the last marker line wins.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].find(marker) != std::string::npos) {
      from = i;
      found = true;
    }
  }
  std::string out;
  // Without a marker the result is empty, and found tells the caller to expect no change.
  for (std::size_t i = from; found && i < lines.size(); ++i) out += lines[i] + "\n";
  return out;
}

TEST_F(Crop, AnyBytesGiveTheLinesFromTheLastMarkerOrStayUnchanged) {
  // Pieces that make markers, broken markers and every kind of line end; the
  // long logs put line ends across the reader's 64 KiB blocks.
  const std::vector<std::string> pieces = {"Start time",
                                           "Start tim",
                                           "start time",
                                           "\r",
                                           "\n",
                                           "\r\n",
                                           "x",
                                           std::string(1, '\0'),
                                           "\xff",
                                           " ",
                                           std::string(1000, 'a')};
  // A fixed seed makes every round repeatable; next returns 15 bits of the state.
  unsigned seed = 12345;
  const auto next = [&seed] {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) & 0x7fff;
  };
  for (int round = 0; round < 200; ++round) {
    std::string log;
    // The first 20 rounds join 1200 to 1599 pieces, typically well over 64 KiB since one piece in
    // eleven is 1000 bytes, so line ends cross block bounds; the rest use under 40 pieces, an
    // empty log included.
    const unsigned count = round < 20 ? 1200 + next() % 400 : next() % 40;
    for (unsigned i = 0; i < count; ++i) log += pieces[next() % pieces.size()];
    SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(log.size()) + " bytes");
    writefile(lg.Logpath(), log);
    bool found = false;
    const std::string expected = keptpart(log, "Start time", found);
    // The crop must succeed exactly when the plain reading finds a marker, and write exactly its
    // text.
    EXPECT_EQ(Croptolast(lg), found);
    EXPECT_EQ(readfile(lg.Logpath()), found ? expected : log);
    EXPECT_FALSE(exists(temp()));
  }
}

}  // namespace
}  // namespace calvorin
