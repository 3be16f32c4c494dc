#include "twin/names.h"

#include <cstdint>
#include <cstdio>

#include "fsutil/items.h"
#include "fsutil/paths.h"
#include "fsutil/text.h"
#include "log/mylog.h"

namespace calvorin {

namespace {

constexpr std::string_view kCutMark = "...";
// The nine characters other systems forbid in names, and NUL, which no name
// may hold.
constexpr std::string_view kForbidden("\\/:*?\"<>|\0", 10);

// A name's extension: from its last "." on, unless that dot starts the name
// (".profile" is a hidden name, not an extension).
std::size_t extstart(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  return dot == std::string_view::npos || dot == 0 ? name.size() : dot;
}

// Does stem + ext fit both limits?
bool fits(std::string_view name, std::size_t maxbytes) {
  return name.size() <= maxbytes &&
         (name.size() <= kMaxNameChars || charcount(name) <= kMaxNameChars);
}

// stem cut at the end so that stem + tail fits both limits; the whole of
// stem + tail cut when tail alone leaves no room.
std::string cutto(std::string_view stem, std::string_view tail, std::size_t maxbytes) {
  const auto shorten = [](std::string_view s) { return firstchars(s, charcount(s) - 1); };
  const std::size_t tailchars = charcount(tail);
  if (tailchars < kMaxNameChars && tail.size() < maxbytes) {
    std::string_view kept = firstchars(stem, kMaxNameChars - tailchars);
    while (kept.size() + tail.size() > maxbytes) kept = shorten(kept);
    if (!kept.empty()) return std::string(kept) + std::string(tail);
  }
  const std::string whole = std::string(stem) + std::string(tail);
  std::string_view cut = firstchars(whole, kMaxNameChars);
  while (cut.size() > maxbytes) cut = shorten(cut);
  return std::string(cut);
}

// Windows names may not start with a dot; on Linux a leading dot marks a
// hidden entry, which the twin keeps as it is.
std::string cleanpath(const std::string& path, std::string_view seps, bool stripdots,
                      std::size_t maxbytes, const NameReport& lg) {
  const std::size_t cut = path.find_last_of(seps);
  const std::string dir = cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
  std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
  const auto report = [&](const std::string& text) {
    if (lg) lg(text);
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
  // An emptied name would put the twin on its folder's own path, "." and ".."
  // on a folder that is not the twin's.
  if (name.empty() || name == "." || name == "..") name = "_";
  if (!fits(name, maxbytes)) {
    report(
        "File name longer than 127 characters detected in source and will be cut in "
        "destination...!");
    report("It is better you cut file name \"" + name + "\" in directory \"" + dir +
           "\" manually!");
    // The extension is taken from the cleaned name, so the cut brings back
    // nothing that cleaning removed.
    const std::size_t e = extstart(name);
    return dir +
           cutto(std::string_view(name).substr(0, e), std::string_view(name).substr(e), maxbytes);
  }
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

bool nameisclean(std::string_view name, std::size_t reserve) {
  if (name.empty() || name[0] == ' ' || name == "." || name == "..") return false;
  if (name.find_first_of(kForbidden) != std::string_view::npos) return false;
  return fits(name, kMaxNameBytes - reserve);
}

std::string checkname(const std::string& path, TMYLOG* lg, std::size_t reserve) {
  return checkname(
      path,
      lg ? NameReport([lg](const std::string& t) { lg->Report(t, Level::normal); }) : NameReport(),
      reserve);
}

std::string checkname(const std::string& path, const NameReport& report, std::size_t reserve) {
  return cleanpath(path, "/", false, kMaxNameBytes - reserve, report);
}

std::string numberedname(std::string_view name, unsigned long n, std::size_t reserve) {
  const std::size_t e = extstart(name);
  return cutto(name.substr(0, e), " (" + std::to_string(n) + ")" + std::string(name.substr(e)),
               kMaxNameBytes - reserve);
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

std::string twinfoldername(std::string_view source, unsigned long n) {
  std::string head = "calvorin";
  if (n > 0) head += std::to_string(n);
  head += "_of_";
  const std::string name = pathtoname(source);
  if (head.size() + name.size() <= kMaxNameBytes) return head + name;
  // The end of a long path tells twins apart better than its start; the mark
  // of the whole path keeps two paths that end alike apart.
  head += kCutMark;
  const std::string mark = pathmark(source);
  std::string_view tail = name;
  while (tail.size() > kMaxNameBytes - head.size() - mark.size()) {
    tail.remove_prefix(firstchars(tail, 1).size());
  }
  return head + std::string(tail) + mark;
}

bool twinfoldernameiscut(std::string_view foldername, std::string_view source) {
  return !foldername.ends_with(pathtoname(source));
}

std::string pathmark(std::string_view source) {
  // FNV-1a: stable across builds and machines, so a preview and a later run
  // name the same folder.
  std::uint64_t h = 14695981039346656037ull;
  for (const char c : source) {
    h ^= static_cast<unsigned char>(c);
    h *= 1099511628211ull;
  }
  char text[16];
  std::snprintf(text, sizeof text, "~%08x", static_cast<unsigned>((h >> 32) ^ h));
  return text;
}

std::string twindestname(const std::string& source, const std::string& parent, bool overwriteold) {
  if (overwriteold) return joinpath(parent, twinfoldername(source, 0));
  for (unsigned long n = 1;; ++n) {
    std::string candidate = joinpath(parent, twinfoldername(source, n));
    if (!direxists(candidate)) return candidate;
  }
}

namespace win {
std::string checkname(const std::string& path, TMYLOG* lg) {
  return cleanpath(
      path, "\\:", true, std::string::npos,
      lg ? NameReport([lg](const std::string& t) { lg->Report(t, Level::normal); }) : NameReport());
}
std::string pathtoname(std::string_view path) {
  return swapchars(path, '\\');
}
}  // namespace win

}  // namespace calvorin
