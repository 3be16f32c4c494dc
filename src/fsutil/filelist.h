// The file list of the browser: the files of one folder and the filter masks
// that pick among them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "fsutil/result.h"

namespace calvorin {

// The masks of a filter text: it ends before its first "|", and ";" separates
// the masks. An empty text gives no mask, and no mask passes no name.
std::vector<std::string> filtermasks(std::string_view text);
// "*" stands for any run of characters, "?" for exactly one; ASCII letters
// match either case. A mask ending in ".*" also passes the name without an
// extension, so "*.*" passes every name.
bool matchmask(std::string_view name, std::string_view mask);
bool matchesany(std::string_view name, const std::vector<std::string>& masks);

// The names of everything in folder that is not a folder (a link counts by
// what it points to), hidden ones included, in the order the system gives
// them.
std::error_code folderfiles(const std::string& folder, std::vector<std::string>& names);

}  // namespace calvorin
