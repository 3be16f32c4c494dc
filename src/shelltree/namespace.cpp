#include "shelltree/namespace.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QChar>
#include <QStandardPaths>
#include <QString>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <system_error>
#include <thread>

#include "fsutil/fd.h"
#include "fsutil/items.h"
#include "fsutil/paths.h"
#include "fsutil/text.h"
#include "fsutil/textfile.h"
#include "fsutil/workers.h"

namespace calvorin::shell {

namespace {

constexpr int kOpenDir = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

bool isreserved(const ItemId& id) {
  return !id.empty() && id[0] == '\0';
}

// A name that may live in a folder: no separator, no NUL, not "." or "..".
bool isplainname(std::string_view n) {
  return !n.empty() && n != "." && n != ".." && n.find('/') == std::string_view::npos &&
         n.find('\0') == std::string_view::npos;
}

bool ishidden(const char* name) {
  return name[0] == '.';
}

// Components of an absolute path, with "." dropped and ".." taken back.
std::vector<std::string> components(std::string_view path) {
  std::vector<std::string> out;
  for (const std::string_view c : splitfields(path, '/')) {
    if (c == "..") {
      if (!out.empty()) out.pop_back();
    } else if (c != ".") {
      out.emplace_back(c);
    }
  }
  return out;
}

std::string joinall(std::string base, const IdList& l, std::size_t from) {
  for (std::size_t i = from; i < l.size(); ++i) base = joinpath(base, l[i]);
  return base;
}

// Labels of block devices: /dev/disk/by-label/<escaped label> -> device.
std::map<std::string, std::string> devicelabels() {
  std::map<std::string, std::string> out;
  DirStream d(UniqueFd(::open("/dev/disk/by-label", kOpenDir)));
  if (!d) return out;
  while (const dirent* e = d.next()) {
    if (isdotordotdot(e->d_name)) continue;
    const ErrorOr<std::string> real = realpathof(std::string("/dev/disk/by-label/") + e->d_name);
    if (!real) continue;
    // udev escapes blanks and odd bytes as \xNN.
    std::string label;
    const std::string n = e->d_name;
    for (std::size_t i = 0; i < n.size(); ++i) {
      if (n[i] == '\\' && i + 3 < n.size() && n[i + 1] == 'x') {
        label += static_cast<char>(std::strtol(n.substr(i + 2, 2).c_str(), nullptr, 16));
        i += 3;
      } else {
        label += n[i];
      }
    }
    out[*real] = label;
  }
  return out;
}

// Is an entry of a listing shown with flags: never "." nor "..", hidden ones
// only when asked for?
bool showable(const char* name, unsigned flags) {
  return !isdotordotdot(name) && ((flags & kEnumIncludeHidden) || !ishidden(name));
}

// Does the open folder hold a subfolder shown with flags? Reads only until the
// first one.
bool probesubfolder(UniqueFd folder, unsigned flags) {
  DirStream d(std::move(folder));
  if (!d) return false;
  while (const dirent* e = d.next()) {
    if (!showable(e->d_name, flags)) continue;
    if (e->d_type == DT_DIR) return true;
    if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) {
      struct stat st;
      if (::fstatat(d.fd(), e->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode)) return true;
    }
  }
  return false;
}

// Does the folder hold a subfolder that the tree would list? Its link count
// (2 plus one per real subfolder, where the file system keeps it) cannot tell
// about links to folders, which the tree shows as folders, nor whether the
// subfolders are hidden: it answers alone only when it counts subfolders and
// hidden ones are listed. Otherwise the folder is probed.
bool linkcountanswers(const struct stat& st, unsigned flags) {
  return st.st_nlink >= 3 && (flags & kEnumIncludeHidden);
}

// Fills an item from its stat; false when it is not shown with flags. A
// folder whose link count cannot tell is looked into for a subfolder unless
// probe is false: behind a network or user-space file system, where every
// request waits, it is taken to have one, as file managers show remote
// folders, until opening it tells.
bool makeitem(int dirfd, const char* name, unsigned char dtype, unsigned flags, bool canrename,
              bool probe, EnumItem& it) {
  struct stat st;
  bool link = dtype == DT_LNK;
  if (dtype == DT_UNKNOWN) {
    struct stat lst;
    if (::fstatat(dirfd, name, &lst, AT_SYMLINK_NOFOLLOW) != 0) return false;
    link = S_ISLNK(lst.st_mode);
  }
  const bool statok = ::fstatat(dirfd, name, &st, 0) == 0;
  const bool folder = statok && S_ISDIR(st.st_mode);
  if (folder ? !(flags & kEnumFolders) : !(flags & kEnumNonFolders)) return false;
  it.id = name;
  it.attrs = kAttrFileSystem | kAttrHasPropSheet;
  if (link) it.attrs |= kAttrLink;
  if (canrename) it.attrs |= kAttrCanRename;
  if (statok) {
    it.size = st.st_size;
    it.mtime = st.st_mtime;
  }
  if (folder) {
    it.attrs |= kAttrFolder | kAttrFileSysAncestor;
    it.dev = st.st_dev;
    it.ino = st.st_ino;
    if (linkcountanswers(st, flags) || !probe) {
      it.attrs |= kAttrHasSubfolder;
    } else if (probesubfolder(UniqueFd(::openat(dirfd, name, kOpenDir)), flags)) {
      it.attrs |= kAttrHasSubfolder;
    }
  }
  return true;
}

std::uint32_t virtualfolderattrs() {
  return kAttrFolder | kAttrFileSysAncestor | kAttrHasSubfolder | kAttrHasPropSheet;
}

// Behind a network or user-space file system each item's status waits for
// a round trip: they are asked by several threads at once, and the items
// kept in listing order.
void enumerateslow(DirStream& d, unsigned flags, bool canrename, std::vector<EnumItem>& out) {
  struct Entry {
    std::string name;
    unsigned char type;
  };
  std::vector<Entry> entries;
  while (const dirent* e = d.next()) {
    if (!showable(e->d_name, flags)) continue;
    entries.push_back({e->d_name, e->d_type});
  }
  std::vector<EnumItem> items(entries.size());
  std::vector<char> shown(entries.size(), 0);
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    for (std::size_t i; (i = next++) < entries.size();) {
      shown[i] = makeitem(d.fd(), entries[i].name.c_str(), entries[i].type, flags, canrename, false,
                          items[i]);
    }
  };
  {
    // A helper for every few items, this thread one of them.
    constexpr std::size_t kItemsEach = 4;
    const std::size_t helpers =
        std::min<std::size_t>(kSlowWorkers - 1, entries.size() / kItemsEach);
    std::vector<std::jthread> threads;
    for (std::size_t i = 0; i < helpers; ++i) {
      try {
        threads.emplace_back(work);
      } catch (const std::system_error&) {
        break;  // no more threads now: the ones there do it all
      }
    }
    work();
  }
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (shown[i]) out.push_back(std::move(items[i]));
  }
}

}  // namespace

