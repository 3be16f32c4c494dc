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
      {"??.txt", "\xc3\xa9.txt", false, false},
      {"?\xff?", "\xc3\xa9\xff\xff", false, true},
      {"\xc3*", "\xc3\xa9", false, false},  // a byte of a character is not the character
      {"*\xa9", "\xc3\xa9", false, false},
      {"[\xe9]", "\xc3\xa9", false, false},  // the byte E9 is not U+00E9
      {"*\xe9", "x\xc3\xa9", false, false},
      // Brackets: sets, ranges, negation, classes.
      {"[a-c]x", "bx", false, true},
      {"[a-c]x", "dx", false, false},
      {"[^ab].txt", "c.txt", false, true},
      {"[^ab].txt", "a.txt", false, false},
      {"[a-]", "-", false, true},  // a "-" last is one of the set
      {"[%--]", "+", false, true},
      {"[z-a]", "m", false, false},  // an empty range
      {"[]]", "]", false, true},     // a "]" first is one of the set
      {"[]a]", "a", false, true},
      {"[!]]", "]", false, false},
      {"[!]]", "x", false, true},
      {"[\\]]", "]", false, true},  // "\" quotes in a set too
      {"[a\\-z]", "-", false, true},
      {"[a\\-z]", "b", false, false},
      {"[[:digit:]]*", "7up", false, true},
      {"[[:digit:]]*", "up", false, false},
      {"[[:upper:][:digit:]]", "Q", false, true},
      {"[[:upper:][:digit:]]", "q", false, false},
      {"[![:alnum:]]", "_", false, true},
      {"[[:alpha:]]", "\xc3\xa9", false, true},  // the locale's classes
      {"[[:alpha:]-]", "-", false, true},        // a class ends no range
      {"[[:foo:]]", "f", false, false},          // an unknown class matches nothing
      {"[[:foo:]a]", "a", false, false},
      {"[[:alpha]]", "a]", false, true},  // no class: "[" is one of the set
      {"[[:z:]]", "z]", false, true},     // nor a name with a "z", as fnmatch has it
      {"[[.-.]]", "-", false, true},
      {"[[.a.]-c]", "b", false, true},
      // A collating element before a "-" that ends the set stays one of it
      // (fnmatch in glibc 2.36 drops it).
      {"[[.a.]-]", "a", false, true},
      {"[[.].]-]", "]", false, true},
      {"[[.a.]-]", "-", false, true},
      {"[[=e=]]", "e", false, true},
      {"[\xc3\xa9]", "\xc3\xa9", false, true},
      {"[!\xc3\xa9]", "\xc3\xa9", false, false},
      {"[\xc3\xa0-\xc3\xbf]", "\xc3\xa9", false, true},  // ranges by code point
      {"[\xff]", "\xff", false, true},
      {"[!a]", "\xff", false, true},
      {"[!a]", "\xc3\xa9", false, true},
      {"[!a]", ".", false, true},
      // An unclosed "[" is a "[".
      {"[", "[", false, true},
      {"[a", "[a", false, true},
      {"[a", "a", false, false},
      {"[!", "[!", false, true},
      {"x[]", "x[]", false, true},
      // "\" quotes any character; alone at the end it quotes none and
      // the pattern matches nothing.
      {"\\[a]", "[a]", false, true},
      {"\\[a]", "a", false, false},
      {"a\\?", "a?", false, true},
      {"a\\?", "ab", false, false},
      {"\\a", "a", false, true},
      {"a\\", "a\\", false, false},
      {"a\\", "a", false, false},
      // Stars in a piece.
      {"*a*b*c", "xaybzc", false, true},
      {"*a*a*b", "aaaa", false, false},
      {"a**b", "ab", false, true},  // no "/" round it: one "*"
      {"**", "a", false, true},
      // Runs of "**" pieces take what one takes; other pieces between them.
      {"a/**/**/b", "a/b", false, true},
      {"a/**/**/b", "a/x/y/b", false, true},
      {"**/**/cache", "cache", true, true},
      {"a/**/**", "a", true, false},
      {"a/**/**", "a/x", false, true},
      {"**/a/**/b", "a/b", false, true},
      {"**/a/**/b", "x/a/y/z/b", false, true},
      {"**/a/**/b", "b/a", false, false},
      {"**/a*/b", "a1/a2/b", false, true},
      {"a/**/b/**/c", "a/b/b/c", false, true},
      {"a/**/b/**/c", "a/x/b/y", false, false},
      {"**/x/**", "a/x", true, false},
      {"**/x/**", "a/x/y", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " / " + c.relpath + (c.folder ? " (folder)" : ""));
    const ExcludeList list({c.pattern});
    EXPECT_EQ(list.excludes(c.relpath, lastpart(c.relpath), c.folder), c.excluded);
  }
}

