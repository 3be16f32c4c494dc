// The one walk of a folder tree that the twin copier, the removal and the
// size lookups share: depth first, never through a link, with a bounded
// number of descriptors and no recursion, spread over workers (the folders,
// and a crowded folder's files in batches), its report kept in the order a
// walk with one worker writes it.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "fsutil/fd.h"
#include "fsutil/items.h"
#include "fsutil/workers.h"

namespace calvorin {

class Walker;
struct WalkNode;

// What a visitor keeps for one folder of the walk.
struct WalkNote {
  virtual ~WalkNote() = default;
};

// Where a line of a walk's report goes beyond the report.
enum class LineKind {
  report,      // the report only
  passedover,  // the report, and the host is told
  warnbox,     // a warning box, before the report's line that follows
  errorbox,    // an error box after its beeps; not in the report
};

// What a visitor hands along with a line of its report, to have it back
// with the line in walk order (a record of what the line says).
struct WalkAttachment {
  virtual ~WalkAttachment() = default;
};

// A line of a walk's report: the visitor writes it while it visits a
// folder, and gets it back in walk order (see WalkVisitor::emit).
struct WalkLine {
  std::string text;
  int level = 0;
  LineKind kind = LineKind::report;
  int beeps = 0;  // before an error box
  std::unique_ptr<WalkAttachment> attached;
};

// An entry of a listing the walk holds in memory.
struct WalkEntry {
  std::string name;
  unsigned char type;  // as the listing tells it, maybe DT_UNKNOWN
};

// A file of a folder (any entry but a folder) as the walk hands it to its
// visitor, twice: named, in listing order with the folder's other events,
// then worked on by any worker (see WalkVisitor::namefile).
struct WalkFile {
  std::string name;                 // in its folder
  unsigned char type = DT_UNKNOWN;  // as the listing tells it, or the status
  // Its status when the walk had to look at it already (the listing did not
  // tell its type); else null.
  const struct stat* status() const { return looked ? &st : nullptr; }
  // What the naming step leaves the work step: the name the file takes (in
  // the twin), and whatever else the visitor found for it (its own type).
  std::string twinname;
  void* found = nullptr;

  // The walk's own.
  bool looked = false;
  struct stat st {};
  bool work = false;
  std::vector<WalkLine> lines;  // said of it in both steps, in that order
};

// One folder of the walk as its visitor sees it. Its events come one at a
// time, in listing order, though not always on the same worker; only the
// work on its files (WalkVisitor::workfile) runs beside them.
class WalkFolder {
 public:
  // The view of a folder whose lines go to its own part of the report, or,
  // for a file's steps, with the file's lines.
  explicit WalkFolder(WalkNode& node, std::vector<WalkLine>* lines = nullptr)
      : node_(node), lines_(lines) {}

  int fd() const;                   // the folder, open
  int twinfd() const;               // its twin, when the walk keeps one, else -1
  const std::string& path() const;  // for texts
  const std::string& name() const;  // in the parent
  const WalkFolder* parent() const;
  FileId id() const;
  std::size_t depth() const;
  WalkNote* note() const;
  // Gives back the descriptors of a folder the walk can reopen later; false
  // when none can go.
  bool freedescriptor();
  // The entries of the listing still to come after the one being visited,
  // in listing order. All of them are read into memory now, however many
  // (the visitor that asks needs them together), and the walk then takes
  // them from there. Not for the work on a file: only the folder's events
  // read its listing.
  std::span<const WalkEntry> rest();
  // Whether this is the view of a file's steps, its lines its own: while
  // naming, a file that goes into a batch, worked on by any worker.
  bool forfile() const { return lines_ != nullptr; }
  // A line for the report, in walk order; cheap, nothing is written yet.
  void say(std::string text, int level, LineKind kind = LineKind::report, int beeps = 0);
  // A line with what goes along with it.
  void say(WalkLine line);

