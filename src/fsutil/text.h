// Characters of byte texts (names and paths are bytes, usually UTF-8): a valid
// UTF-8 sequence is one character, every other byte counts as one too, and
// cuts never fall inside a character.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace calvorin {

// Length in bytes of the character that starts at s[i]: 1 for ASCII and for a
// byte that starts no valid UTF-8 sequence. cp (when given) gets the code
// point of a valid character, or the byte itself.
std::size_t charlen(std::string_view s, std::size_t i, char32_t* cp = nullptr);
std::size_t charcount(std::string_view s);
// Appends the code point cp to out in UTF-8.
void appendutf8(std::string& out, char32_t cp);
// The first n characters, and the last n characters.
std::string_view firstchars(std::string_view s, std::size_t n);
std::string_view lastchars(std::string_view s, std::size_t n);

// The text as a terminal may show it: control characters (C0, DEL, C1) and
// bytes that are no part of valid UTF-8 become escapes ("\n", "\x1b"), so a
// name cannot move the cursor, retitle or clear the terminal.
std::string terminaltext(std::string_view s);

// The non-empty fields of text between runs of sep ("/a//b/" by '/' gives
// "a" and "b").
std::vector<std::string_view> splitfields(std::string_view text, char sep);

// One line of a text: its content [begin, end) and its line end [end, next).
// CR, LF and CR LF end a line; a last line without an end counts.
struct LineSpan {
  std::size_t begin, end, next;
};
// The lines of text from byte from on.
std::vector<LineSpan> linespans(std::string_view text, std::size_t from = 0);

}  // namespace calvorin