TEST(ExcludeList, TellsThePatternAndDropsEmptyOnes) {
  EXPECT_TRUE(ExcludeList(std::vector<std::string>{}).empty());
  EXPECT_TRUE(ExcludeList({"", "/", "//////"}).empty());
  for (const char* p : {"", "/", "//////"}) EXPECT_TRUE(emptypattern(p)) << p;
  for (const char* p : {"a", "/a", "a/", "//a//", " /"}) EXPECT_FALSE(emptypattern(p)) << p;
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

// Patterns that take exponential time when each "**" and "*" tries every
// split anew: the answers, which must come at once.
TEST(ExcludeList, ManyWildcardsAnswerRight) {
  const Utf8Locale utf8;
  const auto repeat = [](const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
  };
  std::string deep = "d1";
  for (int i = 2; i <= 13; ++i) deep += "/d" + std::to_string(i);
  const std::string anyfolders = repeat("**/", 16);
  EXPECT_TRUE(ExcludeList({anyfolders + "d13"}).excludes(deep, "d13", true));
  EXPECT_FALSE(ExcludeList({anyfolders + "x"}).excludes(deep, "d13", true));
  EXPECT_TRUE(ExcludeList({repeat("**/d*/", 13) + "**"}).excludes(deep + "/f", "f", false));
  EXPECT_FALSE(ExcludeList({repeat("**/d*/", 14) + "**"}).excludes(deep + "/f", "f", false));
  EXPECT_TRUE(ExcludeList({repeat("**/", 200) + "d4"}).excludes("d1/d2/d3/d4", "d4", true));

  // 600 bytes: 299 "*a" and a "*b".
  const std::string stars = repeat("*a", 299) + "*b";
  const ExcludeList list({stars});
  const std::string as = std::string(299, 'a');
  EXPECT_TRUE(list.excludes(as + "b", as + "b", false));
  EXPECT_TRUE(list.excludes("x" + as + "yb", "x" + as + "yb", false));
  EXPECT_FALSE(list.excludes(as.substr(1) + "b", as.substr(1) + "b", false));
  EXPECT_FALSE(list.excludes(as + as, as + as, false));
  EXPECT_FALSE(list.excludes(as + "ba", as + "ba", false));
}

TEST(Glob, MalformedBracketsMatchNothing) {
  for (const char* p : {"a\\", "[[:foo:]]", "[a[:foo:]]", "[[.ab.]]", "[[=ab=]]", "[[.a]", "[a-",
                        "[a-[:alpha:]]", "[a-[=c=]]"}) {
    SCOPED_TRACE(p);
    const Glob g(p);
    EXPECT_FALSE(g.valid());
    EXPECT_FALSE(g.matches("a"));
  }
  for (const char* p : {"[", "[a", "[]", "[!]", "[[:alpha:]", "[[:alpha]]", "\\\\"}) {
    EXPECT_TRUE(Glob(p).valid()) << p;
  }
}

}  // namespace
}  // namespace calvorin
