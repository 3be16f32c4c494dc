/*
 * Table tests for the path string helpers in a Windows flavour, in namespace win and with
 * backslashes and drive letters, and a POSIX one. Each row gives an input and what stripping,
 * parent, upper folder and last part must give. Position search, byte reversal, the subpath test,
 * joining, home expansion and drive numbers follow.
 */
#include "fsutil/paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace calvorin {
namespace {

// The expected stripslashed, parentpart, upperdir and lastpart of in.
struct PathRow {
  const char* in;
  const char* strip;
  const char* parent;
  const char* upper;
  const char* last;
};

TEST(WindowsPaths, PiecesOfTypicalPaths) {
  // Only one trailing separator is stripped. With a trailing separator the parent is the path
  // without it. At a drive root, parentpart gives "C:" while upperdir keeps "C:\". A name without
  // any separator is its own parent and has no last part.
  const PathRow rows[] = {
      {"C:\\data\\x", "C:\\data\\x", "C:\\data", "C:\\data", "x"},
      {"C:\\data\\x\\", "C:\\data\\x", "C:\\data\\x", "C:\\data\\x", "x"},
      {"C:\\x", "C:\\x", "C:", "C:\\", "x"},
      {"C:\\", "C:", "C:", "C:\\", ""},
      {"C:", "C:", "C:", "C:", ""},
      {"", "", "", "", ""},
      {"x", "x", "x", "x", ""},
      {"\\x", "\\x", "", "", ""},
      {"\\\\srv\\share\\d", "\\\\srv\\share\\d", "\\\\srv\\share", "\\\\srv\\share", "d"},
      {"C:\\a\\\\", "C:\\a\\", "C:\\a\\", "C:\\a\\", ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.in);
    EXPECT_EQ(win::stripslashed(r.in), r.strip);
    EXPECT_EQ(win::parentpart(r.in), r.parent);
    EXPECT_EQ(win::upperdir(r.in), r.upper);
    EXPECT_EQ(win::lastpart(r.in), r.last);
  }
}

TEST(PosixPaths, PiecesOfTypicalPaths) {
  const PathRow rows[] = {
      {"/data/x", "/data/x", "/data", "/data", "x"},
      {"/data/x/", "/data/x", "/data/x", "/data/x", "x"},
      {"/x", "/x", "/", "/", "x"},
      {"/", "/", "/", "/", ""},
      {"", "", "", "", ""},
      {"x", "x", "x", "x", ""},
      {"/a//", "/a/", "/a/", "/a/", ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.in);
    EXPECT_EQ(stripslashed(r.in), r.strip);
    EXPECT_EQ(parentpart(r.in), r.parent);
    EXPECT_EQ(upperdir(r.in), r.upper);
    EXPECT_EQ(lastpart(r.in), r.last);
  }
}

TEST(Paths, LastposAndReverse) {
  // Positions count from 1, with 0 for none: the backslash at index 2 gives 3, and "aa" starting
  // last at index 1 gives 2.
  EXPECT_EQ(lastpos("\\", "C:\\x"), 3);
  EXPECT_EQ(lastpos("aa", "aaa"), 2);  // the occurrence that starts last wins
  EXPECT_EQ(lastpos("z", "abc"), 0);
  EXPECT_EQ(lastpos("", "abc"), 0);
  EXPECT_EQ(lastpos("abcd", "abc"), 0);
  // Bytes are reversed one by one, not as characters.
  EXPECT_EQ(reversestr("ab\xff"),
            "\xff"
            "ba");
}

TEST(Paths, Issubpath) {
  struct Row {
    const char* outer;
    const char* inner;
    bool win;
    bool posix;
  };
  const Row rows[] = {
      {"C:\\data", "C:\\database", false, false},
      {"C:\\data", "c:\\DATA\\x", true, false},
      {"C:\\data", "C:\\data", true, true},
      {"C:\\data", "C:\\data\\sub", true, false},
      {"C:\\", "C:\\x", false, false},  // a trailing separator defeats the Windows test
      {"C:", "C:\\x", true, false},
      {"/data", "/database", false, false},
      {"/data", "/data/sub", false, true},
      {"/data", "/DATA", true, false},  // Linux folders differ by case
      {"/", "/x", false, true},
      {"/data/x", "/data", false, false},
      {"", "/x", false, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.outer) + " | " + r.inner);
    // The Windows test ignores case and needs a separator right after the outer path; the POSIX
    // test keeps case. Both treat a path as inside itself, and an empty outer path is never a
    // match.
    EXPECT_EQ(win::issubpath(r.outer, r.inner), r.win && *r.outer);
    EXPECT_EQ(issubpath(r.outer, r.inner), r.posix);
  }
}

TEST(Paths, JoinAndHome) {
  EXPECT_EQ(joinpath("/", "x"), "/x");
  EXPECT_EQ(joinpath("/a", "x"), "/a/x");
  // A slash is added only when the first part does not end in one.
  EXPECT_EQ(joinpath("/a/", "x"), "/a/x");

  // HOME is put back afterwards, or unset if it had no value, so later tests see what they started
  // with.
  const char* old = std::getenv("HOME");
  const std::string saved = old ? old : "";
  ::setenv("HOME", "/home/ann/", 1);
  // Only a leading "~" alone or followed by "/" is expanded, and HOME's trailing slash is not
  // doubled; "~name" and a "~" elsewhere are kept as they are.
  EXPECT_EQ(expandhome("~"), "/home/ann/");
  EXPECT_EQ(expandhome("~/"), "/home/ann/");
  EXPECT_EQ(expandhome("~/Photos"), "/home/ann/Photos");
  EXPECT_EQ(expandhome("~bob/x"), "~bob/x");
  EXPECT_EQ(expandhome("/x/~"), "/x/~");
  EXPECT_EQ(expandhome(""), "");
  if (old) {
    ::setenv("HOME", saved.c_str(), 1);
  } else {
    ::unsetenv("HOME");
  }
}

TEST(Paths, Drivenumber) {
  // Letters of either case map to 1 to 26 and anything else to 0; '[' comes right after 'Z'.
  EXPECT_EQ(drivenumber('a'), 1);
  EXPECT_EQ(drivenumber('C'), 3);
  EXPECT_EQ(drivenumber('c'), 3);
  EXPECT_EQ(drivenumber('Z'), 26);
  EXPECT_EQ(drivenumber('z'), 26);
  EXPECT_EQ(drivenumber('1'), 0);
  EXPECT_EQ(drivenumber('['), 0);
}

}  // namespace
}  // namespace calvorin
