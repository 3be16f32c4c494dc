// Small text files of record (history lists, limit files, the settings file):
// whole-file reading with any line end, safe rewriting, and the number and
// character rules that their readers share. No Qt, no message boxes: failures
// come back as a std::error_code for the caller to report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fsutil/result.h"
#include "fsutil/text.h"

namespace calvorin {

// Reads the whole file into out (left empty on failure; no_such_file_or_directory
// when nothing is there).
std::error_code readtextfile(const std::string& path, std::string& out);

// Reads the regular file name below the open folder dirfd whole, when it
// holds at most most bytes; never through a link, and never waiting on
// something else put in its place (a FIFO would wait for a writer for good).
// illegal_byte_sequence for anything but a regular file of that size.
ErrorOr<std::string> readsmallfile(int dirfd, const char* name, std::size_t most);

// Replaces the file's content safely: the text goes to a temporary file in the
// same folder that is then renamed over the old file, so a failed write never
// leaves a truncated or half-written file. An existing file keeps its
// permission bits; a file that is not writable (its own write bits, an
// immutable flag, a read-only folder) is refused. A link is followed and its
// target rewritten.
std::error_code writetextfile(const std::string& path, std::string_view content);

// The lines of a text: CR, LF and CR LF end a line; a last line without an end
// counts; empty lines are kept ("" gives no lines, "\r\n" one empty line).
std::vector<std::string> splitlines(std::string_view text);
// Every line followed by LF ("" for no lines).
std::string joinlines(const std::vector<std::string>& lines);

// Removes blanks (space and tab) on both sides.
std::string_view trimblanks(std::string_view s);

// Reads a signed 32-bit integer the way the original's StrToInt does:
// surrounding blanks, an optional sign, then decimal digits, or hexadecimal
// digits after "$", "0x" or "0X" (up to 8 of them, taken as a 32-bit pattern).
// False for anything else, including values outside 32 bits.
bool strtoint32(std::string_view text, std::int32_t& value);

}  // namespace calvorin
