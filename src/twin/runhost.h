// What a twin run asks of whoever hosts it (the window, the command line or a
// test) and tells it, beside the report that goes through the run log.
#pragma once

#include <cstdint>
#include <string>

#include "fsutil/items.h"
#include "seams/seams.h"

namespace calvorin {

class Differences;

// The four folder histories a run adds to.
enum class History { SrcEnterH, SrcOpenH, DestEnterH, DestOpenH };

struct Progress {
  std::int64_t folders = 0;  // source folders entered
  std::int64_t files = 0;    // twin files written
  std::int64_t skipped = 0;  // source entries passed over: they have no twin
  std::string folder;        // the source folder being twinned
  // The entries (folders and files) the last twin of this source had, for
  // an estimate of how far the run is; 0 when there is none.
  std::int64_t expected = 0;
  // That estimate in percent, short of 100 while the run goes; -1 without
  // one.
  int percent() const {
    if (expected <= 0) return -1;
    const std::int64_t done = (folders + files) * 100 / expected;
    return static_cast<int>(done > 99 ? 99 : done);
  }
};

// What a run tells its host and asks of it, beside its boxes and status bar.
// The run may call from a thread of its own, but never from two threads at
// once; every member does nothing (or answers No) unless the host has a use
// for it.
class RunHost {
 public:
  virtual ~RunHost() = default;
  virtual Dialogs& dialogs() = 0;
  virtual StatusBar& statusbar() = 0;
  virtual void setpath(const std::string&) {}  // the folder tree's Path
  virtual void additem(History, const std::string&) {}
  virtual void setrunbuttons() {}
  virtual void resetrunbuttons() {}
  // How far the run is: at the start of a folder, at most about every 50 ms.
  // Returns at once: the run goes on meanwhile.
  virtual void showprogress(const Progress&) {}
  // An entry left out of the twin (it could not be read, or it vanished),
  // told in the words of the report's line. A folder that cannot be read
  // also gets its warning box.
  virtual void passedover(const std::string&) {}
  // The folder that holds the user's key for sealing twin marks: the user's
  // own configuration folder.
  virtual std::string keyfolder() { return userconfigfolder(); }
  // Where a compare gives each difference it finds as a record (see
  // twin/difference.h); null when the host has no use for them.
  virtual Differences* differences() { return nullptr; }
};

}  // namespace calvorin
