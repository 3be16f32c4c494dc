/*
 * Matches file names against wildcard masks for the tree's filter and converts between a
 * ";"-separated mask text and a list of masks. MatchMask folds both strings to lower case, tries a
 * few whole-mask shortcuts, then walks the mask, consuming the name with "?" steps and literal
 * runs. MatchMasks applies it to each mask of a list from splitmasks, and joinmasks turns such a
 * list back into text.
 */
#include "shelltree/masks.h"

namespace calvorin::shell {

namespace {

std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    // Only ASCII letters are folded; bytes above 0x7F, such as parts of UTF-8 characters, stay as
    // they are.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

std::string_view trimmed(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

bool MatchMask(std::string_view rawname, std::string_view rawmask) {
  const std::string name = lowered(rawname);
  const std::string mask = lowered(rawmask);
  if (mask == "*") return true;
  if (mask == "*.*" && name.find('.') != std::string::npos) return true;
  if (mask.find_first_of("*?") == std::string::npos && mask == name) return true;
  if (mask.empty()) return false;

  std::size_t pos = 0;
  bool star = false;
  std::size_t i = 0;
  while (i < mask.size()) {
    const char c = mask[i];
    if (c == '?') {
      if (pos >= name.size()) return false;
      ++pos;
      ++i;
      continue;
    }
    if (c == '*') {
      star = true;
      ++i;
      continue;
    }
    std::size_t j = mask.find_first_of("*?", i);
    if (j == std::string::npos) j = mask.size();
    const std::string_view run = std::string_view(mask).substr(i, j - i);
    i = j;
    // A run after a star is looked up from pos onward, e.g. mask "*.txt" on "a.txt" finds ".txt"
    // at 1 and sets pos to 5.
    if (star) {
      const std::size_t at = name.find(run, pos);
      if (at == std::string::npos) return false;
      pos = at + run.size();
      star = false;
    } else {
      // Without a star the run must start exactly at pos; substr clips at the name's end, so a
      // short name fails.
      if (std::string_view(name).substr(pos, run.size()) != run) return false;
      pos += run.size();
    }
  }
  // A trailing star accepts whatever is left; otherwise the whole name must have been consumed.
  return star || pos == name.size();
}

bool MatchMasks(std::string_view name, const std::vector<std::string>& masks) {
  if (masks.empty()) return true;
  for (const auto& m : masks) {
    if (MatchMask(name, m)) return true;
  }
  return false;
}

std::vector<std::string> splitmasks(std::string_view text) {
  if (trimmed(text).empty()) text = "*.*";
  std::vector<std::string> out;
  std::size_t i = 0;
  for (;;) {
    const std::size_t j = text.find(';', i);
    // When no ';' is left, j is npos and substr takes the rest of the text.
    const std::string_view piece = trimmed(text.substr(i, j == std::string_view::npos ? j : j - i));
    if (!piece.empty()) out.emplace_back(piece);
    if (j == std::string_view::npos) break;
    i = j + 1;
  }
  return out;
}

// An empty list gives an empty text, which splitmasks reads back as "*.*".
std::string joinmasks(const std::vector<std::string>& masks) {
  std::string out;
  for (const auto& m : masks) {
    if (!out.empty()) out += ';';
    out += m;
  }
  return out;
}

}  // namespace calvorin::shell
