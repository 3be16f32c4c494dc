// The entries a run leaves out: a list of shell patterns, read the way users
// of .gitignore and rsync's --exclude read them.
//
// - A pattern without "/" matches an entry's name, at any depth: "*.tmp",
//   ".git", "Thumbs.db".
// - A pattern with "/" matches the entry's path from the source folder
//   ("a/b/c.txt"): "photos/cache", "*/thumbs". A leading "/" only anchors a
//   name to the top: "/build" leaves out the top's "build" and no deeper one.
// - A trailing "/" matches folders only: "cache/".
// - "*", "?" and "[...]" never match "/"; a "**" between slashes matches any
//   number of folders ("**/cache", "a/**/b"), and a trailing "/**" everything
//   inside a folder (not the folder itself). "\" takes the next character as
//   it is. A leading "." is matched like any other character.
// - Bracket expressions read as fnmatch(3) reads them: "[!...]" and "[^...]"
//   negate, "a-z" is a range, a "]" first in the set is one of it, and
//   "[:alpha:]" and the other classes of the C library name classes. An
//   unclosed "[" is a "[".
// - Names are bytes: "?" is one character in a UTF-8 locale, and a byte that
//   is no part of one counts as one.
// A folder left out is left out with everything in it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace calvorin {

// One shell pattern for one name ("*.tmp", "[!.]*", "\\*"), read as above:
// the name is taken a character at a time, a valid UTF-8 sequence or else a
// byte, whatever the locale; ranges follow code points, and classes the
// locale's classification. A match takes time in proportion to the
// pattern's length times the name's, whatever the pattern, and allocates
// nothing.
class Glob {
 public:
  explicit Glob(std::string_view pattern);

  bool matches(std::string_view name) const;
  // False for a pattern that no name matches: one that ends in a lone "\",
  // or whose bracket expression names an unknown class ("[[:foo:]]"), holds
  // a collating element or equivalence class of more than one character
  // ("[[.ab.]]"), or a range that ends at a class or at the pattern's end.
  bool valid() const { return valid_; }

 private:
  enum class Kind : std::uint8_t { character, any, set, star };
  struct Token {
    Kind kind;
    char32_t value;  // the character's code, or the set's index
  };
  struct Set {
    bool negated = false;
    std::uint16_t classes = 0;                          // a bit for each named class
    std::vector<std::pair<char32_t, char32_t>> ranges;  // a single character as a range of one
    bool holds(char32_t code) const;
  };
  bool parsebracket(std::string_view pattern, std::size_t& i);
  bool matchesone(const Token& t, char32_t code) const;

  std::vector<Token> tokens_;
  std::vector<Set> sets_;
  bool valid_ = true;
};

// Whether a pattern is empty or slashes alone: it names no entry, and is
// refused where patterns are given.
bool emptypattern(std::string_view pattern);

// The path a pattern is matched against: the entry name of the folder at
// folderpath, from the source folder whose path is rootlen bytes long
// ("a/b/c.txt", no leading "/").
std::string excludepath(std::string_view folderpath, std::size_t rootlen, std::string_view name);

class ExcludeList {
 public:
  ExcludeList() = default;
  // An empty pattern, or one of slashes alone (see emptypattern), names no
  // entry and is dropped; the command line and the window refuse both.
  explicit ExcludeList(const std::vector<std::string>& patterns);

  bool empty() const { return patterns_.empty(); }

  // Whether the entry relpath (its path from the source folder, no leading
  // "/"), whose last part is name, is left out.
  bool excludes(std::string_view relpath, std::string_view name, bool folder) const {
    return !patterns_.empty() && match(relpath, name, folder) != nullptr;
  }
  // The first pattern, as given, that leaves the entry out; null for none.
  const std::string* match(std::string_view relpath, std::string_view name, bool folder) const;

 private:
  // A piece of a pattern between slashes, or a whole name pattern.
  struct Piece {
    std::string text;
    bool literal;     // no wildcard: compared as bytes
    bool anyfolders;  // "**": any number of path parts
    Glob glob;
    bool matches(std::string_view part) const {
      return literal ? part == text : glob.matches(part);
    }
  };
  struct Pattern {
    std::string given;
    bool onpath;       // matched against the path from the source
    bool foldersonly;  // had a trailing "/"
    bool anyfolders;   // holds a "**" piece
    std::vector<Piece> pieces;
  };
  static bool matchpieces(const Pattern& pat, const std::vector<std::string_view>& parts);
  std::vector<Pattern> patterns_;
};

}  // namespace calvorin
