/*
 * Keeps the program's settings in an INI text file and turns clicks in the Options menu into
 * changes of a Settings value. loadsettings reads each key through ini::getstring and decodes it
 * with the helpers here: flags, the %-escaped exclude list, the worker count and the panel
 * heights. savesettings encodes the same keys with the matching helpers and merges them into the
 * file as it is on disk, under a lock on its folder. Each menu handler changes one field, or,
 * through switchexcluding, one twin form and its rivals, and then tells the check-mark callback,
 * the status bar and, where given, the dialogs.
 */
#include "ui/settings.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <initializer_list>

#include "fsutil/filelock.h"
#include "fsutil/items.h"
#include "fsutil/paths.h"
#include "fsutil/textfile.h"
#include "twin/exclude.h"
#include "ui/inifile.h"

namespace calvorin {

namespace {

// Section and key names shared by loadsettings and savesettings; a renamed key reads as missing in
// existing files, which then load its default.
constexpr const char* kSource = "Source";
constexpr const char* kDestination = "Destination";
constexpr const char* kSeveral = "Several";
constexpr const char* kDefault = "Default";
constexpr const char* kStoresizes = "Store sizes";
constexpr const char* kOverwriteold = "Overwrite old twins";
constexpr const char* kFilltwins = "Fill twins";
constexpr const char* kSparsetwins = "Sparse twins";
constexpr const char* kUpdateold = "Update old twins";
constexpr const char* kExclude = "Exclude";
constexpr const char* kJobs = "Jobs";
constexpr const char* kFoldertimes = "Keep folder times";
constexpr const char* kLinks = "Keep links as links";
constexpr const char* kPanelsizes = "Panel sizes";

// "480,90,200": heights in pixels; anything else (a number out of reason, a
// stray character) gives none, and the window takes its design.
std::vector<int> sizesvalue(std::string_view text) {
  // Upper bound for one height; 0 is accepted.
  constexpr int kMostPixels = 100000;
  std::vector<int> sizes;
  // Trace of "480,90,200": the pieces are [0,3) "480", [4,6) "90" and [7,10) "200", after which at
  // becomes 11 and the loop ends; with at <= size, a trailing comma makes one last, empty piece.
  for (std::size_t at = 0; at <= text.size();) {
    std::size_t end = text.find(',', at);
    if (end == std::string_view::npos) end = text.size();
    std::int32_t v = 0;
    if (!strtoint32(text.substr(at, end - at), v) || v < 0 || v > kMostPixels) return {};
    sizes.push_back(v);
    at = end + 1;
  }
  // Empty text always yields no sizes, whatever strtoint32 makes of the empty piece.
  return text.empty() ? std::vector<int>{} : sizes;
}

// The inverse of sizesvalue: {480,90,200} gives "480,90,200", and an empty vector gives "", which
// savesettings leaves out of a file that lacks the key.
std::string sizestext(const std::vector<int>& sizes) {
  std::string text;
  for (const int v : sizes) {
    if (!text.empty()) text += ',';
    text += std::to_string(v);
  }
  return text;
}
// Upper bound for a stored worker count; jobsvalue reads any value above it as automatic (0).
constexpr int kMostJobs = 64;

// Skips the call when no status bar is given, so the handlers also run without a window.
void status(StatusBar* stb, const std::string& text) {
  if (stb) stb->setstatus(text);
}

// Skips the call when the window passed no callback.
void tellmarks(const Checkmarks& marks, const Settings& s) {
  if (marks) marks(s);
}

// One of the twin forms, which exclude each other, with the name its
// warning gives it.
struct OtherForm {
  // Refers to a flag inside the same Settings that switchexcluding receives, so clearing it
  // changes that Settings directly.
  bool& on;
  const char* name;
};

// Switches one twin form; switched on, it switches every other form off and
// says so for each.
void switchexcluding(Settings& s, bool& option, std::initializer_list<OtherForm> others,
                     const std::string& name, StatusBar* stb, Dialogs* dlg,
                     const Checkmarks& marks) {
  // The order is flip, check marks, status text, then one warning per rival switched off, and the
  // window depends on it.
  option = !option;
  tellmarks(marks, s);
  status(stb, name + (option ? " = ON" : " = OFF"));
  // Switching a form off leaves the other forms as they are.
  if (!option) return;
  for (const OtherForm& other : others) {
    // Only a rival that was on is cleared and named in a warning; for example, Store sizes turned
    // on while fill twins is on gives "Option fill twins automatically turned off when Store sizes
    // = ON".
    if (!other.on) continue;
    other.on = false;
    tellmarks(marks, s);
    if (dlg) {
      dlg->warnmsg("Option " + std::string(other.name) + " automatically turned off when " + name +
                   " = ON");
    }
  }
}

// The exclude list in one value: the patterns joined by ";", each "%", ";" and
// control byte written as "%" and two hexadecimal digits, so a pattern of any
// bytes comes back whole.
std::string joinpatterns(const std::vector<std::string>& patterns) {
  // Uppercase digits; splitpatterns reads both cases.
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const std::string& p : patterns) {
    // Empty patterns are dropped, since splitpatterns would drop an empty piece anyway.
    if (p.empty()) continue;
    if (!out.empty()) out += ';';
    for (const char ch : p) {
      const auto c = static_cast<unsigned char>(ch);
      // For example, "a;b" becomes "a%3Bb" and "50%" becomes "50%25", so no ";" that is part of a
      // pattern can split it.
      if (c == '%' || c == ';' || c < 0x20 || c == 0x7f) {
        out += '%';
        out += kHex[c >> 4];
        out += kHex[c & 15];
      } else {
        out += ch;
      }
    }
  }
  return out;
}

// A "%" not followed by two hexadecimal digits stands for itself.
std::vector<std::string> splitpatterns(std::string_view value) {
  const auto hexdigit = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::vector<std::string> out;
  std::string p;
  // Runs one index past the end so that the last piece is closed like the others.
  for (std::size_t i = 0; i <= value.size(); ++i) {
    if (i == value.size() || value[i] == ';') {
      if (!p.empty()) out.push_back(std::move(p));
      p.clear();
    } else if (value[i] == '%' && i + 2 < value.size() && hexdigit(value[i + 1]) >= 0 &&
               hexdigit(value[i + 2]) >= 0) {
      // Decodes the two digits into one byte and skips them: "a%3Bb;c" gives "a;b" and "c". "50%"
      // keeps its "%" because fewer than two characters follow it.
      p += static_cast<char>(hexdigit(value[i + 1]) * 16 + hexdigit(value[i + 2]));
      i += 2;
    } else {
      p += value[i];
    }
  }
  return out;
}

// A number of workers: 1 to kMostJobs; anything else chooses automatically.
int jobsvalue(std::string_view text) {
  // Examples: "8" gives 8, "0", "65" and "8x" give 0 (automatic), and so does empty text, because
  // from_chars fails on it.
  int n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size() || n < 1 || n > kMostJobs) return 0;
  return n;
}

}  // namespace

