// Icons of the tree's items: taken from the icon theme through Qt, with the
// style's standard icons where the theme has none, and a link arrow painted
// over the icons of symbolic links. Each icon is made once and shared.
#pragma once

#include <QIcon>
#include <map>

namespace calvorin::shell {

enum class IconKind { desktop, home, computer, drive, removabledrive, folder, file };

class IconCache {
 public:
  // The icon for a kind: its open form shows while the item is selected.
  const QIcon& icon(IconKind kind, bool linkoverlay);

 private:
  std::map<std::pair<IconKind, bool>, QIcon> cache_;
};

}  // namespace calvorin::shell
