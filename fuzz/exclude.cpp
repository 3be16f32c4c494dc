// The exclude patterns. The input is patterns, one a line, then a NUL, then
// paths from the source folder, one a line; a path that ends in "/" is a
// folder, and no part of one is longer than a name can be. What must hold for every input, in a
// UTF-8 locale as the programs run: the list answers within a time bound whatever the patterns; its
// answer is the first pattern given that leaves the entry out, as a slow reference reads the
// patterns; a pattern without wildcards matches exactly its literal, and one with a trailing "/"
// never a file; and each pattern matches a name as fnmatch(3) does, wherever fnmatch reads a name
// as the patterns are documented.
#include <fnmatch.h>
#include <locale.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fsutil/text.h"
#include "fuzzcheck.h"
#include "twin/exclude.h"

namespace {

using calvorin::ExcludeList;
using calvorin::Glob;
using calvorin::fuzz::visible;

constexpr auto kTimeBound = std::chrono::milliseconds(100);
constexpr int kAttempts = 3;
// The work grows with the bytes of the patterns times those of the paths, and
// the sanitizers make each step some twenty times slower: past this many
// bytes an input is cut, so that the bound holds for what is linear.
constexpr std::size_t kMaxInput = 2048;
constexpr std::size_t kMaxName = 255;  // NAME_MAX: no part of a path is longer
// The reference tries every split of the path among the pieces; beyond these
// it takes too long.
constexpr std::size_t kReferencePieces = 8;
constexpr std::size_t kReferenceParts = 8;
// Where fnmatch itself stays fast: it tries every split among the stars.
constexpr std::size_t kFnmatchStars = 4;

struct Entry {
  std::string relpath;
  std::string name;
  std::vector<std::string> parts;
  bool folder;
};

std::vector<std::string_view> lines(std::string_view text) {
  std::vector<std::string_view> out;
  for (const calvorin::LineSpan& l : calvorin::linespans(text)) {
    out.push_back(text.substr(l.begin, l.end - l.begin));
  }
  return out;
}

std::vector<std::string> splitparts(std::string_view path) {
  std::vector<std::string> parts;
  for (const std::string_view part : calvorin::splitfields(path, '/')) parts.emplace_back(part);
  return parts;
}

bool hasnoglob(std::string_view p) {
  return p.find_first_of("*?[\\") == std::string_view::npos;
}

bool validutf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    char32_t cp;
    const std::size_t n = calvorin::charlen(s, i, &cp);
    if (n == 1 && cp >= 0x80) return false;
    i += n;
  }
  return true;
}

