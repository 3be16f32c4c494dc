/*
 * Words a compare's difference records as the report's text: kindtext names the kind, changetext
 * says what differs in a changed entry, and differenceline joins both with the entry's path under
 * the root of its side.
 */
#include "twin/difference.h"

#include "fsutil/paths.h"

namespace calvorin {

namespace {

const char* entrytext(EntryKind k) {
  switch (k) {
    case EntryKind::folder:
      return "a folder";
    case EntryKind::link:
      return "a link";
    default:
      return "a file";
  }
}

}  // namespace

std::string_view kindtext(DifferenceKind k) {
  switch (k) {
    case DifferenceKind::missing:
      return "Only in source";
    case DifferenceKind::extra:
      return "Only in twin";
    case DifferenceKind::changed:
      break;
  }
  return "Changed";
}

std::string changetext(const Difference& d) {
  if (d.kind != DifferenceKind::changed) return {};
  // A type change is checked first and stated on its own.
  if (d.has(Change::type)) {
    // A twin that is no folder, link or plain file (one the listing could
    // not look at, or a special file put there) is no twin of anything.
    if (d.twin.kind == EntryKind::special) return "no file in the twin";
    return std::string(entrytext(d.source.kind)) + " in the source, " + entrytext(d.twin.kind) +
           " in the twin";
  }
  if (d.has(Change::hardlink)) return "hard link";
  // A link change takes the place of size. Time is then appended: size and time gives "size and
  // time", and time alone or a folder time gives "time".
  std::string what = d.has(Change::link) ? "link" : d.has(Change::size) ? "size" : "";
  if (d.has(Change::time) || d.has(Change::foldertime)) what += what.empty() ? "time" : " and time";
  return what;
}

std::string differenceline(const Difference& d, const std::string& sourceroot,
                           const std::string& twinroot) {
  // An entry only in the twin is placed under twinroot. For example, extra "a/b" with twinroot
  // "/t" gives "Only in twin: /t/a/b"; an empty path with empty roots gives ".".
  const std::string& root = d.kind == DifferenceKind::extra ? twinroot : sourceroot;
  const std::string where = d.path.empty() ? (root.empty() ? std::string(".") : root)
                            : root.empty() ? d.path
                                           : joinpath(root, d.path);
  std::string line = std::string(kindtext(d.kind)) + ": " + where;
  if (d.kind == DifferenceKind::changed) line += " (" + changetext(d) + ")";
  return line;
}

}  // namespace calvorin
