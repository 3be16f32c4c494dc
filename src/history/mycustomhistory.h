// TMYcustomhistory: a list of recently used texts (folder paths), newest first,
// shown as the entries of a menu and kept in three small files (the list, the
// maximum count, the maximum caption length).
//
// This core has no Qt. It keeps the menu's layout as plain items (caption,
// kind, enabled, list index) and tells the menu binding (the HistoryBinding seam,
// set as Menuitem) whenever the layout changed; the Qt binding in
// historymenu.h turns the items into QActions. Without a binding the
// component works the same, and tests read the layout directly.
//
// The files never end the program. A file that cannot be read or written
// shows an error box with its path and the system's reason; the menu stays as
// rebuilt and the list in memory stays usable. A list file that could not be
// read is never written over: it is read again before each later write, and
// its entries then join the list below those added meanwhile. A list file
// whose content would stay the same is not rewritten. An entry holding CR or
// LF, which the list file cannot hold, is never added. A limit file whose
// number lies outside the dialog's range (below 0, above 100 or 10000) is
// taken as the default, with Loadhistory's warning. Files are rewritten
// through a temporary file, so a failed write leaves the old file.
//
// Another program may share the list file. Each write holds a lock on the
// folder while it reads the file again, merges and replaces it: entries the
// other added since this one last read or wrote the file are kept (below the
// ones this one added meanwhile), and entries the other removed stay removed
// unless this one added them again.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "seams/seams.h"

namespace calvorin {

class TMYcustomhistory;

// "Onitemclicked": (Sender: the component, str: the whole text of the entry).
using Tnotifyevent_and_s = std::function<void(TMYcustomhistory& sender, const std::string& str)>;

// One item of the menu that the component draws.
struct HistItem {
  enum class Kind {
    submenu,        // ">>>"
    label,          // "HISTORY MENU:", an item with no action
    separator,      // caption "-"
    setmaxhist,     // "Set &max. history items"
    setmaxitemlen,  // "Set ma&x. length per item"
    removeall,      // "Remove ALL history"
    remove,         // "remove " + entry; runs Removeitem(index)
    entry,          // an entry; runs Clickitem(index)
  };
  Kind kind;
  std::string caption;  // bytes, "&" marks kept
  bool enabled = true;
  int index = -1;  // list index for remove and entry
};

// The menu the component fills (the Menuitem property): told after every
// change of the layout. A binding must not destroy, during these calls, the
// item whose click is being handled.
class HistoryBinding {
 public:
  virtual ~HistoryBinding() = default;
  // The submenu and the entries were made anew (Loadhistory, Rebuildmenu).
  virtual void menurebuilt(const TMYcustomhistory& h) = 0;
  // Only the enabled state of the entries changed.
  virtual void entriesenabled(const TMYcustomhistory& h) = 0;
};

class TMYcustomhistory {
 public:
  static constexpr std::int32_t kDefaultmaxhist = 10;
  static constexpr std::int32_t kDefaultmaxitemlen = 2000;
  static constexpr std::int32_t kMaxmaxhist = 100;       // range of the dialog
  static constexpr std::int32_t kMaxmaxitemlen = 10000;  // range of the dialog

  TMYcustomhistory() = default;
  TMYcustomhistory(const TMYcustomhistory&) = delete;
  TMYcustomhistory& operator=(const TMYcustomhistory&) = delete;

  // Published properties.
  HistoryBinding* Menuitem = nullptr;  // may be none
  std::int32_t maxhist = kDefaultmaxhist;
  std::int32_t maxitemlen = kDefaultmaxitemlen;
  std::string histname = "files.his";
  std::string maxhistname = "max.his";
  std::string maxitemlenname = "maxlen.his";
  Tnotifyevent_and_s Onitemclicked;
  // Where the three files live; empty means datafolder() (src/fsutil/items.h).
  std::string folder;
  // The message boxes and the input box; none shows nothing and cancels input.
  Dialogs* dlg = nullptr;

  bool Enabled() const { return enabled_; }
  void setenabled(bool on);

  // Builds the submenu, reads the three files, builds the entries and rewrites
  // the list file. Call once, after the properties are set.
  void Loadhistory();
  // Puts text at the top (an exactly equal entry moves up), rebuilds the menu
  // and rewrites the list file. False, and nothing changes, when the list
  // file cannot hold text (see listfilecanhold).
  bool Additem(const std::string& text);
  // One line of the list file holds any bytes but CR and LF.
  static bool listfilecanhold(std::string_view text);
  // The menu's commands.
  void Clickitem(int k);
  void Removeitem(int k);
  void Removeall();
  void Setmaxhist();
  void Setmaxitemlen();
  // Makes the entries anew and rewrites the list file.
  void Rebuildmenu();

  const std::vector<std::string>& Histlist() const { return histlist_; }
  const std::string& histpath() const { return histpath_; }
  const std::string& maxhistpath() const { return maxhistpath_; }
  const std::string& maxitemlenpath() const { return maxitemlenpath_; }

  // The layout. submenuitems: the content of ">>>" (its eight fixed items, then
  // the "remove " entries); entryitems: the entries that follow ">>>" under
  // Menuitem. Both empty before Loadhistory.
  bool loaded() const { return loaded_; }
  const std::vector<HistItem>& submenuitems() const { return submenu_; }
  const std::vector<HistItem>& entryitems() const { return entries_; }
  // The items under Menuitem that the component adds: ">>>" then the entries.
  std::vector<HistItem> menuitems() const;

 private:
  void readlimit(const std::string& path, const std::string& name, std::int32_t max,
                 std::int32_t def, std::int32_t& value);
  bool askinteger(const std::string& caption, const std::string& prompt, std::int32_t current,
                  std::int32_t max, std::int32_t& answer);
  void writelimit(const std::string& path, std::int32_t value);
  void readlistagain();
  // Under the folder's lock: merges the file's changes and writes the list.
  std::error_code savelist();
  void mergefile(const std::vector<std::string>& file);
  void error(const std::string& text);

  bool enabled_ = true;
  bool loaded_ = false;
  bool listunread_ = false;  // the list file exists but could not be read
  std::string histpath_, maxhistpath_, maxitemlenpath_;
  std::vector<std::string> histlist_;
  std::vector<std::string> known_;  // the list file as last read or written
  std::size_t fresh_ = 0;           // the entries at the top put there since then
  std::vector<HistItem> submenu_;
  std::vector<HistItem> entries_;
};

// Returns text when it has at most n characters, otherwise "..." followed by
// its last n - 3 characters (only "..." when n is 3 or less). Characters are
// UTF-8 characters; a byte that is not valid UTF-8 counts as one.
std::string shortenleft(std::string_view text, std::uint16_t n);

// The captions of a layout in order; separators read "-".
std::vector<std::string> captions(const std::vector<HistItem>& items);

}  // namespace calvorin
