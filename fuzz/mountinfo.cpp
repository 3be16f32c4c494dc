// The mount table reader: every volume comes from one line of the text (its
// mount point, source and type are fields of that line), "/" comes first and
// no mount point shows twice or holds a NUL.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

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
