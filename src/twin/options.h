// The twin options: kept in the settings file, switched from the
// Options menu, and copied into every run.
#pragma once

#include <string>
#include <vector>

#include "twin/twinfile.h"

namespace calvorin {

// The most workers a run may be given.
constexpr int kMaxJobs = 64;

struct twinoptions {
  bool storesizes = false;
  bool filltwins = false;
  bool overwriteold = false;
  bool sparsetwins = false;
  // An old twin of this source is brought up to date in place, not remade.
  bool updateold = false;
  // What the twin keeps of the source beyond names, sizes and file times:
  // each folder's own time, and links as links (symbolic links with their
  // targets, hard links as one file).
  bool foldertimes = false;
  bool links = false;
  // Shell patterns of the entries left out (see twin/exclude.h).
  std::vector<std::string> exclude = {};
  // Workers that walk the source at once; 0 chooses by the file systems of
  // the source and the destination.
  int jobs = 0;
  bool operator==(const twinoptions&) const = default;
};

// The form of the twins the options ask for; fill wins when more are on.
inline TwinForm twinform(const twinoptions& o) {
  if (o.filltwins) return TwinForm::fill;
  if (o.sparsetwins) return TwinForm::sparse;
  if (o.storesizes) return TwinForm::size;
  return TwinForm::empty;
}

// What of the source a twin made with the options keeps; a twin's mark
// records it.
inline TwinKeeps twinkeeps(const twinoptions& o) {
  return {o.foldertimes, o.links};
}

}  // namespace calvorin
