#include "twin/twinwalk.h"

#include <fcntl.h>

#include "fsutil/paths.h"
#include "twin/names.h"

namespace calvorin {

void TwinWalk::emit(const WalkLine& l) {
  std::lock_guard lock(ctx_.hostm);
  switch (l.kind) {
    case LineKind::report:
      ctx_.lg.Report(l.text, static_cast<Level>(l.level));
      break;
    case LineKind::passedover:
      ctx_.lg.Report(l.text, static_cast<Level>(l.level));
      ctx_.host.passedover(l.text);
      break;
    case LineKind::warnbox:
      ctx_.host.dialogs().warnmsg(l.text);
      break;
    case LineKind::errorbox:
      if (l.beeps > 0) ctx_.host.dialogs().beeps(l.beeps);
      ctx_.host.dialogs().errormsg(l.text);
      break;
  }
}

void TwinWalk::walk(const std::string& src, UniqueFd srcfd, const std::string& dst, UniqueFd dstfd,
                    std::unique_ptr<WalkNote> root) {
  twinroot_ = fileid(dstfd.get());
  twinrootfd_.reset(::fcntl(dstfd.get(), F_DUPFD_CLOEXEC, 0));
  twinpathlen_ = dst.size();
  rootlen_ = src.size();
  WalkOptions options;
  options.workers = ctx_.workers;
  ctx_.folders++;
  walktree(std::move(srcfd), std::move(dstfd), src, *this, options, ctx_.cancelled,
           std::move(root));
}

bool TwinWalk::isabove(const WalkFolder& f, const FileId& id) const {
  if (id == twinroot_) return true;
  for (const WalkFolder* p = &f; p; p = p->parent()) {
    if (p->id() == id) return true;
  }
  return false;
}

const std::string* TwinWalk::excludedby(const WalkFolder& f, const char* name, bool folder) const {
  if (exclude_.empty()) return nullptr;
  return exclude_.match(excludepath(f.path(), rootlen_, name), name, folder);
}

void TwinWalk::leavingout(WalkFolder& f, const char* name, const std::string& pattern,
                          bool folder) {
  const Level level = folder ? Level::normal : Level::extended;
  if (wants(level)) {
    say(f, "Leaving out " + joinpath(f.path(), name) + " (excluded by " + pattern + ")", level);
  }
}

std::string TwinWalk::cleaned(std::string_view name, bool plain) const {
  if (nameisclean(name, reserve(plain))) return std::string(name);
  std::string c = checkname(std::string("/").append(name), NameReport(), reserve(plain));
  c.erase(0, c.rfind('/') + 1);
  return c;
}

std::string TwinWalk::candidate(std::string_view clean, unsigned long n, bool plain) const {
  std::string c = n == 1 ? std::string(clean) : numberedname(clean, n, reserve(plain));
  if (reserve(plain) > 0) c += kTxt;
  return c;
}

}  // namespace calvorin
