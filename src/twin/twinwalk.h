// What the copy walk and the update/compare walk share: the walk of a source
// tree with its twin beside it, the run's context, the twin form, the names
// a twin entry may take, the entries left out, and how their report lines
// reach the host.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fsutil/fd.h"
#include "fsutil/items.h"
#include "fsutil/walk.h"
#include "twin/exclude.h"
#include "twin/runcontext.h"
#include "twin/twinfile.h"

namespace calvorin {

class TwinWalk : public WalkVisitor {
 public:
  void emit(const WalkLine& l) override;

  // The pattern that leaves out the entry name of f; null for none.
  const std::string* excludedby(const WalkFolder& f, const char* name, bool folder) const;
  // What the twin of a file adds to its cleaned name: ".txt" in the size
  // form.
  std::size_t reserve(bool folder) const {
    return !folder && form_ == TwinForm::size ? kTxt.size() : 0;
  }
  // The name cleaned as the twin's names are, nothing said of it.
  std::string cleaned(std::string_view name, bool folder) const;
  // The n-th twin name a source entry may take: n = 1 is its cleaned name,
  // then " (2)", " (3)", ... where an entry before it took that one; with
  // ".txt" for a file in the size form.
  std::string candidate(std::string_view clean, unsigned long n, bool folder) const;

 protected:
  TwinWalk(RunContext& ctx, TwinForm form, const std::vector<std::string>& exclude)
      : ctx_(ctx), form_(form), exclude_(exclude) {}

  // Walks the open source folder srcfd (at src) beside the open twin folder
  // dstfd with the run's workers; root is the visitor's note of the top.
  void walk(const std::string& src, UniqueFd srcfd, UniqueFd dstfd, std::unique_ptr<WalkNote> root);

  // Is id the twin being written or a folder above f? Such a folder (a bind
  // mount) is never walked into, so no walk can loop.
  bool isabove(const WalkFolder& f, const FileId& id) const;
  // Says that an entry is left out: a folder at level 1, a file at level 0.
  void leavingout(WalkFolder& f, const char* name, const std::string& pattern, bool folder);
  // Whether the report takes lines of level (a walk that knows may skip
  // building the lines it does not).
  virtual bool wants(Level /*level*/) const { return true; }
  // A line of f's report, in walk order.
  static void say(WalkFolder& f, std::string text, Level level, LineKind kind = LineKind::report,
                  int beeps = 0) {
    f.say(std::move(text), static_cast<int>(level), kind, beeps);
  }

  // An entry with no twin: the twin is incomplete, and says so.
  void trouble(WalkFolder& f, const std::string& text) {
    ctx_.skipped++;
    say(f, text, Level::always, LineKind::passedover);
  }

  static constexpr std::string_view kTxt = ".txt";
  RunContext& ctx_;
  const TwinForm form_;
  const ExcludeList exclude_;

 private:
  std::size_t rootlen_ = 0;  // the source folder's part of a folder's path
  FileId twinroot_;
};

}  // namespace calvorin
