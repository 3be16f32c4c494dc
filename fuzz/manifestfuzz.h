// What the manifest readers' fuzz targets share. For every input, in the
// format the target reads: reading ends within a time bound, whatever the
// nesting; every entry given is the tree's top first and then a path below
// it, never absolute, never with "." or "..", an empty name or a NUL, never
// deeper than the limit, always inside a folder given before it; once the
// reader stops it gives nothing more, and says why when it gave nothing.
// And a manifest written by this program of the entries read reads back to
// the same entries (mtree for mtree manifests and find lists, the JSON export for
// exports), as far as the written format keeps them.
#pragma once

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fuzzcheck.h"
#include "twin/manifest.h"
#include "twin/manifestwrite.h"

namespace calvorin::fuzz {

constexpr auto kManifestTimeBound = std::chrono::milliseconds(200);
constexpr int kManifestAttempts = 3;

struct ReadBack {
  std::vector<ManifestEntry> entries;
  std::string error, root;
};

inline ReadBack readmanifest(std::string_view bytes, ManifestFormat f) {
  ManifestInput in(bytes);
  const std::unique_ptr<ManifestReader> reader = openmanifest(in, f);
  ReadBack r;
  ManifestEntry e;
  std::set<std::string> folders;
  while (reader->next(e)) {
    const std::string where = "entry " + std::to_string(r.entries.size()) + ": " + visible(e.path);
    if (r.entries.empty()) {
      FUZZ_CHECK(e.path.empty() && e.kind == EntryKind::folder, where);
    } else if (!e.path.empty()) {
      FUZZ_CHECK(e.path[0] != '/', where);
      FUZZ_CHECK(e.path.find('\0') == std::string::npos, where);
      FUZZ_CHECK(e.depth() <= kMaxManifestDepth, where);
      std::size_t i = 0;
      while (i <= e.path.size()) {
        const std::size_t slash = std::min(e.path.find('/', i), e.path.size());
        const std::string_view part = std::string_view(e.path).substr(i, slash - i);
        FUZZ_CHECK(!part.empty() && part != "." && part != "..", where);
        i = slash + 1;
      }
      FUZZ_CHECK(folders.contains(std::string(e.parent())), where);
    }
    if (e.kind == EntryKind::folder) folders.insert(e.path);
    r.entries.push_back(e);
  }
  FUZZ_CHECK(!reader->next(e), std::string("an entry after the end"));
  r.error = reader->error();
  r.root = reader->root();
  FUZZ_CHECK(!r.entries.empty() || !r.error.empty(), std::string("no entries and no error"));
  FUZZ_CHECK(reader->count() == r.entries.size(), std::to_string(reader->count()));
  return r;
}

// The entries written as this program writes a manifest, the groups and
// statuses made up to match.
inline std::string writemanifest(const ReadBack& r, ManifestFormat f) {
  char name[] = "/tmp/manifest-fuzz.XXXXXX";
  const int fd = ::mkstemp(name);
  FUZZ_CHECK(fd >= 0, std::string("no temporary file"));
  ::unlink(name);
  ManifestWriter w(f, fd);
  std::map<std::string, ino_t> groups;
  // A group's link count is its files: the writer lets go of a group once
  // it wrote that many.
  std::map<std::string, nlink_t> links;
  for (const ManifestEntry& e : r.entries) {
    if (!e.group.empty()) ++links[e.group];
  }
  ino_t next = 1;
  bool first = true;
  for (const ManifestEntry& e : r.entries) {
    struct stat st {};
    st.st_dev = 1;
    st.st_mode = e.kind == EntryKind::folder ? S_IFDIR
                 : e.kind == EntryKind::link ? S_IFLNK
                 : e.kind == EntryKind::file ? S_IFREG
                                             : S_IFIFO;
    st.st_size = e.size;
    st.st_mtim = e.mtime;
    st.st_nlink = 1;
    st.st_ino = next++;
    if (!e.group.empty()) {
      st.st_nlink = std::max<nlink_t>(links[e.group], 2);
      st.st_ino = groups.try_emplace(e.group, st.st_ino).first->second;
    }
    if (first) {
      w.begin(r.root, st);
      first = false;
      continue;
    }
    EntryStatus s;
    s.path = e.path;
    s.st = &st;
    s.link = e.link;
    s.unreadable = e.unreadable;
    w.add(ManifestWriter::record(f, s));
  }
  FUZZ_CHECK(!w.finish(), std::string("the manifest could not be written"));
  std::string out;
  ::lseek(fd, 0, SEEK_SET);
  char buf[65536];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
    out.append(buf, static_cast<std::size_t>(n));
  ::close(fd);
  return out;
}

inline void checkmanifest(const std::uint8_t* data, std::size_t size, ManifestFormat f) {
  const std::string_view bytes = asText(data, size);
  auto took = std::chrono::steady_clock::duration::max();
  ReadBack r;
  for (int attempt = 0; attempt < kManifestAttempts && took >= kManifestTimeBound; ++attempt) {
    const auto start = std::chrono::steady_clock::now();
    r = readmanifest(bytes, f);
    took = std::chrono::steady_clock::now() - start;
  }
  FUZZ_CHECK(took < kManifestTimeBound, std::to_string(size) + " bytes");
  // A disk-usage export nests its entries: written so, it must hold them in
  // that order (a folder's entries after it), which its reader has checked.
  // What a twin leaves out is not written back: an entry left out of the
  // export and, for a folder, everything in it. The top is no entry a twin
  // leaves out, whatever the export says of it.
  std::vector<ManifestEntry> kept;
  std::set<std::string> dropped;
  for (const ManifestEntry& e : r.entries) {
    const bool top = kept.empty() && dropped.empty();
    if (!top && (e.leftout || dropped.contains(std::string(e.parent())))) {
      if (e.kind == EntryKind::folder) dropped.insert(e.path);
      continue;
    }
    kept.push_back(e);
  }
  r.entries = kept;
  if (r.entries.empty()) return;
  const ManifestFormat out =
      f == ManifestFormat::ncdu ? ManifestFormat::ncdu : ManifestFormat::mtree;
  const std::string written = writemanifest(r, out);
  const ReadBack back = readmanifest(written, out);
  FUZZ_CHECK(back.error.empty(), back.error + "\n" + visible(written));
  FUZZ_CHECK(back.root == r.root, visible(back.root) + " for " + visible(r.root));
  FUZZ_CHECK(back.entries.size() == r.entries.size(),
             std::to_string(back.entries.size()) + " for " + std::to_string(r.entries.size()));
  std::map<std::string, std::string> groups;  // read group -> read-back group
  for (std::size_t i = 0; i < r.entries.size(); ++i) {
    const ManifestEntry& a = r.entries[i];
    const ManifestEntry& b = back.entries[i];
    const std::string where = "entry " + std::to_string(i) + ": " + visible(a.path);
    FUZZ_CHECK(a.path == b.path, where + " read back as " + visible(b.path));
    FUZZ_CHECK(a.kind == b.kind, where);
    if (a.hassize && a.kind == EntryKind::file) FUZZ_CHECK(b.hassize && a.size == b.size, where);
    if (a.hastime) {
      FUZZ_CHECK(b.hastime && a.mtime.tv_sec == b.mtime.tv_sec, where);
      // The JSON export keeps whole seconds.
      if (out == ManifestFormat::mtree) FUZZ_CHECK(a.mtime.tv_nsec == b.mtime.tv_nsec, where);
    }
    if (a.haslink && out == ManifestFormat::mtree) FUZZ_CHECK(b.haslink && a.link == b.link, where);
    // The top's own read error is no part of what this program writes.
    FUZZ_CHECK(a.unreadable == b.unreadable || out == ManifestFormat::mtree || i == 0, where);
    if (a.kind == EntryKind::file) {
      FUZZ_CHECK(a.group.empty() == b.group.empty(), where);
      if (!a.group.empty()) {
        const auto [it, fresh] = groups.try_emplace(a.group, b.group);
        FUZZ_CHECK(it->second == b.group, where + ": another hard-link group");
      }
    }
  }
}

}  // namespace calvorin::fuzz