std::string settingsfilename(std::string_view programfile) {
  // Only the part after the last "/" is used: "/usr/bin/calvorin" gives "calvorin.ini". A name
  // that starts with its only dot, such as ".x", keeps nothing and gives ".ini".
  const std::size_t slash = programfile.rfind('/');
  std::string_view name =
      slash == std::string_view::npos ? programfile : programfile.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) name = name.substr(0, dot);
  return std::string(name) + ".ini";
}

std::string programfilename() {
  // When programfile yields nothing, the name is empty and "calvorin" takes its place.
  const std::string name = lastpart(programfile().valueor({}));
  return name.empty() ? std::string("calvorin") : name;
}

std::string settingspath(const std::string& folder, const std::string& programfile) {
  return joinpath(folder.empty() ? datafolder() : folder,
                  settingsfilename(programfile.empty() ? programfilename() : programfile));
}

Settings loadsettings(const std::string& inipath) {
  // The file is opened once for the load and released right after.
  std::string text;
  // A file that cannot be read loads like an empty one, so every key gets its default and no error
  // is shown.
  if (readtextfile(inipath, text)) text.clear();
  Settings s;
  s.defsource = ini::getstring(text, kSource, kDefault);
  s.defdest = ini::getstring(text, kDestination, kDefault);
  s.options.storesizes = ini::flagvalue(ini::getstring(text, kSeveral, kStoresizes));
  s.options.overwriteold = ini::flagvalue(ini::getstring(text, kSeveral, kOverwriteold));
  s.options.filltwins = ini::flagvalue(ini::getstring(text, kSeveral, kFilltwins));
  s.options.sparsetwins = ini::flagvalue(ini::getstring(text, kSeveral, kSparsetwins));
  s.options.updateold = ini::flagvalue(ini::getstring(text, kSeveral, kUpdateold));
  s.options.exclude = splitpatterns(ini::getstring(text, kSeveral, kExclude));
  s.options.jobs = jobsvalue(ini::getstring(text, kSeveral, kJobs));
  s.options.foldertimes = ini::flagvalue(ini::getstring(text, kSeveral, kFoldertimes));
  s.options.links = ini::flagvalue(ini::getstring(text, kSeveral, kLinks));
  s.panelsizes = sizesvalue(ini::getstring(text, kSeveral, kPanelsizes));
  return s;
}

