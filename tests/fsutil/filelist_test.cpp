// The browser's file list helpers: the files of a folder and the filter masks.
#include "fsutil/filelist.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "testsupport.h"

namespace calvorin {
namespace {

using test::makedirs;
using test::TempDir;
using test::writefile;
using Strings = std::vector<std::string>;

// Masks are split at semicolons and empty pieces are dropped, while everything from the first bar
// on is ignored, so "|*.txt" and "" both give no masks.
TEST(FilterMasks, TextToMasks) {
  const struct {
    const char* text;
    Strings masks;
  } cases[] = {
      {"*.*", {"*.*"}},       {"*.txt;*.doc", {"*.txt", "*.doc"}},
      {"*.txt|x", {"*.txt"}}, {"*.txt;|*.doc", {"*.txt"}},
      {"|*.txt", {}},         {"", {}},
      {";;a*;", {"a*"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(filtermasks(c.text), c.masks);
  }
}

// Matching ignores case, a star takes any run of characters including none, and a question mark
// takes exactly one. "*.*" also passes names without a dot, and an empty mask passes nothing.
TEST(FilterMasks, Matching) {
  const struct {
    const char* name;
    const char* mask;
    bool match;
  } cases[] = {
      {"a.txt", "*.txt", true},
      {"A.TXT", "*.txt", true},
      {"a.txt.txt", "*.txt", true},  // the star takes as much as it needs
      {"a.txt.bak", "*.txt", false},
      {"atxt", "*.txt", false},
      {"README", "*.*", true},  // "*.*" passes a name without extension
      {".hidden", "*.*", true},
      {"README", "readme.*", true},
      {"README.md", "readme.*", true},
      {"b.doc", "?.doc", true},
      {"bb.doc", "?.doc", false},
      {"", "*", true},
      {"abc", "a*c*", true},
      {"abc", "a*d", false},
      {"x", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " ~ " + c.mask);
    EXPECT_EQ(matchmask(c.name, c.mask), c.match);
  }
  // An empty mask list matches no name.
  EXPECT_FALSE(matchesany("a.txt", {}));
  EXPECT_TRUE(matchesany("a.doc", {"*.txt", "*.doc"}));
}

TEST(FolderFiles, FilesOnlyHiddenIncludedLinksByTarget) {
  TempDir t;
  makedirs(t / "d/sub");
  writefile(t / "d/a.txt", "a");
  writefile(t / "d/.hidden", "h");
  ASSERT_EQ(::symlink((t / "d/a.txt").c_str(), (t / "d/tofile").c_str()), 0);
  ASSERT_EQ(::symlink((t / "d/sub").c_str(), (t / "d/tofolder").c_str()), 0);
  ASSERT_EQ(::symlink("/nonexistent", (t / "d/dangling").c_str()), 0);
  // The list starts with an entry so the test shows that folderfiles replaces what was there.
  Strings names{"left over"};
  ASSERT_EQ(folderfiles(t / "d", names), std::error_code());
  // The order folderfiles returns is not checked, so the names are sorted first.
  std::sort(names.begin(), names.end());
  // Folders are left out and links are judged by their target, so tofolder is dropped while tofile
  // and the dangling link stay, along with hidden files.
  EXPECT_EQ(names, (Strings{".hidden", "a.txt", "dangling", "tofile"}));
  // A missing folder returns its error and still leaves the list empty.
  EXPECT_EQ(folderfiles(t / "missing", names), std::errc::no_such_file_or_directory);
  EXPECT_TRUE(names.empty());
}

}  // namespace
}  // namespace calvorin
