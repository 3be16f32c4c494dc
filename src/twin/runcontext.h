// What one run shares with the walks that do its work.
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <string>

#include "log/mylog.h"
#include "twin/runhost.h"

namespace calvorin {

// The host and the log of a run, its stop flag, its counts and its workers.
// A walk's workers call the host and the log one at a time, under hostm; the
// stop flag and the counts may be read and written from any thread.
class RunContext {
 public:
  RunContext(RunHost& h, TMYLOG& l) : host(h), lg(l) {}

  RunHost& host;
  TMYLOG& lg;
  std::mutex hostm;
  std::atomic<bool> cancelled = false;
  std::atomic<std::int64_t> folders = 0;  // source folders entered
  std::atomic<std::int64_t> files = 0;    // twin files written
  std::atomic<std::int64_t> skipped = 0;  // entries passed over: the twin is incomplete
  // The entries the last twin of this source had (0: not known), set
  // before the walk starts.
  std::int64_t expected = 0;
  // Every walk of the run (copy, update, emptying) uses as many.
  int workers = 1;

  // Stops the run at its next yield; why, when given, closes the run's
  // report in place of the user's cancel. The first reason stays.
  void cancel(std::string why) {
    std::lock_guard lock(stopm_);
    if (!cancelled) stopreason_ = std::move(why);
    cancelled = true;
  }
  std::string stopreason() {
    std::lock_guard lock(stopm_);
    return stopreason_;
  }
  // Clean for a new run.
  void reset() {
    {
      std::lock_guard lock(stopm_);
      stopreason_.clear();
    }
    cancelled = false;
    folders = files = skipped = 0;
    expected = 0;
  }
  Progress progress() const {
    Progress p;
    p.folders = folders;
    p.files = files;
    p.skipped = skipped;
    p.expected = expected;
    return p;
  }
  // jobs workers, or with 0 as many as the file systems of these folders
  // call for.
  void setworkers(int jobs, std::initializer_list<int> fds);
  // The end of a run that made what ("Twin", "Manifest"): ready, and how
  // many entries it passed over.
  void sayready(const std::string& what);
  // An error box, and its text in the report.
  void refuse(const std::string& text) {
    host.dialogs().errormsg(text);
    lg.Report(text, Level::always);
  }

 private:
  std::mutex stopm_;
  std::string stopreason_;  // guarded by stopm_
};

}  // namespace calvorin