bool savesettings(const std::string& inipath, const Settings& s, Dialogs* dlg,
                  const Settings* base) {
  // One key to write: its value as text, whether it differs from base, and whether a file without
  // the key should be left without it.
  struct Key {
    const char* section;
    const char* key;
    std::string value;
    bool changed;
    // Written to a file without it only when set: a file that never used
    // the setting stays as it was.
    bool onlywhenset = false;
  };
  const auto flag = [](bool on) { return std::string(on ? "1" : "0"); };
  // Without base, every key counts as changed (through !base), so was is only used when base is
  // given.
  const Settings& was = base ? *base : s;
  const Key keys[] = {
      {kSource, kDefault, s.defsource, !base || s.defsource != was.defsource},
      {kDestination, kDefault, s.defdest, !base || s.defdest != was.defdest},
      {kSeveral, kStoresizes, flag(s.options.storesizes),
       !base || s.options.storesizes != was.options.storesizes},
      {kSeveral, kOverwriteold, flag(s.options.overwriteold),
       !base || s.options.overwriteold != was.options.overwriteold},
      {kSeveral, kFilltwins, flag(s.options.filltwins),
       !base || s.options.filltwins != was.options.filltwins},
      {kSeveral, kSparsetwins, flag(s.options.sparsetwins),
       !base || s.options.sparsetwins != was.options.sparsetwins, !s.options.sparsetwins},
      {kSeveral, kUpdateold, flag(s.options.updateold),
       !base || s.options.updateold != was.options.updateold, !s.options.updateold},
      {kSeveral, kExclude, joinpatterns(s.options.exclude),
       !base || s.options.exclude != was.options.exclude, s.options.exclude.empty()},
      // A missing key means automatic: files that never chose stay as they are.
      {kSeveral, kJobs, std::to_string(s.options.jobs), !base || s.options.jobs != was.options.jobs,
       s.options.jobs == 0},
      {kSeveral, kFoldertimes, flag(s.options.foldertimes),
       !base || s.options.foldertimes != was.options.foldertimes, !s.options.foldertimes},
      {kSeveral, kLinks, flag(s.options.links), !base || s.options.links != was.options.links,
       !s.options.links},
      {kSeveral, kPanelsizes, sizestext(s.panelsizes), !base || s.panelsizes != was.panelsizes,
       s.panelsizes.empty()},
  };
  // The lock is held through the read, the merge and the write, so another program's save cannot
  // come between them.
  const FolderLock lock(parentpart(inipath));
  std::string text;
  std::error_code ec = readtextfile(inipath, text);
  // Never replace what could not be read.
  if (!ec || notthere(ec)) {
    // The merge starts from the file as it is now, not as it was loaded, so keys and sections this
    // code does not know stay in the file.
    std::string out = text;
    for (const Key& k : keys) {
      bool found = false;
      ini::getstring(out, k.section, k.key, {}, &found);
      // A key is written when it changed or the file lacks it, except that a missing key is not
      // added while its value is the default. For example, with base given, sparse twins off and
      // unchanged, and no key in the file, nothing is written; after the user turns it off again
      // in a file that has "1", "0" is written.
      if ((k.changed || !found) && (found || !k.onlywhenset)) {
        out = ini::setstring(out, k.section, k.key, k.value);
      }
    }
    // An unchanged file that was read is not written again; a missing file is always written, even
    // when out is empty.
    ec = !ec && out == text ? std::error_code() : writetextfile(inipath, out);
  }
  if (ec) {
    if (dlg) dlg->errormsg("Unable to write to " + inipath);
    return false;
  }
  return true;
}

// Store sizes, fill twins and sparse twins exclude one another: each handler names the other two
// as its rivals.
void StoresizesMIClick(Settings& s, StatusBar* stb, Dialogs* dlg, const Checkmarks& marks) {
  switchexcluding(s, s.options.storesizes,
                  {{s.options.filltwins, "fill twins"}, {s.options.sparsetwins, "sparse twins"}},
                  "Store sizes", stb, dlg, marks);
}

void FillMIClick(Settings& s, StatusBar* stb, Dialogs* dlg, const Checkmarks& marks) {
  switchexcluding(s, s.options.filltwins,
                  {{s.options.storesizes, "store sizes"}, {s.options.sparsetwins, "sparse twins"}},
                  "Fill twins", stb, dlg, marks);
}

void SparseMIClick(Settings& s, StatusBar* stb, Dialogs* dlg, const Checkmarks& marks) {
  switchexcluding(s, s.options.sparsetwins,
                  {{s.options.storesizes, "store sizes"}, {s.options.filltwins, "fill twins"}},
                  "Sparse twins", stb, dlg, marks);
}

std::string patternlines(const std::vector<std::string>& patterns) {
  std::string text;
  for (const std::string& p : patterns) text += p + "\n";
  return text;
}

