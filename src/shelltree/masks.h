// File masks of the tree's file filter: "*" and "?" wildcards, ASCII case
// folded, with the search after a "*" taking the first occurrence only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace calvorin::shell {

bool MatchMask(std::string_view name, std::string_view mask);
// True when any mask passes, and for an empty list.
bool MatchMasks(std::string_view name, const std::vector<std::string>& masks);
// A ";"-separated mask text as a list: pieces trimmed, empty ones dropped; a
// text that is blank as a whole stands for "*.*".
std::vector<std::string> splitmasks(std::string_view text);
std::string joinmasks(const std::vector<std::string>& masks);

}  // namespace calvorin::shell
