/*
 * Byte-wise path text routines, in a POSIX form and in a Windows form under win. Nothing here
 * touches the file system except expandhome, which reads HOME or the password database. Most
 * routines find the last separator with lastpos. Its 1-based answer is 0 when there is none, so k
 * - 1 is the length of the part before the separator.
 */
#include "fsutil/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace calvorin {

int lastpos(std::string_view sub, std::string_view text) {
  if (sub.empty() || sub.size() > text.size()) return 0;
  const auto at = text.rfind(sub);
  // For example, "/" in "/a/b" is last found at index 2, which gives 3.
  return at == std::string_view::npos ? 0 : static_cast<int>(at) + 1;
}

std::string reversestr(std::string_view text) {
  return {text.rbegin(), text.rend()};
}

void stripslash(std::string& path) {
  if (path.size() > 1 && path.back() == '/') path.pop_back();
}

std::string stripslashed(std::string path) {
  stripslash(path);
  return path;
}

std::string parentpart(std::string_view path) {
  // Without a separator the path comes back unchanged ("x" gives "x"). A leading one gives "/".
  // Otherwise the text before the last "/" is returned, so "/a/b" gives "/a" and "/a/" also gives
  // "/a".
  const int k = lastpos("/", path);
  if (k == 0) return std::string(path);
  if (k == 1) return "/";
  return std::string(path.substr(0, k - 1));
}

std::string upperdir(std::string_view path) {
  return parentpart(path);
}

std::string lastpart(std::string_view path) {
  // One trailing "/" goes first, so "/a/b/" gives "b". "/" stays "/", so k is 1 and the rest is
  // empty.
  const std::string p = stripslashed(std::string(path));
  const int k = lastpos("/", p);
  if (k == 0) return {};
  return p.substr(k);
}

bool issubpath(std::string_view outer, std::string_view inner) {
  // An empty outer holds nothing, not even an empty inner.
  if (outer.empty() || inner.size() < outer.size()) return false;
  if (inner.substr(0, outer.size()) != outer) return false;
  if (inner.size() == outer.size()) return true;
  // The root holds everything below it; otherwise the match must end a component.
  return outer.back() == '/' || inner[outer.size()] == '/';
}

std::string joinpath(std::string_view dir, std::string_view name) {
  std::string out;
  out.reserve(dir.size() + 1 + name.size());
  out.append(dir);
  // An empty dir gives "/name".
  if (out.empty() || out.back() != '/') out.push_back('/');
  out.append(name);
  return out;
}

std::string expandhome(std::string_view path) {
  // Only "~" alone or "~/..." is expanded; "~name/x" comes back unchanged.
  if (path.empty() || path[0] != '~' || (path.size() > 1 && path[1] != '/')) {
    return std::string(path);
  }
  std::string home;
  // A set, non-empty HOME wins, then the password entry of the real user id. Without either the
  // path stays as given.
  if (const char* h = std::getenv("HOME"); h && *h) {
    home = h;
  } else if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) {
    home = pw->pw_dir;
  } else {
    return std::string(path);
  }
  if (path.size() <= 2) return home;  // "~" or "~/"
  // The home's trailing "/" is dropped first, so HOME "/home/u/" and "~/a" give "/home/u/a".
  return joinpath(stripslashed(home), path.substr(2));
}

namespace win {

void stripslash(std::string& path) {
  if (!path.empty() && path.back() == '\\') path.pop_back();
}

std::string stripslashed(std::string path) {
  stripslash(path);
  return path;
}

namespace {
// k == 3 means the separator follows a drive such as "C:". rootlen then picks what is kept: "C:\x"
// gives "C:" as parentpart (2) and "C:\" as upperdir (3).
std::string parentorupper(std::string_view path, std::size_t rootlen) {
  const int k = lastpos("\\", path);
  if (k == 0) return std::string(path);
  if (k == 3) return std::string(path.substr(0, rootlen));
  return std::string(path.substr(0, k - 1));
}
}  // namespace

std::string parentpart(std::string_view path) {
  return parentorupper(path, 2);
}
std::string upperdir(std::string_view path) {
  return parentorupper(path, 3);
}

std::string lastpart(std::string_view path) {
  const std::string p = stripslashed(std::string(path));
  const int k = lastpos("\\", p);
  // "C:\" loses its "\" first and so has no separator left, giving "". "C:\x" has k == 3 and gives
  // "x".
  if (k <= 2) return {};
  return p.substr(k);
}

bool issubpath(std::string_view outer, std::string_view inner) {
  // Only ASCII A-Z is folded; every other byte must match exactly.
  const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
  if (inner.size() < outer.size()) return false;
  for (std::size_t i = 0; i < outer.size(); ++i) {
    if (fold(outer[i]) != fold(inner[i])) return false;
  }
  return inner.size() == outer.size() || inner[outer.size()] == '\\';
}

}  // namespace win

unsigned char drivenumber(char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<unsigned char>(c - 'A' + 1);
  if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 'a' + 1);
  return 0;
}

}  // namespace calvorin
