#include "ui/inifile.h"

#include <cerrno>
#include <vector>

#include "fsutil/textfile.h"

namespace calvorin::ini {

namespace {

// A UTF-8 byte order mark at the very start belongs to no line: the first
// section header stands behind it, and writing keeps it where it is.
constexpr std::string_view kBom = "\xEF\xBB\xBF";

std::size_t bomsize(std::string_view text) {
  return text.starts_with(kBom) ? kBom.size() : 0;
}

// The lines after a byte order mark.
std::vector<LineSpan> scanlines(std::string_view text) {
  return linespans(text, bomsize(text));
}

bool sameletters(std::string_view a, std::string_view b) {
  a = trimblanks(a);
  b = trimblanks(b);
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// "[name]" (blanks allowed around it and around the name).
bool sectionline(std::string_view content, std::string_view& name) {
  const std::string_view c = trimblanks(content);
  if (c.empty() || c.front() != '[') return false;
  const std::size_t close = c.find(']');
  if (close == std::string_view::npos) return false;
  name = trimblanks(c.substr(1, close - 1));
  return true;
}

// "key=value"; not a comment, the key not empty.
bool keyline(std::string_view content, std::string_view& key, std::string_view& value) {
  const std::string_view c = trimblanks(content);
  if (c.empty() || c.front() == ';') return false;
  const std::size_t eq = c.find('=');
  if (eq == std::string_view::npos) return false;
  key = trimblanks(c.substr(0, eq));
  if (key.empty()) return false;
  value = c.substr(eq + 1);
  return true;
}

std::string_view oneline(std::string_view value) {
  const std::size_t cut = value.find_first_of("\r\n");
  return cut == std::string_view::npos ? value : value.substr(0, cut);
}

// A value in double quotes is read without them, as the profile functions do;
// so a value whose ends the reader would change (blanks, or quotes of its
// own) is written in quotes.
bool quoted(std::string_view v) {
  return v.size() >= 2 && v.front() == '"' && v.back() == '"';
}
std::string_view unquoted(std::string_view v) {
  return quoted(v) ? v.substr(1, v.size() - 2) : v;
}
std::string written(std::string_view value) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  if (value.empty() || (!blank(value.front()) && !blank(value.back()) && !quoted(value))) {
    return std::string(value);
  }
  return "\"" + std::string(value) + "\"";
}

// Lines a setting adds end as the file's first line does: LF in a new file,
// CR LF in one written that way before, so no file gets mixed line ends.
std::string_view lineend(std::string_view text) {
  const std::size_t lf = text.find('\n');
  return lf != std::string_view::npos && lf > 0 && text[lf - 1] == '\r' ? "\r\n" : "\n";
}

}  // namespace

std::string getstring(std::string_view text, std::string_view section, std::string_view key,
                      std::string_view def, bool* found) {
  if (found) *found = false;
  bool inside = false;
  for (const LineSpan& l : scanlines(text)) {
    const std::string_view content = text.substr(l.begin, l.end - l.begin);
    std::string_view name;
    std::string_view value;
    if (sectionline(content, name)) {
      if (inside) break;  // only the first section of that name counts
      inside = sameletters(name, section);
    } else if (inside && keyline(content, name, value) && sameletters(name, key)) {
      if (found) *found = true;
      return std::string(unquoted(trimblanks(value)));
    }
  }
  return std::string(def);
}

std::string setstring(std::string_view text, std::string_view section, std::string_view key,
                      std::string_view raw) {
  const std::string value = written(oneline(raw));
  const std::string_view eol = lineend(text);
  const std::vector<LineSpan> lines = scanlines(text);
  std::size_t header = lines.size();  // the first matching section's header
  std::size_t lastfilled = 0;         // its last non-empty line
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const LineSpan& l = lines[i];
    const std::string_view content = text.substr(l.begin, l.end - l.begin);
    std::string_view name;
    std::string_view old;
    if (sectionline(content, name)) {
      if (header < lines.size()) break;
      if (sameletters(name, section)) header = lastfilled = i;
    } else if (header < lines.size()) {
      if (!trimblanks(content).empty()) lastfilled = i;
      if (keyline(content, name, old) && sameletters(name, key)) {
        // In place, under the key's own spelling.
        std::string out(text.substr(0, l.begin));
        out.append(name).append("=").append(value).append(eol);
        out.append(text.substr(l.next));
        return out;
      }
    }
  }
  if (header < lines.size()) {
    const LineSpan& l = lines[lastfilled];
    std::string out(text.substr(0, l.next));
    if (l.next == l.end) out += eol;  // the last line had no line end
    out.append(key).append("=").append(value).append(eol);
    out.append(text.substr(l.next));
    return out;
  }
  std::string out(text);
  if (out.size() > bomsize(text) && out.back() != '\n' && out.back() != '\r') out += eol;
  out.append("[").append(section).append("]").append(eol);
  out.append(key).append("=").append(value).append(eol);
  return out;
}

bool flagvalue(std::string_view value) {
  std::int32_t n = 0;
  return strtoint32(value, n) && n != 0;
}

std::string readstring(const std::string& path, std::string_view section, std::string_view key,
                       std::string_view def) {
  std::string text;
  if (readtextfile(path, text)) return std::string(def);
  return getstring(text, section, key, def);
}

std::error_code writestring(const std::string& path, std::string_view section, std::string_view key,
                            std::string_view value) {
  std::string text;
  const std::error_code ec = readtextfile(path, text);
  // Never replace what could not be read.
  if (ec && ec != std::errc::no_such_file_or_directory) return ec;
  const std::string out = setstring(text, section, key, value);
  if (!ec && out == text) return {};  // nothing to change
  return writetextfile(path, out);
}

}  // namespace calvorin::ini