IdList idconcat(const IdList& parent, const ItemId& child) {
  IdList out;
  out.reserve(parent.size() + 1);
  out = parent;
  out.push_back(child);
  return out;
}

NameSpace::NameSpace(NameSpaceConfig cfg) {
  home_ = cfg.home;
  if (home_.empty()) {
    const char* h = std::getenv("HOME");
    home_ = h && *h ? h : "/";
  }
  stripslash(home_);
  if (!cfg.nodesktopdir) {
    desktop_ = cfg.desktop;
    if (desktop_.empty()) {
      desktop_ = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation).toStdString();
    }
    stripslash(desktop_);
    // XDG answers the home folder itself when no desktop folder is set up.
    if (desktop_ == home_ || !direxists(desktop_)) desktop_.clear();
  }
  mountinfo_ = cfg.mountinfo.empty() ? "/proc/self/mountinfo" : cfg.mountinfo;
  slow_ = cfg.slow ? std::move(cfg.slow) : slowfilesystem;
  reloadvolumes();
}

bool NameSpace::reloadvolumes(std::vector<std::string>* arrived, std::vector<std::string>* left) {
  std::string table;
  if (readtextfile(mountinfo_, table)) table.clear();
  std::vector<Volume> vols = parsemountinfo(
      table, [](std::string_view a, std::string_view b) { return namecompare(a, b) < 0; });
  // A mount point that is not a folder is a bind-mounted file.
  std::erase_if(vols,
                [](const Volume& v) { return v.mountpoint != "/" && !direxists(v.mountpoint); });
  bool needlabels = false;
  for (const auto& v : vols) needlabels |= v.source.starts_with("/dev/");
  if (needlabels) {
    const auto labels = devicelabels();
    for (auto& v : vols) {
      const ErrorOr<std::string> device = realpathof(v.source);
      if (!device) continue;
      if (auto it = labels.find(*device); it != labels.end()) v.label = it->second;
    }
  }
  if (vols == volumes_) return false;
  const auto has = [](const std::vector<Volume>& in, const Volume& v) {
    return std::find(in.begin(), in.end(), v) != in.end();
  };
  for (const auto& v : vols) {
    if (arrived && !has(volumes_, v)) arrived->push_back(v.mountpoint);
  }
  for (const auto& v : volumes_) {
    if (left && !has(vols, v)) left->push_back(v.mountpoint);
  }
  volumes_ = std::move(vols);
  return true;
}

const Volume* NameSpace::volumeat(std::string_view mountpoint) const {
  for (const auto& v : volumes_) {
    if (v.mountpoint == mountpoint) return &v;
  }
  return nullptr;
}

