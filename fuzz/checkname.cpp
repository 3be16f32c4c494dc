// checkname in both path styles: the input is a path whose last component is
// cleaned. What a cleaned name must be, wherever the name came from: a name
// any file system takes, within the program's 127 characters and the 255
// bytes of a name, and one that cleaning again leaves alone.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fsutil/text.h"
#include "fuzzcheck.h"
#include "log/mylog.h"
#include "seams/seams.h"
#include "twin/names.h"

namespace {

using calvorin::fuzz::visible;

constexpr std::string_view kForbidden = "\\/:*?\"<>|";
constexpr std::size_t kMaxChars = 127;
constexpr std::size_t kMaxBytes = 255;  // NAME_MAX of the usual Linux file systems

class Reports : public calvorin::ReportPane {
 public:
  void appendline(const std::string& text) override { lines.push_back(text); }
  std::vector<std::string> lines;
};

void checkStyle(const std::string& path, bool windows) {
  const char* style = windows ? "Windows style" : "POSIX style";
  const auto clean = [windows](const std::string& p, calvorin::TMYLOG* lg) {
    return windows ? calvorin::win::checkname(p, lg) : calvorin::checkname(p, lg);
  };
  Reports reports;
  calvorin::TMYLOG lg;
  lg.Memo = &reports;
  lg.Wr2rep = true;
  lg.Logvolume = 1;
  const std::string out = clean(path, &lg);
  const std::string tell =
      std::string(style) + "\n  in:  " + visible(path) + "\n  out: " + visible(out);

  const std::size_t cut = path.find_last_of(windows ? "\\:" : "/");
  const std::string dir = cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
  const std::string source = path.substr(dir.size());
  FUZZ_CHECK(out.compare(0, dir.size(), dir) == 0, "the folder part changed; " + tell);
  const std::string name = out.substr(dir.size());

  FUZZ_CHECK(name.find_first_of(kForbidden) == std::string::npos,
             "a forbidden character is left; " + tell);
  FUZZ_CHECK(name.find('\0') == std::string::npos, "a NUL is left; " + tell);
  FUZZ_CHECK(!name.empty() && name != "." && name != "..",
             "the name is empty, \".\" or \"..\"; " + tell);
  FUZZ_CHECK(calvorin::charcount(name) <= kMaxChars, "more than 127 characters; " + tell);
  FUZZ_CHECK(name.size() <= kMaxBytes, "more than 255 bytes; " + tell);
  FUZZ_CHECK(clean(out, nullptr) == out, "cleaning again changes it; " + tell);

  // Every change of a name a folder can hold is reported, and only a change.
  if (!source.empty() && source != "." && source != "..") {
    FUZZ_CHECK((out != path) == !reports.lines.empty(),
               std::to_string(reports.lines.size()) + " reports; " + tell);
  }
  // The copier skips checkname for names nameisclean passes.
  if (!windows && calvorin::nameisclean(source)) {
    FUZZ_CHECK(out == path, "nameisclean passed a name that checkname changes; " + tell);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path(calvorin::fuzz::asText(data, size));
  checkStyle(path, false);
  checkStyle(path, true);
  return 0;
}
