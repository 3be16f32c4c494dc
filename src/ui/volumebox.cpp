/*
 * Lists the volumes of ns_, storing each mount point through qs as item data, and reload runs at
 * construction and again before each popup. Both reload and follow block signals, so neither
 * reports a change of item.
 */
#include "ui/volumebox.h"

#include <QSignalBlocker>

#include "fsutil/paths.h"
#include "widgettext/qtext.h"

namespace calvorin {

VolumeBox::VolumeBox(const shell::NameSpace& ns, QWidget* parent) : QComboBox(parent), ns_(ns) {
  reload();
}

void VolumeBox::reload() {
  const QSignalBlocker block(this);
  // Read before clear, so the old choice survives the reload by following its own mount point.
  const std::string was = mountpoint();
  clear();
  for (const shell::Volume& v : ns_.volumes()) {
    QString caption = shown(v.mountpoint);
    if (!v.label.empty()) caption += QStringLiteral("  [") + shown(v.label) + QStringLiteral("]");
    addItem(
        icons_.icon(v.removable ? shell::IconKind::removabledrive : shell::IconKind::drive, false),
        caption, qs(v.mountpoint));
  }
  if (!was.empty()) follow(was);
}

void VolumeBox::showPopup() {
  reload();
  QComboBox::showPopup();
}

std::string VolumeBox::mountpoint() const {
  return currentIndex() < 0 ? std::string() : bytes(currentData().toString());
}

void VolumeBox::follow(const std::string& path) {
  int best = -1;
  std::size_t bestlen = 0;
  for (int i = 0; i < count(); ++i) {
    const std::string mp = bytes(itemData(i).toString());
    // Of the mount points issubpath accepts for path, the longest wins, e.g. /media/a over / for
    // /media/a/x.
    if (issubpath(mp, path) && (best < 0 || mp.size() > bestlen)) {
      best = i;
      bestlen = mp.size();
    }
  }
  if (best >= 0 && best != currentIndex()) {
    const QSignalBlocker block(this);
    setCurrentIndex(best);
  }
}

}  // namespace calvorin
