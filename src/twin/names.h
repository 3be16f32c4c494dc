// Names of twin items and of the twin folder.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace calvorin {

class TMYLOG;

// Twin names fit other systems (127 characters) and this one (255 bytes).
constexpr std::size_t kMaxNameChars = 127;
constexpr std::size_t kMaxNameBytes = 255;

// The path to use for a twin item: its last component cleaned of the
// characters other systems forbid in names and of leading blanks, and cut to
// 127 characters and to 255 - reserve bytes (reserve: what the caller appends,
// ".txt" in the size form) with its cleaned extension kept. Every change is
// reported to lg at level 1. A name that cleaning empties (or leaves as "." or
// "..") becomes "_". The Windows form also drops leading dots.
std::string checkname(const std::string& path, TMYLOG* lg, std::size_t reserve = 0);
// The same, each change told to report (the report's level-1 lines).
using NameReport = std::function<void(const std::string&)>;
std::string checkname(const std::string& path, const NameReport& report, std::size_t reserve = 0);
// True when checkname would leave this name as it is (the common case, which
// the copier tests without building any path).
bool nameisclean(std::string_view name, std::size_t reserve = 0);
// A cleaned name that is already taken, numbered: "a.doc" gives "a (2).doc"
// for n = 2, cut so it still fits the limits.
std::string numberedname(std::string_view name, unsigned long n, std::size_t reserve = 0);

// "1234567" gives "1.234.567"; a leading "-" stays in front.
std::string groupdigits(std::string_view t);

// One folder name made of a path: "/" becomes "-", ":" becomes "_".
std::string pathtoname(std::string_view path);

// The twin folder's own name: "calvorin_of_" + pathtoname(source) for n = 0,
// "calvorin<n>_of_" + ... otherwise. A name over 255 bytes keeps the end of
// the path after "...", followed by pathmark(source).
std::string twinfoldername(std::string_view source, unsigned long n);
bool twinfoldernameiscut(std::string_view foldername, std::string_view source);
// "~" and eight hexadecimal digits drawn from every byte of the path.
std::string pathmark(std::string_view source);
// The twin folder for source inside parent: "calvorin_of_" + name when old
// twins may be overwritten, else the first "calvorin<n>_of_" + name that is
// not a folder yet.
std::string twindestname(const std::string& source, const std::string& parent, bool overwriteold);

namespace win {
std::string checkname(const std::string& path, TMYLOG* lg);
std::string pathtoname(std::string_view path);  // "\" becomes "-", ":" becomes "_"
}  // namespace win

}  // namespace calvorin
