// One folder of a walk (walk.cpp), as the walk's parts share it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "fsutil/fd.h"
#include "fsutil/items.h"
#include "fsutil/walk.h"
#include "fsutil/walkfds.h"
#include "fsutil/walklisting.h"
#include "fsutil/walkorder.h"

namespace calvorin {

struct WalkBatch;

// A folder of the walk, from when its parent's listing finds it until the
// report has passed it. Held by the worker visiting it, by its subfolders
// (as their parent), by the stack while it waits, by the report while its
// lines wait; each part of the walk keeps its own state in it.
struct WalkNode {
  // Where it is: set when it is made (the parent is let go once it is done).
  std::shared_ptr<WalkNode> parent;
  std::string name, twinname;  // in the parent and the parent's twin
  std::string path;            // for texts
  FileId id, twinid;           // checked at every reopen
  bool hastwin = false;
  std::size_t depth = 0;
  std::uint64_t mount = 0;
  std::unique_ptr<WalkNote> note;
  Walker* walker = nullptr;
  WalkFolder view{*this};

  // Its descriptors: the worker that pins it uses them.
  WalkListing listing;
  UniqueFd twin;
  FdHold hold;  // guarded by the walk's lock

  // Its own listing, while it lasts, and every child not left yet; it is
  // left when none is. Guarded by the walk's lock.
  int outstanding = 1;

  // Its part of the report, and the entries visited, which pace the
  // hand-over of its lines (the visiting worker's).
  ReportPart report;
  unsigned seen = 0;

  // Its files: the batch its worker fills (that worker's), the batches
  // handed out and not done yet, and whether its listing is over and waits
  // for them (both guarded by the walk's lock). Why the listing failed is
  // told once they are done.
  std::shared_ptr<WalkBatch> filling;
  int batchesout = 0;
  bool listingover = false;
  std::error_code listerr;
  bool losttold = false;  // guarded: the visitor hears once that it is lost

  WalkNode() = default;
  WalkNode(const WalkNode&) = delete;
  WalkNode& operator=(const WalkNode&) = delete;
};

using WalkNodePtr = std::shared_ptr<WalkNode>;

// Files of one folder next to each other in its listing, named in listing
// order by the folder's worker, then worked on together by whichever worker
// takes them; their lines take the batch's place in the folder's report.
struct WalkBatch {
  WalkNodePtr node;             // its folder, while the batch waits or is worked on
  std::vector<WalkFile> files;  // in listing order
  std::size_t work = 0;         // of them, the files with work
  std::vector<WalkLine> lines;  // once done: what was said of them, in their order
  bool done = false;            // guarded by the walk's lock
};

}  // namespace calvorin
