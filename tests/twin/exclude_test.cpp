#include "twin/exclude.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

namespace calvorin {
namespace {

// The locale a user's program runs in: "?" is one UTF-8 character.
class Utf8Locale {
 public:
  Utf8Locale() : old_(std::setlocale(LC_ALL, nullptr)) { std::setlocale(LC_ALL, "C.UTF-8"); }
  ~Utf8Locale() { std::setlocale(LC_ALL, old_.c_str()); }

 private:
  std::string old_;
};

std::string lastpart(const std::string& relpath) {
  return relpath.substr(relpath.rfind('/') + 1);
}

struct Case {
  const char* pattern;
  std::string relpath;
  bool folder;
  bool excluded;
};

TEST(ExcludeList, PatternTable) {
  const Utf8Locale utf8;
  const Case cases[] = {
      // Without "/": the name, at any depth, file or folder.
      {".git", ".git", true, true},
      {".git", "a/b/.git", true, true},
      {".git", "a/.git", false, true},
      {".git", ".github", true, false},
      {".git", ".git/config", false, false},  // the folder goes, not each entry below
      {"*.tmp", "x.tmp", false, true},
      {"*.tmp", "a/b/x.tmp", false, true},
      {"*.tmp", ".tmp", false, true},  // a leading dot is no special character
      {"*.tmp", "x.tmpl", false, false},
      {"*.JPG", "a.jpg", false, false},  // bytes: case counts
      {"a?c", "abc", false, true},
      {"a?c", "a/c", false, false},
      {"[ab].txt", "b.txt", false, true},
      {"[!ab].txt", "b.txt", false, false},
      {"\\*", "*", false, true},  // "\" takes the next character as it is
      {"\\*", "x", false, false},
      // With "/": the path from the source, whole.
      {"photos/cache", "photos/cache", true, true},
      {"photos/cache", "x/photos/cache", true, false},
      {"photos/cache", "photos/cache2", true, false},
      {"*/thumbs", "a/thumbs", true, true},
      {"*/thumbs", "a/b/thumbs", true, false},  // "*" never matches "/"
      {"*/thumbs", "thumbs", true, false},
      // A leading "/" anchors a name to the top.
      {"/build", "build", true, true},
      {"/build", "src/build", true, false},
      {"//build", "build", false, true},
      // A trailing "/": folders only.
      {"cache/", "cache", true, true},
      {"cache/", "a/cache", true, true},
      {"cache/", "cache", false, false},
      {"/out/", "out", true, true},
      {"/out/", "out", false, false},
      {"/out/", "a/out", true, false},
      // "**" between slashes: any number of folders; at the end, what lies inside.
      {"**/cache", "cache", true, true},
      {"**/cache", "a/b/cache", true, true},
      {"a/**/b", "a/b", false, true},
      {"a/**/b", "a/x/y/b", false, true},
      {"a/**/b", "x/a/b", false, false},
      {"a/**/b", "a/x/c", false, false},
      {"a/**", "a/x", false, true},
      {"a/**", "a/x/y", true, true},
      {"a/**", "a", true, false},
      {"a/**/*.o", "a/k/m.o", false, true},
      {"a/**/*.o", "a/k/m.c", false, false},
      // Names of any bytes.
      {"\xff*", "\xff\xfe", false, true},
      {"*.jpg", "d\xe9j\xe0/\xff.jpg", false, true},
      {"d\xe9j\xe0/*", "d\xe9j\xe0/x", false, true},
      {"\xff\xfe", "\xff\xfe", true, true},
      {"?.txt", "\xc3\xa9.txt", false, true},  // one character, two bytes
      {"?.txt", "\xff.txt", false, true},      // one byte that is no character
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " / " + c.relpath + (c.folder ? " (folder)" : ""));
    const ExcludeList list({c.pattern});
    EXPECT_EQ(list.excludes(c.relpath, lastpart(c.relpath), c.folder), c.excluded);
  }
}

TEST(ExcludeList, TellsThePatternAndDropsEmptyOnes) {
  EXPECT_TRUE(ExcludeList(std::vector<std::string>{}).empty());
  EXPECT_TRUE(ExcludeList({"", "/", "//"}).empty());
  const ExcludeList none;
  EXPECT_FALSE(none.excludes("a/b", "b", true));

  const ExcludeList list({"", "*.tmp", "cache/", "/top/only", "cache"});
  EXPECT_FALSE(list.empty());
  const auto match = [&](const std::string& relpath, bool folder) {
    const std::string* p = list.match(relpath, lastpart(relpath), folder);
    return p ? *p : std::string("-");
  };
  // The first pattern that matches, as it was given.
  EXPECT_EQ(match("a/cache", true), "cache/");
  EXPECT_EQ(match("a/cache", false), "cache");
  EXPECT_EQ(match("top/only", false), "/top/only");
  EXPECT_EQ(match("x/top/only", false), "-");
  EXPECT_EQ(match("a/x.tmp", false), "*.tmp");
  EXPECT_EQ(match("a/x.txt", false), "-");
}

}  // namespace
}  // namespace calvorin
