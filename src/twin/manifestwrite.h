// Writing manifests: an entry's record in each format, put together in walk
// order into one file.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>

#include "twin/manifest.h"

namespace calvorin {

// What a walk knows of an entry, for its record.
struct EntryStatus {
  // Below the top, "" for the top itself; with folder, a name in that folder
  // (its path below the top).
  std::string_view path;
  std::string_view folder;
  const struct stat* st = nullptr;
  std::string link;       // a symbolic link's target
  std::uint64_t dev = 0;  // a folder's device, where it differs from its parent's (0: it does not)
  bool unreadable = false;
};

// What the records of one folder's entries share: the folder's path as it
// is written before each name, and the depth of its entries. Made once a
// folder, so a file's record costs only its own name and numbers.
struct RecordFolder {
  std::string prefix;
  std::size_t depth = 1;
};

// Records of one folder's files made as one text, in place: its string is
// kept as long as its room and what was written is counted apart, so a
// record goes straight into it, with no room cleared or text copied for it.
class RecordBlock {
 public:
  bool empty() const { return used_ == 0; }
  std::size_t size() const { return used_; }
  // Room for n more bytes after what was written; then wrote() with the end.
  char* room(std::size_t n);
  void wrote(const char* end) { used_ = static_cast<std::size_t>(end - text_.data()); }
  // What was written, given away; the block is empty again.
  std::string take();

 private:
  static constexpr std::size_t kFirstRoom = 8192;  // a folder's usual files
  std::string text_;
  std::size_t used_ = 0;
};

// The records of a manifest, written to an open file in the order given.
// Records are made apart from the writing (by the walk's workers, in any
// order) and added in walk order. What add() takes is a head ("D" or "F",
// the depth, "|", the hard-link group, "|") and a body: one record, or the
// records of several files of one folder, none in a group, each after the
// first following a separator (see appendfile). So the one writer only
// copies text; the workers make it.
class ManifestWriter {
 public:
  ManifestWriter(ManifestFormat f, int fd) : format_(f), fd_(fd) {}

  // The record of one entry, as add() takes it, appended to out.
  static void appendrecord(std::string& out, ManifestFormat f, const EntryStatus& e);
  static std::string record(ManifestFormat f, const EntryStatus& e);

  // The shared part of the records of the entries of folder (below the top).
  static RecordFolder recordfolder(ManifestFormat f, std::string_view folder);
  // Whether a file's record must be added alone: a hard link's, whose group
  // the writer numbers.
  static bool alone(ManifestFormat f, const struct stat& st) {
    return f == ManifestFormat::mtree && !S_ISDIR(st.st_mode) && st.st_nlink > 1;
  }
  // Appends to out the record of e (a file named e.path in the folder in,
  // not alone): with the head when out is empty, else after a separator.
  static void appendfile(std::string& out, ManifestFormat f, const RecordFolder& in,
                         const EntryStatus& e);
  static void appendfile(RecordBlock& out, ManifestFormat f, const RecordFolder& in,
                         const EntryStatus& e);

  // The manifest's head: the tree's own path and its top folder.
  void begin(const std::string& tree, const struct stat& top);
  void add(std::string_view records);
  // The end, everything written; the first error met on the way.
  std::error_code finish();
  std::error_code error() const { return err_; }

 private:
  void put(std::string_view text);
  void flush();

  ManifestFormat format_;
  int fd_;
  std::string buffer_;
  std::error_code err_;
  std::size_t open_ = 0;  // the JSON export's folders still open
  // The hard-link groups met whose links are not all written yet, numbered
  // in walk order (mtree).
  struct Group {
    std::uint64_t number = 0;
    std::uint64_t seen = 0;  // links written
  };
  std::unordered_map<std::string, Group> groups_;
  std::uint64_t lastgroup_ = 0;
};

}  // namespace calvorin
