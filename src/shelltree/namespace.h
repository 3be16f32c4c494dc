// The name space the folder trees show: the desktop root, Home, Computer with
// its volumes, and the file-system folders below them. Items are named by id
// lists: an item id is the entry's name bytes (a volume's id is its mount
// point, a virtual item's id a reserved token that no file name can hold).
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shelltree/mounttable.h"

namespace calvorin::shell {

using ItemId = std::string;
using IdList = std::vector<ItemId>;

// Reserved ids: a NUL byte never occurs in a file name or a mount point.
inline const ItemId kHomeId{"\0home", 5};
inline const ItemId kComputerId{"\0computer", 9};

// Id list operations. The lists own their items, so copying and freeing are
// plain value semantics.
inline std::size_t idcount(const IdList& l) {
  return l.size();
}
IdList idconcat(const IdList& parent, const ItemId& child);
inline bool idsameitem(const ItemId& a, const ItemId& b) {
  return a == b;
}

// Attribute bits, with the values the Windows shell gives them.
enum Attr : std::uint32_t {
  kAttrCanRename = 0x10,
  kAttrHasPropSheet = 0x40,
  kAttrLink = 0x10000,
  kAttrShare = 0x20000,  // never set here
  kAttrRemovable = 0x2000000,
  kAttrFileSysAncestor = 0x10000000,
  kAttrFolder = 0x20000000,
  kAttrFileSystem = 0x40000000,
  kAttrHasSubfolder = 0x80000000u,
};
inline bool hasattr(std::uint32_t attrs, std::uint32_t bits) {
  return (attrs & bits) == bits;
}

// Enumeration flags (the tree's Options shifted: folders, non-folders, hidden).
enum EnumFlag : unsigned {
  kEnumFolders = 0x20,
  kEnumNonFolders = 0x40,
  kEnumIncludeHidden = 0x80,
};

// One enumerated child: its id plus what the listing already told.
struct EnumItem {
  ItemId id;
  std::uint32_t attrs = 0;
  std::int64_t size = 0;
  std::time_t mtime = 0;
  // A folder's identity (0 when not known): another folder under the same
  // name has another one.
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
};

// Where a folder id list leads: the kind of item and its file-system path.
struct Folder {
  enum Kind { kDesktop, kComputer, kFileSystem } kind = kFileSystem;
  std::string path;  // empty for Computer, and for a desktop without a folder
  IdList abs;
};

struct NameSpaceConfig {
  std::string home;           // $HOME when empty
  std::string desktop;        // the user's desktop folder; XDG's when empty
  std::string mountinfo;      // /proc/self/mountinfo when empty
  bool nodesktopdir = false;  // tests: the desktop has no folder at all
  // Whether the open folder lies behind a network or user-space file system,
  // where every request waits (tests choose); slowfilesystem when empty.
  std::function<bool(int)> slow;
};

class NameSpace {
 public:
  explicit NameSpace(NameSpaceConfig cfg = {});

  const std::string& home() const { return home_; }
  const std::string& desktopdir() const { return desktop_; }  // "" when it has none
  const std::string& mountinfopath() const { return mountinfo_; }
  const std::vector<Volume>& volumes() const { return volumes_; }
  // Reads the mount table again; true when the volumes changed. arrived and
  // left get the mount points concerned.
  bool reloadvolumes(std::vector<std::string>* arrived = nullptr,
                     std::vector<std::string>* left = nullptr);
  const Volume* volumeat(std::string_view mountpoint) const;

  // The file-system path of an absolute id list; empty for items without one.
  std::string idtopath(const IdList& abs) const;
  // Binds a folder: nullopt when the list names nothing that can hold items.
  std::optional<Folder> bind(const IdList& abs) const;

  // Children of a folder, in the order the file system gives them.
  // False when the folder cannot be listed.
  bool enumerate(const Folder& f, unsigned flags, std::vector<EnumItem>& out) const;
  // Attributes of one child of a folder; nullopt when it is not there.
  std::optional<EnumItem> attributesof(const Folder& f, const ItemId& id) const;
  // Does the folder at path hold at least one subfolder shown with flags?
  bool hassubfolder(const std::string& path, unsigned flags) const;

  // Normal display name of a child of f (caption), or its parsing name (full path).
  std::string displayname(const Folder& f, const ItemId& id) const;
  std::string parsingname(const Folder& f, const ItemId& id) const;

  // A path (normalized or not) as an id list from the desktop: Computer, the
  // volume with the longest matching mount point, then the names. nullopt for
  // a path that is not absolute or for an empty one.
  std::optional<IdList> parseabsolute(std::string_view path) const;
  // The same relative to folder abs: nullopt when the path lies outside it.
  std::optional<IdList> parse(const IdList& folderabs, std::string_view path) const;

  // Renames a child of f; the new id on success. Never replaces an existing item.
  std::optional<ItemId> setnameof(const Folder& f, const ItemId& id, const std::string& name) const;

 private:
  std::string home_;
  std::string desktop_;
  std::string mountinfo_;
  std::vector<Volume> volumes_;
  std::function<bool(int)> slow_;
};

// The order file managers use for names: case folded, digit runs compared as
// numbers. Equal only for equal bytes.
int namecompare(std::string_view a, std::string_view b);
// Precomputed form of a name for fast repeated comparisons.
std::u32string namekey(std::string_view name);
int keycompare(const std::u32string& ka, const std::u32string& kb);

}  // namespace calvorin::shell
