/*
 * Closes a run with its ready line and picks how many workers the run's walks use.
 */
#include "twin/runcontext.h"

#include "fsutil/walk.h"

namespace calvorin {

void RunContext::sayready(const std::string& what) {
  // Passed-over entries make the line always reported and leave the status bar untouched.
  if (const std::int64_t n = skipped; n > 0) {
    lg.Report(what + " ready! " + std::to_string(n) + (n == 1 ? " entry" : " entries") +
                  " could not be read",
              Level::always);
  } else {
    lg.Report(what + " ready!", Level::extended);
    host.statusbar().setstatus(what + " ready!");
  }
}

void RunContext::setworkers(int jobs, std::initializer_list<int> fds) {
  workers = jobs > 0 ? jobs : autoworkers(fds);
}

}  // namespace calvorin
