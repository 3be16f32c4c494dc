// The mtree manifest reader: see manifestfuzz.h for what must hold.
#include <cstddef>
#include <cstdint>

#include "manifestfuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  calvorin::fuzz::checkmanifest(data, size, calvorin::ManifestFormat::mtree);
  return 0;
}
