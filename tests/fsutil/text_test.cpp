/*
 * Table tests for the UTF-8 text helpers: charcount counts characters, firstchars and lastchars
 * take that many characters from either end without splitting a multi-byte sequence, and
 * splitfields splits on one separator.
 */
#include "fsutil/text.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace calvorin {
namespace {

// "é" is two bytes, the emoji four; "\xC3" alone and the overlong "\xC0\xAF"
// are not UTF-8 and count one character per byte.
const std::string kE = "\xC3\xA9";
const std::string kSmile = "\xF0\x9F\x98\x80";

// The first three bytes of the emoji form an unfinished sequence and count as three characters.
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
  // n counts characters, not bytes: two characters of "a", kE, "b" are three bytes at either end,
  // and an n past the end gives the whole text.
  for (const auto& r : rows) {
    SCOPED_TRACE(r.s + " / " + std::to_string(r.n));
    EXPECT_EQ(firstchars(r.s, r.n), r.first);
    EXPECT_EQ(lastchars(r.s, r.n), r.last);
  }
}

TEST(Text, SplitfieldsDropsEmptyFields) {
  using Fields = std::vector<std::string_view>;
  // Empty fields from leading, doubled or trailing separators are dropped, and ".." is kept as
  // plain text.
  const std::vector<std::pair<std::string_view, Fields>> rows = {
      {"", {}}, {"///", {}}, {"/a//b/", {"a", "b"}}, {"a", {"a"}}, {"..//x", {"..", "x"}},
  };
  for (const auto& [text, fields] : rows) {
    SCOPED_TRACE(text);
    EXPECT_EQ(splitfields(text, '/'), fields);
  }
}

}  // namespace
}  // namespace calvorin
