/*
 * Splits a filter text into masks and tests names against them with a glob matcher, and lists the
 * non-folder entries of one folder. The caller makes the masks once with filtermasks, then passes
 * each name from folderfiles through matchesany. matchmask adds one extra case on top of the glob:
 * a mask ending in ".*" also takes names with no dot.
 */
#include "fsutil/filelist.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "fsutil/fd.h"

namespace calvorin {

std::vector<std::string> filtermasks(std::string_view text) {
  // Example: "*.txt;*.md|Text" is cut to "*.txt;*.md" and gives "*.txt" and "*.md"; empty pieces
  // from ";;" or a trailing ";" are dropped.
  text = text.substr(0, text.find('|'));
  std::vector<std::string> masks;
  while (!text.empty()) {
    const std::size_t end = text.find(';');
    const std::string_view piece = text.substr(0, end);
    if (!piece.empty()) masks.emplace_back(piece);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return masks;
}

namespace {

char folded(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c;
}

// Glob matching with one remembered star: linear in practice, never exponential.
bool globmatch(std::string_view name, std::string_view mask) {
  // starm is the mask position of the latest star and starn the name position it was tried at. On
  // a mismatch the star takes one more character and matching starts again just after it, so only
  // the latest star is ever backtracked. Trace for "ab.c" against "*.c": the star is seen, '.'
  // fails on 'a' and then on 'b', then '.' and 'c' match and the mask is used up.
  std::size_t n = 0, m = 0;
  std::size_t starm = std::string_view::npos, starn = 0;
  while (n < name.size()) {
    if (m < mask.size() &&
        (mask[m] == '?' || (mask[m] != '*' && folded(mask[m]) == folded(name[n])))) {
      ++n;
      ++m;
    } else if (m < mask.size() && mask[m] == '*') {
      starm = m++;
      starn = n;
    } else if (starm != std::string_view::npos) {
      m = starm + 1;
      n = ++starn;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == '*') ++m;
  return m == mask.size();
}

}  // namespace

bool matchmask(std::string_view name, std::string_view mask) {
  if (globmatch(name, mask)) return true;
  // Example: "README" fails "*.*" directly, has no dot, and passes "*" once the ".*" is cut off.
  return mask.size() >= 2 && mask.substr(mask.size() - 2) == ".*" &&
         name.find('.') == std::string_view::npos &&
         globmatch(name, mask.substr(0, mask.size() - 2));
}

bool matchesany(std::string_view name, const std::vector<std::string>& masks) {
  for (const std::string& m : masks) {
    if (matchmask(name, m)) return true;
  }
  return false;
}

std::error_code folderfiles(const std::string& folder, std::vector<std::string>& names) {
  names.clear();
  DirStream dir(UniqueFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
  if (!dir) return syserror();
  const int dfd = dir.fd();
  while (const dirent* e = dir.next()) {
    if (isdotordotdot(e->d_name) || e->d_type == DT_DIR) continue;
    // Some file systems leave d_type as DT_UNKNOWN. fstatat with flag 0 follows links, so a link
    // to a folder is skipped, while a name whose fstatat fails, such as a dangling link, stays in
    // the list.
    if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) {
      struct stat st;
      if (::fstatat(dfd, e->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode)) continue;
    }
    names.emplace_back(e->d_name);
  }
  return {};
}

}  // namespace calvorin
