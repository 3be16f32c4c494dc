// The twin folder of a run and the old twin it may replace or update: the
// checks an old twin passes before anything in it is removed or written,
// its emptying, and the opening of the folder the run writes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fsutil/fd.h"
#include "twin/options.h"
#include "twin/runcontext.h"

namespace calvorin {

// Opens the twin folder of the run in dest: made, or with old twins
// overwritten an old twin of this source emptied, then marked and locked for
// this run. Invalid when the run must end (the reason is told). With old
// twins updated, an old twin of this source is opened as it is and
// *updating set: the one named chosen, a name in dest, else the unnumbered
// one. twin gets the folder's path.
UniqueFd opentwin(RunContext& ctx, const std::string& source, int sourcefd, const std::string& dest,
                  const twinoptions& options, std::string& twin, bool* updating,
                  const std::string& chosen = {});
// Marks the open twin folder fd as the twin of source in form, keeping
// keeps, made of entries (0: not known yet), sealed with the user's key; a
// mark that cannot be set is told.
void marktwin(RunContext& ctx, int fd, const std::string& source, TwinForm form, TwinKeeps keeps,
              std::int64_t entries);
// The entries the twin in fd was made of, by its mark; 0 when it does not say.
std::int64_t markentries(int fd);
// A marked twin, once updated, counts the entries it has now; a folder
// without a mark gets none.
void remarkentries(RunContext& ctx, int fd, std::int64_t entries);
// The entries the newest twin of source in dest that says so was made of; 0
// for none.
std::int64_t lastentries(const std::string& source, const std::string& dest);
// Opens an existing twin folder through its parent (left open in parentfd),
// never through a link.
UniqueFd openoldtwin(const std::string& twin, UniqueFd& parentfd);
// The checks an old twin passes before it is updated: no mount, no nesting
// with the source, this user's alone, the sealed mark of this source in the
// form asked for and keeping what is asked, no other run at work there. The
// refusals are told.
bool updatable(RunContext& ctx, int old, const std::string& source, int sourcefd,
               const std::string& twin, int destfd, TwinForm form, TwinKeeps keeps);
// The twin folders of source inside folder (calvorin_of_..., calvorin1_of_...,
// ... that carry the mark of source), the newest first (by the time each
// was made, else by its number).
std::vector<std::string> twinsof(const std::string& source, const std::string& folder);
// Tells why two folders that nest are refused; false.
bool refusenesting(RunContext& ctx, const std::string& outer, const std::string& inner, bool same);
// Says that other users may rename or replace what is in the open folder
// destfd at dest.
void warnifsharedparent(RunContext& ctx, int destfd, const std::string& dest);
// Whether sparse twins may be written in the folder dirfd: where its file
// system keeps no holes each would take the whole size of its source, and
// the run is refused, the text naming folder and ending with advice. A
// probe that cannot be made decides nothing.
bool sparseallowed(RunContext& ctx, int dirfd, const std::string& folder,
                   const std::string& advice);

}  // namespace calvorin
