// The twin run and the twin copier, driven by a host: the window, the command
// line or a test.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "fsutil/fd.h"
#include "fsutil/host.h"
#include "fsutil/items.h"
#include "log/mylog.h"
#include "twin/options.h"
#include "twin/twinfile.h"

namespace calvorin {

// Fill wins when both are on.
TwinForm twinform(const twinoptions& o);

// The four folder histories a run adds to.
enum class History { SrcEnterH, SrcOpenH, DestEnterH, DestOpenH };

struct Progress {
  std::int64_t folders = 0;  // source folders entered
  std::int64_t files = 0;    // twin files written
  std::int64_t skipped = 0;  // source entries passed over: they have no twin
  std::string folder;        // the source folder being twinned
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
};

// One run's input, copied when the run starts: nothing the host changes
// during the run reaches it.
struct RunRequest {
  std::string source;  // the source field's text
  std::string dest;    // the destination field's text
  twinoptions options;
};

// How a run ended. busy: refused because another run is in progress.
enum class RunEnd { ready, cancelled, refused, busy };

struct RunResult {
  RunEnd end = RunEnd::refused;
  std::string twin;          // the twin folder, once it was made
  std::int64_t skipped = 0;  // entries passed over: the twin is incomplete
  // An update: the entries added, removed or changed; a compare: the
  // differences found. Counted at the top of each change: a folder added
  // with everything in it counts once.
  std::int64_t changes = 0;
};

class TwinEngine {
 public:
  TwinEngine(RunHost& host, TMYLOG& lg) : host_(host), lg_(lg) {}

  // One whole run, from the two fields to "Twin ready!". Only one run at a
  // time: a call from inside a run's yield is refused with RunEnd::busy.
  RunResult maketwin(const RunRequest& request);
  // Twins the tree below src into the existing folder dst. False when the
  // walk stopped early (cancelled, or a fatal error).
  bool copyltor(const std::string& src, const std::string& dst, const twinoptions& options);
  // Brings the existing twin folder request.dest (the twin itself, not its
  // parent) up to date with request.source in place: what is new is added,
  // what is gone removed, what changed written anew, the rest not touched.
  // Only a twin of this source in the form asked for is updated.
  RunResult updatetwin(const RunRequest& request);
  // Tells how the twin folder request.dest differs from request.source,
  // writing nothing there: RunEnd::ready with changes counting the
  // differences.
  RunResult comparetwin(const RunRequest& request);
  // Stops the run at its next yield; the twins made so far stay. why, when
  // given, closes the run's report in place of the user's cancel.
  // Safe from any thread.
  void cancel(std::string why = {}) {
    std::lock_guard lock(stopm_);
    if (!cancelled_) stopreason_ = std::move(why);
    cancelled_ = true;
  }

  bool running() const { return running_; }
  bool cancelled() const { return cancelled_; }
  // The counts so far; safe from any thread.
  Progress progress() const {
    Progress p;
    p.folders = folders_;
    p.files = files_;
    p.skipped = skipped_;
    return p;
  }

 private:
  class Walk;
  class Refresh;
  RunResult run(RunRequest request);
  bool refusenesting(const std::string& outer, const std::string& inner, bool same);
  // Opens the twin folder of the run: made, or with old twins overwritten an
  // old twin of this source emptied, then marked and locked for this run.
  // Invalid when the run must end (the reason is told).
  // With old twins updated, an old twin of this source is opened as it is
  // and *updating set.
  UniqueFd opentwin(const std::string& source, int sourcefd, const std::string& dest,
                    const twinoptions& options, std::string& twin, bool* updating);
  UniqueFd emptyoldtwin(UniqueFd old, const std::string& source, int sourcefd,
                        const std::string& twin, int destfd, int jobs);
  void refuse(const std::string& text);
  // Marks the twin folder fd as this run's twin of source.
  void marktwin(int fd, const std::string& source, TwinForm form);
  // Says that other users may rename or replace what is in the open folder
  // destfd at dest.
  void warnifsharedparent(int destfd, const std::string& dest);
  // Whether sparse twins may be written in the folder dirfd: where its file
  // system keeps no holes each would take the whole size of its source, and
  // the run is refused, the text naming folder and ending with advice. A
  // probe that cannot be made decides nothing.
  bool sparseallowed(int dirfd, const std::string& folder, const std::string& advice);
  // The checks an old twin passes before anything in it is removed or
  // written: no mount, no nesting with the source, this user's, the mark of
  // this source, no other run at work there. The refusals say whether it
  // was to be removed or updated.
  bool oldtwinisours(int old, const std::string& source, int sourcefd, const std::string& twin,
                     int destfd, bool removing);
  // The same for an update, which also wants the form asked for.
  bool updatable(int old, const std::string& source, int sourcefd, const std::string& twin,
                 int destfd, TwinForm form);
  // Walks source and its old twin twinfd, bringing the twin up to date, or
  // with compare only telling the differences. Reports the summary.
  RunResult refresh(const std::string& source, UniqueFd sourcefd, const std::string& twin,
                    UniqueFd twinfd, const twinoptions& options, TwinForm form, bool compare);
  // Opens an existing twin folder through its parent, never through a link.
  UniqueFd openoldtwin(const std::string& twin, UniqueFd& parentfd);
  // The common start and end of updatetwin and comparetwin.
  RunResult refreshrun(const RunRequest& request, bool compare);
  RunResult framed(const std::function<RunResult()>& body);

  RunHost& host_;
  TMYLOG& lg_;
  std::atomic<bool> running_ = false;
  std::atomic<bool> cancelled_ = false;
  std::mutex stopm_;
  std::string stopreason_;  // guarded by stopm_
  std::atomic<std::int64_t> folders_ = 0, files_ = 0, skipped_ = 0;
  // The walk's workers call the host one at a time.
  std::mutex hostm_;
  void resetprogress() { folders_ = files_ = skipped_ = 0; }
};

}  // namespace calvorin
