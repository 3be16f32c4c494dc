// The settings both folder trees share: the desktop as root, folders only,
// icons and overlays, automatic updates, messages on, no label editing, a
// right click that does not select.
#pragma once

#include "shelltree/shelltree.h"

namespace calvorin {

inline void setupfoldertree(shell::TShellTree& t) {
  t.SetRootUsePIDL(true);
  t.SetRootPIDL(shell::PIDL_DESKTOP);
  t.SetShowVirtualFolders(true);
  t.SetShowIcons(true);
  t.SetShowSharedOverlay(true);
  t.SetShowLinkOverlay(true);
  t.SetOptions(shell::TF_FOLDERS);
  t.SetUpdAuto(true);
  t.SetUpdAutoThread(true);
  t.SetUpdAutoRec(false);
  t.SetShowMessages(true);
  t.SetReadOnly(true);
  t.SetRightClickSelect(false);
  t.SetFileMaskUse(false);
  t.setIndentation(19);
}

}  // namespace calvorin
