// Manifests: a tree's entries kept in a file, read back as a walk would find
// them. Three kinds are read, told apart by their first bytes:
//   mtree   a BSD mtree manifest, v1 (relative names and "..", as
//           `mtree -c` writes it) or v2 (a full path a line), with /set and
//           /unset; names escaped as vis(3) does
//   ncdu    a disk-usage JSON export ([1,2,{...},[{"name":...},...]]); its
//           names may hold bytes that are not UTF-8
//   find    NUL-separated records of `find SOURCE -printf
//           '%y\0%s\0%T@\0%P\0%l\0'`: type, size, time, path, link target
// Every reader streams: it holds one entry and the names of the folders
// around it, never the whole manifest, whatever its size.
#pragma once

#include <sys/types.h>
#include <time.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_set>

namespace calvorin {

enum class ManifestFormat { mtree, ncdu, find };
// The word a format is asked for by ("mtree", "ncdu") and its name in texts.
std::string_view formatword(ManifestFormat f);
bool formatofword(std::string_view word, ManifestFormat& f);

enum class EntryKind { folder, file, link, special };

// One entry of a manifest, as a walk of the tree would have found it.
struct ManifestEntry {
  // Below the tree's top, names joined by "/"; empty for the top itself.
  std::string path;
  EntryKind kind = EntryKind::file;
  // What the manifest does not say is not set; the twin then takes the
  // run's defaults (no size, the time of writing).
  bool hassize = false;
  std::int64_t size = 0;
  bool hastime = false;
  timespec mtime{};
  bool haslink = false;
  std::string link;  // a symbolic link's target text
  std::uint64_t nlink = 1;
  // Files that are hard links of each other share a group (empty: none
  // known).
  std::string group;
  // The tree's scan could not read this folder whole, or left the entry
  // out (both from a disk-usage export).
  bool unreadable = false;
  bool leftout = false;

  // Back to an entry that says nothing, its strings keeping their room.
  void reset() {
    path.clear();
    link.clear();
    group.clear();
    kind = EntryKind::file;
    hassize = hastime = haslink = unreadable = leftout = false;
    size = 0;
    mtime = {};
    nlink = 1;
  }

  // The last name of path (the whole path for an entry at the top).
  std::string_view name() const {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string_view(path)
                                      : std::string_view(path).substr(slash + 1);
  }
  std::string_view parent() const {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string_view()
                                      : std::string_view(path).substr(0, slash);
  }
  std::size_t depth() const;  // 0 for the top, 1 for an entry in it, ...
};

// The bytes of a manifest: read from an open file in blocks, or held in
// memory (the fuzz targets, the tests).
class ManifestInput {
 public:
  explicit ManifestInput(int fd) : fd_(fd) {}
  explicit ManifestInput(std::string_view bytes) : data_(bytes), end_(bytes.size()) {}

  int get() { return pos_ < end_ || refill() ? static_cast<unsigned char>(data_[pos_++]) : -1; }
  int peek() { return pos_ < end_ || refill() ? static_cast<unsigned char>(data_[pos_]) : -1; }
  // The byte n places ahead of the next one, -1 past the end.
  int peekat(std::size_t n);
  // The bytes read ahead and not taken yet, refilled when none are left;
  // empty at the end. skip(n) takes the first n of them.
  std::string_view buffered() {
    if (pos_ >= end_ && !refill()) return {};
    return data_.substr(pos_, end_ - pos_);
  }
  void skip(std::size_t n) { pos_ += n; }
  // Bytes read so far: the offset of the next byte.
  std::uint64_t offset() const { return base_ + pos_; }
  // Why reading stopped early (the file could not be read).
  std::error_code error() const { return err_; }

 private:
  bool refill();

  int fd_ = -1;
  std::string buffer_;
  std::string_view data_;
  std::size_t pos_ = 0, end_ = 0;
  std::uint64_t base_ = 0;
  std::error_code err_;
};

// Deepest a manifest may nest: a path the system can name at once (4096
// bytes) holds at most 2048 names.
constexpr std::size_t kMaxManifestDepth = 2048;

class ManifestReader {
 public:
  virtual ~ManifestReader() = default;
  // The next entry, the top folder first; false at the end or when the
  // manifest is malformed (error() then says where and what). The paths are
  // checked: never "..", absolute, empty, through a link or a file the
  // manifest named, nor below a folder it has not named.
  bool next(ManifestEntry& e);
  // "line 12: a size that is no number", "byte 345: ..."; empty when none.
  const std::string& error() const { return error_; }
  ManifestFormat format() const { return format_; }
  // The tree's own path, where the manifest names it (an mtree "tree:"
  // comment, the top name of a disk-usage export); else empty.
  const std::string& root() const { return root_; }
  // Entries given so far.
  std::uint64_t count() const { return count_; }

 protected:
  explicit ManifestReader(ManifestFormat f) : format_(f) {}
  // The format's own reading: the next entry, its path as the manifest
  // gives it (relative, names joined by "/", "" for the top).
  virtual bool read(ManifestEntry& e) = 0;
  // Where the reader is, for the error texts: "line 3", "byte 17".
  virtual std::string where() const = 0;
  bool fail(const std::string& what);
  bool failat(const std::string& place, const std::string& what);

  std::string root_;

 private:
  bool checkpath(ManifestEntry& e);

  ManifestFormat format_;
  std::string error_;
  std::uint64_t count_ = 0;
  bool failed_ = false;
  // The folders named so far: an entry below anything else (a link, a
  // file, a name never given) is refused.
  // Looked up by views of the paths, with no copy made.
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  std::unordered_set<std::string, Hash, std::equal_to<>> folders_;
  std::string lastfolder_;  // one of them, where the entry before lay
};

// The reader of the manifest in input, its format told by its first bytes;
// with no format known, the reader's error says why.
std::unique_ptr<ManifestReader> openmanifest(ManifestInput& input);
// The reader of a manifest known to be in format f.
std::unique_ptr<ManifestReader> openmanifest(ManifestInput& input, ManifestFormat f);

// mtree's escapes (vis(3), C style): every byte outside printable ASCII, the
// blank, "\" and "#" as "\" and three octal digits.
std::string mtreeescape(std::string_view name);
// Undoes the escapes mtree and vis(3) write (octal, \s \t \n ..., \M-x, \^x);
// false for a bad one.
bool mtreeunescape(std::string_view text, std::string& out);

}  // namespace calvorin