std::optional<Folder> NameSpace::bind(const IdList& abs) const {
  Folder f;
  f.abs = abs;
  if (abs.empty()) {
    f.kind = Folder::kDesktop;
    f.path = desktop_;
    return f;
  }
  std::size_t from = 1;
  if (abs[0] == kComputerId) {
    if (abs.size() == 1) {
      f.kind = Folder::kComputer;
      return f;
    }
    if (abs[1].empty() || abs[1][0] != '/') return std::nullopt;
    f.path = abs[1];
    from = 2;
  } else if (abs[0] == kHomeId) {
    f.path = home_;
  } else {
    if (desktop_.empty() || !isplainname(abs[0])) return std::nullopt;
    f.path = joinpath(desktop_, abs[0]);
  }
  for (std::size_t i = from; i < abs.size(); ++i) {
    if (!isplainname(abs[i])) return std::nullopt;
  }
  f.path = joinall(f.path, abs, from);
  return f;
}

std::string NameSpace::idtopath(const IdList& abs) const {
  auto f = bind(abs);
  return f ? f->path : std::string();
}

bool NameSpace::enumerate(const Folder& f, unsigned flags, std::vector<EnumItem>& out) const {
  if (f.kind == Folder::kComputer) {
    for (const auto& v : volumes_) {
      EnumItem it;
      it.id = v.mountpoint;
      it.attrs = virtualfolderattrs() | kAttrFileSystem;
      if (v.removable) it.attrs |= kAttrRemovable;
      struct stat st;
      if (::stat(v.mountpoint.c_str(), &st) == 0) it.mtime = st.st_mtime;
      out.push_back(std::move(it));
    }
    return true;
  }
  if (f.kind == Folder::kDesktop) {
    if ((flags & kEnumFolders) && direxists(home_)) {
      EnumItem h;
      h.id = kHomeId;
      h.attrs = virtualfolderattrs() | kAttrFileSystem;
      if (!hassubfolder(home_, flags)) h.attrs &= ~kAttrHasSubfolder;
      out.push_back(std::move(h));
    }
    if (flags & kEnumFolders) {
      EnumItem c;
      c.id = kComputerId;
      c.attrs = virtualfolderattrs();
      out.push_back(std::move(c));
    }
    if (f.path.empty()) return true;
  }
  DirStream d(UniqueFd(::open(f.path.c_str(), kOpenDir)));
  if (!d) return false;
  const bool canrename = ::access(f.path.c_str(), W_OK) == 0;
  if (slow_(d.fd())) {
    enumerateslow(d, flags, canrename, out);
    return true;
  }
  while (const dirent* e = d.next()) {
    if (!showable(e->d_name, flags)) continue;
    EnumItem it;
    if (makeitem(d.fd(), e->d_name, e->d_type, flags, canrename, true, it)) {
      out.push_back(std::move(it));
    }
  }
  return true;
}

std::optional<EnumItem> NameSpace::attributesof(const Folder& f, const ItemId& id) const {
  const unsigned all = kEnumFolders | kEnumNonFolders | kEnumIncludeHidden;
  if (f.kind == Folder::kComputer || (f.kind == Folder::kDesktop && isreserved(id))) {
    std::vector<EnumItem> items;
    enumerate(Folder{f.kind, std::string(), f.abs}, all, items);
    for (auto& it : items) {
      if (it.id == id) return std::move(it);
    }
    return std::nullopt;
  }
  if (f.path.empty() || !isplainname(id)) return std::nullopt;
  UniqueFd dfd(::open(f.path.c_str(), kOpenDir));
  if (!dfd) return std::nullopt;
  EnumItem it;
  if (!makeitem(dfd.get(), id.c_str(), DT_UNKNOWN, all, ::access(f.path.c_str(), W_OK) == 0,
                !slow_(dfd.get()), it)) {
    return std::nullopt;
  }
  return it;
}

bool NameSpace::hassubfolder(const std::string& path, unsigned flags) const {
  UniqueFd fd(::open(path.c_str(), kOpenDir));
  if (!fd) return false;
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) return false;
  return linkcountanswers(st, flags) || probesubfolder(std::move(fd), flags);
}

std::string NameSpace::displayname(const Folder& f, const ItemId& id) const {
  if (id == kHomeId) return "Home";
  if (id == kComputerId) return "Computer";
  if (f.kind == Folder::kComputer) {
    const Volume* v = volumeat(id);
    return v && !v->label.empty() ? v->label : id;
  }
  return id;
}

std::string NameSpace::parsingname(const Folder& f, const ItemId& id) const {
  if (id == kHomeId) return home_;
  if (id == kComputerId) return std::string();
  if (f.kind == Folder::kComputer) return id;
  if (f.path.empty()) return std::string();
  return joinpath(f.path, id);
}

