// Characters of byte texts (names and paths are bytes, usually UTF-8): a valid
// UTF-8 sequence is one character, every other byte counts as one too, and
// cuts never fall inside a character.
#pragma once

#include <cstddef>
#include <string_view>

namespace calvorin {

std::size_t charcount(std::string_view s);
// The first n characters, and the last n characters.
std::string_view firstchars(std::string_view s, std::size_t n);
std::string_view lastchars(std::string_view s, std::size_t n);

}  // namespace calvorin
