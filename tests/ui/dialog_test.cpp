// The location dialog's "&Ok" and keys, and the About dialog, on their real
// widgets.
#include <QApplication>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cstdlib>
#include <deque>
#include <vector>

#include "fsutil/items.h"
#include "ui/qtdialogs.h"
#include "ui/volumebox.h"
#include "windowfixture.h"

namespace calvorin::test {
namespace {

using Strings = std::vector<std::string>;

// breakable puts a zero-width space (U+200B) after a "/" that has text following it, so a label
// can wrap a long path there. Example: "/a/b" becomes "/", mark, "a/", mark, "b".
TEST(MessageText, LongPathsGetBreakChances) {
  const QChar z(0x200B);
  EXPECT_EQ(breakable(QStringLiteral("Folder does not exist: /a/b")),
            QStringLiteral("Folder does not exist: /") + z + "a/" + z + "b");
  // A long run without a "/" or a blank gets one every 30 characters, never
  // between the halves of a character.
  const QString run = QString(29, QLatin1Char('x')) + QString::fromUtf16(u"\U0001F4C1") + "yz";
  const QString out = breakable(run);
  EXPECT_EQ(out, QString(29, QLatin1Char('x')) + QString::fromUtf16(u"\U0001F4C1") + z + "yz");
  // Only marks are added: removing them gives the input back exactly.
  EXPECT_EQ(QString(out).remove(z), run);
  EXPECT_EQ(breakable(QStringLiteral("short words stay as they are")),
            QStringLiteral("short words stay as they are"));
}

// An error box with the system's reason shows it under the text; a box
// without one has none.
TEST(MessageText, ErrorBoxGivesTheSystemsReason) {
  // A single dialogs object serves both rows. The empty-reason row goes through errormsg, the
  // other through errorreason.
  QtDialogs dlg;
  struct Row {
    std::string reason;
    QString informative;
  };
  for (const Row& row : {Row{"Permission denied", QStringLiteral("Reason: Permission denied")},
                         Row{"", QString()}}) {
    SCOPED_TRACE(row.reason);
    QString text, informative;
    // The zero-delay timer fires once the box below is the active modal widget. It records the
    // box's texts and accepts it, so the blocking call can return.
    QTimer::singleShot(0, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      ASSERT_TRUE(box);
      text = box->text();
      informative = box->informativeText();
      box->accept();
    });
    if (row.reason.empty()) {
      dlg.errormsg("FATAL ERROR: could not create /t/x!");
    } else {
      dlg.errorreason("FATAL ERROR: could not create /t/x!", row.reason);
    }
    // U+200B marks are stripped before comparing, since the box text may carry break chances.
    EXPECT_EQ(QString(text).remove(QChar(0x200B)),
              QStringLiteral("FATAL ERROR: could not create /t/x!"));
    // With an empty reason the informative text must stay a null QString, not only an empty one.
    EXPECT_EQ(informative, row.informative);
  }
}

// The multi-line box takes Return into the text and Ctrl+Return as OK.
TEST(TextQuery, ReturnIsALineAndControlReturnConfirms) {
  // The box is owned here and freed at the end of the test. "a" is the starting text.
  const std::unique_ptr<QInputDialog> box = textquerybox(nullptr, "Exclude", "Patterns", "a");
  box->show();
  auto* edit = box->findChild<QPlainTextEdit*>();
  ASSERT_TRUE(edit);
  edit->setFocus();
  edit->moveCursor(QTextCursor::End);
  // A plain Return adds a newline to the edit and leaves the box open.
  QTest::keyClick(edit, Qt::Key_Return);
  QTest::keyClicks(edit, QStringLiteral("b"));
  EXPECT_TRUE(box->isVisible());
  // Ctrl+Return accepts the box, so textValue holds both lines.
  QTest::keyClick(edit, Qt::Key_Return, Qt::ControlModifier);
  EXPECT_FALSE(box->isVisible());
  EXPECT_EQ(box->result(), QDialog::Accepted);
  EXPECT_EQ(box->textValue(), QStringLiteral("a\nb"));
}

// Each test gets a fresh location dialog built from the fixture's host and names.
class LocTest : public WindowTest {
 protected:
  std::unique_ptr<TLocxxxF> dlg;
  void SetUp() override {
    WindowTest::SetUp();
    dlg = std::make_unique<TLocxxxF>(host, config().names);
  }
  void TearDown() override {
    // The dialog is destroyed before the window fixture tears down its host and folders.
    dlg.reset();
    WindowTest::TearDown();
  }
};

TEST_F(LocTest, OkValidatesTheText) {
  makedirs(tmp / "there");
  writefile(tmp / "afile", "x");
  ::setenv("HOME", (tmp / "home").c_str(), 1);
  // Host calls are recorded with a kind prefix: "ask:" for a yes/no question, "plain:" and
  // "error:" for message boxes.
  const std::string ask = "ask: Chosen location is invalid or does not exist. I try to create it??";
  const std::string anyway = "ask: Accept the path anyway??";
  struct Row {
    const char* name;
    std::string text;
    std::deque<bool> answers;
    Strings boxes;
    bool closes;
    std::string result;
    bool folderafter;  // the result is a folder afterwards
  };
  // Each row gives the typed text, the host's answers (consumed in order), the boxes expected,
  // whether Ok closes the dialog, resultL and whether the result is a folder afterwards. For
  // example, "missing, No then Yes" declines creation, then accepts the path anyway: the dialog
  // closes with tmp/maybe, which is still no folder.
  const std::vector<Row> rows = {
      {"empty", "", {}, {"plain: No directory selected!"}, true, "", false},
      {"one character", "a", {}, {"plain: Invalid, need at least 2 characters!"}, false, "", false},
      {"not a full path", "abc", {}, {"plain: Invalid, need a full path!"}, false, "", false},
      {"existing folder, trailing slash", tmp / "there/", {}, {}, true, tmp / "there", true},
      {"the root", "/", {}, {}, true, "/", true},
      {"home", "~", {}, {}, true, tmp / "home", true},
      {"under home",
       "~/there",
       {true},
       {ask, "plain: Creation succesfull"},
       true,
       tmp / "home/there",
       true},
      {"missing, create",
       tmp / "new/sub/",
       {true},
       {ask, "plain: Creation succesfull"},
       true,
       tmp / "new/sub",
       true},
      {"missing, cannot create",
       tmp / "afile/sub",
       {true},
       {ask, "error: Unable to create " + tmp / "afile/sub" +
                 ". Probably invalid drive or not writable! accept it anyway??"},
       true,
       tmp / "afile/sub",
       false},
      {"missing, No then No", tmp / "nope", {false, false}, {ask, anyway}, false, "", false},
      {"missing, No then Yes",
       tmp / "maybe/",
       {false, true},
       {ask, anyway},
       true,
       tmp / "maybe",
       false},
  };
  const LocationPage l(*dlg);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    host.calls.clear();
    host.answers = r.answers;
    // resultL is preset, so the "empty" row shows that closing overwrites it even with "".
    dlg->resultL = "earlier";
    dlg->show();
    l.locxxxE->setText(qs(r.text));
    QTest::mouseClick(l.SavelocB, Qt::LeftButton);
    EXPECT_EQ(host.calls, r.boxes);
    // Closing is judged by visibility; the same dialog is reused by every row.
    EXPECT_EQ(!dlg->isVisible(), r.closes);
    if (r.closes) {
      EXPECT_EQ(dlg->result(), QDialog::Accepted);
      EXPECT_EQ(dlg->resultL, r.result);
    } else {
      // A refused text stays in the edit unchanged.
      EXPECT_EQ(bytes(l.locxxxE->text()), r.text);
    }
    if (r.closes && !r.result.empty()) {
      // "missing, cannot create" closes with a path that is still no folder.
      EXPECT_EQ(direxists(r.result), r.folderafter);
    }
    dlg->hide();
  }
}

