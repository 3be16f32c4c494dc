// The settings file's reader and writer. Input: a byte choosing one of the
// five settings, the value to write, and the file's text, cut at NUL bytes.
// A write must read back as written, leave every line it did not write byte
// for byte, and change no other setting; a byte order mark changes nothing.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fsutil/text.h"
#include "fuzzcheck.h"
#include "ui/inifile.h"

namespace {

using calvorin::fuzz::visible;

struct Setting {
  std::string_view section, key;
};
constexpr Setting kSettings[] = {{"Source", "Default"},
                                 {"Destination", "Default"},
                                 {"Several", "Store sizes"},
                                 {"Several", "Overwrite old twins"},
                                 {"Several", "Fill twins"}};
constexpr std::string_view kBom = "\xEF\xBB\xBF";

struct Read {
  std::string value;
  bool found;
  bool operator==(const Read&) const = default;
};

Read read(std::string_view text, const Setting& s) {
  Read r;
  r.value = calvorin::ini::getstring(text, s.section, s.key, "(none)", &r.found);
  return r;
}

// The lines of a text with their line ends (CR, LF or CR LF).
std::vector<std::string_view> rawLines(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '\r' || text[i] == '\n') {
      i += text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
      out.push_back(text.substr(start, i - start));
      start = i;
    } else {
      ++i;
    }
  }
  if (start < text.size()) out.push_back(text.substr(start));
  return out;
}

bool endsLine(std::string_view line) {
  return line.ends_with('\r') || line.ends_with('\n');
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A line "key=..." of this key (in any letter case, blanks around it).
bool isKeyLine(std::string_view line, std::string_view key) {
  const std::size_t eq = line.find('=');
  return eq != std::string_view::npos && lower(trimmed(line.substr(0, eq))) == lower(key);
}

// The writer either replaced one line (the key's) or added lines (the key's,
// its section's header, the line end of an unended last line) at one place;
// every other line of the file is there as it was.
void checkLines(std::string_view text, std::string_view out, const Setting& s,
                std::string_view written, const std::string& tell) {
  // A byte order mark stays where it was, before the first line.
  if (text.starts_with(kBom)) {
    FUZZ_CHECK(out.starts_with(kBom), "byte order mark lost; " + tell);
    text.remove_prefix(kBom.size());
    out.remove_prefix(kBom.size());
  }
  const std::vector<std::string_view> a = rawLines(text);
  const std::vector<std::string_view> b = rawLines(out);
  std::size_t head = 0;
  while (head < a.size() && head < b.size() && a[head] == b[head]) ++head;
  std::size_t tail = 0;
  while (tail < a.size() - head && tail < b.size() - head &&
         a[a.size() - 1 - tail] == b[b.size() - 1 - tail]) {
    ++tail;
  }
  const std::vector<std::string_view> gone(a.begin() + head, a.end() - tail);
  const std::vector<std::string_view> added(b.begin() + head, b.end() - tail);
  FUZZ_CHECK(gone.size() <= 1, std::to_string(gone.size()) + " lines changed; " + tell);
  // Written lines end as the file's first line does, LF when it has none.
  const std::size_t lf = text.find('\n');
  const std::string eol =
      lf != std::string_view::npos && lf > 0 && text[lf - 1] == '\r' ? "\r\n" : "\n";
  const std::string header = "[" + std::string(s.section) + "]" + eol;
  const std::string value = std::string(written) + eol;
  bool wrote = false;
  for (const std::string_view l : added) {
    // The writer keeps the key's spelling from the file, without blanks around it.
    const std::size_t eq = l.find('=');
    const bool key = eq != std::string_view::npos && lower(l.substr(0, eq)) == lower(s.key) &&
                     l.substr(eq + 1) == value;
    const bool ended = !gone.empty() && !endsLine(gone[0]) && l == std::string(gone[0]) + eol;
    FUZZ_CHECK(key || l == header || ended, "line written: " + visible(l) + "\n" + tell);
    wrote = wrote || key;
  }
  // Only the key's own line goes, or the unended last line comes back with its line end.
  if (!gone.empty() && !isKeyLine(gone[0], s.key)) {
    const std::string ended = std::string(gone[0]) + eol;
    FUZZ_CHECK(!endsLine(gone[0]) && std::find(added.begin(), added.end(), ended) != added.end(),
               "line lost: " + visible(gone[0]) + "\n" + tell);
  }
  FUZZ_CHECK(out == text || wrote, "no line of the key written; " + tell);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace ini = calvorin::ini;
  auto p = calvorin::fuzz::pieces(calvorin::fuzz::asText(data, size), 3);
  p.resize(3);
  const Setting& s = kSettings[p[0].empty() ? 0 : static_cast<unsigned char>(p[0][0]) % 5];
  const std::string_view value = p[1];
  const std::string text(p[2]);

  for (const Setting& any : kSettings) {
    const Read r = read(text, any);
    // (One mark: a second one is text of the first line.)
    FUZZ_CHECK(text.starts_with(kBom) || read(std::string(kBom) + text, any) == r,
               "a byte order mark changes what " + std::string(any.section) + "/" +
                   std::string(any.key) + " reads\n  text: " + visible(text));
  }

  const std::string out = ini::setstring(text, s.section, s.key, value);
  // The format holds no line end in a value: the writer cuts it there.
  const std::string_view written = value.substr(0, value.find_first_of("\r\n"));
  const std::string tell = std::string(s.section) + "/" + std::string(s.key) +
                           "\n  value: " + visible(value) + "\n  text: " + visible(text) +
                           "\n  out:  " + visible(out);
  const Read back = read(out, s);
  FUZZ_CHECK(back.found && back.value == written, "read back " + visible(back.value) + "; " + tell);
  for (const Setting& other : kSettings) {
    if (&other == &s) continue;
    FUZZ_CHECK(read(out, other) == read(text, other),
               std::string(other.section) + "/" + std::string(other.key) + " changed; " + tell);
  }
  // A value whose ends reading would change (blanks, quotes of its own) is
  // stored in double quotes.
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  const bool quote = !written.empty() &&
                     (blank(written.front()) || blank(written.back()) ||
                      (written.size() >= 2 && written.front() == '"' && written.back() == '"'));
  checkLines(text, out, s, quote ? "\"" + std::string(written) + "\"" : std::string(written), tell);
  return 0;
}
