/*
 * Builds and runs the context menu of the tree's items, and runs the same commands without a menu.
 * ItemContextMenu either shows the commands of kCommands, each carrying its verb as action data,
 * or goes straight to a verb by mode. invoke then opens items, copies paths or shows properties
 * through the host's opener, the clipboard and the host's dialogs. Rename is never run here: it
 * goes back to the caller as renamechosen.
 */
#include "shelltree/itemmenu.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QMimeData>
#include <QStatusTipEvent>
#include <QUrl>
#include <memory>

#include "fsutil/items.h"
#include "fsutil/paths.h"
#include "seams/seams.h"
#include "shelltree/namespace.h"
#include "widgettext/qtext.h"

namespace calvorin::shell {

namespace {

// verb is stored in each action's data and read back for dispatch; caption carries the & mnemonic;
// help becomes the status tip.
struct Command {
  const char* verb;
  const char* caption;
  const char* help;
};

constexpr Command kCommands[] = {
    {"open", "&Open", "Opens the item with its associated program"},
    {"openfolder", "Open in &file manager", "Shows the item in the file manager"},
    {"copypath", "&Copy path", "Copies the item's path to the clipboard"},
    {"rename", "Rena&me", "Renames the item"},
    {"properties", "P&roperties", "Shows the item's properties"},
};

// Empty strings count as no path, so a list holding only empties answers false.
bool anypath(const std::vector<std::string>& paths) {
  for (const auto& p : paths) {
    if (!p.empty()) return true;
  }
  return false;
}

// Every verb skips empty paths and fails when none is left; open and openfolder also fail without
// an opener, and properties fails without dialogs.
bool invoke(const ItemCommandHost& host, const std::vector<std::string>& paths,
            const std::string& verb) {
  if (!anypath(paths)) return false;
  if (verb == "open" || verb == "openfolder") {
    if (!host.opener) return false;
    for (const auto& p : paths) {
      if (p.empty()) continue;
      // A file is shown in its folder; a folder opens as itself.
      host.opener->openitem(verb == "openfolder" && itemkind(p) != Kind::folder ? parentpart(p)
                                                                                : p);
    }
    return true;
  }
  if (verb == "copypath") {
    QString text;
    QByteArray uris;
    for (const auto& p : paths) {
      if (p.empty()) continue;
      if (!text.isEmpty()) text += QLatin1Char('\n');
      text += qs(p);
      // The text joins paths with LF and no trailing end, while the uri list ends every line with
      // CR LF: paths "/a" and "/b" give the text "/a\n/b".
      uris += fileurl(p).toEncoded() + "\r\n";
    }
    auto mime = std::make_unique<QMimeData>();
    mime->setText(text);
    mime->setData(QStringLiteral("text/uri-list"), uris);
    // The clipboard takes ownership of the released mime data.
    QApplication::clipboard()->setMimeData(mime.release());
    return true;
  }
  if (verb == "properties") {
    if (!host.dialogs) return false;
    std::string text;
    for (const auto& p : paths) {
      if (p.empty()) continue;
      if (!text.empty()) text += "\n\n";
      text += itempropertiestext(p);
    }
    host.dialogs->infomsg(text);
    return true;
  }
  return false;  // "rename" is never run here, and unknown verbs fail
}

}  // namespace

QAction* ExecMenuRunner::exec(QMenu* menu, const QPoint& globalpos) {
  return menu->exec(globalpos);
}

// lstat describes a link itself, not its target; a path that cannot be stat'ed gets its name,
// location and "Not found".
std::string itempropertiestext(const std::string& path) {
  struct stat st;
  std::string t = "Name: " + (lastpart(path).empty() ? path : lastpart(path)) + "\n";
  t += "Location: " + path + "\n";
  if (::lstat(path.c_str(), &st) != 0) return t + "Not found";
  t += "Kind: ";
  t += S_ISLNK(st.st_mode) ? "Link" : S_ISDIR(st.st_mode) ? "Folder" : "File";
  t += "\n";
  if (!S_ISDIR(st.st_mode)) t += "Size: " + std::to_string(st.st_size) + " bytes\n";
  t += "Modified: " + datetimetext(st.st_mtime, false) + "\n";
  const passwd* pw = ::getpwuid(st.st_uid);
  const group* gr = ::getgrgid(st.st_gid);
  t += "Owner: " + (pw ? std::string(pw->pw_name) : std::to_string(st.st_uid)) + ":" +
       (gr ? std::string(gr->gr_name) : std::to_string(st.st_gid)) + "\n";
  char mode[10];
  const char* rwx = "rwxrwxrwx";
  // 0400 >> i walks from owner read to others execute: mode 0754 gives "rwxr-xr--".
  for (int i = 0; i < 9; ++i) mode[i] = (st.st_mode & (0400 >> i)) ? rwx[i] : '-';
  mode[9] = 0;
  t += std::string("Permissions: ") + mode;
  return t;
}

ItemMenuResult ItemContextMenu(const ItemCommandHost& host, const std::vector<std::string>& paths,
                               const QPoint& at, std::uint32_t attrs, int mode,
                               const std::string& verb) {
  ItemMenuResult r;
  switch (mode) {
    case kShowMenu: {
      // No paths, no menu: r comes back as constructed.
      if (paths.empty()) return r;
      QMenu menu(host.owner);
      const bool haspath = anypath(paths);
      for (const Command& c : kCommands) {
        QAction* a = menu.addAction(QString::fromUtf8(c.caption));
        a->setData(QString::fromLatin1(c.verb));
        a->setStatusTip(QString::fromLatin1(c.verb) + QStringLiteral(": ") +
                        QString::fromUtf8(c.help));
        // With only empty paths every entry still shows, but disabled.
        a->setEnabled(haspath);
        if (std::string_view(c.verb) == "open") menu.setDefaultAction(a);
        if (std::string_view(c.verb) == "rename") menu.addSeparator();
      }
      // Closing the menu clears whatever status tip it left behind.
      QObject::connect(&menu, &QMenu::aboutToHide, [owner = host.owner] {
        if (!owner) return;
        QStatusTipEvent tip{QString()};
        QCoreApplication::sendEvent(owner, &tip);
      });
      if (host.prepare) host.prepare(&menu);
      ExecMenuRunner fallback;
      MenuRunner* runner = host.runner ? host.runner : &fallback;
      // Set before exec, so a menu closed without a choice still reports success.
      r.ok = true;
      QAction* chosen = runner->exec(&menu, at);
      if (!chosen) return r;
      // The present hook can veto the choice after the menu closes; that reports failure.
      if (host.present && !host.present()) {
        r.ok = false;
        return r;
      }
      const std::string v = chosen->data().toString().toStdString();
      if (v == "rename") {
        r.renamechosen = true;
        return r;
      }
      // An action added by the prepare hook runs through its own signal.
      if (!v.empty()) r.ok = invoke(host, paths, v);
      return r;
    }
    case kProperties:
      // Properties run only when attrs carries kAttrHasPropSheet; otherwise ok is false and invoke
      // is not called.
      r.ok = hasattr(attrs, kAttrHasPropSheet) && invoke(host, paths, "properties");
      return r;
    case kDefaultCommand:
      r.ok = invoke(host, paths, "open");
      return r;
    case kNamedVerb:
      r.ok = invoke(host, paths, verb);
      return r;
    // An unknown mode returns r unchanged.
    default:
      return r;
  }
}

}  // namespace calvorin::shell