TEST_F(LocTest, TreeFillsTheEditAndEscapeCancels) {
  makedirs(tmp / "home/pics/2024");
  const LocationPage l(*dlg);
  dlg->show();
  l.ST1->setpath(tmp / "home/pics/2024");
  // The edit is polled until it follows the tree.
  ASSERT_TRUE(waitfor([&] { return bytes(l.locxxxE->text()) == tmp / "home/pics/2024"; }));
  // Typing does not move the tree.
  l.locxxxE->setText("/somewhere/else");
  EXPECT_EQ(l.ST1->Path(), tmp / "home/pics/2024");
  // The volume box moves the tree to the volume's root.
  ASSERT_GE(l.DriveComboBox1->count(), 1);
  // Index 0 is expected to be the root volume, so the tree and the edit both go to "/".
  l.DriveComboBox1->setCurrentIndex(0);
  emit l.DriveComboBox1->activated(0);
  EXPECT_EQ(l.ST1->Path(), "/");
  EXPECT_EQ(l.locxxxE->text(), "/");

  // Escape in the edit rejects the dialog.
  QTest::keyClick(l.locxxxE, Qt::Key_Escape);
  EXPECT_FALSE(dlg->isVisible());
  EXPECT_EQ(dlg->result(), QDialog::Rejected);
  // Hidden, it keeps its tree position for the next use.
  dlg->show();
  EXPECT_EQ(l.ST1->Path(), "/");
  // None of these steps raised a host box.
  EXPECT_TRUE(host.calls.empty());
}

TEST_F(WindowTest, AboutDialogClosesByButtonAndEscape) {
  // The dialog is built from prog, and the memo is expected to contain it.
  TAboutF a(prog);
  const AboutPage ap(a);
  EXPECT_EQ(a.windowTitle(), "About...");
  EXPECT_EQ(ap.ProgramL->text(), "Calvorin");
  EXPECT_EQ(ap.VersionL->text(), "Version 2.2");
  EXPECT_TRUE(ap.aboutM->isReadOnly());
  EXPECT_NE(ap.aboutM->toPlainText().indexOf(qs(prog)), -1);
  // The memo opens with the copyright and the licence, a line each.
  const QStringList memo = ap.aboutM->toPlainText().split(QLatin1Char('\n'));
  const QStringList licence = {
      "Copyright (C) 2026 The Calvorin developers.",
      "License GPLv3+: GNU GPL version 3 or later <https://gnu.org/licenses/gpl.html>.",
      "This is free software: you are free to change and redistribute it.",
      "There is NO WARRANTY, to the extent permitted by law.",
  };
  EXPECT_EQ(memo.mid(0, licence.size()), licence);
  EXPECT_EQ(a.minimumSize(), a.maximumSize());  // not resizable
  a.show();
  // Escape rejects the About dialog, while the close button accepts it.
  QTest::keyClick(ap.CloseB, Qt::Key_Escape);
  EXPECT_FALSE(a.isVisible());
  EXPECT_EQ(a.result(), QDialog::Rejected);
  a.show();
  ap.CloseB->click();
  EXPECT_FALSE(a.isVisible());
  EXPECT_EQ(a.result(), QDialog::Accepted);
}

}  // namespace
}  // namespace calvorin::test
