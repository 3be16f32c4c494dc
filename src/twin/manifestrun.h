// The manifest runs' own work, which TwinEngine frames as it frames a twin
// run: writing a tree's manifest, making a twin from a manifest, comparing a
// tree with one.
#pragma once

#include <string>

#include "fsutil/fd.h"
#include "twin/manifest.h"
#include "twin/options.h"
#include "twin/runcontext.h"
#include "twin/runresult.h"

namespace calvorin {

// Walks the open folder sourcefd (at source) with the run's workers and
// writes its manifest to the open file out, leaving out what options
// exclude; entries that cannot be read are passed over and counted as a
// twin run counts them. Ends cancelled when out cannot be written.
RunResult writemanifest(RunContext& ctx, const std::string& source, UniqueFd sourcefd, int out,
                        ManifestFormat format, const twinoptions& options);

// Opens the manifest file at path for reading: invalid, with the reason
// told, when it cannot be opened or is no regular file (a manifest is read
// twice for a twin; a pipe would give it once).
UniqueFd openmanifestfile(RunContext& ctx, const std::string& path);

// Reads the whole manifest at path once, without writing anything: false,
// with the reason told, when it is malformed or asks for more than the
// destination can hold. top gets the tree's own path (or, where the manifest
// names none, the manifest file's name); fill the bytes a fill twin writes.
struct ManifestCheck {
  std::string top;
  std::uint64_t entries = 0;
  std::uint64_t fill = 0;
};
bool checkmanifest(RunContext& ctx, const std::string& path, const twinoptions& options,
                   ManifestCheck& check);

// Makes the twin of the manifest at path in the open, empty twin folder
// twinfd (at twin), made by this run.
RunResult twinmanifest(RunContext& ctx, const std::string& path, const std::string& twin,
                       UniqueFd twinfd, const twinoptions& options);

// Tells how the tree at source (open as sourcefd) differs from the manifest
// at path, in the lines and with the counts of a compare of a twin.
RunResult comparemanifest(RunContext& ctx, const std::string& source, UniqueFd sourcefd,
                          const std::string& path, const twinoptions& options);

// Tells how the twin folder twinfd (at twin) differs from the tree the
// manifest at path describes, as a compare of the twin with that tree would.
RunResult comparetwinmanifest(RunContext& ctx, const std::string& path, const std::string& twin,
                              UniqueFd twinfd, const twinoptions& options);

}  // namespace calvorin
