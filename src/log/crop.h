// The log crop. Nothing here ends the program or throws: every failure is a
// message box through the log's Dialogs and a false answer.
#pragma once

#include <string>

#include "log/mylog.h"
#include "seams/seams.h"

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

}  // namespace calvorin
