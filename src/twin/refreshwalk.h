// Bringing an old twin up to date in place, and telling how a twin differs
// from its source: one walk of the source with the twin beside it.
#pragma once

#include <string>

#include "fsutil/fd.h"
#include "twin/options.h"
#include "twin/runcontext.h"
#include "twin/runresult.h"

namespace calvorin {

// Walks source (open as sourcefd) and its old twin (open as twinfd) in form,
// bringing the twin up to date, or with compare only telling the
// differences; reports the summary.
RunResult refreshtwin(RunContext& ctx, const std::string& source, UniqueFd sourcefd,
                      const std::string& twin, UniqueFd twinfd, const twinoptions& options,
                      TwinForm form, bool compare);

}  // namespace calvorin
