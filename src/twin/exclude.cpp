#include "twin/exclude.h"

#include <fnmatch.h>

#include <algorithm>
#include <cstring>

namespace calvorin {

namespace {

bool haswildcard(std::string_view glob) {
  return glob.find_first_of("*?[\\") != std::string_view::npos;
}

}  // namespace

ExcludeList::ExcludeList(const std::vector<std::string>& patterns) {
  for (const std::string& given : patterns) {
    std::string_view p = given;
    Pattern pat{given, false, false, {}};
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
      pat.pieces.push_back({std::string(piece), !haswildcard(piece), pat.onpath && piece == "**"});
    }
    if (!pat.pieces.empty()) patterns_.push_back(std::move(pat));
  }
}

bool ExcludeList::matchpieces(const std::vector<Piece>& pieces, std::size_t p,
                              const std::vector<const char*>& parts, std::size_t i) {
  for (; p < pieces.size(); ++p, ++i) {
    const Piece& piece = pieces[p];
    if (piece.anyfolders) {
      // At the end it stands for what lies inside: one part at least.
      if (p + 1 == pieces.size()) return i < parts.size();
      for (std::size_t k = i; k <= parts.size(); ++k) {
        if (matchpieces(pieces, p + 1, parts, k)) return true;
      }
      return false;
    }
    if (i >= parts.size()) return false;
    if (piece.literal ? std::strcmp(piece.glob.c_str(), parts[i]) != 0
                      : ::fnmatch(piece.glob.c_str(), parts[i], 0) != 0) {
      return false;
    }
  }
  return i == parts.size();
}

const std::string* ExcludeList::match(std::string_view relpath, std::string_view name,
                                      bool folder) const {
  // fnmatch takes terminated texts: the name, and the path cut into its parts
  // in place, made once per entry and only when a pattern needs them.
  thread_local std::string namebuf;
  thread_local std::string pathbuf;
  thread_local std::vector<const char*> parts;
  bool havename = false, havepath = false;
  for (const Pattern& pat : patterns_) {
    if (pat.foldersonly && !folder) continue;
    if (!pat.onpath) {
      const Piece& piece = pat.pieces.front();
      if (piece.literal) {
        if (piece.glob == name) return &pat.given;
        continue;
      }
      if (!havename) {
        namebuf.assign(name);
        havename = true;
      }
      if (::fnmatch(piece.glob.c_str(), namebuf.c_str(), 0) == 0) return &pat.given;
      continue;
    }
    if (!havepath) {
      pathbuf.assign(relpath);
      parts.clear();
      std::size_t start = 0;
      for (std::size_t i = 0; i <= pathbuf.size(); ++i) {
        if (i < pathbuf.size() && pathbuf[i] != '/') continue;
        if (i > start) parts.push_back(pathbuf.c_str() + start);
        if (i < pathbuf.size()) pathbuf[i] = '\0';
        start = i + 1;
      }
      havepath = true;
    }
    if (matchpieces(pat.pieces, 0, parts, 0)) return &pat.given;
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
