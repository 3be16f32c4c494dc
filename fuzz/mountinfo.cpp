// The mount table reader: every volume comes from one line of the text (its
// mount point, source and type are fields of that line), "/" comes first and
// no mount point shows twice or holds a NUL. The place of a folder seen below
// a mount is a full path that ends with the path below the mount.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fsutil/mounts.h"
#include "fsutil/text.h"
#include "fuzzcheck.h"
#include "shelltree/mounttable.h"

namespace {
using calvorin::fuzz::visible;

// The fields of a line, with every \ooo escape undone.
std::set<std::string> fields(std::string_view line) {
  std::set<std::string> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    std::size_t j = i;
    while (j < line.size() && line[j] != ' ') ++j;
    std::string f;
    for (std::size_t k = i; k < j; ++k) {
      const auto oct = [](char c) { return c >= '0' && c <= '7'; };
      if (line[k] == '\\' && k + 3 < j && oct(line[k + 1]) && oct(line[k + 2]) &&
          oct(line[k + 3])) {
        f += static_cast<char>((line[k + 1] - '0') * 64 + (line[k + 2] - '0') * 8 +
                               (line[k + 3] - '0'));
        k += 3;
      } else {
        f += line[k];
      }
    }
    if (j > i) out.insert(f);
    i = j;
  }
  return out;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = calvorin::fuzz::asText(data, size);
  const std::vector<calvorin::shell::Volume> vols = calvorin::shell::parsemountinfo(text);
  FUZZ_CHECK(!vols.empty() && vols[0].mountpoint == "/", "no root first; text: " + visible(text));
  std::vector<std::set<std::string>> lines;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t eol = text.find('\n', pos);
    if (eol == std::string_view::npos) eol = text.size();
    lines.push_back(fields(text.substr(pos, eol - pos)));
    pos = eol + 1;
  }
  for (const std::string_view line : calvorin::splitfields(text, '\n')) {
    const std::vector<std::string_view> f = calvorin::splitfields(line, ' ');
    std::uint64_t id = 0;
    if (f.size() < 5 || f[0].empty() || f[0].size() > 18 ||
        f[0].find_first_not_of("0123456789") != std::string_view::npos) {
      continue;
    }
    for (const char c : f[0]) id = id * 10 + static_cast<std::uint64_t>(c - '0');
    const std::string point = calvorin::unescapemountfield(f[4]);
    const std::string seenpath = (point == "/" ? std::string() : point) + "/x";
    const calvorin::ErrorOr<calvorin::RealPlace> p = calvorin::realplace(text, id, seenpath);
    if (!p) continue;
    const std::string tell =
        "place " + visible(p->path) + " of " + visible(seenpath) + "; text: " + visible(text);
    FUZZ_CHECK(p->path.starts_with("/") && p->path.ends_with("/x"), "wrong path; " + tell);
    FUZZ_CHECK(calvorin::placenesting(*p, *p) == 0, "not itself; " + tell);
  }
  std::set<std::string> seen;
  for (const auto& v : vols) {
    const std::string tell = "volume " + visible(v.mountpoint) + " from " + visible(v.source) +
                             " (" + visible(v.fstype) + "); text: " + visible(text);
    FUZZ_CHECK(seen.insert(v.mountpoint).second, "twice; " + tell);
    FUZZ_CHECK(v.mountpoint.starts_with("/"), "not absolute; " + tell);
    FUZZ_CHECK(v.mountpoint.find('\0') == std::string::npos, "NUL in mount point; " + tell);
    if (v.mountpoint == "/" && v.source.empty() && v.fstype.empty())
      continue;  // the root always shows
    bool fromline = false;
    for (const auto& f : lines) {
      if (f.count(v.mountpoint) && f.count(v.source) && f.count(v.fstype)) fromline = true;
    }
    FUZZ_CHECK(fromline, "no line says it; " + tell);
  }
  return 0;
}