std::optional<IdList> NameSpace::parseabsolute(std::string_view path) const {
  if (path.empty() || path[0] != '/') return std::nullopt;
  const std::vector<std::string> parts = components(path);
  // The volume whose mount point is the longest leading run of the parts.
  std::size_t best = 0;
  const Volume* bestv = nullptr;
  for (const auto& v : volumes_) {
    const std::vector<std::string> mp = components(v.mountpoint);
    if (mp.size() > parts.size() || (bestv && mp.size() <= best)) continue;
    if (std::equal(mp.begin(), mp.end(), parts.begin())) {
      best = mp.size();
      bestv = &v;
    }
  }
  IdList out{kComputerId, bestv ? bestv->mountpoint : std::string("/")};
  out.insert(out.end(), parts.begin() + static_cast<std::ptrdiff_t>(bestv ? best : 0), parts.end());
  return out;
}

std::optional<IdList> NameSpace::parse(const IdList& folderabs, std::string_view path) const {
  auto abs = parseabsolute(path);
  if (!abs || folderabs.empty()) return abs;
  if (abs->size() >= folderabs.size() &&
      std::equal(folderabs.begin(), folderabs.end(), abs->begin())) {
    return IdList(abs->begin() + static_cast<std::ptrdiff_t>(folderabs.size()), abs->end());
  }
  // Home and the desktop's folders are reached by their own path.
  const std::string fp = idtopath(folderabs);
  if (fp.empty() || path.empty() || path[0] != '/') return std::nullopt;
  const auto fparts = components(fp);
  const auto parts = components(path);
  if (fparts.size() > parts.size() || !std::equal(fparts.begin(), fparts.end(), parts.begin())) {
    return std::nullopt;
  }
  return IdList(parts.begin() + static_cast<std::ptrdiff_t>(fparts.size()), parts.end());
}

std::optional<ItemId> NameSpace::setnameof(const Folder& f, const ItemId& id,
                                           const std::string& name) const {
  if (f.kind == Folder::kComputer || f.path.empty() || isreserved(id) || !isplainname(id) ||
      !isplainname(name)) {
    return std::nullopt;
  }
  const std::string from = joinpath(f.path, id);
  const std::string to = joinpath(f.path, name);
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    // File systems without the no-replace flag: look first, then rename.
    struct stat st;
    if (errno != EINVAL || ::lstat(to.c_str(), &st) == 0 || errno != ENOENT ||
        ::rename(from.c_str(), to.c_str()) != 0) {
      return std::nullopt;
    }
  }
  return name;
}

std::u32string namekey(std::string_view name) {
  std::u32string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x80) {
      out += static_cast<char32_t>(c >= 'A' && c <= 'Z' ? c + 32 : c);
      ++i;
      continue;
    }
    char32_t cp;
    const std::size_t len = charlen(name, i, &cp);
    if (len == 1) {
      // A byte that is not UTF-8 sorts after every character, by its value.
      out += static_cast<char32_t>(0x110000 + c);
      ++i;
      continue;
    }
    out += static_cast<char32_t>(QChar::toCaseFolded(static_cast<char32_t>(cp)));
    i += len;
  }
  return out;
}

int keycompare(const std::u32string& a, const std::u32string& b) {
  const auto isdigit = [](char32_t c) { return c >= '0' && c <= '9'; };
  std::size_t i = 0, j = 0;
  int zeros = 0;  // fewer leading zeros first, when all else is equal
  while (i < a.size() && j < b.size()) {
    if (isdigit(a[i]) && isdigit(b[j])) {
      std::size_t i0 = i, j0 = j;
      while (i < a.size() && a[i] == '0') ++i;
      while (j < b.size() && b[j] == '0') ++j;
      std::size_t i1 = i, j1 = j;
      while (i1 < a.size() && isdigit(a[i1])) ++i1;
      while (j1 < b.size() && isdigit(b[j1])) ++j1;
      if (i1 - i != j1 - j) return i1 - i < j1 - j ? -1 : 1;
      for (; i < i1; ++i, ++j) {
        if (a[i] != b[j]) return a[i] < b[j] ? -1 : 1;
      }
      if (!zeros && (i - i0) != (j - j0)) zeros = (i - i0) < (j - j0) ? -1 : 1;
      (void)j0;
      continue;
    }
    if (a[i] != b[j]) return a[i] < b[j] ? -1 : 1;
    ++i;
    ++j;
  }
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return zeros;
}

int namecompare(std::string_view a, std::string_view b) {
  const int r = keycompare(namekey(a), namekey(b));
  if (r != 0) return r;
  return a < b ? -1 : a > b ? 1 : 0;
}

}  // namespace calvorin::shell
