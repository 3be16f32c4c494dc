// The three twin options: kept in the settings file, switched from the
// Options menu, and copied into every run.
#pragma once

namespace calvorin {

struct twinoptions {
  bool storesizes = false;
  bool filltwins = false;
  bool overwriteold = false;
  bool operator==(const twinoptions&) const = default;
};

}  // namespace calvorin
