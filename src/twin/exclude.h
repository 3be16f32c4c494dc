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
// - Names are bytes: "?" is one character in a UTF-8 locale, and a byte that
//   is no part of one counts as one.
// A folder left out is left out with everything in it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace calvorin {

// The path a pattern is matched against: the entry name of the folder at
// folderpath, from the source folder whose path is rootlen bytes long
// ("a/b/c.txt", no leading "/").
std::string excludepath(std::string_view folderpath, std::size_t rootlen, std::string_view name);

class ExcludeList {
 public:
  ExcludeList() = default;
  // Empty patterns (also "/" alone) are no patterns and are dropped.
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
    std::string glob;
    bool literal;     // no wildcard: compared as bytes
    bool anyfolders;  // "**": any number of path parts
  };
  struct Pattern {
    std::string given;
    bool onpath;       // matched against the path from the source
    bool foldersonly;  // had a trailing "/"
    std::vector<Piece> pieces;
  };
  static bool matchpieces(const std::vector<Piece>& pieces, std::size_t p,
                          const std::vector<const char*>& parts, std::size_t i);
  std::vector<Pattern> patterns_;
};

}  // namespace calvorin
