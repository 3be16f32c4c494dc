#include "history/mycustomhistory.h"

#include <algorithm>

#include "fsutil/filelock.h"
#include "fsutil/items.h"
#include "fsutil/paths.h"
#include "fsutil/textfile.h"

namespace calvorin {

namespace {

constexpr std::size_t kFixeditems = 8;  // the submenu's items before the "remove " entries

}  // namespace

std::string shortenleft(std::string_view text, std::uint16_t n) {
  if (charcount(text) <= n) return std::string(text);
  if (n <= 3) return "...";
  return "..." + std::string(lastchars(text, n - 3u));
}

std::vector<std::string> captions(const std::vector<HistItem>& items) {
  std::vector<std::string> out;
  out.reserve(items.size());
  for (const HistItem& i : items) out.push_back(i.caption);
  return out;
}

std::vector<HistItem> TMYcustomhistory::menuitems() const {
  std::vector<HistItem> out;
  if (!loaded_) return out;
  out.push_back({HistItem::Kind::submenu, ">>>"});
  out.insert(out.end(), entries_.begin(), entries_.end());
  return out;
}

void TMYcustomhistory::error(const std::string& text) {
  if (dlg) dlg->errormsg(text);
}

void TMYcustomhistory::setenabled(bool on) {
  enabled_ = on;
  for (HistItem& e : entries_) e.enabled = on;
  if (Menuitem && !histlist_.empty()) Menuitem->entriesenabled(*this);
}

void TMYcustomhistory::readlimit(const std::string& path, const std::string& name, std::int32_t max,
                                 std::int32_t def, std::int32_t& value) {
  std::string text;
  const std::error_code ec = readtextfile(path, text);
  if (notthere(ec)) {  // no file: the default, whatever the property held
    value = def;
    return;
  }
  if (ec) {
    error("Unable to read history file " + path + ": " + ec.message());
    value = def;
    return;
  }
  const std::vector<std::string> lines = splitlines(text);
  std::int32_t n = 0;
  // A number outside the dialog's range is taken as invalid too.
  if (lines.empty() || !strtoint32(lines.front(), n) || n < 0 || n > max) {
    if (dlg) dlg->warnmsg("Invalid number in " + name);
    value = def;
    return;
  }
  value = n;
}

void TMYcustomhistory::Loadhistory() {
  // The ">>>" submenu and its fixed items.
  using K = HistItem::Kind;
  submenu_ = {
      {K::label, "HISTORY MENU:"},
      {K::separator, "-"},
      {K::setmaxhist, "Set &max. history items"},
      {K::separator, "-"},
      {K::setmaxitemlen, "Set ma&x. length per item"},
      {K::separator, "-"},
      {K::removeall, "Remove ALL history"},
      {K::separator, "-"},
  };
  entries_.clear();
  loaded_ = true;

  const std::string dir = folder.empty() ? datafolder() : folder;
  // The two limits.
  maxhistpath_ = joinpath(dir, maxhistname);
  readlimit(maxhistpath_, maxhistname, kMaxmaxhist, kDefaultmaxhist, maxhist);
  maxitemlenpath_ = joinpath(dir, maxitemlenname);
  readlimit(maxitemlenpath_, maxitemlenname, kMaxmaxitemlen, kDefaultmaxitemlen, maxitemlen);

  // The list, as it stands.
  histlist_.clear();
  histpath_ = joinpath(dir, histname);
  std::string text;
  const std::error_code ec = readtextfile(histpath_, text);
  listunread_ = false;
  known_.clear();
  fresh_ = 0;
  if (!ec) {
    histlist_ = splitlines(text);
    known_ = histlist_;
  } else if (!notthere(ec)) {
    error("Unable to read history file " + histpath_ + ": " + ec.message() +
          ". The file is left as it is until it can be read.");
    listunread_ = true;
  }
  // The menu shows them.
  Rebuildmenu();
}

void TMYcustomhistory::readlistagain() {
  std::string text;
  if (const std::error_code ec = readtextfile(histpath_, text); ec && !notthere(ec)) {
    return;  // still unreadable
  }
  listunread_ = false;
  // The entries added meanwhile are newer than those of the file.
  const std::size_t added = histlist_.size();
  known_ = splitlines(text);
  fresh_ = added;
  for (std::string line : known_) {
    const auto newer = histlist_.begin() + static_cast<std::ptrdiff_t>(added);
    if (std::find(histlist_.begin(), newer, line) == newer) histlist_.push_back(std::move(line));
  }
  if (maxhist >= 0 && histlist_.size() > std::max(added, static_cast<std::size_t>(maxhist))) {
    histlist_.resize(std::max(added, static_cast<std::size_t>(maxhist)));
  }
}

namespace {

bool holds(const std::vector<std::string>& list, const std::string& s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

}  // namespace

void TMYcustomhistory::mergefile(const std::vector<std::string>& file) {
  const auto fresh =
      histlist_.begin() + static_cast<std::ptrdiff_t>(std::min(fresh_, histlist_.size()));
  std::vector<std::string> merged(histlist_.begin(), fresh);
  // What the other program added since.
  std::vector<std::string> others;
  for (const std::string& f : file) {
    if (!holds(known_, f) && !holds(histlist_, f) && !holds(others, f)) others.push_back(f);
  }
  merged.insert(merged.end(), others.begin(), others.end());
  // The rest, less what the other program removed since.
  for (auto h = fresh; h != histlist_.end(); ++h) {
    if (!holds(known_, *h) || holds(file, *h)) merged.push_back(*h);
  }
  // The entries merged in count against the limit like any added.
  if (!others.empty() && maxhist >= 0 && merged.size() > static_cast<std::size_t>(maxhist)) {
    merged.resize(std::max(static_cast<std::size_t>(maxhist), histlist_.size()));
  }
  histlist_ = std::move(merged);
  fresh_ = 0;
}

std::error_code TMYcustomhistory::savelist() {
  const FolderLock lock(parentpart(histpath_));
  std::string current;
  std::error_code ec = readtextfile(histpath_, current);
  if (ec && !notthere(ec)) {
    // Unreadable now: left alone, and read again before the next write.
    listunread_ = true;
    return {};
  }
  const std::vector<std::string> lines = splitlines(current);
  mergefile(lines);
  // An unchanged list is not rewritten, whatever its line ends: a read-only
  // list file that nobody changes gives no error.
  if (ec || lines != histlist_) ec = writetextfile(histpath_, joinlines(histlist_));
  if (!ec) {
    known_ = histlist_;
  }
  return ec;
}

void TMYcustomhistory::Rebuildmenu() {
  if (!loaded_) return;  // nothing to draw and no file to write before Loadhistory
  if (listunread_) readlistagain();
  // The file is written before the menu is made, so that the menu shows the
  // list merged with the file: the whole list goes to the file, also entries
  // not shown; never over a list file that could not be read. A failure is
  // reported once the menu is made; the menu and the list stay as they are.
  const std::error_code saved = listunread_ ? std::error_code() : savelist();
  using K = HistItem::Kind;
  // The entries and the "remove " entries go,
  submenu_.resize(kFixeditems);
  entries_.clear();
  // and come anew, at most maxhist of them, each enabled as the history is.
  bool toomany = false;
  const auto entrylen = static_cast<std::uint16_t>(maxitemlen);
  const auto removelen = static_cast<std::uint16_t>(static_cast<std::uint16_t>(maxitemlen) - 7);
  for (std::size_t k = 0; k < histlist_.size(); ++k) {
    if (static_cast<std::int64_t>(k) >= maxhist) {
      toomany = true;
      break;
    }
    const std::string& h = histlist_[k];
    entries_.push_back({K::entry, shortenleft(h, entrylen), enabled_, static_cast<int>(k)});
    submenu_.push_back(
        {K::remove, "remove " + shortenleft(h, removelen), true, static_cast<int>(k)});
  }
  if (Menuitem) Menuitem->menurebuilt(*this);
  if (toomany && dlg) dlg->plainmsg("count > maxhist??");
  if (saved) error("Unable to save history file " + histpath_ + ": " + saved.message());
}

bool TMYcustomhistory::listfilecanhold(std::string_view text) {
  return text.find_first_of("\r\n") == std::string_view::npos;
}

bool TMYcustomhistory::Additem(const std::string& text) {
  if (!listfilecanhold(text)) return false;
  // POSIX: the same entry is the same bytes (folders differ by letter case).
  int last = -1;
  for (std::size_t i = 0; i < histlist_.size(); ++i) {
    if (histlist_[i] == text) last = static_cast<int>(i);
  }
  // The entry at the top is new since the file was last read, unless it was
  // among the new ones already.
  if (last < 0 || static_cast<std::size_t>(last) >= fresh_) ++fresh_;
  if (last >= 0) {
    histlist_.erase(histlist_.begin() + last);
    histlist_.insert(histlist_.begin(), text);
  } else {
    histlist_.insert(histlist_.begin(), text);
    if (maxhist >= 0 && histlist_.size() > static_cast<std::size_t>(maxhist)) {
      histlist_.erase(histlist_.begin() + maxhist);
    }
  }
  Rebuildmenu();
  return true;
}

void TMYcustomhistory::Clickitem(int k) {
  if (k < 0 || static_cast<std::size_t>(k) >= histlist_.size()) return;
  const std::string text = histlist_[static_cast<std::size_t>(k)];  // the whole text
  Additem(text);
  if (Onitemclicked) {
    const Tnotifyevent_and_s handler = Onitemclicked;
    handler(*this, text);
  } else if (dlg) {
    dlg->plainmsg("onitemclicked not assigned yet");
  }
}

void TMYcustomhistory::Removeitem(int k) {
  if (k < 0 || static_cast<std::size_t>(k) >= histlist_.size()) return;
  histlist_.erase(histlist_.begin() + k);
  if (static_cast<std::size_t>(k) < fresh_) --fresh_;
  Rebuildmenu();
}

void TMYcustomhistory::Removeall() {
  if (histlist_.empty()) {
    if (dlg) dlg->plainmsg("History is already empty!");
    return;
  }
  if (!dlg || !dlg->askyesno("Really want to remove all history items??")) return;
  histlist_.clear();
  Rebuildmenu();
}

bool TMYcustomhistory::askinteger(const std::string& caption, const std::string& prompt,
                                  std::int32_t current, std::int32_t max, std::int32_t& answer) {
  if (!dlg) return false;
  std::string value = std::to_string(current);
  if (!dlg->inputquery(caption, prompt, value)) return false;
  std::int32_t n = 0;
  if (!strtoint32(value, n)) {
    dlg->errormsg("Invalid number!!");
    return false;
  }
  if (n < 0 || n > max) {
    dlg->errormsg("Number must be between 0 and " + std::to_string(max));
    return false;
  }
  answer = n;
  return true;
}

void TMYcustomhistory::writelimit(const std::string& path, std::int32_t value) {
  if (writetextfile(path, std::to_string(value) + "\n")) {
    error("Unable to save max history file " + path + "!!");
  }
}

void TMYcustomhistory::Setmaxhist() {
  std::int32_t n = 0;
  if (!askinteger("Set maximum history items",
                  "Give maximum history items (max. " + std::to_string(kMaxmaxhist) + ")", maxhist,
                  kMaxmaxhist, n)) {
    return;
  }
  maxhist = n;
  if (histlist_.size() > static_cast<std::size_t>(n)) {
    histlist_.resize(static_cast<std::size_t>(n));
    Rebuildmenu();
  }
  writelimit(maxhistpath_, maxhist);
}

void TMYcustomhistory::Setmaxitemlen() {
  std::int32_t n = 0;
  if (!askinteger(
          "Set maximum length of one history item",
          "Give maximum length of one history item (max. " + std::to_string(kMaxmaxitemlen) + ")",
          maxitemlen, kMaxmaxitemlen, n)) {
    return;
  }
  maxitemlen = n;
  Rebuildmenu();
  writelimit(maxitemlenpath_, maxitemlen);
}

}  // namespace calvorin
