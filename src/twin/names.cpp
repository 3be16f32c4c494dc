#include "twin/names.h"

#include "fsutil/items.h"
#include "fsutil/paths.h"
#include "fsutil/text.h"
#include "log/mylog.h"

namespace calvorin {

namespace {

constexpr std::string_view kForbidden = "\\/:*?\"<>|";
constexpr std::size_t kMaxName = 127;

// Windows names may not start with a dot; on Linux a leading dot marks a
// hidden entry, which the twin keeps as it is.
std::string cleanpath(const std::string& path, std::string_view seps, bool stripdots, TMYLOG* lg) {
  const std::size_t cut = path.find_last_of(seps);
  const std::string dir = cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
  std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
  const std::size_t dot = name.rfind('.');
  const std::string ext = dot == std::string::npos ? std::string() : name.substr(dot);
  const auto report = [&](const std::string& text) {
    if (lg) lg->Report(text, 1);
  };

  for (const char c : kForbidden) {
    for (std::size_t at; (at = name.find(c)) != std::string::npos;) {
      report("Ignoring absolutely forbidden character in \"" + dir + name + "\"...!");
      name.erase(at, 1);
    }
  }
  while (!name.empty() && (name[0] == ' ' || (stripdots && name[0] == '.'))) {
    report("Ignoring forbidden character in \"" + dir + name + "\"...!");
    name.erase(0, 1);
  }
  if (charcount(name) > kMaxName) {
    report(
        "File name longer than 127 characters detected in source and will be cut in "
        "destination...!");
    report("It is better you cut file name \"" + name + "\" in directory \"" + dir +
           "\" manually!");
    const std::size_t extlen = charcount(ext);
    if (extlen >= kMaxName) return dir + ext;
    return dir + std::string(firstchars(name, kMaxName - extlen)) + ext;
  }
  // An emptied name would put the twin on its folder's own path, "." and ".."
  // on a folder that is not the twin's.
  if (name.empty() || name == "." || name == "..") name = "_";
  return dir + name;
}

std::string swapchars(std::string_view path, char sep) {
  std::string out(path);
  for (char& c : out) {
    if (c == sep) {
      c = '-';
    } else if (c == ':') {
      c = '_';
    }
  }
  return out;
}

}  // namespace

bool nameisclean(std::string_view name) {
  if (name.empty() || name[0] == ' ' || name == "." || name == "..") return false;
  if (name.find_first_of(kForbidden) != std::string_view::npos) return false;
  return name.size() <= kMaxName || charcount(name) <= kMaxName;
}

std::string checkname(const std::string& path, TMYLOG* lg) {
  return cleanpath(path, "/", false, lg);
}

std::string groupdigits(std::string_view t) {
  std::string sign;
  if (!t.empty() && t[0] == '-') {
    sign = "-";
    t.remove_prefix(1);
  }
  if (t.size() <= 3) return sign + std::string(t);
  std::string out;
  out.reserve(t.size() + t.size() / 3 + 1);
  const std::size_t head = t.size() % 3 == 0 ? 3 : t.size() % 3;
  out.append(t.substr(0, head));
  for (std::size_t i = head; i < t.size(); i += 3) {
    out.push_back('.');
    out.append(t.substr(i, 3));
  }
  return sign + out;
}

std::string pathtoname(std::string_view path) {
  return swapchars(path, '/');
}

std::string twindestname(const std::string& source, const std::string& parent, bool overwriteold) {
  const std::string name = pathtoname(source);
  if (overwriteold) return joinpath(parent, "calvorin_of_" + name);
  for (unsigned long n = 1;; ++n) {
    std::string candidate = joinpath(parent, "calvorin" + std::to_string(n) + "_of_" + name);
    if (!direxists(candidate)) return candidate;
  }
}

namespace win {
std::string checkname(const std::string& path, TMYLOG* lg) {
  return cleanpath(path, "\\:", true, lg);
}
std::string pathtoname(std::string_view path) {
  return swapchars(path, '\\');
}
}  // namespace win

}  // namespace calvorin
