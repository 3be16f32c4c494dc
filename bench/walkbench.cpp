// The folder walks of the library on their own, for the benchmarks that set
// them beside du, gdu and rm -rf:
//   walkbench size PATH JOBS     prints the folder size of PATH
//   walkbench remove PATH JOBS   removes the folder tree PATH
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stop_token>
#include <string>
#include <vector>

#include "fsutil/items.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: walkbench size|remove PATH JOBS\n", stderr);
    return 2;
  }
  calvorin::raisefdlimit();
  const std::string path = argv[2];
  const int jobs = std::atoi(argv[3]);
  if (std::strcmp(argv[1], "size") == 0) {
    const auto size = calvorin::foldersize(path, std::stop_token(), jobs);
    if (!size) return 1;
    std::printf("%lld\n", static_cast<long long>(*size));
    return 0;
  }
  if (std::strcmp(argv[1], "remove") == 0) {
    std::vector<std::string> left;
    const std::error_code ec = calvorin::deltree(path, &left, jobs);
    for (const auto& l : left) std::fprintf(stderr, "%s\n", l.c_str());
    return ec ? 1 : 0;
  }
  std::fputs("usage: walkbench size|remove PATH JOBS\n", stderr);
  return 2;
}
