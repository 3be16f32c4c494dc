// The history list's files: what is saved loads as the same list. Input, cut
// at NUL bytes: the list file's text, the two limit files' texts (each file
// left out when its text is empty), then the entries to add, one per piece.
// The files live in a folder of their own, on /dev/shm where there is one.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "fsutil/fd.h"
#include "fsutil/text.h"
#include "fuzzcheck.h"
#include "history/mycustomhistory.h"
#include "seams/seams.h"

namespace {

using calvorin::TMYcustomhistory;
using calvorin::fuzz::visible;

constexpr std::size_t kMaxEntries = 8;

class Boxes : public calvorin::Dialogs {
 public:
  void errormsg(const std::string& text) override { errors.push_back(text); }
  void warnmsg(const std::string&) override {}
  void infomsg(const std::string&) override {}
  void plainmsg(const std::string&) override {}
  bool askyesno(const std::string&) override { return false; }
  bool inputquery(const std::string&, const std::string&, std::string&) override { return false; }
  void beeps(int) override {}
  std::vector<std::string> errors;
};

// The files' folder, made once and removed at the end of the run.
class TempFolder {
 public:
  TempFolder() {
    const char* tmp = std::getenv("TMPDIR");
    const std::string base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm"
                             : tmp && *tmp                   ? tmp
                                                             : "/tmp";
    path = base + "/calvorin-fuzz-XXXXXX";
    if (!::mkdtemp(path.data())) std::abort();
  }
  ~TempFolder() { std::filesystem::remove_all(path); }
  std::string path;
};

const std::string& folder() {
  static const TempFolder made;
  return made.path;
}

void putFile(const std::string& name, std::string_view text) {
  const std::string path = folder() + "/" + name;
  ::unlink(path.c_str());
  if (text.empty()) return;
  const calvorin::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!fd || calvorin::writeall(fd.get(), text)) std::abort();
}

std::string listText(const std::vector<std::string>& list) {
  std::string out;
  for (const std::string& e : list) out += "\n  [" + visible(e) + "]";
  return out;
}

// The menu shows at most maxhist entries, each whole or as "..." and its end,
// in at most maxitemlen characters (never less than the "...").
void checkMenu(const TMYcustomhistory& h) {
  using calvorin::charcount;
  FUZZ_CHECK(h.maxhist >= 0 && h.maxhist <= TMYcustomhistory::kMaxmaxhist,
             "maxhist " + std::to_string(h.maxhist));
  FUZZ_CHECK(h.maxitemlen >= 0 && h.maxitemlen <= TMYcustomhistory::kMaxmaxitemlen,
             "maxitemlen " + std::to_string(h.maxitemlen));
  const auto& list = h.Histlist();
  const std::size_t shown = std::min(list.size(), static_cast<std::size_t>(h.maxhist));
  FUZZ_CHECK(h.entryitems().size() == shown,
             std::to_string(h.entryitems().size()) + " entries shown of" + listText(list));
  const auto limit = static_cast<std::size_t>(h.maxitemlen);
  for (std::size_t k = 0; k < shown; ++k) {
    const calvorin::HistItem& item = h.entryitems()[k];
    const std::string& text = list[k];
    const std::string tell = "caption " + visible(item.caption) + " of " + visible(text) +
                             ", maxitemlen " + std::to_string(limit);
    FUZZ_CHECK(item.index == static_cast<int>(k), tell);
    if (charcount(text) <= limit) {
      FUZZ_CHECK(item.caption == text, tell);
    } else {
      FUZZ_CHECK(item.caption.starts_with("...") && text.ends_with(item.caption.substr(3)) &&
                     charcount(item.caption) == std::max<std::size_t>(limit, 3),
                 tell);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto p = calvorin::fuzz::pieces(calvorin::fuzz::asText(data, size), 4);
  p.resize(4);
  std::vector<std::string_view> entries;
  if (!p[3].empty()) entries = calvorin::fuzz::pieces(p[3], kMaxEntries);
  TMYcustomhistory h;
  putFile(h.histname, p[0]);
  putFile(h.maxhistname, p[1]);
  putFile(h.maxitemlenname, p[2]);

  Boxes boxes;
  h.folder = folder();
  h.dlg = &boxes;
  h.Loadhistory();
  checkMenu(h);
  for (const std::string_view e : entries) {
    h.Additem(std::string(e));
    checkMenu(h);
  }

  TMYcustomhistory again;
  again.folder = folder();
  again.dlg = &boxes;
  again.Loadhistory();
  FUZZ_CHECK(again.Histlist() == h.Histlist(),
             "saved:" + listText(h.Histlist()) + "\nloaded:" + listText(again.Histlist()));
  // A file of its own folder that cannot be read or written is a fault here.
  for (const std::string& e : boxes.errors) {
    FUZZ_CHECK(e.find(folder()) == std::string::npos, "error box: " + e);
  }
  return 0;
}
