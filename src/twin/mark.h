// The mark of a twin folder. A run sets it on the twin folder it makes; a
// later run removes an old twin only when the folder, opened and checked
// through its descriptor, carries the mark of the same source.
#pragma once

#include <string>

#include "fsutil/result.h"
#include "twin/twinfile.h"

namespace calvorin {

struct TwinMark {
  TwinForm form = TwinForm::empty;
  std::string source;
  bool operator==(const TwinMark&) const = default;
};

// The mark is the folder's extended attribute "user.calvorin.twin"; where the
// file system keeps no such attributes (or none that large), it is the file
// ".calvorin-twin" inside the folder.
inline constexpr const char* kMarkAttribute = "user.calvorin.twin";
inline constexpr const char* kMarkFile = ".calvorin-twin";

std::error_code setmark(int dirfd, const TwinMark& mark);
// The mark of the open folder dirfd; no_message_available when it carries
// none (a folder this program did not make, or made before twins were
// marked), illegal_byte_sequence when the mark cannot be read as one.
ErrorOr<TwinMark> readmark(int dirfd);

}  // namespace calvorin
