// gentree: writes a synthetic source tree for the twin benchmarks.
//
// The tree looks like a well-used home folder: a few crowded folders and many small ones nested
// up to eight levels, mostly small files and about one in a hundred of 1 to 4 MiB, last-write
// times spread over decades with nanoseconds (some before 1980 and before 1970, a few far ahead),
// hidden entries, names the twin maker has to clean (forbidden characters, leading spaces or dots,
// more than 127 characters, bytes that are not UTF-8) and symbolic links to files, to folders,
// to their own ancestors and to nothing, which no walk may follow.
//
// Sizes are set with ftruncate and no data is written, so the tree costs almost no disk space
// whatever its apparent size. The same arguments always give the same tree: the whole plan is
// drawn from one seeded generator before anything is written, using integer and basic IEEE
// arithmetic only.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "fsutil/fd.h"

namespace {

// Bump whenever the same arguments would give a different tree, so stored trees are remade.
constexpr int kFormat = 2;
constexpr int kMaxDepth = 8;
constexpr std::size_t kNameMax = 255;  // bytes, as the file systems allow

[[noreturn]] void fail(std::string_view what, std::string_view path) {
  throw std::runtime_error(std::string(what) + " " + std::string(path) + ": " +
                           std::strerror(errno));
}

// splitmix64: tiny, and the same sequence with every compiler and library (the standard
// distributions are not).
class Rng {
 public:
  explicit Rng(std::uint64_t seed) : s_(seed) {}
  std::uint64_t next() {
    std::uint64_t z = (s_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  // Uniform in [0, n); the modulo bias is far below anything a benchmark sees.
  std::uint64_t below(std::uint64_t n) { return n ? next() % n : 0; }
  std::int64_t range(std::int64_t lo, std::int64_t hi) {
    return lo + static_cast<std::int64_t>(below(static_cast<std::uint64_t>(hi - lo)));
  }
  double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  bool chance(double p) { return unit() < p; }
  template <class T, std::size_t N>
  const T& pick(const T (&a)[N]) {
    return a[below(N)];
  }
  // Spread evenly over the powers of two between lo and hi, so small values are as common as
  // large ones on a log scale.
  std::uint64_t logrange(std::uint64_t lo, std::uint64_t hi) {
    int a = std::bit_width(lo) - 1, b = std::bit_width(hi) - 1;
    std::uint64_t v;
    do {
      int k = a + static_cast<int>(below(static_cast<std::uint64_t>(b - a + 1)));
      v = (std::uint64_t{1} << k) + below(std::uint64_t{1} << k);
    } while (v < lo || v > hi);
    return v;
  }

 private:
  std::uint64_t s_;
};

const char* const kWords[] = {
    "report",  "notes",  "budget",  "invoice", "photo",   "holiday", "draft",    "final",
    "backup",  "readme", "letter",  "summary", "meeting", "project", "data",     "scan",
    "receipt", "thesis", "chapter", "album",   "track",   "video",   "config",   "setup",
    "index",   "main",   "utils",   "test",    "log",     "archive", "contract", "minutes",
    "plan",    "recipe", "travel",  "family",  "school",  "tax",     "bank",     "music",
    "slides",  "sketch", "map",     "manual",  "guide",   "list",    "todo",     "ideas",
    "garden",  "car",    "house",   "work",    "old",     "new",     "misc",     "temp"};
const char* const kExts[] = {".txt", ".pdf",  ".jpg", ".JPG", ".png",    ".docx", ".xlsx",
                             ".mp3", ".flac", ".c",   ".h",   ".cpp",    ".py",   ".json",
                             ".xml", ".html", ".log", ".zip", ".tar.gz", ".md",   ".csv",
                             ".odt", ".mov",  ".bak", "",     ".jpg",    ".txt",  ".pdf"};
const char* const kWide[] = {"résumé",   "Übersicht", "naïve",       "日本語のメモ",
                             "Привет",   "façade",    "smörgåsbord", "café",
                             "ελληνικά", "emoji 😀",   "Ångström",    "zürich"};
const char* const kDotNames[] = {".bashrc", ".profile", ".gitignore",  ".DS_Store", ".cache",
                                 ".config", ".local",   ".thumbnails", ".env",      ".git"};
const char kForbidden[] = {'\\', ':', '*', '?', '"', '<', '>', '|'};

// Names that break a byte-for-byte UTF-8 reading; never "/" or NUL.
const char* const kBadBytes[] = {"caf\xe9",  "\xff\xfe",     "na\xefve",       "\xc3",
                                 "\xc0\xaf", "\x80\x81\x82", "bad\xed\xa0\x80"};

enum Odd {
  kPlain,
  kHidden,
  kSpace,
  kForbid,
  kLong,
  kWideLong,
  kWideShort,
  kBadUtf8,
  kWideName,
  kOddCount
};
const char* const kOddLabels[] = {
    "plain",      "hidden",    "leading_space",          "forbidden_chars",
    "long_ascii", "long_utf8", "wide_bytes_short_chars", "non_utf8",
    "utf8"};

struct Folder {
  int parent;
  int depth;
  std::string name;
  std::string rel;  // from the root, "." for the root itself
  mode_t mode;
  timespec mtime;
};

struct File {
  int folder;
  std::string name;
  std::uint64_t size;
  mode_t mode;
  timespec mtime;
};

struct Link {
  int folder;
  std::string name;
  std::string target;
  timespec mtime;
};

struct Plan {
  std::vector<Folder> folders;
  std::vector<File> files;  // grouped by folder, in folder order
  std::vector<Link> links;
  std::uint64_t oddfiles[kOddCount] = {};
  std::uint64_t oddfolders[kOddCount] = {};
  std::uint64_t links_by_kind[4] = {};
  std::uint64_t before1970 = 0, before1980 = 0, after2099 = 0, wholesecond = 0;
  std::uint64_t total = 0, big = 0, empty = 0;
};

std::string word(Rng& r) {
  return r.pick(kWords);
}
std::string capital(std::string s) {
  if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = static_cast<char>(s[0] - 'a' + 'A');
  return s;
}
std::string digits(Rng& r, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += static_cast<char>('0' + r.below(10));
  return s;
}

std::string plainfile(Rng& r) {
  const std::string ext = r.pick(kExts);
  switch (r.below(10)) {
    case 0:
    case 1:
      return word(r) + "_" + std::to_string(r.range(1990, 2025)) + ext;
    case 2:
      return (r.chance(0.5) ? "IMG_" : "DSC0") + digits(r, 4) + (r.chance(0.5) ? ".JPG" : ".jpg");
    case 3:
      return capital(word(r)) + " " + word(r) + ext;
    case 4:
      return word(r) + "-" + std::to_string(r.range(1, 1000)) + ext;
    case 5:
      return word(r) + "." + digits(r, 1) + "." + digits(r, 2) + ext;
    case 6:
      return word(r) + "_v" + digits(r, 1) + " (copy)" + ext;
    case 7:
      // Dots and spaces at the end stay in a twin name; only leading ones go.
      return word(r) + (r.chance(0.5) ? "." : " ");
    default:
      return word(r) + ext;
  }
}

std::string plainfolder(Rng& r) {
  switch (r.below(5)) {
    case 0:
      return capital(word(r));
    case 1:
      return word(r) + " " + std::to_string(r.range(1995, 2025));
    case 2:
      return std::to_string(r.range(1995, 2025)) + "-" + digits(r, 2) + " " + capital(word(r));
    default:
      return word(r);
  }
}

// Words joined by "_" up to at least `chars` characters.
std::string longstem(Rng& r, std::size_t chars) {
  std::string s = word(r);
  while (s.size() < chars) s += "_" + word(r);
  return s;
}

std::string oddname(Rng& r, Odd kind, bool folder) {
  const std::string ext = folder ? std::string() : std::string(r.pick(kExts));
  switch (kind) {
    case kHidden:
      if (r.chance(0.3)) return r.pick(kDotNames);
      return "." + word(r) + (folder ? "" : ext);
    case kSpace:
      switch (r.below(4)) {
        case 0:
          return " ." + word(r) + ext;
        case 1:
          return "..." + word(r) + ext;
        default:
          return std::string(1 + r.below(3), ' ') + (folder ? plainfolder(r) : plainfile(r));
      }
    case kForbid: {
      std::string s = folder ? plainfolder(r) : plainfile(r);
      for (int n = 1 + static_cast<int>(r.below(3)); n > 0; --n)
        s.insert(r.below(s.size() + 1), 1, r.pick(kForbidden));
      return s;
    }
    case kLong:  // 128 to about 240 characters, all ASCII
      return longstem(r, 128 + r.below(100)) + ext;
    case kWideLong: {  // over 127 characters and over 127 bytes, within the byte limit
      std::string s = longstem(r, 110 + r.below(10));
      for (std::size_t n = 20 + r.below(20); n > 0; --n) s += r.chance(0.5) ? "é" : "ü";
      return s + ext;
    }
    case kWideShort: {  // over 127 bytes in at most 127 characters: no cut is due
      std::string s;
      for (int n = 0; n < 80; ++n) s += r.chance(0.5) ? "é" : "ü";
      return s + ext;
    }
    case kBadUtf8:
      return std::string(r.pick(kBadBytes)) + (r.chance(0.5) ? " " + word(r) : "") + ext;
    case kWideName:
      return std::string(r.pick(kWide)) + (r.chance(0.5) ? "_" + digits(r, 2) : "") + ext;
    default:
      return folder ? plainfolder(r) : plainfile(r);
  }
}

Odd filekind(Rng& r) {
  double u = r.unit();
  if ((u -= 0.030) < 0) return kHidden;
  if ((u -= 0.005) < 0) return kSpace;
  if ((u -= 0.005) < 0) return kForbid;
  if ((u -= 0.0003) < 0) return kLong;
  if ((u -= 0.0002) < 0) return kWideLong;
  if ((u -= 0.0002) < 0) return kWideShort;
  if ((u -= 0.0002) < 0) return kBadUtf8;
  if ((u -= 0.010) < 0) return kWideName;
  return kPlain;
}

Odd folderkind(Rng& r) {
  double u = r.unit();
  if ((u -= 0.040) < 0) return kHidden;
  if ((u -= 0.003) < 0) return kSpace;
  if ((u -= 0.005) < 0) return kForbid;
  if ((u -= 0.001) < 0) return kLong;
  if ((u -= 0.002) < 0) return kBadUtf8;
  if ((u -= 0.010) < 0) return kWideName;
  return kPlain;
}

// Near enough what the twin maker turns a name into to tell when two names of one folder would
// land on one twin: forbidden characters and leading spaces and dots go, and long names are
// compared on their first 100 bytes (a cut to 127 characters keeps more than that).
std::string twinkey(std::string_view name) {
  std::string s;
  for (char c : name)
    if (std::find(std::begin(kForbidden), std::end(kForbidden), c) == std::end(kForbidden)) s += c;
  s.erase(0, std::min(s.find_first_not_of(" ."), s.size()));
  if (s.size() > 100) s.resize(100);
  return s.empty() ? "_" : s;
}

// Draws names until one lands on a twin name not yet taken in the folder. Two source names
// that clean to one twin name (".config" beside "config") are a case for the twin maker's
// tests; the benchmark tree avoids them so that every form runs through.
template <class Draw>
std::string place(std::unordered_set<std::string>& used, Draw draw) {
  for (int tries = 0; tries < 10000; ++tries) {
    std::string name = draw();
    if (name.size() > kNameMax) throw std::logic_error("generated name too long: " + name);
    if (used.insert(twinkey(name)).second) return name;
  }
  throw std::logic_error("no free name left in a folder");
}

// Seconds since 1970-01-01 00:00 UTC on the first day of the year named.
constexpr std::int64_t t1965 = -157766400, t1970 = 0, t1980 = 315532800, t1995 = 788918400,
                       t2100 = 4102444800, t2200 = 7258118400;
constexpr std::int64_t t2024june = 1717200000;  // fixed, so the tree does not depend on today

// Mostly recent, a tail back to 1965 and a few far ahead; nanoseconds mostly set.
timespec stamp(Rng& r) {
  std::int64_t s;
  double u = r.unit();
  if (u < 0.015) {
    s = r.range(t1965, t1980);
  } else if (u < 0.016) {
    s = r.range(t2100, t2200);
  } else {
    double v = r.unit();
    s = t2024june - static_cast<std::int64_t>(static_cast<double>(t2024june - t1995) * v * v);
  }
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(s);
  ts.tv_nsec = r.chance(0.1) ? 0 : static_cast<long>(r.below(1000000000));
  return ts;
}

// Path from one folder to another, through their nearest common ancestor.
std::string relpath(const std::vector<Folder>& f, int from, int to) {
  std::vector<std::string> down;
  int a = from, b = to;
  std::string up;
  while (f[a].depth > f[b].depth) a = f[a].parent, up += "../";
  while (f[b].depth > f[a].depth) down.push_back(f[b].name), b = f[b].parent;
  while (a != b) {
    up += "../";
    down.push_back(f[b].name);
    a = f[a].parent;
    b = f[b].parent;
  }
  std::string s = up;
  for (auto it = down.rbegin(); it != down.rend(); ++it) s += *it + "/";
  if (s.empty()) return ".";
  s.pop_back();
  return s;
}

Plan makeplan(std::uint64_t nfiles, std::uint64_t nfolders, std::uint64_t seed) {
  Rng r(seed);
  Plan p;
  std::vector<std::unordered_set<std::string>> used(nfolders + 1);

  p.folders.push_back({-1, 0, "", ".", 0755, {}});
  for (std::uint64_t i = 1; i <= nfolders; ++i) {
    // Half the time the shallower of two folders made so far is the parent, otherwise any one:
    // a plain random tree would be mostly deep chains, real trees are bushier near the top.
    int parent = static_cast<int>(r.below(i));
    if (r.chance(0.5)) {
      int other = static_cast<int>(r.below(i));
      if (p.folders[other].depth < p.folders[parent].depth) parent = other;
    }
    while (p.folders[parent].depth >= kMaxDepth) parent = p.folders[parent].parent;
    Odd kind = folderkind(r);
    ++p.oddfolders[kind];
    Folder f;
    f.parent = parent;
    f.depth = p.folders[parent].depth + 1;
    f.name = place(used[parent], [&] { return oddname(r, kind, true); });
    f.rel = parent == 0 ? f.name : p.folders[parent].rel + "/" + f.name;
    f.mode = r.chance(0.05) ? 0700 : 0755;
    p.folders.push_back(std::move(f));
  }

  // Heavy-tailed shares (a shifted Pareto tail of index 2): many folders hold a handful of
  // files, some a thousand or more, a few none at all.
  std::vector<double> cumulative;
  double sum = 0;
  for (std::size_t i = 0; i < p.folders.size(); ++i) {
    if (!r.chance(0.03)) sum += 1.0 / std::sqrt(1.0 - r.unit()) - 1.0;
    cumulative.push_back(sum);
  }
  std::vector<std::uint64_t> count(p.folders.size());
  for (std::uint64_t i = 0; i < nfiles; ++i) {
    double x = r.unit() * sum;
    std::size_t lo = 0, hi = cumulative.size() - 1;
    while (lo < hi) {
      std::size_t mid = (lo + hi) / 2;
      if (cumulative[mid] <= x)
        lo = mid + 1;
      else
        hi = mid;
    }
    ++count[lo];
  }

  for (std::size_t d = 0; d < p.folders.size(); ++d) {
    for (std::uint64_t n = 0; n < count[d]; ++n) {
      File f;
      f.folder = static_cast<int>(d);
      Odd kind = filekind(r);
      ++p.oddfiles[kind];
      f.name = place(used[d], [&] { return oddname(r, kind, false); });
      double u = r.unit();
      if (u < 0.04) {
        f.size = 0;
        ++p.empty;
      } else if (u < 0.89) {
        f.size = r.logrange(1, 16 << 10);
      } else if (u < 0.99) {
        f.size = r.logrange(16 << 10, 128 << 10);
      } else {
        f.size = r.range(1 << 20, (4 << 20) + 1);
        ++p.big;
      }
      p.total += f.size;
      double m = r.unit();
      f.mode = m < 0.05 ? 0444 : m < 0.10 ? 0600 : m < 0.13 ? 0755 : 0644;
      f.mtime = stamp(r);
      if (f.mtime.tv_sec < t1970) ++p.before1970;
      if (f.mtime.tv_sec < t1980) ++p.before1980;
      if (f.mtime.tv_sec >= t2100) ++p.after2099;
      if (f.mtime.tv_nsec == 0) ++p.wholesecond;
      p.files.push_back(std::move(f));
    }
  }

  // Links are on top of the file count. Kinds in turn: to a file, to a folder, to an ancestor
  // of its own folder (a loop for a walk that follows links), to nothing.
  std::uint64_t nlinks = std::max<std::uint64_t>(4, nfiles / 1000);
  for (std::uint64_t i = 0; i < nlinks; ++i) {
    Link l;
    l.folder = static_cast<int>(r.below(p.folders.size()));
    const Folder& here = p.folders[l.folder];
    int kind = static_cast<int>(i % 4);
    if (kind == 0 && p.files.empty()) kind = 3;
    switch (kind) {
      case 0: {
        const File& t = p.files[r.below(p.files.size())];
        std::string dir = relpath(p.folders, l.folder, t.folder);
        l.target = dir == "." ? t.name : dir + "/" + t.name;
        l.name = t.name.size() <= 100 ? "link to " + t.name : "link";
        break;
      }
      case 1:
        l.target = relpath(p.folders, l.folder, static_cast<int>(r.below(p.folders.size())));
        l.name = "folder link";
        break;
      case 2: {
        int up = static_cast<int>(r.below(static_cast<std::uint64_t>(here.depth) + 1));
        l.target = up == 0 ? "." : "..";
        for (int k = 1; k < up; ++k) l.target += "/..";
        l.name = "loop";
        break;
      }
      default:
        l.target = "gone/" + word(r) + ".txt";
        l.name = "dangling";
        break;
    }
    ++p.links_by_kind[kind];
    // A taken name gets a number, as a file manager's second link would.
    l.name = place(used[l.folder], [&, first = true, stem = l.name]() mutable {
      if (std::exchange(first, false)) return stem;
      return stem + " " + digits(r, 3);
    });
    l.mtime = stamp(r);
    p.links.push_back(std::move(l));
  }
  for (Folder& f : p.folders) f.mtime = stamp(r);
  return p;
}

void writeplan(const Plan& p, const std::string& root) {
  std::error_code ec;
  if (std::filesystem::exists(root, ec) && !std::filesystem::is_empty(root, ec))
    throw std::runtime_error(root + " is not an empty folder");
  if (::mkdir(root.c_str(), 0755) != 0 && errno != EEXIST) fail("cannot create", root);
  calvorin::UniqueFd rootfd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!rootfd) fail("cannot open", root);

  for (std::size_t i = 1; i < p.folders.size(); ++i) {
    const Folder& f = p.folders[i];
    if (::mkdirat(rootfd.get(), f.rel.c_str(), f.mode) != 0) fail("cannot create folder", f.rel);
  }

  std::size_t i = 0;
  while (i < p.files.size()) {
    const int folder = p.files[i].folder;
    const Folder& f = p.folders[folder];
    calvorin::UniqueFd dir(
        ::openat(rootfd.get(), f.rel.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir) fail("cannot open folder", f.rel);
    for (; i < p.files.size() && p.files[i].folder == folder; ++i) {
      const File& file = p.files[i];
      calvorin::UniqueFd fd(::openat(dir.get(), file.name.c_str(),
                                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                     file.mode));
      if (!fd) fail("cannot create file", f.rel + "/" + file.name);
      if (::ftruncate(fd.get(), static_cast<off_t>(file.size)) != 0)
        fail("cannot size", f.rel + "/" + file.name);
      const timespec times[2] = {file.mtime, file.mtime};
      if (::futimens(fd.get(), times) != 0) fail("cannot date", f.rel + "/" + file.name);
      if (fd.close()) fail("cannot close", f.rel + "/" + file.name);
    }
  }

  for (const Link& l : p.links) {
    std::string path = p.folders[l.folder].rel + "/" + l.name;
    if (::symlinkat(l.target.c_str(), rootfd.get(), path.c_str()) != 0) fail("cannot link", path);
    const timespec times[2] = {l.mtime, l.mtime};
    if (::utimensat(rootfd.get(), path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
      fail("cannot date", path);
  }

  // Last, since every entry made in a folder moved its time.
  for (const Folder& f : p.folders) {
    const timespec times[2] = {f.mtime, f.mtime};
    if (::utimensat(rootfd.get(), f.rel.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
      fail("cannot date", f.rel);
  }
  if (rootfd.close()) fail("cannot close", root);
}

void summary(const Plan& p, const std::string& root, std::uint64_t seed) {
  int maxdepth = 0;
  std::uint64_t bydepth[kMaxDepth + 1] = {};
  for (std::size_t i = 1; i < p.folders.size(); ++i) {
    ++bydepth[p.folders[i].depth];
    maxdepth = std::max(maxdepth, p.folders[i].depth);
  }
  std::uint64_t most = 0;
  std::vector<std::uint64_t> perfolder(p.folders.size());
  for (const File& f : p.files) most = std::max(most, ++perfolder[f.folder]);
  std::uint64_t emptyfolders = 0;
  for (std::uint64_t n : perfolder) emptyfolders += n == 0;

  std::printf("gentree format=%d root=%s seed=%llu\n", kFormat, root.c_str(),
              static_cast<unsigned long long>(seed));
  std::printf("folders=%zu max_depth=%d by_depth=", p.folders.size() - 1, maxdepth);
  for (int d = 1; d <= maxdepth; ++d)
    std::printf("%s%llu", d > 1 ? "," : "", static_cast<unsigned long long>(bydepth[d]));
  std::printf(" most_files_in_one=%llu without_files=%llu\n", static_cast<unsigned long long>(most),
              static_cast<unsigned long long>(emptyfolders));
  std::printf("files=%zu total_bytes=%llu total_mib=%.1f empty=%llu of_1_to_4_mib=%llu\n",
              p.files.size(), static_cast<unsigned long long>(p.total),
              static_cast<double>(p.total) / (1 << 20), static_cast<unsigned long long>(p.empty),
              static_cast<unsigned long long>(p.big));
  std::printf("links=%zu to_file=%llu to_folder=%llu to_ancestor=%llu dangling=%llu\n",
              p.links.size(), static_cast<unsigned long long>(p.links_by_kind[0]),
              static_cast<unsigned long long>(p.links_by_kind[1]),
              static_cast<unsigned long long>(p.links_by_kind[2]),
              static_cast<unsigned long long>(p.links_by_kind[3]));
  const std::pair<const char*, const std::uint64_t*> names[] = {{"file", p.oddfiles},
                                                                {"folder", p.oddfolders}};
  for (const auto& [which, n] : names) {
    std::printf("%s_names", which);
    for (int k = 0; k < kOddCount; ++k)
      std::printf(" %s=%llu", kOddLabels[k], static_cast<unsigned long long>(n[k]));
    std::printf("\n");
  }
  std::printf(
      "times before_1970=%llu before_1980=%llu after_2099=%llu whole_second=%llu\n",
      static_cast<unsigned long long>(p.before1970), static_cast<unsigned long long>(p.before1980),
      static_cast<unsigned long long>(p.after2099), static_cast<unsigned long long>(p.wholesecond));
}

bool number(const char* s, std::uint64_t& out) {
  const char* end = s + std::strlen(s);
  auto [ptr, ec] = std::from_chars(s, end, out);
  return ec == std::errc() && ptr == end && ptr != s;
}

int usage() {
  std::fprintf(stderr,
               "usage: gentree ROOT [FILES [FOLDERS [SEED]]]   (defaults 100000 2000 1)\n"
               "       gentree --version\n"
               "ROOT must be missing or an empty folder; the same arguments give the same tree.\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("gentree format %d\n", kFormat);
    return 0;
  }
  if (argc < 2 || argc > 5 || argv[1][0] == '-') return usage();
  std::uint64_t nfiles = 100000, nfolders = 2000, seed = 1;
  if ((argc > 2 && !number(argv[2], nfiles)) || (argc > 3 && !number(argv[3], nfolders)) ||
      (argc > 4 && !number(argv[4], seed)))
    return usage();
  if (nfolders > 10000000 || nfiles > 100000000) return usage();
  const std::string root = argv[1];
  try {
    ::umask(022);
    Plan p = makeplan(nfiles, nfolders, seed);
    writeplan(p, root);
    summary(p, root, seed);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "gentree: %s\n", e.what());
    return 1;
  }
  return 0;
}
