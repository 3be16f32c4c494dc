// The twin engine: one run at a time, from a host's request to "Twin ready!",
// driven by the window, the command line or a test. Its parts:
//   runhost.h     what a run asks of its host        runresult.h  a request, an end
//   runcontext.h  what a run shares with its walks   oldtwin.h    the twin folder, old twins
//   copywalk.h    the copy walk                      refreshwalk.h  update and compare
//   twinwalk.h    what the two walks share           refreshplan.h  an update's names
//   linkgroups.h  hard links kept as links
//   manifest.h    manifests and their readers        manifestrun.h  the manifest runs
//   manifestwrite.h  a manifest's records
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "log/mylog.h"
#include "twin/manifest.h"
#include "twin/options.h"
#include "twin/runcontext.h"
#include "twin/runhost.h"
#include "twin/runresult.h"

namespace calvorin {

// Whether a path names a file (read as a manifest) rather than a folder.
bool ismanifestfile(const std::string& path);

class TwinEngine {
 public:
  TwinEngine(RunHost& host, TMYLOG& lg) : ctx_(host, lg) {}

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
  // Writes the manifest of the folder request.source to the file
  // request.dest ("-": standard output) in format, leaving out what the
  // options exclude. RunResult::twin is the manifest's path.
  RunResult savemanifest(const RunRequest& request, ManifestFormat format);
  // Makes a twin of the tree the manifest file request.source describes,
  // inside the folder request.dest, as maketwin makes one of a folder.
  RunResult twinfrommanifest(const RunRequest& request);
  // Tells how the folder request.source differs from the manifest file
  // request.dest, as comparetwin tells it of a twin; or, with the manifest
  // file as request.source, how the twin folder request.dest differs from
  // the tree the manifest describes.
  RunResult comparewithmanifest(const RunRequest& request);

  // Stops the run at its next yield; the twins made so far stay. why, when
  // given, closes the run's report in place of the user's cancel.
  // Safe from any thread.
  void cancel(std::string why = {}) { ctx_.cancel(std::move(why)); }

  bool running() const { return running_; }
  bool cancelled() const { return ctx_.cancelled; }
  // The counts so far; safe from any thread.
  Progress progress() const { return ctx_.progress(); }

 private:
  // What every run does around its own work: one at a time, its block in
  // the log, the run buttons, and the line that says why a cancelled run
  // ended.
  RunResult framed(const std::function<RunResult()>& body);
  RunResult run(RunRequest request);
  RunResult refreshrun(const RunRequest& request, bool compare);

  RunContext ctx_;
  std::atomic<bool> running_ = false;
};

}  // namespace calvorin
