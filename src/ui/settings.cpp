#include "ui/settings.h"

#include <unistd.h>

#include <array>
#include <charconv>

#include "fsutil/filelock.h"
#include "fsutil/items.h"
#include "fsutil/paths.h"
#include "fsutil/textfile.h"
#include "ui/inifile.h"

namespace calvorin {

namespace {

constexpr const char* kSource = "Source";
constexpr const char* kDestination = "Destination";
constexpr const char* kSeveral = "Several";
constexpr const char* kDefault = "Default";
constexpr const char* kStoresizes = "Store sizes";
constexpr const char* kOverwriteold = "Overwrite old twins";
constexpr const char* kFilltwins = "Fill twins";
constexpr const char* kJobs = "Jobs";
constexpr int kMostJobs = 64;

void status(StatusBar* stb, const std::string& text) {
  if (stb) stb->setstatus(text);
}

void tellmarks(const Checkmarks& marks, const Settings& s) {
  if (marks) marks(s);
}

// Switches one of two options that exclude each other; switched on, it
// switches the other off and says so.
void switchexcluding(Settings& s, bool& option, bool& other, const std::string& name,
                     const std::string& othername, StatusBar* stb, Dialogs* dlg,
                     const Checkmarks& marks) {
  option = !option;
  tellmarks(marks, s);
  status(stb, name + (option ? " = ON" : " = OFF"));
  if (!option || !other) return;
  other = false;
  tellmarks(marks, s);
  if (dlg) dlg->warnmsg("Option " + othername + " automatically turned off when " + name + " = ON");
}

// A number of workers: 1 to kMostJobs; anything else chooses automatically.
int jobsvalue(std::string_view text) {
  int n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec != std::errc() || end != text.data() + text.size() || n < 1 || n > kMostJobs) return 0;
  return n;
}

}  // namespace

std::string settingsfilename(std::string_view programfile) {
  const std::size_t slash = programfile.rfind('/');
  std::string_view name =
      slash == std::string_view::npos ? programfile : programfile.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) name = name.substr(0, dot);
  return std::string(name) + ".ini";
}

std::string programfilename() {
  const std::string name = lastpart(programfile().valueOr({}));
  return name.empty() ? std::string("calvorin") : name;
}

std::string settingspath(const std::string& folder, const std::string& programfile) {
  return joinpath(folder.empty() ? datafolder() : folder,
                  settingsfilename(programfile.empty() ? programfilename() : programfile));
}

Settings loadsettings(const std::string& inipath) {
  // The file is opened once for the load and released right after.
  std::string text;
  if (readtextfile(inipath, text)) text.clear();
  Settings s;
  s.defsource = ini::getstring(text, kSource, kDefault);
  s.defdest = ini::getstring(text, kDestination, kDefault);
  s.options.storesizes = ini::flagvalue(ini::getstring(text, kSeveral, kStoresizes));
  s.options.overwriteold = ini::flagvalue(ini::getstring(text, kSeveral, kOverwriteold));
  s.options.filltwins = ini::flagvalue(ini::getstring(text, kSeveral, kFilltwins));
  s.options.jobs = jobsvalue(ini::getstring(text, kSeveral, kJobs));
  return s;
}

bool savesettings(const std::string& inipath, const Settings& s, Dialogs* dlg,
                  const Settings* base) {
  struct Key {
    const char* section;
    const char* key;
    std::string value;
    bool changed;
    bool always = true;  // written also unchanged when the file lacks it
  };
  const auto flag = [](bool on) { return std::string(on ? "1" : "0"); };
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
      // A missing key means automatic: files that never chose stay as they are.
      {kSeveral, kJobs, std::to_string(s.options.jobs),
       base ? s.options.jobs != was.options.jobs : s.options.jobs != 0, s.options.jobs != 0},
  };
  const FolderLock lock(parentpart(inipath));
  std::string text;
  std::error_code ec = readtextfile(inipath, text);
  // Never replace what could not be read.
  if (!ec || notthere(ec)) {
    std::string out = text;
    for (const Key& k : keys) {
      bool found = false;
      ini::getstring(out, k.section, k.key, {}, &found);
      if (k.changed || (!found && k.always)) out = ini::setstring(out, k.section, k.key, k.value);
    }
    ec = !ec && out == text ? std::error_code() : writetextfile(inipath, out);
  }
  if (ec) {
    if (dlg) dlg->errormsg("Unable to write to " + inipath);
    return false;
  }
  return true;
}

void StoresizesMIClick(Settings& s, StatusBar* stb, Dialogs* dlg, const Checkmarks& marks) {
  switchexcluding(s, s.options.storesizes, s.options.filltwins, "Store sizes", "fill twins", stb,
                  dlg, marks);
}

void FillMIClick(Settings& s, StatusBar* stb, Dialogs* dlg, const Checkmarks& marks) {
  switchexcluding(s, s.options.filltwins, s.options.storesizes, "Fill twins", "store sizes", stb,
                  dlg, marks);
}

void OverwriteoldMIClick(Settings& s, StatusBar* stb, const Checkmarks& marks) {
  s.options.overwriteold = !s.options.overwriteold;
  tellmarks(marks, s);
  status(stb, s.options.overwriteold ? "Overwrite old twins = ON" : "Overwrite old twins = OFF");
}

void WorkersMIClick(Settings& s, int jobs, StatusBar* stb, const Checkmarks& marks) {
  s.options.jobs = jobs;
  tellmarks(marks, s);
  status(stb, "Workers = " + (jobs == 0 ? std::string("automatic") : std::to_string(jobs)));
}

}  // namespace calvorin