 private:
  WalkNode& node_;
  std::vector<WalkLine>* lines_;  // where say() puts a line: a file's, else the folder's
};

// A folder found in a listing, opened (or not) below its parent.
struct Subfolder {
  const char* name = nullptr;
  UniqueFd fd;          // the folder, opened without following a link
  std::error_code err;  // why it could not be opened
  FileId id;
  uid_t owner = 0;  // with its mode, who may change what is in it
  mode_t mode = 0;
  timespec mtime{};         // its last-write time when it was opened
  bool othermount = false;  // on another mount than its parent (when the walk tells)
  // Filled by the visitor to enter it: its twin folder, the twin's name in
  // the parent's twin, the visitor's note.
  UniqueFd twinfd;
  std::string twinname;
  std::unique_ptr<WalkNote> note;
};

class WalkVisitor {
 public:
  virtual ~WalkVisitor() = default;
  // A subfolder of f: true enters it (after the visitor filled in what it
  // keeps for it), false leaves it out.
  virtual bool folder(WalkFolder& f, Subfolder& sub) = 0;
  // Any other entry, a file, comes in two steps. First it is named: in
  // listing order, one at a time with f's other events, the cheap part that
  // must see the files in order (a twin's name is decided here, before the
  // next file's). True has it worked on next; a file without work says
  // here all there is to say of it.
  virtual bool namefile(WalkFolder&, WalkFile&) { return true; }
  // Then the work on it, what waits on the file system: on any worker,
  // beside f's other events and the work on its other files, in no known
  // order among them, but before listed(f). f is a view of its own whose
  // lines go with the file's, so the report stays in listing order; what
  // the visitor keeps for f (note()) is shared here, and guarded by the
  // visitor where the work changes it.
  virtual void workfile(WalkFolder& f, WalkFile& file) = 0;
  // The listing of f came to its end and the work on its files is done:
  // true lists it once more (a removal that removed something, on a file
  // system that may have skipped entries).
  virtual bool listed(WalkFolder&) { return false; }
  // f and everything below it are done; its parent (when any) is open. The
  // last event of f: its note goes after it.
  virtual void left(WalkFolder&) {}
  // The listing of f failed partway (or could not start); told once the
  // work on the files listed is done, just before listed(f).
  virtual void unreadable(WalkFolder&, std::error_code) {}
  // The walk could not get back to f, which it had let go for a while: it
  // was moved meanwhile.
  virtual void lost(WalkFolder& f, std::error_code ec) { unreadable(f, ec); }
  // The lines of the report, in the order one worker would have written
  // them, one at a time.
  virtual void emit(const WalkLine&) {}
};

struct WalkOptions {
  int workers = 1;
  bool tellmounts = false;  // fill Subfolder::othermount (costs a statx per folder)
  // Folders open at once beyond which the ones used longest ago give their
  // descriptors back (0: as many as the descriptor limit allows, at most 64
  // a worker).
  std::size_t maxopen = 0;
  // Report bytes held for later (the workers ahead of the report's place
  // wait beyond it).
  std::size_t maxheld = 1 << 20;
  // Listing bytes a folder read ahead into memory to give its descriptors
  // back midway; one with more left keeps them. What its visitor asks for
  // (WalkFolder::rest) is read whole.
  std::size_t maxahead = 1 << 20;
};

// Walks the tree below the open folder root (and, when twin is open, its
// twin beside it) with the visitor. Stops early once stop is set (by
// anyone, the visitor too); the report up to then is emitted.
void walktree(UniqueFd root, UniqueFd twin, const std::string& path, WalkVisitor& visitor,
              const WalkOptions& options, std::atomic<bool>& stop,
              std::unique_ptr<WalkNote> rootnote = nullptr);

// The workers a walk of these folders should use: more where every request
// waits for a network or a user-space file system (kSlowWorkers), the
// cores on local disks (coreworkers).
int autoworkers(std::initializer_list<int> fds);

}  // namespace calvorin
