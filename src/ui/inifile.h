// The settings file's format: the Windows initialization-file format as the
// profile functions read and write it (GetPrivateProfileString,
// WritePrivateProfileString). No Qt.
//
// - A section starts with a line "[name]"; a setting is a line "key=value".
//   Section and key names match without regard to case (A-Z only) and without
//   their surrounding blanks; the first matching section and, in it, the first
//   matching key count. Lines starting with ";" are comments.
// - A value read is the whole text after the first "=", trimmed of blanks and
//   then of one pair of surrounding double quotes: nothing is cut, so a value
//   read and written back stays the same (a path may be 4095 bytes long). A
//   value with blanks at either end, or in quotes of its own, is written in
//   double quotes.
// - A UTF-8 byte order mark at the start of the file is skipped when reading
//   and kept when writing.
// - Writing replaces an existing key's line in place (the key keeps its
//   spelling from the file), adds a missing key after the last non-empty line
//   of its section, a missing section at the end of the file, and leaves every
//   other byte of the file as it was. Written lines end in CR LF; reading takes
//   CR, LF and CR LF.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

namespace calvorin::ini {

// The pure text forms. found tells whether the key was there.
std::string getstring(std::string_view text, std::string_view section, std::string_view key,
                      std::string_view def = {}, bool* found = nullptr);
// The text after writing key=value. A value is cut at its first CR or LF,
// which the format cannot hold.
std::string setstring(std::string_view text, std::string_view section, std::string_view key,
                      std::string_view value);

// A flag: an integer in decimal, or hexadecimal after "0x", "0X" or "$";
// non-zero is on; zero, an empty text or no integer is off.
bool flagvalue(std::string_view value);

// The file forms. A missing or unreadable file reads as empty.
std::string readstring(const std::string& path, std::string_view section, std::string_view key,
                       std::string_view def = {});
// Writes one key safely (see writetextfile in fsutil/textfile.h): a failed
// write leaves the old file whole. The file is made when missing; a file that
// exists but cannot be read is not replaced.
std::error_code writestring(const std::string& path, std::string_view section, std::string_view key,
                            std::string_view value);

}  // namespace calvorin::ini
