#include "fsutil/text.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fsutil/fd.h"
#include "fsutil/textfile.h"
#include "testsupport.h"

namespace calvorin {
namespace {

// "é" is two bytes, the emoji four; "\xC3" alone and the overlong "\xC0\xAF"
// are not UTF-8 and count one character per byte.
const std::string kE = "\xC3\xA9";
const std::string kSmile = "\xF0\x9F\x98\x80";

TEST(Text, Charcount) {
  const struct {
    std::string s;
    std::size_t n;
  } rows[] = {
      {"", 0},
      {"abc", 3},
      {kE, 1},
      {"a" + kE + kSmile, 3},
      {"\xC3", 1},
      {"\xC3x", 2},
      {"\xC0\xAF", 2},
      {"\xED\xA0\x80", 3},  // surrogate
      {kSmile.substr(0, 3), 3},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.s);
    EXPECT_EQ(charcount(r.s), r.n);
  }
}

TEST(Text, FirstAndLastCharsNeverCutACharacter) {
  const struct {
    std::string s;
    std::size_t n;
    std::string first, last;
  } rows[] = {
      {"abc", 0, "", ""},
      {"abc", 2, "ab", "bc"},
      {"abc", 3, "abc", "abc"},
      {"abc", 9, "abc", "abc"},
      {"", 0, "", ""},
      {"", 2, "", ""},
      {"a" + kE + "b", 2, "a" + kE, kE + "b"},
      {kSmile + "x" + kSmile, 1, kSmile, kSmile},
      {kSmile + "x", 0, "", ""},
      {"\xC3x", 1, "\xC3", "x"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.s + " / " + std::to_string(r.n));
    EXPECT_EQ(firstchars(r.s, r.n), r.first);
    EXPECT_EQ(lastchars(r.s, r.n), r.last);
  }
}

}  // namespace
TEST(Text, SplitfieldsDropsEmptyFields) {
  using Fields = std::vector<std::string_view>;
  const std::vector<std::pair<std::string_view, Fields>> rows = {
      {"", {}}, {"///", {}}, {"/a//b/", {"a", "b"}}, {"a", {"a"}}, {"..//x", {"..", "x"}},
  };
  for (const auto& [text, fields] : rows) {
    SCOPED_TRACE(text);
    EXPECT_EQ(splitfields(text, '/'), fields);
  }
}

}  // namespace calvorin

namespace calvorin {
namespace {

// A small file is read whole; anything else in its place (a FIFO that no one
// writes, a folder, a link, a larger file) is refused at once, never waited on.
TEST(SmallFile, ReadsARegularFileAndRefusesTheRestAtOnce) {
  test::TempDir t;
  test::writefile(t / "f", "1.234");
  test::writefile(t / "big", std::string(100, 'x'));
  ASSERT_EQ(::mkfifo((t / "fifo").c_str(), 0666), 0);
  ASSERT_EQ(::symlink("f", (t / "link").c_str()), 0);
  test::makedirs(t / "dir");
  const UniqueFd dir(::open(t.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  EXPECT_EQ(readsmallfile(dir.get(), "f", 5), std::string("1.234"));
  // Before any read a FIFO would wait for a writer for good: a hang ends the
  // test program at once.
  ::alarm(10);
  for (const char* name : {"fifo", "dir", "big"}) {
    EXPECT_EQ(readsmallfile(dir.get(), name, 10).error(), std::errc::illegal_byte_sequence)
        << name;
  }
  ::alarm(0);
  EXPECT_EQ(readsmallfile(dir.get(), "link", 10).error(), std::errc::too_many_symbolic_link_levels);
  EXPECT_EQ(readsmallfile(dir.get(), "none", 10).error(), std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace calvorin
