// A run's input and how it ended.
#pragma once

#include <cstdint>
#include <string>

#include "twin/options.h"

namespace calvorin {

// One run's input, copied when the run starts: nothing the host changes
// during the run reaches it.
struct RunRequest {
  std::string source;  // the source field's text
  std::string dest;    // the destination field's text
  twinoptions options;
  // A compare takes a folder that carries no twin mark too, in the form
  // asked for; otherwise such a folder is refused.
  bool unmarked = false;
  // With old twins updated: the twin folder in dest to update, one of the
  // numbered twins of the source the host chose; empty for the unnumbered.
  std::string updating{};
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
  // Stopped partway through writing the twin: an update completes it.
  bool partial = false;
};

}  // namespace calvorin