bool ascii(std::string_view s) {
  for (const char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// The patterns read afresh from their description, every "**" trying every
// number of parts in turn.
bool referencepieces(const std::vector<std::string>& pieces, std::size_t p,
                     const std::vector<std::string>& parts, std::size_t i) {
  if (p == pieces.size()) return i == parts.size();
  if (pieces[p] == "**") {
    if (p + 1 == pieces.size()) return i < parts.size();
    for (std::size_t k = i; k <= parts.size(); ++k) {
      if (referencepieces(pieces, p + 1, parts, k)) return true;
    }
    return false;
  }
  return i < parts.size() && Glob(pieces[p]).matches(parts[i]) &&
         referencepieces(pieces, p + 1, parts, i + 1);
}

// Whether the reference could read pattern on entry; excluded when so.
bool reference(std::string_view pattern, const Entry& e, bool& excluded) {
  excluded = false;
  if (pattern.find_first_not_of('/') == std::string_view::npos) return true;
  bool foldersonly = false;
  while (pattern.ends_with('/')) {
    foldersonly = true;
    pattern.remove_suffix(1);
  }
  if (foldersonly && !e.folder) return true;
  if (pattern.find('/') == std::string_view::npos) {
    excluded = Glob(pattern).matches(e.name);
    return true;
  }
  const std::vector<std::string> pieces = splitparts(pattern);
  if (pieces.size() > kReferencePieces || e.parts.size() > kReferenceParts) return false;
  excluded = referencepieces(pieces, 0, e.parts, 0);
  return true;
}

// A pattern without wildcards: its name, or its path, exactly.
bool literalmatch(std::string_view pattern, const Entry& e) {
  bool foldersonly = false;
  while (pattern.ends_with('/')) {
    foldersonly = true;
    pattern.remove_suffix(1);
  }
  if (foldersonly && !e.folder) return false;
  if (pattern.find('/') == std::string_view::npos) return pattern == e.name;
  return splitparts(pattern) == e.parts;
}

// The path as a pattern that takes every character as it is.
std::string escaped(const Entry& e) {
  std::string out;
  for (const std::string& part : e.parts) {
    out += '/';
    for (const char c : part) {
      if (c == '*' || c == '?' || c == '[' || c == '\\') out += '\\';
      out += c;
    }
  }
  return out;
}

struct Locales {
  locale_t utf8 = newlocale(LC_ALL_MASK, "C.UTF-8", locale_t{});
  locale_t bytes = newlocale(LC_ALL_MASK, "C", locale_t{});
};

bool fnmatches(locale_t locale, const std::string& pattern, const std::string& name) {
  const locale_t was = uselocale(locale);
  const bool yes = ::fnmatch(pattern.c_str(), name.c_str(), 0) == 0;
  uselocale(was);
  return yes;
}

// One pattern for one name against fnmatch. In a UTF-8 locale fnmatch takes
// a valid UTF-8 pattern and name a character at a time, and when that fails
// a byte at a time (so "??" matches one two-byte character); on other bytes
// it takes bytes only. A malformed bracket expression (see Glob::valid) it
// finds only when it reaches it, after a character before it may have
// matched.
void checkfnmatch(const Locales& locales, const std::string& pattern, const std::string& name) {
  const Glob glob(pattern);
  const bool ours = glob.matches(name);
  const std::string tell = "\n  pattern: " + visible(pattern) + "\n  name:    " + visible(name);
  if (!glob.valid()) {
    FUZZ_CHECK(!ours, "a pattern that is not valid matched;" + tell);
    return;
  }
  std::size_t stars = 0;
  for (const char c : pattern) stars += c == '*' ? 1 : 0;
  if (stars > kFnmatchStars || pattern.find('\0') != std::string::npos ||
      name.find('\0') != std::string::npos || !validutf8(pattern) || !validutf8(name)) {
    return;
  }
  // fnmatch drops a collating element that comes just before a "-" ending
  // the set ("[[.a.]-]" matches "-" only); a set keeps it, as POSIX has it.
  if (pattern.find(".]-]") != std::string::npos) return;
  const bool bychar = fnmatches(locales.utf8, pattern, name);
  const bool bybyte = fnmatches(locales.bytes, pattern, name);
  if (ascii(pattern) && ascii(name)) {
    FUZZ_CHECK(ours == bychar && ours == bybyte,
               "fnmatch " + std::to_string(bychar) + ", ours " + std::to_string(ours) + ";" + tell);
  } else {
    FUZZ_CHECK(bychar == (ours || bybyte), "fnmatch " + std::to_string(bychar) + " (bytes " +
                                               std::to_string(bybyte) + "), ours " +
                                               std::to_string(ours) + ";" + tell);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool utf8 = std::setlocale(LC_ALL, "C.UTF-8") != nullptr;
  static const Locales locales;
  FUZZ_CHECK(utf8 && locales.utf8 && locales.bytes, std::string("no C.UTF-8 locale"));

  const auto split =
      calvorin::fuzz::pieces(calvorin::fuzz::asText(data, std::min(size, kMaxInput)), 2);
  std::vector<std::string> patterns;
  for (const std::string_view line : lines(split[0])) patterns.emplace_back(line);
  std::vector<Entry> entries;
  if (split.size() > 1) {
    for (const std::string_view line : lines(split[1])) {
      Entry e{{}, {}, {}, line.ends_with('/')};
      for (std::string_view part : calvorin::splitfields(line, '/')) {
        if (part.find('\0') != std::string_view::npos) continue;
        e.parts.emplace_back(part.substr(0, kMaxName));
      }
      if (e.parts.empty()) continue;
      for (const std::string& part : e.parts) e.relpath += (e.relpath.empty() ? "" : "/") + part;
      e.name = e.parts.back();
      entries.push_back(std::move(e));
    }
  }

  // What a walk does: the list made once, then asked for every entry. A
  // shared machine can stall any run for a while, so an input is slow only
  // when it is slow every time it is tried.
  auto took = std::chrono::steady_clock::duration::max();
  ExcludeList list;
  std::vector<const std::string*> found;
  for (int attempt = 0; attempt < kAttempts && took >= kTimeBound; ++attempt) {
    const auto start = std::chrono::steady_clock::now();
    list = ExcludeList(patterns);
    found.clear();
    for (const Entry& e : entries) found.push_back(list.match(e.relpath, e.name, e.folder));
    took = std::min(took, std::chrono::steady_clock::now() - start);
  }
  FUZZ_CHECK(took < kTimeBound,
             std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(took).count()) +
                 " us at best for " + std::to_string(patterns.size()) + " patterns and " +
                 std::to_string(entries.size()) + " entries");

  bool anypattern = false;
  for (const std::string& p : patterns) anypattern = anypattern || !calvorin::emptypattern(p);
  FUZZ_CHECK(list.empty() == !anypattern, "empty() is " + std::to_string(list.empty()));

  std::vector<ExcludeList> singles;
  for (const std::string& p : patterns) singles.emplace_back(std::vector<std::string>{p});
  for (std::size_t k = 0; k < entries.size(); ++k) {
    const Entry& e = entries[k];
    const std::string tell = "\n  entry: " + visible(e.relpath) + (e.folder ? " (folder)" : "");
    // The first pattern given that leaves the entry out, as given.
    const std::string* first = nullptr;
    for (std::size_t j = 0; j < patterns.size() && !first; ++j) {
      if (singles[j].excludes(e.relpath, e.name, e.folder)) first = &patterns[j];
    }
    FUZZ_CHECK(found[k] ? first && *found[k] == *first : !first,
               "the list answers " + (found[k] ? visible(*found[k]) : "none") +
                   ", its patterns one by one " + (first ? visible(*first) : "none") + tell);
    FUZZ_CHECK(list.excludes(e.relpath, e.name, e.folder) == (found[k] != nullptr),
               "excludes and match disagree" + tell);

    for (std::size_t j = 0; j < patterns.size(); ++j) {
      const std::string& p = patterns[j];
      const bool excluded = singles[j].excludes(e.relpath, e.name, e.folder);
      const std::string with = "\n  pattern: " + visible(p) + tell;
      bool expected;
      if (reference(p, e, expected)) {
        FUZZ_CHECK(excluded == expected, "the reference says " + std::to_string(expected) + with);
      }
      if (hasnoglob(p) && !calvorin::emptypattern(p)) {
        FUZZ_CHECK(excluded == literalmatch(p, e), "a pattern without wildcards" + with);
      }
      if (p.ends_with('/')) {
        FUZZ_CHECK(!singles[j].excludes(e.relpath, e.name, false), "a file matched" + with);
      }
    }

    // The path taken as it is matches the entry, and as a folder only a folder.
    const std::string literal = escaped(e);
    FUZZ_CHECK(ExcludeList({literal}).excludes(e.relpath, e.name, e.folder),
               "its own path, escaped, misses it; pattern " + visible(literal) + tell);
    FUZZ_CHECK(ExcludeList({literal + "/"}).excludes(e.relpath, e.name, e.folder) == e.folder,
               "its own path as a folder; pattern " + visible(literal) + "/" + tell);
  }

  // Each pattern for a name against fnmatch, on every part of every path and
  // on the patterns themselves.
  std::vector<std::string> names;
  for (const Entry& e : entries) names.insert(names.end(), e.parts.begin(), e.parts.end());
  for (const std::string& p : patterns) {
    if (!p.empty() && p.find('/') == std::string::npos) names.push_back(p);
  }
  for (const std::string& p : patterns) {
    std::string_view glob = p;
    while (glob.ends_with('/')) glob.remove_suffix(1);
    if (glob.empty() || glob.find('/') != std::string_view::npos) continue;
    for (const std::string& name : names) checkfnmatch(locales, std::string(glob), name);
  }
  return 0;
}
