// The settings: their load from and save to the settings file, and the
// option switches of the Options menu. No Qt: the window calls
// these and shows their outcome through the seams of fsutil/host.h.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "seams/seams.h"
#include "twin/options.h"

namespace calvorin {

// The program-wide settings; a run takes a copy of the options.
struct Settings {
  std::string defsource;  // default source folder, empty for none
  std::string defdest;    // default destination parent folder, empty for none
  twinoptions options;
  // The heights the user gave the browser, the folder fields and the
  // report, in pixels; empty: as designed.
  std::vector<int> panelsizes;
  bool operator==(const Settings&) const = default;
};

// The settings file's name for a program file: the part from the last "." of
// the name on becomes ".ini"; a name without "." gets ".ini" appended
// ("calvorin" gives "calvorin.ini", "X.exe" gives "X.ini").
std::string settingsfilename(std::string_view programfile);
// The name of the running program's file (from /proc/self/exe); "calvorin"
// when the system does not tell.
std::string programfilename();
// The settings file's full path: in folder (empty: datafolder()), named after
// programfile (empty: the running program's file).
std::string settingspath(const std::string& folder = {}, const std::string& programfile = {});

// Reads the settings: source, destination, then the options. A missing file, section or key
// gives the empty text, off, no pattern or automatic workers; nothing is reported.
//
// "Sparse twins", "Update old twins", "Exclude", "Jobs", "Keep folder
// times", "Keep links as links" and "Panel sizes" (the heights joined by
// ",") (section "Several") come after the five first keys; a file is given them only once they are
// set (Jobs: to a number of workers, automatic being 0). "Exclude" holds the patterns joined by
// ";", with "%", ";" and control bytes written as "%" and two hexadecimal digits.
Settings loadsettings(const std::string& inipath);
// Writes the keys in the same order. When the file cannot be written
// the error box "Unable to write to " + inipath comes up and no key is
// written; false then.
//
// Another program may share the file. The save holds a lock on its folder
// while it reads the file again, merges and replaces it in one rename; with
// base (the settings as loaded), only the keys whose value differs from base,
// and the keys the file lacks, are written, so a setting another program
// saved meanwhile stays unless this one changed it too.
bool savesettings(const std::string& inipath, const Settings& s, Dialogs* dlg,
                  const Settings* base = nullptr);

// Told the flags whenever one of them changed, so the window sets the check
// marks of StoresizesMI, FillMI, SparseMI and OverwriteoldMI at the moment
// the original does (before the status text and the warning that follow).
using Checkmarks = std::function<void(const Settings&)>;

// "Store file si&zes": flips storesizes; "Store sizes = ON"/"= OFF" on the
// status bar; switching it on also switches the other twin forms off, with a
// warning for each.
void StoresizesMIClick(Settings& s, StatusBar* stb, Dialogs* dlg, const Checkmarks& marks = {});
// "&Fill twins" and "S&parse twins": the same for filltwins and sparsetwins.
void FillMIClick(Settings& s, StatusBar* stb, Dialogs* dlg, const Checkmarks& marks = {});
void SparseMIClick(Settings& s, StatusBar* stb, Dialogs* dlg, const Checkmarks& marks = {});
// A multi-line input box: caption, prompt, and the text (preset on entry,
// the answer on return); false when cancelled.
using TextQuery = std::function<bool(const std::string&, const std::string&, std::string&)>;

// The exclude list as the window edits it, one pattern a line, and back:
// empty lines are dropped, and so are blanks at a line's end unless a "\"
// comes before them.
std::string patternlines(const std::vector<std::string>& patterns);
std::vector<std::string> patternsoflines(std::string_view text);
// "&Exclude...": edits the exclude list in query; the status bar then shows
// "Exclude = " and how many patterns there are ("none" for none). A line of
// slashes alone is refused with an error, and query asked again with the
// text as typed.
void ExcludeMIClick(Settings& s, StatusBar* stb, Dialogs* dlg, const TextQuery& query);

// "Over&write old twins": flips overwriteold; touches no other option.
// "Over&write old twins" and "&Update old twins": each flips its option
// ("... = ON"/"= OFF" on the status bar); switched on, it switches the other
// off, with a warning when dlg is given.
void OverwriteoldMIClick(Settings& s, StatusBar* stb, const Checkmarks& marks = {},
                         Dialogs* dlg = nullptr);
void UpdateoldMIClick(Settings& s, StatusBar* stb, Dialogs* dlg, const Checkmarks& marks = {});
// What a Run will do with the options, in one short line for beside Run:
// the form, then what is not the default ("Empty twins · update · 3 exclude
// patterns").
std::string optionsummary(const twinoptions& o);

// "Keep folder &times" and "Keep &links as links": each flips its option
// ("Keep folder times = ON"/"= OFF" on the status bar); they go with every
// form and touch no other option.
void FoldertimesMIClick(Settings& s, StatusBar* stb, const Checkmarks& marks = {});
void LinksMIClick(Settings& s, StatusBar* stb, const Checkmarks& marks = {});
// An item of "Wor&kers": the run's workers, 0 for automatic; "Workers = 4"
// or "Workers = automatic" on the status bar.
void WorkersMIClick(Settings& s, int jobs, StatusBar* stb, const Checkmarks& marks = {});

}  // namespace calvorin
