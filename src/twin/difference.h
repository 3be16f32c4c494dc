// A compare's differences as records: what the host gets of each difference
// beside the report's line that says it (a host can sort, filter and count
// them, or word them its own way), and the line itself, made from the record
// so that the two always agree.
#pragma once

#include <time.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "log/mylog.h"
#include "twin/manifest.h"

namespace calvorin {

// missing: only in the source (missing in the twin); extra: only in the
// twin; changed: on both sides, and they differ.
enum class DifferenceKind { missing, extra, changed };

// What differs in a changed entry; any of them together, except that a type
// differs alone and so does a hard link.
enum class Change : unsigned {
  size = 1,        // the size a twin file stands for
  time = 2,        // a file's or link's last-write time
  type = 4,        // a folder, a file or a link on one side, another on the other
  link = 8,        // a symbolic link's target text
  hardlink = 16,   // the files a twin file is linked with
  foldertime = 32  // a folder's last-write time
};

// One side of a difference: the entry there, as far as it is known.
struct DifferenceSide {
  bool there = false;
  EntryKind kind = EntryKind::file;
  bool hassize = false;  // a folder has none, nor a twin whose form keeps none
  std::int64_t size = 0;
  bool hastime = false;
  timespec time{};
};

struct Difference {
  // Below the compared folders, names joined by "/": the source's names, or
  // for an entry only in the twin the twin's; empty for the top folder.
  std::string path;
  DifferenceKind kind = DifferenceKind::changed;
  unsigned changes = 0;  // with changed: the Change bits
  DifferenceSide source, twin;

  bool has(Change c) const { return (changes & static_cast<unsigned>(c)) != 0; }
  void add(Change c) { changes |= static_cast<unsigned>(c); }
};

// How the report names each kind: "Only in source", "Only in twin",
// "Changed".
std::string_view kindtext(DifferenceKind k);
// What differs, as the report's line says it in brackets ("size and time",
// "a folder in the source, a file in the twin", "hard link"); empty but for
// a changed entry.
std::string changetext(const Difference& d);
// The report's line of d, its path below sourceroot (below twinroot for an
// entry only in the twin). With the roots empty, the path as it is ("." for
// the top folder).
std::string differenceline(const Difference& d, const std::string& sourceroot = {},
                           const std::string& twinroot = {});

// What a compare gives its host of each difference it finds: called in the
// report's order (the same for any number of workers), just before the
// difference's line goes to the report at level, from the run's thread,
// never from two threads at once.
class Differences {
 public:
  virtual ~Differences() = default;
  virtual void differs(const Difference& d, Level level) = 0;
  // The host says each difference in its own words: the report pane gets no
  // line for it, and the log file keeps the line as it is.
  virtual bool sayseach() const { return false; }
};

}  // namespace calvorin
