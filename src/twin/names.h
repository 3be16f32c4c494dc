// Names of twin items and of the twin folder.
#pragma once

#include <string>
#include <string_view>

namespace calvorin {

class TMYLOG;

// The path to use for a twin item: its last component cleaned of the
// characters other systems forbid in names and of leading blanks, and cut to
// 127 characters with its extension kept. Every change is reported to lg at
// level 1. A name that cleaning empties (or leaves as "." or "..") becomes "_".
// The Windows form also drops leading dots.
std::string checkname(const std::string& path, TMYLOG* lg);
// True when checkname would leave this name as it is (the common case, which
// the copier tests without building any path).
bool nameisclean(std::string_view name);

// "1234567" gives "1.234.567"; a leading "-" stays in front.
std::string groupdigits(std::string_view t);

// One folder name made of a path: "/" becomes "-", ":" becomes "_".
std::string pathtoname(std::string_view path);

// The twin folder for source inside parent: "calvorin_of_" + name when old
// twins may be overwritten, else the first "calvorin<n>_of_" + name that is
// not a folder yet.
std::string twindestname(const std::string& source, const std::string& parent, bool overwriteold);

namespace win {
std::string checkname(const std::string& path, TMYLOG* lg);
std::string pathtoname(std::string_view path);  // "\" becomes "-", ":" becomes "_"
}  // namespace win

}  // namespace calvorin
