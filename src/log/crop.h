// The log crop and the file piece copy. Nothing here ends the program or
// throws: every failure is a message box through the log's Dialogs and a
// false answer. Sizes and positions are 64-bit.
#pragma once

#include <cstdint>
#include <string>

#include "fsutil/host.h"
#include "log/mylog.h"

namespace calvorin {

// The temporary file of a crop, in the log's folder.
inline constexpr const char* kCroptemp = "croplog.tmp";

// Keeps the log from the last line that holds marker (case-sensitive,
// anywhere in the line) to its end; every kept line ends with CR LF. The kept
// lines go to "croplog.tmp" beside the log, which then replaces the log in one
// rename: the log is never missing or half-written. False when nothing was
// cropped (no log, no marker line, or a read or write failed).
bool Cropfrom(TMYLOG& lg, const std::string& marker);
// Keeps only the last run: Cropfrom("Start time").
bool Croptolast(TMYLOG& lg);

// Appends the bytes first to last (1-based, inclusive) of source to the end
// of target, creating target when it does not exist. A source shorter than
// last gives two beeps and copies up to its end.
bool fpieceapp(const std::string& source, std::int64_t first, std::int64_t last,
               const std::string& target, Dialogs* dlg);
// Replaces target by a copy of source with the last-write time of source.
bool fcopydated(const std::string& source, const std::string& target, Dialogs* dlg);

// The block buffer fpieceapp uses for a piece of n bytes.
std::int64_t piecebuffersize(std::int64_t n);

}  // namespace calvorin
