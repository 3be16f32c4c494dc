/*
 * Base visitor for walking a source tree beside its twin. Report lines are queued on each folder
 * through say, differ and errorbox. Some lines carry an attachment: a DifferenceNote holding the
 * Difference, or a ReasonNote holding the system's reason. emit later sends each line to the log
 * or host under ctx_.hostm, using the attachment to rebuild the structured call. walk records the
 * roots and prefix lengths that the path helpers rely on before it hands control to walktree.
 * showprogress throttles host updates with an atomic timestamp, and cleaned and candidate derive
 * twin names.
 */
#include "twin/twinwalk.h"

#include <fcntl.h>

#include <chrono>
#include <mutex>

#include "fsutil/paths.h"
#include "twin/names.h"

namespace calvorin {

namespace {
// How often the host is told the progress at most.
constexpr auto kYieldEvery = std::chrono::milliseconds(50);
using Clock = std::chrono::steady_clock;

// The record a difference's line carries through the walk's report.
struct DifferenceNote : WalkAttachment {
  explicit DifferenceNote(Difference x) : d(std::move(x)) {}
  Difference d;
};
// The system's reason an error box gives with its text.
struct ReasonNote : WalkAttachment {
  explicit ReasonNote(std::string r) : reason(std::move(r)) {}
  std::string reason;
};
}  // namespace

void TwinWalk::emit(const WalkLine& l) {
  std::lock_guard lock(ctx_.hostm);
  switch (l.kind) {
    case LineKind::report:
      // A report line with a DifferenceNote came from differ, so it goes through told and the host
      // gets the difference together with its line, in report order.
      if (const auto* d = dynamic_cast<const DifferenceNote*>(l.attached.get())) {
        told(d->d, l.text, static_cast<Level>(l.level));
        break;
      }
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
      // The beeps sound before the box is shown.
      if (l.beeps > 0) ctx_.host.dialogs().beeps(l.beeps);
      if (const auto* r = dynamic_cast<const ReasonNote*>(l.attached.get())) {
        ctx_.host.dialogs().errorreason(l.text, r->reason);
      } else {
        ctx_.host.dialogs().errormsg(l.text);
      }
      break;
  }
}

void TwinWalk::differ(WalkFolder* f, Difference d, Level level) {
  std::string line = differenceline(d, sourceroot_, twinrootpath_);
  // A null folder has no report queue, so the difference is told at once, taking the host lock
  // that told requires.
  if (!f) {
    std::lock_guard lock(ctx_.hostm);
    return told(d, line, level);
  }
  f->say({std::move(line), static_cast<int>(level), LineKind::report, 0,
          std::make_unique<DifferenceNote>(std::move(d))});
}

void TwinWalk::errorbox(WalkFolder& f, std::string text, std::error_code ec, int beeps) {
  f.say({std::move(text), static_cast<int>(Level::always), LineKind::errorbox, beeps,
         std::make_unique<ReasonNote>(ec.message())});
}

void TwinWalk::told(const Difference& d, const std::string& line, Level level) {
  Differences* host = ctx_.host.differences();
  if (host) host->differs(d, level);
  if (host && host->sayseach()) {
    ctx_.lg.reportlog(line, level);
  } else {
    ctx_.lg.Report(line, level);
  }
}

std::string TwinWalk::belowsource(const WalkFolder& f, std::string_view name) const {
  std::string_view path = f.path();
  // For example, with root "/a", folder "/a/b/c" and name "d": "/b/c", then "b/c", then "b/c/d".
  // For the root itself the path is empty, so no slash is added.
  path.remove_prefix(std::min(path.size(), rootlen_));
  if (path.starts_with('/')) path.remove_prefix(1);
  std::string rel(path);
  if (!rel.empty() && !name.empty()) rel += '/';
  rel += name;
  return rel;
}

void TwinWalk::walk(const std::string& src, UniqueFd srcfd, const std::string& dst, UniqueFd dstfd,
                    std::unique_ptr<WalkNote> root) {
  // Roots a subclass set before walking are kept.
  if (sourceroot_.empty()) sourceroot_ = src;
  if (twinrootpath_.empty()) twinrootpath_ = dst;
  twinroot_ = fileid(dstfd.get());
  // The duplicate keeps twinroot() usable after walktree has taken dstfd.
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
  // The twin root is checked first because it may not be an ancestor of f at all.
  if (id == twinroot_) return true;
  for (const WalkFolder* p = &f; p; p = p->parent()) {
    if (p->id() == id) return true;
  }
  return false;
}

void TwinWalk::showprogress(const std::string& folder, bool now) {
  const std::int64_t at = Clock::now().time_since_epoch().count();
  const std::int64_t last = lastshown_.load(std::memory_order_relaxed);
  // lastshown_ is read without the lock, so several workers may pass this check; the try_lock
  // below lets only one of them go on unless now is set.
  if (!now && at - last < std::chrono::duration_cast<Clock::duration>(kYieldEvery).count()) {
    return;
  }
  // A new folder is always told, the files' progress only when no other
  // worker tells it now.
  std::unique_lock lock(ctx_.hostm, std::defer_lock);
  if (now) {
    lock.lock();
  } else if (!lock.try_lock()) {
    return;
  }
  // Stored only with the host lock held.
  lastshown_ = at;
  Progress p = ctx_.progress();
  p.folder = folder;
  ctx_.host.showprogress(p);
  progressed();
}

const std::string* TwinWalk::excludedby(const WalkFolder& f, const char* name, bool folder) const {
  // With no patterns, the exclude path is never built.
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
  // The leading slash makes the name a one-part path for checkname; the part after the last '/' is
  // kept as the cleaned name.
  std::string c = checkname(std::string("/").append(name), NameReport(), reserve(plain));
  c.erase(0, c.rfind('/') + 1);
  return c;
}

std::string TwinWalk::candidate(std::string_view clean, unsigned long n, bool plain) const {
  // For example, a size-form file "a" gives "a.txt" at n = 1. A higher n numbers the name with
  // reserve's room kept for the ".txt" added after.
  std::string c = n == 1 ? std::string(clean) : numberedname(clean, n, reserve(plain));
  if (reserve(plain) > 0) c += kTxt;
  return c;
}

}  // namespace calvorin
