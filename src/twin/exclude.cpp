#include "twin/exclude.h"

#include <algorithm>
#include <array>
#include <cwctype>

#include "fsutil/text.h"

namespace calvorin {

namespace {

// A character's code: its code point, or for a byte that is no part of a
// valid UTF-8 sequence a value above every code point, so that it equals no
// character and sorts after all of them.
constexpr char32_t kLoneByte = 0x110000;

// The character of s at i: its length, and its code in code.
std::size_t nextchar(std::string_view s, std::size_t i, char32_t& code) {
  code = static_cast<unsigned char>(s[i]);
  if (code < 0x80) return 1;
  const std::size_t n = charlen(s, i, &code);
  if (n == 1 && code >= 0x80) code += kLoneByte;
  return n;
}

// The classes a bracket expression can name, each a bit of Set::classes.
struct NamedClass {
  std::string_view name;
  int (*test)(std::wint_t);
};
constexpr std::array<NamedClass, 12> kClasses{{
    {"alnum", [](std::wint_t c) { return std::iswalnum(c); }},
    {"alpha", [](std::wint_t c) { return std::iswalpha(c); }},
    {"blank", [](std::wint_t c) { return std::iswblank(c); }},
    {"cntrl", [](std::wint_t c) { return std::iswcntrl(c); }},
    {"digit", [](std::wint_t c) { return std::iswdigit(c); }},
    {"graph", [](std::wint_t c) { return std::iswgraph(c); }},
    {"lower", [](std::wint_t c) { return std::iswlower(c); }},
    {"print", [](std::wint_t c) { return std::iswprint(c); }},
    {"punct", [](std::wint_t c) { return std::iswpunct(c); }},
    {"space", [](std::wint_t c) { return std::iswspace(c); }},
    {"upper", [](std::wint_t c) { return std::iswupper(c); }},
    {"xdigit", [](std::wint_t c) { return std::iswxdigit(c); }},
}};

bool haswildcard(std::string_view glob) {
  return glob.find_first_of("*?[\\") != std::string_view::npos;
}

}  // namespace

// A pattern becomes a list of tokens, each one character of the name or a
// "*". Every token but "*" takes exactly one character, so matching needs to
// go back only to the last "*" passed: whatever an earlier "*" took, a later
// one can take instead. Each "*" gives up at most every character of the name
// once, hence the pattern's length times the name's.
Glob::Glob(std::string_view pattern) {
  std::size_t i = 0;
  while (i < pattern.size()) {
    const char c = pattern[i];
    if (c == '*') {
      if (tokens_.empty() || tokens_.back().kind != Kind::star) tokens_.push_back({Kind::star, 0});
      ++i;
      continue;
    }
    if (c == '?') {
      tokens_.push_back({Kind::any, 0});
      ++i;
      continue;
    }
    if (c == '[') {
      std::size_t end = i + 1;
      if (parsebracket(pattern, end)) {
        i = end;
        continue;
      }
      if (!valid_) break;
      // Unclosed: a "[" like any other character.
    }
    if (c == '\\') {
      if (++i == pattern.size()) {
        valid_ = false;
        break;
      }
    }
    char32_t code;
    i += nextchar(pattern, i, code);
    tokens_.push_back({Kind::character, code});
  }
  if (!valid_) {
    tokens_.clear();
    sets_.clear();
  }
}

// The bracket expression from i, just past its "[": added as a set with i
// past its "]"; false when it has no "]" (then it is no set), or when it is
// malformed (then the pattern is not valid).
bool Glob::parsebracket(std::string_view pattern, std::size_t& i) {
  Set set;
  if (i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^')) {
    set.negated = true;
    ++i;
  }
  // The element at i: a character, which can start or end a range, an
  // equivalence class, which stands for its one character here, or a class.
  enum class Element { character, equivalence, named, none };
  const auto element = [&](char32_t& code, std::uint16_t& classbit) {
    if (pattern[i] == '[' && i + 1 < pattern.size()) {
      const char kind = pattern[i + 1];
      if (kind == ':') {
        // A class name is lowercase letters, up to "y" as the C library
        // reads them (no class has a "z"); anything else makes the "[" an
        // element of its own.
        std::size_t j = i + 2;
        while (j < pattern.size() && pattern[j] >= 'a' && pattern[j] < 'z') ++j;
        if (pattern.substr(j, 2) == ":]") {
          const std::string_view name = pattern.substr(i + 2, j - i - 2);
          const auto found = std::find_if(kClasses.begin(), kClasses.end(),
                                          [&](const NamedClass& k) { return k.name == name; });
          if (found == kClasses.end()) {
            valid_ = false;
            return Element::none;
          }
          classbit = static_cast<std::uint16_t>(1u << (found - kClasses.begin()));
          i = j + 2;
          return Element::named;
        }
      } else if (kind == '.' || kind == '=') {
        // A collating element or an equivalence class: one character.
        const std::size_t start = i + 2;
        const char closing[] = {kind, ']'};
        const std::size_t end = pattern.find(std::string_view(closing, 2), start);
        if (end == std::string_view::npos || end == start ||
            nextchar(pattern, start, code) != end - start) {
          valid_ = false;
          return Element::none;
        }
        i = end + 2;
        return kind == '.' ? Element::character : Element::equivalence;
      }
    }
    if (pattern[i] == '\\' && ++i == pattern.size()) return Element::none;
    i += nextchar(pattern, i, code);
    return Element::character;
  };

  for (bool first = true;; first = false) {
    if (i >= pattern.size()) return false;
    if (pattern[i] == ']' && !first) break;
    char32_t low = 0;
    std::uint16_t classbit = 0;
    switch (element(low, classbit)) {
      case Element::none:
        return false;
      case Element::named:
        set.classes |= classbit;
        continue;
      case Element::equivalence:
        set.ranges.emplace_back(low, low);
        continue;
      case Element::character:
        break;
    }
    // A "-" after a character makes a range, unless the set ends there; a
    // range must end at a character.
    if (i < pattern.size() && pattern[i] == '-' &&
        (i + 1 == pattern.size() || pattern[i + 1] != ']')) {
      ++i;
      char32_t high = 0;
      if (i == pattern.size() || element(high, classbit) != Element::character) {
        valid_ = false;
        return false;
      }
      set.ranges.emplace_back(low, high);
      continue;
    }
    set.ranges.emplace_back(low, low);
  }
  ++i;
  tokens_.push_back({Kind::set, static_cast<char32_t>(sets_.size())});
  sets_.push_back(std::move(set));
  return true;
}

bool Glob::Set::holds(char32_t code) const {
  bool in = std::any_of(ranges.begin(), ranges.end(),
                        [code](const auto& r) { return r.first <= code && code <= r.second; });
  if (!in && classes != 0 && code < kLoneByte) {
    for (std::size_t k = 0; k < kClasses.size() && !in; ++k) {
      in = (classes & (1u << k)) != 0 && kClasses[k].test(static_cast<std::wint_t>(code)) != 0;
    }
  }
  return in != negated;
}

bool Glob::matchesone(const Token& t, char32_t code) const {
  switch (t.kind) {
    case Kind::character:
      return t.value == code;
    case Kind::any:
      return true;
    case Kind::set:
      return sets_[t.value].holds(code);
    case Kind::star:
      break;
  }
  return false;
}

bool Glob::matches(std::string_view name) const {
  if (!valid_) return false;
  const std::size_t count = tokens_.size();
  std::size_t t = 0, i = 0;
  // The token after the last "*" passed, and where in the name that "*"'s
  // share ends: on a mismatch, the "*" takes one more character and the
  // tokens after it start again.
  std::size_t afterstar = std::string_view::npos, starend = 0;
  while (i < name.size()) {
    if (t < count && tokens_[t].kind == Kind::star) {
      afterstar = ++t;
      starend = i;
      continue;
    }
    char32_t code;
    const std::size_t len = nextchar(name, i, code);
    if (t < count && matchesone(tokens_[t], code)) {
      ++t;
      i += len;
      continue;
    }
    if (afterstar == std::string_view::npos) return false;
    starend += nextchar(name, starend, code);
    i = starend;
    t = afterstar;
  }
  while (t < count && tokens_[t].kind == Kind::star) ++t;
  return t == count;
}

bool emptypattern(std::string_view pattern) {
  return pattern.find_first_not_of('/') == std::string_view::npos;
}

ExcludeList::ExcludeList(const std::vector<std::string>& patterns) {
  for (const std::string& given : patterns) {
    if (emptypattern(given)) continue;
    std::string_view p = given;
    Pattern pat{given, false, false, false, {}};
    while (p.ends_with('/')) {
      pat.foldersonly = true;
      p.remove_suffix(1);
    }
    pat.onpath = p.find('/') != std::string_view::npos;
    while (p.starts_with('/')) p.remove_prefix(1);
    while (!p.empty()) {
      const std::size_t slash = std::min(p.find('/'), p.size());
      const std::string_view piece = p.substr(0, slash);
      p.remove_prefix(slash < p.size() ? slash + 1 : slash);
      if (piece.empty()) continue;
      const bool anyfolders = pat.onpath && piece == "**";
      // "**/**" takes what one "**" takes.
      if (anyfolders && !pat.pieces.empty() && pat.pieces.back().anyfolders) continue;
      pat.anyfolders = pat.anyfolders || anyfolders;
      const bool literal = !haswildcard(piece);
      pat.pieces.push_back(
          {std::string(piece), literal, anyfolders, Glob(literal ? std::string_view() : piece)});
    }
    patterns_.push_back(std::move(pat));
  }
}

// The pieces go over the parts once, keeping the set of places the pieces so
// far can have reached: reach[i] when they took the first i parts. A piece
// takes one part; a "**" any number, so past one every place from the
// first one reached on is reached; a last "**" takes what lies inside, one
// part at least. At most one piece match for each piece and part.
bool ExcludeList::matchpieces(const Pattern& pat, const std::vector<std::string_view>& parts) {
  const std::size_t n = parts.size();
  if (!pat.anyfolders && pat.pieces.size() != n) return false;
  thread_local std::vector<char> reach;
  reach.assign(n + 1, 0);
  reach[0] = 1;
  std::size_t first = 0;  // the first place reached
  for (std::size_t p = 0; p < pat.pieces.size(); ++p) {
    const Piece& piece = pat.pieces[p];
    if (piece.anyfolders) {
      if (p + 1 == pat.pieces.size()) return first < n;
      std::fill(reach.begin() + static_cast<std::ptrdiff_t>(first), reach.end(), 1);
      continue;
    }
    // Downwards, so that each place is read before the piece writes it.
    for (std::size_t i = n; i-- > first;) {
      reach[i + 1] = reach[i] && piece.matches(parts[i]);
    }
    reach[first] = 0;
    while (first <= n && !reach[first]) ++first;
    if (first > n) return false;
  }
  return reach[n] != 0;
}

const std::string* ExcludeList::match(std::string_view relpath, std::string_view name,
                                      bool folder) const {
  // The path cut into its parts, once per entry and only when a pattern
  // needs them.
  thread_local std::vector<std::string_view> parts;
  bool havepath = false;
  for (const Pattern& pat : patterns_) {
    if (pat.foldersonly && !folder) continue;
    if (!pat.onpath) {
      if (pat.pieces.front().matches(name)) return &pat.given;
      continue;
    }
    if (!havepath) {
      parts.clear();
      std::size_t start = 0;
      for (std::size_t i = 0; i <= relpath.size(); ++i) {
        if (i < relpath.size() && relpath[i] != '/') continue;
        if (i > start) parts.push_back(relpath.substr(start, i - start));
        start = i + 1;
      }
      havepath = true;
    }
    if (matchpieces(pat, parts)) return &pat.given;
  }
  return nullptr;
}

std::string excludepath(std::string_view folderpath, std::size_t rootlen, std::string_view name) {
  folderpath.remove_prefix(std::min(folderpath.size(), rootlen));
  if (folderpath.starts_with('/')) folderpath.remove_prefix(1);
  std::string rel(folderpath);
  if (!rel.empty()) rel += '/';
  rel += name;
  return rel;
}

}  // namespace calvorin
