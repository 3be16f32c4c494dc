/*
 * Builds a modal folder picker whose shell tree, volume box and edit stay in step: a pick in the
 * tree moves the volume box and rewrites the edit, and a pick of a volume moves the tree. choose()
 * presets the edit and runs the dialog. "&Ok" checks the typed text, may offer to create a missing
 * folder, and leaves the path in resultL; Cancel and Escape reject.
 */
#include "ui/locxxxf.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "fsutil/items.h"
#include "fsutil/paths.h"
#include "ui/keypreview.h"
#include "ui/panelparts.h"
#include "ui/treesetup.h"
#include "ui/volumebox.h"
#include "widgettext/qtext.h"

namespace calvorin {

TLocxxxF::TLocxxxF(Dialogs& dlg, const shell::NameSpaceConfig& ns, QWidget* parent)
    : QDialog(parent), dlg_(dlg) {
  resize(489, 232);
  setSizeGripEnabled(true);

  ST1 = named(new shell::TShellTree(this, ns), "ST1");
  setupfoldertree(*ST1);
  DriveComboBox1 = named(new VolumeBox(ST1->names(), this), "DriveComboBox1");
  DriveComboBox1->setFixedWidth(145);
  Label2 = named(new QLabel(QStringLiteral("Resulting location"), this), "Label2");
  locxxxE = named(new QLineEdit(this), "locxxxE");
  SavelocB = named(new QPushButton(QStringLiteral("&Ok"), this), "SavelocB");
  CancelB = named(new QPushButton(QStringLiteral("&Cancel"), this), "CancelB");
  // With auto-default off on both buttons, a focused Cancel never becomes the default, so Enter
  // always means "&Ok".
  SavelocB->setAutoDefault(false);
  CancelB->setAutoDefault(false);
  SavelocB->setDefault(true);  // Enter in the edit means "&Ok"

  auto* lay = new QVBoxLayout(this);
  lay->setContentsMargins(8, 8, 8, 8);
  lay->addWidget(DriveComboBox1, 0, Qt::AlignLeft);
  lay->addWidget(ST1, 1);
  lay->addSpacing(6);
  lay->addWidget(Label2);
  lay->addWidget(locxxxE);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(SavelocB);
  buttons->addSpacing(29);
  buttons->addWidget(CancelB);
  buttons->addStretch(1);
  lay->addLayout(buttons);

  connect(ST1, &shell::TShellTree::Change, this, [this] { ST1Change(); });
  connect(DriveComboBox1, &QComboBox::activated, this, [this] { DriveComboBox1Change(); });
  connect(SavelocB, &QPushButton::clicked, this, [this] { SavelocBClick(); });
  connect(CancelB, &QPushButton::clicked, this, [this] { CancelBClick(); });
  // Escape rejects from any child, the tree included; under exec the dialog is itself the active
  // modal widget, so the filter passes its keys.
  new KeyPreview(
      this, [](const QKeyEvent& e) { return isescape(e); }, [this](const QKeyEvent&) { reject(); });
}

int TLocxxxF::choose(const QString& caption, Qt::WindowState state,
                     const std::optional<std::string>& preset) {
  setWindowState(state);
  setWindowTitle(caption);
  if (preset) {
    // The tree opens at the folder given, where there is one.
    if (!preset->empty() && direxists(*preset)) ST1->setpath(*preset);
    // An empty preset leaves the tree where it was and empties the edit; with no preset the tree
    // also stays put.
    locxxxE->setText(qs(*preset));
  } else {
    locxxxE->clear();
  }
  // Typed text goes to the edit at once.
  locxxxE->setFocus();
  return exec();
}

void TLocxxxF::ST1Change() {
  const std::string path = ST1->Path();
  if (path.empty()) return;
  DriveComboBox1->follow(path);
  locxxxE->setText(qs(path));
}

void TLocxxxF::DriveComboBox1Change() {
  const std::string mp = DriveComboBox1->mountpoint();
  if (!mp.empty()) ST1->setpath(mp);
}

void TLocxxxF::SavelocBClick() {
  const std::string text = bytes(locxxxE->text());
  // An empty edit is not refused: after the message the dialog is accepted with resultL emptied,
  // which callers get as an empty folder.
  if (text.empty()) {
    dlg_.plainmsg("No directory selected!");
    resultL.clear();
    accept();
    return;
  }
  // "/" and "~" name folders in a single character.
  if (text.size() < 2 && text != "/" && text != "~") {
    dlg_.plainmsg("Invalid, need at least 2 characters!");
    return;
  }
  std::string candidate = expandhome(text);
  if (candidate.empty() || candidate[0] != '/') {
    dlg_.plainmsg("Invalid, need a full path!");
    return;
  }
  // A file or a missing path asks to create it; if the user declines, a second question follows,
  // and only a no to that keeps the dialog open, so every other branch ends in acceptance.
  if (itemkind(candidate) != Kind::folder) {
    if (dlg_.askyesno("Chosen location is invalid or does not exist. I try to create it??")) {
      if (!forcedir(candidate)) {
        dlg_.plainmsg("Creation succesfull");
      } else {
        dlg_.errormsg("Unable to create " + candidate +
                      ". Probably invalid drive or not writable!" + " accept it anyway??");
      }
    } else if (!dlg_.askyesno("Accept the path anyway??")) {
      return;
    }
  }
  stripslash(candidate);
  resultL = candidate;
  accept();
}

}  // namespace calvorin
