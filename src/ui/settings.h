// The six settings: their load from and save to the settings file,
// and the option switches of the Options menu. No Qt: the window calls
// these and shows their outcome through the seams of fsutil/host.h.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "fsutil/host.h"
#include "twin/options.h"

namespace calvorin {

// The program-wide settings; a run takes a copy of the options.
struct Settings {
  std::string defsource;  // default source folder, empty for none
  std::string defdest;    // default destination parent folder, empty for none
  twinoptions options;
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

// Reads the six settings: source, destination, then the four options. A missing file, section
// or key gives the empty text or off; nothing is reported.
Settings loadsettings(const std::string& inipath);
// Writes the six keys in the same order; the workers' key only once it is
// not automatic, or changed. When the file cannot be written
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

// Told the three flags whenever one of them changed, so the window sets the
// check marks of StoresizesMI, FillMI and OverwriteoldMI at the moment the
// original does (before the status text and the warning that follow).
using Checkmarks = std::function<void(const Settings&)>;

// "Store file si&zes": flips storesizes; "Store sizes = ON"/"= OFF" on the
// status bar; switching it on also switches filltwins off, with a warning.
void StoresizesMIClick(Settings& s, StatusBar* stb, Dialogs* dlg, const Checkmarks& marks = {});
// "&Fill twins": the mirror image for filltwins and storesizes.
void FillMIClick(Settings& s, StatusBar* stb, Dialogs* dlg, const Checkmarks& marks = {});
// "Over&write old twins": flips overwriteold; touches no other option.
void OverwriteoldMIClick(Settings& s, StatusBar* stb, const Checkmarks& marks = {});
// An item of "Wor&kers": the run's workers, 0 for automatic; "Workers = 4"
// or "Workers = automatic" on the status bar.
void WorkersMIClick(Settings& s, int jobs, StatusBar* stb, const Checkmarks& marks = {});

}  // namespace calvorin
