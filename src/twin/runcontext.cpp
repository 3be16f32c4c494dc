#include "twin/runcontext.h"

#include "fsutil/walk.h"

namespace calvorin {

void RunContext::setworkers(int jobs, std::initializer_list<int> fds) {
  workers = jobs > 0 ? jobs : autoworkers(fds);
}

}  // namespace calvorin