std::vector<std::string> patternsoflines(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    // Splits on "\r" and "\n" alike, so "\r\n" leaves an empty line between them, which is then
    // dropped.
    const std::size_t end = std::min(text.find_first_of("\r\n"), text.size());
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end < text.size() ? end + 1 : end);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t') &&
           !(line.size() > 1 && line[line.size() - 2] == '\\')) {
      line.remove_suffix(1);
    }
    if (!line.empty()) out.emplace_back(line);
  }
  return out;
}

void ExcludeMIClick(Settings& s, StatusBar* stb, Dialogs* dlg, const TextQuery& query) {
  std::string text = patternlines(s.options.exclude);
  std::vector<std::string> patterns;
  // A line of slashes alone names nothing: it is refused, and the box comes
  // back with the text as typed, to be mended or cancelled.
  for (;;) {
    // Without a query callback, or when the user cancels, the list stays as it was.
    if (!query || !query("Exclude",
                         "Entries to leave out, one shell pattern a line (.git, *.tmp, cache/, "
                         "/top/only):",
                         text)) {
      return;
    }
    patterns = patternsoflines(text);
    // emptypattern decides which line is refused; the first such line is named in the error.
    const auto none = std::find_if(patterns.begin(), patterns.end(),
                                   [](const std::string& p) { return emptypattern(p); });
    if (none == patterns.end()) break;
    if (dlg) dlg->errormsg("An exclude pattern cannot be slashes alone: " + *none);
  }
  // The list is replaced only once every line has passed, so a refused edit never leaves it half
  // changed.
  s.options.exclude = std::move(patterns);
  const std::size_t n = s.options.exclude.size();
  status(stb, "Exclude = " + (n == 0   ? std::string("none")
                              : n == 1 ? std::string("1 pattern")
                                       : std::to_string(n) + " patterns"));
}

// The dialogs argument comes after the callback here and defaults to none, and without it the
// rival is cleared with no warning.
void OverwriteoldMIClick(Settings& s, StatusBar* stb, const Checkmarks& marks, Dialogs* dlg) {
  switchexcluding(s, s.options.overwriteold, {{s.options.updateold, "update old twins"}},
                  "Overwrite old twins", stb, dlg, marks);
}

// Overwrite old twins and update old twins exclude each other in the same way as the three twin
// forms.
void UpdateoldMIClick(Settings& s, StatusBar* stb, Dialogs* dlg, const Checkmarks& marks) {
  switchexcluding(s, s.options.updateold, {{s.options.overwriteold, "overwrite old twins"}},
                  "Update old twins", stb, dlg, marks);
}

// The line begins with the name of the form that twinform picks. For example, update on, one
// pattern and 4 jobs append " · update · 1 exclude pattern · 4 workers", while 0 jobs (automatic)
// appends nothing.
std::string optionsummary(const twinoptions& o) {
  static constexpr std::string_view kDot = " \u00b7 ";
  std::string line;
  switch (twinform(o)) {
    case TwinForm::empty:
      line = "Empty twins";
      break;
    case TwinForm::size:
      line = "Size twins";
      break;
    case TwinForm::fill:
      line = "Filled twins";
      break;
    case TwinForm::sparse:
      line = "Sparse twins";
      break;
  }
  // Each part after the form is preceded by the middle-dot separator.
  const auto add = [&](const std::string& part) { line.append(kDot).append(part); };
  if (o.overwriteold) add("overwrite");
  if (o.updateold) add("update");
  if (o.foldertimes) add("folder times");
  if (o.links) add("links");
  if (const std::size_t n = o.exclude.size(); n > 0) {
    add(std::to_string(n) + (n == 1 ? " exclude pattern" : " exclude patterns"));
  }
  if (o.jobs > 0) add(std::to_string(o.jobs) + (o.jobs == 1 ? " worker" : " workers"));
  return line;
}

void FoldertimesMIClick(Settings& s, StatusBar* stb, const Checkmarks& marks) {
  // This option takes part in no exclusion, so it flips on its own with no warning.
  s.options.foldertimes = !s.options.foldertimes;
  tellmarks(marks, s);
  status(stb, std::string("Keep folder times = ") + (s.options.foldertimes ? "ON" : "OFF"));
}

void LinksMIClick(Settings& s, StatusBar* stb, const Checkmarks& marks) {
  s.options.links = !s.options.links;
  tellmarks(marks, s);
  status(stb, std::string("Keep links as links = ") + (s.options.links ? "ON" : "OFF"));
}

void WorkersMIClick(Settings& s, int jobs, StatusBar* stb, const Checkmarks& marks) {
  // The count is stored as given; on the next load, jobsvalue reads anything outside 1 to
  // kMostJobs as automatic.
  s.options.jobs = jobs;
  tellmarks(marks, s);
  status(stb, "Workers = " + (jobs == 0 ? std::string("automatic") : std::to_string(jobs)));
}

}  // namespace calvorin
