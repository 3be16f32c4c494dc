// The settings both folder trees share: the desktop as root, folders only,
// icons and overlays, automatic updates, messages on, no label editing, a
// right click that does not select.
#pragma once

#include "shelltree/shelltree.h"

namespace calvorin {

inline void setupfoldertree(shell::TShellTree& t) {
  t.setrootusepidl(true);
  t.setrootpidl(shell::PIDL_DESKTOP);
  t.setshowvirtualfolders(true);
  t.setshowicons(true);
  t.setshowsharedoverlay(true);
  t.setshowlinkoverlay(true);
  t.setoptions(shell::TF_FOLDERS);
  t.setupdauto(true);
  t.setupdautothread(true);
  t.setupdautorec(false);
  t.setshowmessages(true);
  t.setreadonly(true);
  t.setrightclickselect(false);
  t.setfilemaskuse(false);
  t.setIndentation(19);
}

}  // namespace calvorin
