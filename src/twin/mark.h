// The mark of a twin folder. A run sets it on the twin folder it makes; a
// later run removes or updates an old twin only when the folder, opened and
// checked through its descriptor, carries the mark of the same source, sealed
// for that very folder with the user's own key.
//
// Anyone who may write a folder may copy an extended attribute onto it, so a
// mark alone proves nothing: the seal binds it to the folder it was set on
// (its inode and its birth time, or its generation where the file system
// keeps no birth time) with a keyed hash whose key only the run's user can
// read. A mark copied to another folder, a folder restored from a backup (a
// new inode) or a forged mark carries no valid seal.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "fsutil/result.h"
#include "twin/twinfile.h"

namespace calvorin {

// A user's key for sealing twin marks: random bytes in a file that only this
// user may read, in the user's own configuration folder.
class MarkKey {
 public:
  static constexpr std::size_t kSize = 32;
  static constexpr const char* kFile = "twinmark.key";

  // The key kept in folder; made there first (with the folder) when create
  // is set and none is there yet. A key file or folder that another user
  // could read or change is refused: a key others know seals nothing.
  static ErrorOr<MarkKey> load(const std::string& folder, bool create);

  const std::array<unsigned char, kSize>& bytes() const { return bytes_; }

 private:
  std::array<unsigned char, kSize> bytes_{};
};

struct TwinMark {
  TwinForm form = TwinForm::empty;
  std::string source;
  // The seal in hexadecimal; empty in a mark set before marks were sealed.
  std::string seal;
  TwinKeeps keeps;  // what the twin keeps beyond names, sizes and file times
  // The entries (folders and files) the run that made or last updated the
  // twin twinned; 0 when not known. A later run of the source takes it for
  // how far it is.
  std::int64_t entries = 0;
  bool operator==(const TwinMark&) const = default;
};

// The mark is the folder's extended attribute "user.calvorin.twin"; where the
// file system keeps no such attributes (or none that large), it is the file
// ".calvorin-twin" inside the folder.
inline constexpr const char* kMarkAttribute = "user.calvorin.twin";
inline constexpr const char* kMarkFile = ".calvorin-twin";

// Marks the open folder dirfd as the twin of mark.source in mark.form,
// sealed for this folder with key (mark.seal is not read).
std::error_code setmark(int dirfd, const TwinMark& mark, const MarkKey& key);
// The mark of the open folder dirfd; no_message_available when it carries
// none (a folder this program did not make, or made before twins were
// marked), illegal_byte_sequence when the mark cannot be read as one.
ErrorOr<TwinMark> readmark(int dirfd);

// What a mark read from a folder is worth.
enum class Seal {
  valid,   // set on this folder with this key
  none,    // a mark set before marks were sealed
  broken,  // set on another folder, with another key, or forged
};
Seal checkseal(int dirfd, const TwinMark& mark, const MarkKey& key);

}  // namespace calvorin
