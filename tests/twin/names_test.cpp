#include "twin/names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakehost.h"
#include "fsutil/items.h"
#include "log/mylog.h"
#include "testsupport.h"

namespace calvorin {
namespace {

struct Capture {
  test::FakeHost host;
  TMYLOG lg;
  Capture() {
    lg.Memo = &host;
    lg.Wr2rep = true;
    lg.Logvolume = 1;
  }
};

const std::string kAbs = "Ignoring absolutely forbidden character in \"";
const std::string kLead = "Ignoring forbidden character in \"";
const std::string kLong1 =
    "File name longer than 127 characters detected in source and will be cut in destination...!";

TEST(Checkname, WindowsCases) {
  const std::string n127(127, 'n');
  const std::string n124 = std::string(124, 'n') + ".txt";  // 128 characters
  struct Row {
    std::string in, out;
    std::vector<std::string> lines;
  };
  const std::vector<Row> rows = {
      {"C:\\d\\plain name.txt", "C:\\d\\plain name.txt", {}},
      {"C:\\d\\a?b*c",
       "C:\\d\\abc",
       {kAbs + "C:\\d\\a?b*c\"...!", kAbs + "C:\\d\\a?bc\"...!"}},  // "*" goes before "?"
      {"C:\\d\\ ..x",
       "C:\\d\\x",
       {kLead + "C:\\d\\ ..x\"...!", kLead + "C:\\d\\..x\"...!", kLead + "C:\\d\\.x\"...!"}},
      {"C:\\d\\.profile", "C:\\d\\profile", {kLead + "C:\\d\\.profile\"...!"}},
      {"C:\\d\\a b. ", "C:\\d\\a b. ", {}},  // inner and trailing blanks and dots stay
      {"x:y", "x:y", {}},                    // the colon ends the folder part
      {"C:\\d\\" + n127, "C:\\d\\" + n127, {}},
      {"C:\\d\\" + n124,
       "C:\\d\\" + std::string(123, 'n') + ".txt",
       {kLong1,
        "It is better you cut file name \"" + n124 + "\" in directory \"C:\\d\\\" manually!"}},
      {"C:\\d\\<>|",
       "C:\\d\\_",
       {kAbs + "C:\\d\\<>|\"...!", kAbs + "C:\\d\\>|\"...!", kAbs + "C:\\d\\|\"...!"}},
  };
  for (const auto& r : rows) {
    Capture c;
    EXPECT_EQ(win::checkname(r.in, &c.lg), r.out) << r.in;
    EXPECT_EQ(c.host.lines, r.lines) << r.in;
  }
}

TEST(Checkname, PosixCases) {
  const std::string e = "\xC3\xA9";  // é: two bytes, one character
  std::string e130;
  for (int i = 0; i < 130; ++i) e130 += e;
  std::string e123;
  for (int i = 0; i < 123; ++i) e123 += e;
  const std::string longext = "x." + std::string(130, 'e');
  struct Row {
    std::string in, out;
    std::size_t nlines;
  };
  const std::vector<Row> rows = {
      {"/d/plain", "/d/plain", 0},
      {"/d/a:b\\c", "/d/abc", 2},               // the forbidden nine are left out on every system
      {std::string("/d/a\0b", 6), "/d/ab", 1},  // no name holds NUL
      {"/d/.profile", "/d/.profile", 0},        // a leading dot marks a hidden entry here
      {"/d/ .x", "/d/.x", 1},
      {"/d/ .?.", "/d/_", 2},  // cleaned to "..": never a name of its own
      {"/d/ ?", "/d/_", 2},    // cleaned to nothing
      {"/d/" + e130 + ".txt", "/d/" + e123 + ".txt", 2},  // characters are counted, not bytes
      // An extension too long to keep: the whole name is cut.
      {"/d/" + longext, "/d/x." + std::string(125, 'e'), 2},
      {"/d/." + std::string(140, 'h'), "/d/." + std::string(126, 'h'), 2},
      // The extension is cleaned like the rest of the name.
      {"/d/" + std::string(130, 'c') + ".t?t", "/d/" + std::string(124, 'c') + ".tt", 3},
      {"/d/" + std::string(127, '\xff'), "/d/" + std::string(127, '\xff'), 0},
      {"/d/" + std::string(128, '\xff'), "/d/" + std::string(127, '\xff'), 2},
  };
  for (const auto& r : rows) {
    Capture c;
    EXPECT_EQ(checkname(r.in, &c.lg), r.out) << r.in;
    EXPECT_EQ(c.host.lines.size(), r.nlines) << r.in;
    EXPECT_EQ(nameisclean(r.in.substr(3)), r.nlines == 0) << r.in;
  }
  // The cut never splits a character.
  Capture c;
  const std::string cut = checkname("/d/" + e130, &c.lg);
  EXPECT_EQ(cut, "/d/" + e130.substr(0, 127 * 2));
}

TEST(Groupdigits, Table) {
  const std::pair<const char*, const char*> rows[] = {
      {"1234567", "1.234.567"},
      {"123456", "123.456"},
      {"1234", "1.234"},
      {"999", "999"},
      {"-1234", "-1.234"},
      {"0", "0"},
      {"", ""},
      {"-", "-"},
      {"abcd", "a.bcd"},
      {"5368709120", "5.368.709.120"},
  };
  for (const auto& [in, out] : rows) EXPECT_EQ(groupdigits(in), out) << in;
}

TEST(Pathtoname, BothStyles) {
  EXPECT_EQ(win::pathtoname("C:\\Data\\Photos"), "C_-Data-Photos");
  EXPECT_EQ(win::pathtoname("C:"), "C_");
  EXPECT_EQ(win::pathtoname(""), "");
  EXPECT_EQ(pathtoname("/home/ann/Photos"), "-home-ann-Photos");
  EXPECT_EQ(pathtoname("/"), "-");
  EXPECT_EQ(pathtoname("/mnt/a:b\\c"), "-mnt-a_b\\c");
  EXPECT_EQ(pathtoname(""), "");
}

TEST(Twindestname, FixedAndNumberedNames) {
  test::TempDir t;
  EXPECT_EQ(twindestname("/home/ann/Photos", "/", true), "/calvorin_of_-home-ann-Photos");
  EXPECT_EQ(twindestname("/x", t.path(), true), t / "calvorin_of_-x");
  EXPECT_EQ(twindestname("/x", t.path(), false), t / "calvorin1_of_-x");
  test::makedirs(t / "calvorin1_of_-x");
  test::makedirs(t / "calvorin2_of_-x");
  EXPECT_EQ(twindestname("/x", t.path(), false), t / "calvorin3_of_-x");
  // Only folders count: a file of the candidate's name ends the search.
  test::writefile(t / "calvorin1_of_-y", "");
  EXPECT_EQ(twindestname("/y", t.path(), false), t / "calvorin1_of_-y");
}

// A name cut to fit keeps the end of the path and a mark of all of it, so two
// long paths that end alike get twin folders of their own.
TEST(Twinfoldername, LongPathsThatEndAlikeStayApart) {
  const std::string tail = "/" + std::string(200, 't') + "/photos";
  const std::string a = "/mnt/" + std::string(60, 'a') + tail;
  const std::string b = "/mnt/" + std::string(60, 'b') + tail;
  for (const unsigned long n : {0ul, 1ul, 12ul}) {
    const std::string na = twinfoldername(a, n), nb = twinfoldername(b, n);
    EXPECT_NE(na, nb);
    for (const auto& [name, path] : {std::pair{na, a}, std::pair{nb, b}}) {
      EXPECT_LE(name.size(), kMaxNameBytes);
      EXPECT_TRUE(name.ends_with(pathtoname(tail) + pathmark(path))) << name;
      EXPECT_TRUE(twinfoldernameiscut(name, path));
      EXPECT_EQ(name, twinfoldername(path, n));  // the preview names the run's folder
    }
  }
  EXPECT_EQ(pathmark("/x").size(), 9u);
  EXPECT_EQ(twinfoldername("/short/path", 0), "calvorin_of_-short-path");
}

}  // namespace
}  // namespace calvorin
