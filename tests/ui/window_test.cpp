// The main window on its real widgets: start, close, options, keys, the
// status bar, the log controls and the run.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSplitter>
#include <QStatusBar>
#include <QTest>
#include <QTextBrowser>
#include <QThread>
#include <filesystem>
#include <map>
#include <thread>
#include <vector>

#include "fsutil/workers.h"
#include "twin/names.h"
#include "ui/filelist.h"
#include "ui/panelparts.h"
#include "ui/runcontrol.h"
#include "ui/statusline.h"
#include "ui/volumebox.h"
#include "windowfixture.h"

namespace calvorin::test {
namespace {

using Strings = std::vector<std::string>;

const std::string kFreshIni =
    "[Source]\nDefault=\n"
    "[Destination]\nDefault=\n"
    "[Several]\nStore sizes=0\nOverwrite old twins=0\nFill twins=0\n";

// The enabled state of every run control, idle or running as the table says.
// runnable: "&Run" when idle (both fields hold text).
void expectruncontrols(const WindowPage& p, bool running, bool runnable = true) {
  for (QMenu* m : {p.SrcMI, p.destMI, p.OptionsMI, p.LogMI}) {
    EXPECT_EQ(m->menuAction()->isEnabled(), !running) << m->title().toStdString();
  }
  EXPECT_EQ(p.ExitMI->isEnabled(), !running);
  EXPECT_EQ(p.RunB->isEnabled(), !running && runnable);
  EXPECT_EQ(p.cancelB->isEnabled(), running);
  EXPECT_EQ(p.ClearB->isEnabled(), !running);
  EXPECT_EQ(p.ExitB->isEnabled(), !running);
  EXPECT_EQ(p.progressL->isVisible(), running);
}

TEST_F(WindowTest, FirstStartWithoutSettingsFile) {
  TmainF& w = start();
  const WindowPage p(w);
  EXPECT_EQ(w.windowTitle(), "Calvorin");
  EXPECT_TRUE(w.windowState() & Qt::WindowMaximized);
  EXPECT_EQ(w.minimumSize(), QSize(640, 394));
  EXPECT_TRUE(p.AddsourceE->text().isEmpty());
  EXPECT_TRUE(p.adddestE->text().isEmpty());
  EXPECT_FALSE(p.StoresizesMI->isChecked() || p.FillMI->isChecked() ||
               p.OverwriteoldMI->isChecked());
  expectruncontrols(p, false, false);
  EXPECT_FALSE(p.AddsourceB->isEnabled());
  EXPECT_FALSE(p.adddestB->isEnabled());
  EXPECT_TRUE(p.repnorRB->isChecked());
  EXPECT_TRUE(p.LogCB->isChecked());
  EXPECT_EQ(status(), "");
  EXPECT_EQ(w.log().Logpath(), prog + "/calvorin.log");
  // The four histories are loaded: each menu holds its ">>>".
  for (QMenu* m : {p.SrcEnterMI, p.SrcOpenMI, p.DestEnterMI, p.DestOpenMI}) {
    ASSERT_EQ(m->actions().size(), 3) << m->title().toStdString();
    EXPECT_EQ(m->actions()[2]->text(), ">>>");
  }
  EXPECT_TRUE(exists(prog + "/sourceenterdirs.his"));
  EXPECT_FALSE(exists(ini()));

  p.ExitB->click();
  EXPECT_TRUE(closed());
  EXPECT_EQ(readfile(ini()), kFreshIni);
}

TEST_F(WindowTest, StartWithBothDefaultsAndAllOptions) {
  makedirs(tmp / "photos/2024");
  writefile(ini(),
            "[Source]\r\nDefault=" + tmp / "photos/2024/" +
                "\r\n[Destination]\r\nDefault=" + tmp / "twins" +
                "\r\n[Several]\r\nStore sizes=1\r\nOverwrite old twins=1\r\nFill twins=1\r\n");
  TmainF& w = start();
  const WindowPage p(w);
  EXPECT_EQ(bytes(p.AddsourceE->text()), tmp / "photos/2024/");
  EXPECT_EQ(bytes(p.adddestE->text()), tmp / "twins");
  EXPECT_TRUE(p.StoresizesMI->isChecked());
  EXPECT_TRUE(p.FillMI->isChecked());
  EXPECT_TRUE(p.OverwriteoldMI->isChecked());
  EXPECT_TRUE(p.RunB->isEnabled());
  // The preview names the twin a run would make (overwrite on: no number).
  std::string name = "calvorin_of_" + tmp / "photos/2024";
  for (char& c : name) c = c == '/' ? '-' : c;
  EXPECT_EQ(status(), "Final destination: " + tmp / "twins/" + name);
  EXPECT_EQ(p.ST1->Path(), tmp / "photos/2024");
}

TEST_F(WindowTest, FieldsDriveRunButtonAndPreview) {
  makedirs(tmp / "src");
  TmainF& w = start();
  const WindowPage p(w);
  p.AddsourceE->setText(qs(tmp / "src/"));
  EXPECT_FALSE(p.RunB->isEnabled());
  EXPECT_EQ(status(), "");
  std::string name = tmp / "src";
  for (char& c : name) c = c == '/' ? '-' : c;
  makedirs(tmp / "dst/calvorin1_of_" + name);
  p.adddestE->setText(qs(tmp / "dst"));
  EXPECT_TRUE(p.RunB->isEnabled());
  EXPECT_EQ(status(), "Final destination: " + tmp / "dst/calvorin2_of_" + name);
  p.AddsourceE->clear();
  EXPECT_FALSE(p.RunB->isEnabled());
  EXPECT_EQ(status(), "Final destination: " + tmp / "dst/calvorin2_of_" + name);
}

TEST_F(WindowTest, EscapeInTheSourceFieldClosesAndSaves) {
  TmainF& w = start();
  const WindowPage p(w);
  // Alt+Z in the field reaches the window first: "Store file si&zes".
  QTest::keyClick(p.AddsourceE, Qt::Key_Z, Qt::AltModifier);
  EXPECT_TRUE(p.StoresizesMI->isChecked());
  EXPECT_EQ(status(), "Store sizes = ON");
  // Shift+Del is "Over&write old twins" there too, not the field's cut.
  p.AddsourceE->setText("keep");
  p.AddsourceE->selectAll();
  QTest::keyClick(p.AddsourceE, Qt::Key_Delete, Qt::ShiftModifier);
  EXPECT_EQ(p.AddsourceE->text(), "keep");
  EXPECT_TRUE(p.OverwriteoldMI->isChecked());

  QTest::keyClick(p.AddsourceE, Qt::Key_Escape);
  EXPECT_TRUE(closed());
  const Settings s = loadsettings(ini());
  EXPECT_TRUE(s.options.storesizes);
  EXPECT_TRUE(s.options.overwriteold);
  EXPECT_FALSE(s.options.filltwins);
  EXPECT_EQ(s.defsource, "");  // the field's text is not a default
}

TEST_F(WindowTest, TwoWindowsOnOneProgramFolderKeepEachOthersChanges) {
  TmainF& one = start();
  TmainF two(config(), host, host);
  WindowPage(one).StoresizesMI->trigger();
  WindowPage(two).OverwriteoldMI->trigger();
  one.additem(History::SrcEnterH, "/from-one");
  two.additem(History::SrcEnterH, "/from-two");
  one.close();
  two.close();
  const Settings s = loadsettings(ini());
  EXPECT_TRUE(s.options.storesizes);
  EXPECT_TRUE(s.options.overwriteold);
  EXPECT_EQ(readfile(prog + "/sourceenterdirs.his"), "/from-two\n/from-one\n");
  EXPECT_EQ(host.only("error: "), Strings{});
}

// The widget a Tab reaches, an editable box for its line edit.
QWidget* focusowner() {
  QWidget* f = QApplication::focusWidget();
  if (f && qobject_cast<QComboBox*>(f->parentWidget())) return f->parentWidget();
  return f;
}

TEST_F(WindowTest, KeyboardReachesAndUsesEveryControl) {
  makedirs(tmp / "home/pick");
  writefile(tmp / "home/one.txt", "1");
  TmainF& w = start();
  const WindowPage p(w);
  w.activateWindow();
  ASSERT_TRUE(waitfor([&] { return QApplication::activeWindow() == &w; }));
  // A folder chosen in the tree with the keys enables "Add selected".
  p.ST1->setFocus();
  p.ST1->setpath(tmp / "home");
  ASSERT_FALSE(p.AddsourceB->isEnabled());
  QTest::keyClick(p.ST1, Qt::Key_Down);
  EXPECT_EQ(p.ST1->Path(), tmp / "home/pick");
  EXPECT_TRUE(p.AddsourceB->isEnabled() && p.adddestB->isEnabled());
  QTest::keyClick(p.ST1, Qt::Key_Up);
  EXPECT_EQ(w.browsingfolder(), tmp / "home");

  // Tab goes round every control once, in the panels' order, the report
  // pane too (the report levels are one stop; the arrows choose among them).
  p.AddsourceE->setText("/a");
  p.adddestE->setText("/b");
  p.DriveComboBox1->setFocus();
  const std::vector<QWidget*> want = {p.infoCB,     p.filterCB,   p.ST1,      p.FileListBox1,
                                      p.AddsourceB, p.AddsourceE, p.adddestB, p.adddestE,
                                      p.repbasRB,   p.RunB,       p.CompareB, p.LogCB,
                                      p.ClearB,     p.ExitB,      p.runM,     p.DriveComboBox1};
  std::vector<QWidget*> got;
  for (std::size_t i = 0; i < want.size(); ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    got.push_back(focusowner());
    // The file list shows where the focus is without selecting a file.
    if (got.back() == p.FileListBox1) {
      EXPECT_TRUE(p.FileListBox1->currentIndex().isValid());
      EXPECT_TRUE(p.FileListBox1->selectionModel()->selectedRows().isEmpty());
      EXPECT_TRUE(p.AddsourceB->isEnabled());
    }
  }
  EXPECT_EQ(got, want);

  // Enter in the file list opens the file, as a double click does.
  p.FileListBox1->setFocus();
  QTest::keyClick(p.FileListBox1, Qt::Key_Down);
  QTest::keyClick(p.FileListBox1, Qt::Key_Return);
  EXPECT_EQ(host.only("open: "), Strings{tmp / "home/one.txt"});

  // The fields' menu shows their folder in the tree; the destination's also
  // says what it is for.
  p.adddestE->setText(qs(tmp / "home/pick"));
  soon([&] {
    QMenu* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    ASSERT_TRUE(menu);
    for (QAction* a : menu->actions()) {
      if (a->text() == "What's this?") a->trigger();
    }
    for (QAction* a : menu->actions()) {
      if (a->text() == "Show in &tree") a->trigger();
    }
    menu->close();
  });
  QContextMenuEvent key(QContextMenuEvent::Keyboard, QPoint(5, 5),
                        p.adddestE->mapToGlobal(QPoint(5, 5)));
  QApplication::sendEvent(p.adddestE, &key);
  EXPECT_EQ(p.ST1->Path(), tmp / "home/pick");
  EXPECT_EQ(host.only("info: ").size(), 1u);
}

// Every access key and Alt shortcut of the window, by its key.
std::map<int, std::vector<std::string>> accesskeys(TmainF& w) {
  std::map<int, std::vector<std::string>> keys;
  for (QAbstractButton* b : w.findChildren<QAbstractButton*>()) {
    if (b->window() == &w && !b->shortcut().isEmpty())
      keys[b->shortcut()[0].toCombined()].push_back(bytes(b->text()));
  }
  for (QAction* a : w.menuBar()->actions()) {
    const QKeySequence k = QKeySequence::mnemonic(a->text());
    if (!k.isEmpty()) keys[k[0].toCombined()].push_back(bytes(a->text()));
  }
  for (QAction* a : w.findChildren<QAction*>()) {
    const QKeySequence k = a->shortcut();
    if (!k.isEmpty() && k[0].keyboardModifiers() == Qt::AltModifier) {
      keys[k[0].toCombined()].push_back(bytes(a->text()));
    }
  }
  return keys;
}

TEST_F(WindowTest, EachAccessKeyHasOneMeaningAndActsAtOnce) {
  TmainF& w = start();
  const WindowPage p(w);
  for (const auto& [key, owners] : accesskeys(w)) {
    EXPECT_EQ(owners.size(), 1u) << QKeySequence(key).toString().toStdString();
  }
  w.activateWindow();
  ASSERT_TRUE(waitfor([&] { return QApplication::activeWindow() == &w; }));
  QWidget* field = p.AddsourceE;
  field->setFocus();
  // Alt+C while idle: "&Cancel" is off, so nothing; Alt+E clears.
  p.runM->appendline("kept");
  p.runM->flush();
  QTest::keyClick(field, Qt::Key_C, Qt::AltModifier);
  EXPECT_EQ(memo(), "kept");
  QTest::keyClick(field, Qt::Key_E, Qt::AltModifier);
  EXPECT_TRUE(waitfor([&] { return memo().empty(); }));
  // Alt+B picks "&Basic" (buttons press a moment later), Alt+Z switches
  // "Store file si&zes".
  QTest::keyClick(field, Qt::Key_B, Qt::AltModifier);
  EXPECT_TRUE(waitfor([&] { return p.repbasRB->isChecked() && w.log().Logvolume == 0; }));
  QTest::keyClick(field, Qt::Key_Z, Qt::AltModifier);
  EXPECT_TRUE(p.StoresizesMI->isChecked());
  // Alt+S opens the "&Source folder" menu.
  QTest::keyClick(field, Qt::Key_S, Qt::AltModifier);
  EXPECT_TRUE(waitfor([&] { return p.SrcMI->isVisible(); }));
  QTest::keyClick(p.SrcMI, Qt::Key_Escape);
  QTest::keyClick(p.SrcMI, Qt::Key_Escape);
  ASSERT_TRUE(waitfor([&] { return !p.SrcMI->isVisible(); }));
  // Alt+U shows About at the first press.
  bool aboutshown = false;
  soon([&] {
    aboutshown = about->isVisible();
    about->reject();
  });
  QTest::keyClick(field, Qt::Key_U, Qt::AltModifier);
  EXPECT_TRUE(waitfor([&] { return aboutshown; }));
  // Alt+X closes the window at the first press.
  w.activateWindow();
  ASSERT_TRUE(waitfor([&] { return QApplication::activeWindow() == &w; }));
  field->setFocus();
  QTest::keyClick(field, Qt::Key_X, Qt::AltModifier);
  EXPECT_TRUE(waitfor([&] { return closed(); }));
}

TEST_F(WindowTest, LayoutHoldsAtTheSmallestSize) {
  TmainF& w = start();
  const WindowPage p(w);
  // Every control fits at the declared minimum, so the window can be that small.
  EXPECT_EQ(w.minimumSize(), QSize(640, 394));
  EXPECT_LE(w.minimumSizeHint().width(), 640);
  EXPECT_LE(w.minimumSizeHint().height(), 394);
  for (const QSize size : {QSize(640, 394), QSize(1920, 1080)}) {
    SCOPED_TRACE(size.width());
    w.setWindowState(Qt::WindowNoState);
    w.resize(size);
    QCoreApplication::processEvents();
    ASSERT_EQ(w.size(), size);
    // Each button and box whole, inside its panel, clear of the others.
    for (QFrame* panel : {p.Panel1, p.Panel2, p.Panel3, p.Panel4}) {
      std::vector<QWidget*> controls;
      for (QWidget* c : panel->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (c->isVisible() && (qobject_cast<QAbstractButton*>(c) || qobject_cast<QComboBox*>(c))) {
          controls.push_back(c);
        }
      }
      ASSERT_FALSE(controls.empty());
      for (QWidget* c : controls) {
        const std::string name =
            bytes(qobject_cast<QAbstractButton*>(c) ? qobject_cast<QAbstractButton*>(c)->text()
                                                    : QStringLiteral("box"));
        EXPECT_TRUE(panel->contentsRect().contains(c->geometry())) << name;
        EXPECT_GE(c->width(), c->minimumSizeHint().width()) << name;
        for (QWidget* d : controls) {
          if (d != c) {
            EXPECT_FALSE(c->geometry().intersects(d->geometry())) << name;
          }
        }
      }
    }
    // The tree, the file list and the report pane shrink but stay usable.
    EXPECT_GE(p.ST1->height(), p.ST1->minimumHeight());
    EXPECT_GE(p.FileListBox1->height(), p.ST1->minimumHeight());
    EXPECT_GE(p.runM->height(), p.runM->minimumSizeHint().height());
    EXPECT_GE(p.AddsourceE->width(), 500);
    EXPECT_TRUE(w.centralWidget()->rect().contains(p.Panel4->geometry()));
  }
}

TEST_F(WindowTest, LineFeedsInNamesShowOnOneLineAndAreNeverSavedCut) {
  const std::string odd = tmp / "home/two\nlines";
  makedirs(odd);
  writefile(odd + "/x\ny.txt", "1");
  TmainF& w = start();
  const WindowPage p(w);
  p.ST1->setpath(odd);
  EXPECT_EQ(p.ST1->Path(), odd);
  EXPECT_EQ(p.ST1->currentItem()->text(0), QString::fromUtf16(u"two\x240Alines"));
  EXPECT_EQ(p.filelist->data(p.filelist->index(0), Qt::DisplayRole).toString(),
            QString::fromUtf16(u"x\x240Ay.txt"));
  // The field keeps the real name; the status bar shows it on one line.
  p.AddsourceE->setText(qs(odd));
  p.adddestE->setText(qs(tmp / "dst"));
  EXPECT_EQ(bytes(p.AddsourceE->text()), odd);
  EXPECT_NE(status().find("two\nlines"), std::string::npos);
  EXPECT_FALSE(p.stb1->text().contains(QLatin1Char('\n')));
  EXPECT_TRUE(p.stb1->text().contains(QChar(0x240A)));
  const int oneline = w.statusBar()->height();
  w.setstatus("a\nb\nc");
  QCoreApplication::processEvents();
  EXPECT_EQ(w.statusBar()->height(), oneline);
  // A default folder with a line feed is refused with a box, not cut.
  soon([&] {
    locpage().locxxxE->setText(qs(odd));
    locpage().SavelocB->click();
  });
  p.Defaultsource1->trigger();
  EXPECT_EQ(host.only("error: "), Strings{"A default folder cannot hold a line break: " +
                                          tmp / "home/two\xE2\x90\x8Alines"});
  EXPECT_EQ(w.settings().defsource, "");
  w.close();
  EXPECT_EQ(loadsettings(ini()).defsource, "");
}

TEST_F(WindowTest, EscapeInAnOpenMenuOnlyClosesTheMenu) {
  TmainF& w = start();
  const WindowPage p(w);
  p.OptionsMI->popup(w.mapToGlobal(QPoint(20, 20)));
  ASSERT_TRUE(waitfor([&] { return p.OptionsMI->isVisible(); }));
  QTest::keyClick(p.OptionsMI, Qt::Key_Escape);
  EXPECT_TRUE(waitfor([&] { return !p.OptionsMI->isVisible(); }));
  EXPECT_FALSE(closed());
}

// Escape goes first to what is open inside the window, the filter's list
// or its completion; only then does it close the window.
TEST_F(WindowTest, EscapeMeantForAListStaysThere) {
  TmainF& w = start();
  const WindowPage p(w);
  p.filterCB->addItem(QStringLiteral("*.doc"));
  QTest::mouseClick(p.filterCB->lineEdit(), Qt::LeftButton);
  QTest::keyClick(p.filterCB->lineEdit(), Qt::Key_Down);
  const bool downopened = QApplication::activePopupWidget() != nullptr;
  if (!downopened) p.filterCB->showPopup();
  ASSERT_TRUE(waitfor([&] { return QApplication::activePopupWidget() != nullptr; }));
  QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Escape);
  EXPECT_TRUE(waitfor([&] { return QApplication::activePopupWidget() == nullptr; }));
  EXPECT_FALSE(closed()) << "Down opened the list: " << downopened;
  QTest::keyClick(p.filterCB->lineEdit(), Qt::Key_Escape);
  EXPECT_TRUE(closed());
}

// The coloured titles and the About memo read in light and dark themes
// (contrast 4.5:1 or more), also after the theme changes, each title in its
// own hue.
TEST_F(WindowTest, TitlesAndAboutReadInLightAndDarkThemes) {
  const QPalette before = QApplication::palette();
  QPalette dark = before;
  for (const auto& [role, rgb] : {std::pair{QPalette::Window, 0x2b2b2b},
                                  {QPalette::WindowText, 0xeeeeee},
                                  {QPalette::Base, 0x1e1e1e},
                                  {QPalette::Text, 0xeeeeee},
                                  {QPalette::Button, 0x353535}}) {
    dark.setColor(role, QColor::fromRgb(static_cast<QRgb>(rgb)));
  }
  QPalette light = before;
  light.setColor(QPalette::Window, Qt::white);
  light.setColor(QPalette::Base, Qt::white);
  light.setColor(QPalette::Text, Qt::black);
  const auto expectreadable = [&](const char* what) {
    SCOPED_TRACE(what);
    const WindowPage p(*w);
    for (const auto& [label, hue] : {std::pair{p.sourceL, 150}, {p.destL, 0}, {p.repL, 240}}) {
      const QColor text = label->palette().color(QPalette::WindowText);
      EXPECT_GE(contrast(text, label->parentWidget()->palette().color(QPalette::Window)), 4.5)
          << bytes(label->text());
      EXPECT_NEAR(text.hslHue() == -1 ? hue : text.hslHue(), hue, 6) << bytes(label->text());
    }
    const QPlainTextEdit* m = aboutpage().aboutM;
    EXPECT_GE(contrast(m->palette().color(QPalette::Text), m->palette().color(QPalette::Base)),
              4.5);
  };
  for (const QPalette* theme : {&light, &dark}) {
    QApplication::setPalette(*theme);
    start();
    expectreadable(theme == &dark ? "dark at start" : "light at start");
  }
  QApplication::setPalette(light);  // the theme changes while the window is open
  QCoreApplication::processEvents();
  expectreadable("light after dark");
  QApplication::setPalette(before);
}

// The report pane is made taller by dragging its border with the browser;
// the window keeps the heights for its next start, and a window never
// dragged writes none.
TEST_F(WindowTest, PanelHeightsAreDraggedAndRemembered) {
  TmainF& w = start();
  w.resize(1000, 700);
  QCoreApplication::processEvents();
  auto* panels = w.findChild<QSplitter*>("panelsS");
  ASSERT_TRUE(panels);
  ASSERT_EQ(panels->count(), 3);
  const int before = panels->sizes()[2];
  QSplitterHandle* border = panels->handle(2);
  const QPoint at = border->rect().center();
  QTest::mousePress(border, Qt::LeftButton, {}, at);
  QTest::mouseMove(border, at - QPoint(0, 150));
  QTest::mouseRelease(border, Qt::LeftButton, {}, at - QPoint(0, 150));
  const QList<int> dragged = panels->sizes();
  EXPECT_GT(dragged[2], before + 100);
  w.close();
  const Settings saved = loadsettings(ini());
  EXPECT_EQ(saved.panelsizes, std::vector<int>(dragged.begin(), dragged.end()));
  TmainF& again = start();
  again.resize(1000, 700);
  QCoreApplication::processEvents();
  EXPECT_NEAR(again.findChild<QSplitter*>("panelsS")->sizes()[2], dragged[2], 2);
  again.close();
  EXPECT_EQ(readfile(ini()).find("Panel sizes"), readfile(ini()).rfind("Panel sizes"));
}

TEST_F(WindowTest, SettingsFileThatCannotBeWrittenStillCloses) {
  makedirs(ini());  // a folder in the settings file's place
  TmainF& w = start();
  const WindowPage p(w);
  p.ExitMI->trigger();
  EXPECT_TRUE(closed());
  EXPECT_EQ(host.only("error: "), Strings{"Unable to write to " + ini()});
  EXPECT_EQ(status(), "Exit...");
}

// The option items are wired to the settings, whose rules (which switch
// turns which off, with which warning) the settings tests check: after each
// click every check mark shows the settings' switch, the status bar says the
// click, and the settings' warnings reach the host's boxes.
TEST_F(WindowTest, OptionMarksFollowTheSettings) {
  TmainF& w = start();
  const WindowPage p(w);
  const auto expectmarks = [&] {
    const twinoptions& o = w.settings().options;
    EXPECT_EQ(p.StoresizesMI->isChecked(), o.storesizes);
    EXPECT_EQ(p.FillMI->isChecked(), o.filltwins);
    EXPECT_EQ(p.SparseMI->isChecked(), o.sparsetwins);
    EXPECT_EQ(p.OverwriteoldMI->isChecked(), o.overwriteold);
    EXPECT_EQ(p.UpdateoldMI->isChecked(), o.updateold);
    EXPECT_EQ(p.FoldertimesMI->isChecked(), o.foldertimes);
    EXPECT_EQ(p.LinksMI->isChecked(), o.links);
  };
  struct Click {
    QAction* item;
    const char* status;
    std::size_t warnings;  // shown so far
  };
  const Click clicks[] = {
      {p.FillMI, "Fill twins = ON", 0},
      {p.StoresizesMI, "Store sizes = ON", 1},
      {p.FillMI, "Fill twins = ON", 2},
      {p.FillMI, "Fill twins = OFF", 2},
      {p.SparseMI, "Sparse twins = ON", 2},
      {p.FillMI, "Fill twins = ON", 3},
      {p.SparseMI, "Sparse twins = ON", 4},
      {p.StoresizesMI, "Store sizes = ON", 5},
      {p.OverwriteoldMI, "Overwrite old twins = ON", 5},
      {p.UpdateoldMI, "Update old twins = ON", 6},
      {p.FoldertimesMI, "Keep folder times = ON", 6},
      {p.LinksMI, "Keep links as links = ON", 6},
      {p.FoldertimesMI, "Keep folder times = OFF", 6},
  };
  for (const Click& c : clicks) {
    SCOPED_TRACE(c.status);
    c.item->trigger();
    EXPECT_EQ(status(), c.status);
    expectmarks();
    // Beside Run, what the next Run will do.
    EXPECT_EQ(bytes(p.optionsL->text()), optionsummary(w.settings().options));
    EXPECT_EQ(host.only("warning: ").size(), c.warnings);
  }
  EXPECT_EQ(host.only("warning: ").front(),
            "Option fill twins automatically turned off when Store sizes = ON");
  const twinoptions& o = w.settings().options;
  EXPECT_TRUE(o.storesizes && o.updateold && o.links);
  EXPECT_FALSE(o.filltwins || o.sparsetwins || o.overwriteold || o.foldertimes);
}

TEST_F(WindowTest, SparseTwinsAndExcludeInTheOptionsMenu) {
  TmainF& w = start();
  const WindowPage p(w);
  // Each item of the menu has an access key of its own.
  std::map<QString, std::vector<std::string>> letters;
  for (QAction* a : p.OptionsMI->actions()) {
    const QString text = a->text();
    const qsizetype amp = text.indexOf(QLatin1Char('&'));
    if (amp >= 0) letters[text.mid(amp + 1, 1).toLower()].push_back(bytes(text));
  }
  for (const auto& [key, items] : letters) EXPECT_EQ(items.size(), 1u) << key.toStdString();
  EXPECT_EQ(p.SparseMI->text(), "S&parse twins");
  EXPECT_EQ(p.ExcludeMI->text(), "&Exclude...");

  p.SparseMI->trigger();
  EXPECT_TRUE(p.SparseMI->isChecked());

  host.inputs = {".git/\n*.tmp\n\xff\xfe\n"};
  p.ExcludeMI->trigger();
  EXPECT_EQ(host.only("text input: "), Strings{"Exclude"});
  EXPECT_EQ(w.settings().options.exclude, (Strings{".git/", "*.tmp", "\xff\xfe"}));
  EXPECT_EQ(status(), "Exclude = 3 patterns");
  EXPECT_NE(bytes(p.optionsL->text()).find("3 exclude patterns"), std::string::npos);
  // A run locks both with the rest of the menu.
  w.setrunbuttons();
  EXPECT_FALSE(p.SparseMI->isEnabled() || p.ExcludeMI->isEnabled());
  w.resetrunbuttons();

  p.ExitB->click();
  ASSERT_TRUE(closed());
  const std::string text = readfile(ini());
  EXPECT_NE(text.find("\nSparse twins=1\nExclude=.git/;*.tmp;\xff\xfe\n"), std::string::npos)
      << text;
  // The next start shows them again.
  TmainF& again = start();
  const WindowPage q(again);
  EXPECT_TRUE(q.SparseMI->isChecked());
  EXPECT_EQ(bytes(q.optionsL->text()), "Sparse twins \u00b7 3 exclude patterns");
  EXPECT_FALSE(q.FillMI->isChecked() || q.StoresizesMI->isChecked());
  EXPECT_EQ(again.settings().options.exclude, (Strings{".git/", "*.tmp", "\xff\xfe"}));
}

TEST_F(WindowTest, DefaultFoldersThroughTheLocationDialog) {
  makedirs(tmp / "photos");
  TmainF& w = start();
  const WindowPage p(w);
  std::string caption;
  bool maximised = true;
  soon([&] {
    caption = bytes(loc->windowTitle());
    maximised = loc->windowState() & Qt::WindowMaximized;
    EXPECT_EQ(loc->focusWidget(), locpage().locxxxE);  // typed text goes to the edit
    EXPECT_EQ(locpage().locxxxE->text(), "");
    locpage().locxxxE->setText(qs(tmp / "photos/"));
    locpage().SavelocB->click();
  });
  p.Defaultsource1->trigger();
  EXPECT_EQ(caption, "Give default source folder");
  EXPECT_FALSE(maximised);
  EXPECT_EQ(w.settings().defsource, tmp / "photos");
  EXPECT_EQ(bytes(p.AddsourceE->text()), tmp / "photos");

  // Cancel (Escape in the edit) changes nothing; the preset is the default.
  soon([&] {
    EXPECT_EQ(bytes(locpage().locxxxE->text()), tmp / "photos");
    QTest::keyClick(locpage().locxxxE, Qt::Key_Escape);
  });
  p.Defaultsource1->trigger();
  EXPECT_EQ(w.settings().defsource, tmp / "photos");

  // An emptied edit clears the default and the field.
  soon([&] {
    locpage().locxxxE->clear();
    locpage().SavelocB->click();
  });
  p.Defaultsource1->trigger();
  EXPECT_EQ(w.settings().defsource, "");
  EXPECT_EQ(p.AddsourceE->text(), "");
  EXPECT_EQ(host.only("plain: "), Strings{"No directory selected!"});

  soon([&] {
    caption = bytes(loc->windowTitle());
    locpage().locxxxE->setText(qs(tmp / "photos"));
    locpage().SavelocB->click();
  });
  p.Defaultdestination1->trigger();
  EXPECT_EQ(caption, "Give default destination folder");
  // The source field is empty: no preview, the status text stays.
  EXPECT_EQ(status(), "Actual default destination folder: <none chosen>");
  EXPECT_EQ(bytes(p.adddestE->text()), tmp / "photos");
  w.close();
  const Settings s = loadsettings(ini());
  EXPECT_EQ(s.defsource, "");
  EXPECT_EQ(s.defdest, tmp / "photos");
}

TEST_F(WindowTest, BrowseCommandsAndHistoryEntries) {
  makedirs(tmp / "photos");
  TmainF& w = start();
  const WindowPage p(w);
  std::string caption;
  bool maximised = false;
  soon([&] {
    caption = bytes(loc->windowTitle());
    maximised = loc->windowState() & Qt::WindowMaximized;
    locpage().locxxxE->setText(qs(tmp / "photos"));
    locpage().SavelocB->click();
  });
  // Ctrl+B in the destination field reaches the window first.
  QTest::keyClick(p.adddestE, Qt::Key_B, Qt::ControlModifier);
  EXPECT_EQ(caption, "Give source folder (big browser)");
  EXPECT_TRUE(maximised);
  EXPECT_EQ(bytes(p.AddsourceE->text()), tmp / "photos");
  EXPECT_EQ(w.histories().SrcEnterH.Histlist(), Strings{tmp / "photos"});
  EXPECT_EQ(w.histories().SrcOpenH.Histlist(), Strings{tmp / "photos"});

  // The next browse opens at the field's folder, the dialog's tree there.
  makedirs(tmp / "photos/2024");
  std::string preset, shown;
  soon([&] {
    preset = bytes(locpage().locxxxE->text());
    shown = locpage().ST1->Path();
    locpage().locxxxE->setText(qs(tmp / "photos/2024"));
    locpage().SavelocB->click();
  });
  p.srcenterbrowseMI->trigger();
  EXPECT_EQ(preset, tmp / "photos");
  EXPECT_EQ(shown, tmp / "photos");
  EXPECT_EQ(bytes(p.AddsourceE->text()), tmp / "photos/2024");

  // An Open browse of a folder that is not there changes nothing.
  soon([&] {
    caption = bytes(loc->windowTitle());
    locpage().locxxxE->setText(qs(tmp / "gone"));
    host.answers = {false, true};  // do not create it, accept it anyway
    locpage().SavelocB->click();
  });
  p.destopenBrowseMI->trigger();
  EXPECT_EQ(caption, "Search and open a folder (big browser)");
  EXPECT_EQ(host.only("error: "), Strings{"Folder does not exist: " + tmp / "gone"});
  EXPECT_TRUE(w.histories().DestEnterH.Histlist().empty());

  // History entries: Enter fills the field, Open moves the tree.
  w.histories().DestEnterH.Additem(tmp / "photos");
  w.histories().DestEnterH.Clickitem(0);
  EXPECT_EQ(bytes(p.adddestE->text()), tmp / "photos");
  EXPECT_EQ(w.histories().DestOpenH.Histlist(), Strings{tmp / "photos"});
  ASSERT_EQ(w.histories().SrcOpenH.Histlist(), (Strings{tmp / "photos/2024", tmp / "photos"}));
  w.histories().SrcOpenH.Clickitem(1);
  EXPECT_EQ(p.ST1->Path(), tmp / "photos");
}

TEST_F(WindowTest, StatusBarClearing) {
  TmainF& w = start();
  const WindowPage p(w);
  const auto say = [&] { w.setstatus("something"); };
  say();
  QTest::mouseClick(p.sourceL, Qt::LeftButton);
  EXPECT_EQ(status(), "something");  // a label is not the bare panel
  QTest::mouseClick(p.Panel2, Qt::LeftButton, {}, QPoint(p.Panel2->width() - 4, 3));
  EXPECT_EQ(status(), "");
  say();
  QTest::mouseClick(p.stb1, Qt::LeftButton);
  EXPECT_EQ(status(), "");
  say();
  p.SrcMI->popup(w.mapToGlobal(QPoint(10, 10)));
  EXPECT_EQ(status(), "Source folder...");
  p.SrcMI->hide();
  // "&Clear" with lines in the memo empties it and the status bar; the log
  // file is left alone.
  w.log().Report("a line", Level::always);
  ASSERT_EQ(memo(), "a line");
  p.ClearB->click();
  EXPECT_EQ(memo(), "");
  EXPECT_EQ(status(), "");
  EXPECT_EQ(readfile(w.log().Logpath()), "a line\n");
}

TEST_F(WindowTest, LogFileCheckBoxAndReportLevels) {
  TmainF& w = start();
  const WindowPage p(w);
  QTest::mouseClick(p.LogCB, Qt::LeftButton);
  EXPECT_FALSE(p.LogCB->isChecked());
  EXPECT_FALSE(w.log().Wr2log);
  EXPECT_EQ(readfile(w.log().Logpath()), "User checks off writing to log-file\n");
  EXPECT_EQ(status(), "User checks off writing to log-file");
  w.log().Report("not in the file", Level::always);
  QTest::mouseClick(p.LogCB, Qt::LeftButton);
  EXPECT_TRUE(w.log().Wr2log);
  EXPECT_EQ(readfile(w.log().Logpath()), "User checks off writing to log-file\n");
  // With writing off the log commands still act on the file.
  QTest::mouseClick(p.LogCB, Qt::LeftButton);
  p.Empte1->trigger();
  EXPECT_EQ(readfile(w.log().Logpath()), "");
  EXPECT_EQ(status(), "Log-file emptied");

  QTest::mouseClick(p.repextRB, Qt::LeftButton);
  EXPECT_EQ(w.log().Logvolume, 2);
  QTest::mouseClick(p.repbasRB, Qt::LeftButton);
  EXPECT_EQ(w.log().Logvolume, 0);
  EXPECT_FALSE(p.repextRB->isChecked());
}

TEST_F(WindowTest, LogMenuAndPopupCropTheLog) {
  TmainF& w = start();
  const WindowPage p(w);
  writefile(w.log().Logpath(), "Start time: 1\r\nA\r\nStart time: 2\r\nB\r\n");
  const QList<QAction*> popup = p.logPM->actions();
  ASSERT_EQ(popup.size(), 5);
  EXPECT_EQ(popup[0]->text(), "&View");
  EXPECT_TRUE(popup[1]->isSeparator());
  EXPECT_EQ(popup[4]->text(), "&Crop to last");
  popup[4]->trigger();
  EXPECT_EQ(readfile(w.log().Logpath()), "Start time: 2\nB\n");
  EXPECT_EQ(status(), "Crop finished");
  p.View1->trigger();
  EXPECT_EQ(host.only("open: "), Strings{w.log().Logpath()});
}

TEST_F(WindowTest, HelpAndAbout) {
  TmainF& w = start();
  const WindowPage p(w);
  QTest::keyClick(p.AddsourceE, Qt::Key_F1);
  p.Website1->trigger();
  EXPECT_EQ(host.only("open: "),
            (Strings{prog + "/Calvorin.html", "https://calvorin.example.org/"}));
  p.textversion->trigger();
  EXPECT_EQ(host.only("plain: ").size(), 1u);

  std::string program, version;
  bool shown = false;
  soon([&] {
    shown = about->isVisible();
    program = bytes(aboutpage().ProgramL->text());
    version = bytes(aboutpage().VersionL->text());
    QTest::keyClick(aboutpage().aboutM, Qt::Key_Escape);
  });
  p.AboutMI->trigger();
  EXPECT_TRUE(shown);
  EXPECT_FALSE(about->isVisible());
  EXPECT_EQ(program, "Calvorin");
  EXPECT_EQ(version, "Version 2.2");
  EXPECT_EQ(about->windowTitle(), "About...");
  EXPECT_EQ(status(), "About...");
  EXPECT_FALSE(closed());
}

TEST_F(WindowTest, WithoutADesktopProgramHelpLogAndWebsiteStillShow) {
  writefile(prog + "/Calvorin.html", "<html><body><h1>Calvorin help page</h1></body></html>");
  std::vector<std::string> tried;
  MainConfig c = config();
  c.desktopopen = [&](const std::string& item) {
    tried.push_back(item);
    return false;
  };
  w = std::make_unique<TmainF>(c, host, host);
  w->show();
  // F1: the page in the program's own window.
  page().Contents1->trigger();
  auto* browser = w->findChild<QTextBrowser*>();
  ASSERT_TRUE(browser);
  EXPECT_TRUE(browser->window()->isVisible());
  EXPECT_TRUE(browser->toPlainText().contains("Calvorin help page"));
  // "&View": the log in the program's own window too, every byte shown.
  writefile(w->log().Logpath(), "Start time: x\r\nbad \xff name\n");
  page().View1->trigger();
  auto* viewer = w->findChild<QDialog*>("logviewer");
  ASSERT_TRUE(viewer);
  EXPECT_TRUE(viewer->isVisible());
  EXPECT_EQ(bytes(viewer->windowTitle()), w->log().Logpath());
  EXPECT_EQ(bytes(viewer->findChild<QPlainTextEdit*>()->toPlainText()),
            "Start time: x\nbad \xff name\n");
  EXPECT_TRUE(host.only("info: ").empty());
  page().Website1->trigger();
  EXPECT_EQ(host.only("info: ").back(),
            "No web browser was found. The program's web site is https://calvorin.example.org/");
  EXPECT_EQ(tried, (Strings{prog + "/Calvorin.html", w->log().Logpath(),
                            "https://calvorin.example.org/"}));
  EXPECT_TRUE(host.only("open: ").empty());
  // With no web site the item is not offered.
  w.reset();
  c.website.clear();
  w = std::make_unique<TmainF>(c, host, host);
  EXPECT_FALSE(page().Website1->isVisible());
}

TEST_F(WindowTest, InstalledHelpPageLiesWithTheDocuments) {
  progdir = tmp / "usr/bin";
  makedirs(progdir);
  const std::string page = tmp / "usr/share/doc/calvorin/Calvorin.html";
  makedirs(tmp / "usr/share/doc/calvorin");
  writefile(page, "<html></html>");
  WindowPage(start()).Contents1->trigger();
  EXPECT_EQ(host.only("open: "), Strings{page});
}

class RunTest : public WindowTest {
 protected:
  std::string src = tmp / "src";
  std::string dst = tmp / "dst";
  void SetUp() override {
    WindowTest::SetUp();
    makedirs(dst);
  }
  void maketree(int folders, int files) {
    for (int d = 0; d < folders; ++d) {
      const std::string f = src + "/f" + std::to_string(d);
      makedirs(f);
      for (int i = 0; i < files; ++i) writefile(f + "/n" + std::to_string(i) + ".dat", "abc");
    }
  }
  TmainF& startfilled(const std::string& dest) {
    TmainF& w = start();
    const WindowPage p(w);
    p.AddsourceE->setText(qs(src));
    p.adddestE->setText(qs(dest));
    return w;
  }
  TmainF& startfilled() { return startfilled(dst); }
  // Clicks "&Run" and waits until the window has taken the run's end.
  void runtoend() {
    page().RunB->click();
    EXPECT_TRUE(w->running());
    ASSERT_TRUE(waitfor([&] { return !w->running(); }, 30000));
  }
  static Strings lines(const std::string& text, const std::string& end) {
    Strings out;
    for (std::size_t i = 0; i < text.size();) {
      const std::size_t e = std::min(text.find(end, i), text.size());
      out.push_back(text.substr(i, e - i));
      i = e + end.size();
    }
    return out;
  }
};

TEST_F(RunTest, WholeRunToTwinReady) {
  maketree(3, 4);
  TmainF& w = startfilled();
  const WindowPage p(w);
  QTest::mouseClick(p.repextRB, Qt::LeftButton);
  runtoend();
  EXPECT_EQ(w.lastrun().end, RunEnd::ready);
  const std::string twin = w.lastrun().twin;
  EXPECT_TRUE(exists(twin + "/f2/n3.dat"));
  const std::string report = memo();
  EXPECT_EQ(report.rfind("Start time: ", 0), 0u);
  EXPECT_NE(report.find(twin + "/f2/n3.dat created"), std::string::npos);
  EXPECT_NE(report.find("Twin ready!"), std::string::npos);
  EXPECT_EQ(status(), "Twin ready!");
  expectruncontrols(p, false);
  EXPECT_EQ(w.histories().SrcEnterH.Histlist(), Strings{src});
  EXPECT_EQ(w.histories().DestOpenH.Histlist(), (Strings{twin, dst}));
  EXPECT_EQ(p.ST1->Path(), twin);
  const std::string log = readfile(w.log().Logpath());
  EXPECT_EQ(log.rfind("Start time: ", 0), 0u);
  EXPECT_NE(log.find("Twin ready!"), std::string::npos);
}

// The source menu saves the source folder's manifest and twins a manifest
// into the destination folder, each a run with its report; a manifest in the
// destination field is what Compare compares with. The files are chosen in
// the file dialogs, a cancelled one starts nothing.
TEST_F(RunTest, ManifestsFromTheSourceMenu) {
  maketree(2, 3);
  TmainF& w = startfilled();
  const WindowPage p(w);
  const auto waitrun = [&] {
    EXPECT_TRUE(w.running());
    EXPECT_TRUE(waitfor([&] { return !w.running(); }, 30000));
  };
  const std::string manifest = tmp / "tree.mtree";
  p.SaveManifestMI->trigger();
  EXPECT_FALSE(w.running());  // cancelled: no file chosen
  host.files = {manifest};
  p.SaveManifestMI->trigger();
  waitrun();
  EXPECT_EQ(w.lastrun().end, RunEnd::ready);
  EXPECT_EQ(readfile(manifest).rfind("#mtree v2.0\n", 0), 0u);
  EXPECT_NE(readfile(manifest).find("\n./f1/n2.dat type=file size=3 time="), std::string::npos);
  EXPECT_NE(
      host.joined().find("save file: Save manifest of " + src + " (" + pathtoname(src) + ".mtree)"),
      std::string::npos)
      << host.joined();
  EXPECT_NE(memo().find("Manifest: " + manifest), std::string::npos) << memo();

  host.files = {manifest};
  p.TwinManifestMI->trigger();
  waitrun();
  ASSERT_EQ(w.lastrun().end, RunEnd::ready);
  const std::string twin = w.lastrun().twin;
  EXPECT_EQ(twin, dst + "/calvorin1_of_" + pathtoname(src));
  EXPECT_TRUE(exists(twin + "/f1/n2.dat"));
  EXPECT_NE(host.joined().find("open file: Twin from manifest"), std::string::npos);

  writefile(src + "/f0/new.dat", "x");
  p.adddestE->setText(qs(manifest));
  p.ClearB->click();
  p.CompareMI->trigger();
  waitrun();
  EXPECT_NE(memo().find("Only in source: " + src + "/f0/new.dat"), std::string::npos) << memo();
  EXPECT_EQ(w.lastrun().changes, 1);
}

TEST_F(RunTest, CompareAndUpdateFromTheOptionsMenu) {
  maketree(2, 3);
  TmainF& w = startfilled();
  const WindowPage p(w);
  p.OverwriteoldMI->trigger();
  runtoend();
  ASSERT_EQ(w.lastrun().end, RunEnd::ready);
  const std::string twin = w.lastrun().twin;
  const auto compare = [&] {
    p.ClearB->click();
    p.CompareMI->trigger();
    EXPECT_TRUE(w.running());
    EXPECT_TRUE(waitfor([&] { return !w.running(); }, 30000));
    return memo();
  };
  EXPECT_NE(compare().find("Twin and source match"), std::string::npos);

  writefile(src + "/f1/new.dat", "x");
  std::string report = compare();
  EXPECT_NE(report.find("Only in source: " + src + "/f1/new.dat"), std::string::npos) << report;
  EXPECT_NE(report.find("Twin and source differ: 1 only in the source, 0 only in the twin, 0 "
                        "changed"),
            std::string::npos)
      << report;
  EXPECT_FALSE(exists(twin + "/f1/new.dat"));  // a compare writes nothing

  // Update old twins switches overwriting off, and a run brings the twin up
  // to date in place.
  p.UpdateoldMI->trigger();
  EXPECT_FALSE(p.OverwriteoldMI->isChecked());
  p.ClearB->click();
  runtoend();
  EXPECT_EQ(w.lastrun().twin, twin);
  report = memo();
  EXPECT_NE(report.find("Added: " + twin + "/f1/new.dat"), std::string::npos) << report;
  EXPECT_NE(report.find("Twin updated: 1 added, 0 removed, 0 changed"), std::string::npos);
  EXPECT_TRUE(exists(twin + "/f1/new.dat"));
  EXPECT_NE(compare().find("Twin and source match"), std::string::npos);
}

// Compare acts on the twins of this source that are there: the one a
// default Run made (numbered), the newest of several (offered first in a
// choice, named in the status bar), and none is said as such.
TEST_F(RunTest, CompareFindsTheNumberedTwinsOfTheSource) {
  maketree(2, 3);
  TmainF& w = startfilled();
  const WindowPage p(w);
  const auto compare = [&] {
    p.ClearB->click();
    p.CompareMI->trigger();
    EXPECT_TRUE(waitfor([&] { return !w.running(); }, 30000));
    return memo();
  };
  p.CompareMI->trigger();
  EXPECT_FALSE(w.running());
  EXPECT_EQ(host.only("error: "), Strings{"No twin of " + src + " was found in " + dst});
  runtoend();
  const std::string first = w.lastrun().twin;
  ASSERT_NE(first.find("/calvorin1_of_"), std::string::npos);
  EXPECT_NE(compare().find("Twin and source match"), std::string::npos);
  EXPECT_TRUE(host.only("choose: ").empty());  // one twin: no question

  writefile(src + "/f1/new.dat", "x");
  runtoend();
  const std::string second = w.lastrun().twin;
  ASSERT_NE(second, first);
  host.choices = {-2};  // the one offered: the newest
  std::string report = compare();
  EXPECT_EQ(host.only("choose: "), Strings{"Compare with source|" + second + "|" + first});
  EXPECT_NE(report.find("Destination twin: " + second), std::string::npos) << report;
  EXPECT_NE(report.find("Twin and source match"), std::string::npos) << report;
  host.choices = {1};
  report = compare();
  EXPECT_NE(report.find("Only in source: " + src + "/f1/new.dat"), std::string::npos) << report;
  host.choices = {-1};  // cancelled: nothing runs
  p.ClearB->click();
  p.CompareMI->trigger();
  EXPECT_FALSE(w.running());
  EXPECT_EQ(memo(), "");
}

// "Compare t&win" beside Run compares as the Options item does, and the
// compare view shows exactly the differences found: sorted by any column,
// the kinds ticked only, each kind counted.
TEST_F(RunTest, CompareViewListsSortsAndFiltersTheDifferences) {
  maketree(2, 3);
  TmainF& w = startfilled();
  const WindowPage p(w);
  runtoend();
  ASSERT_EQ(w.lastrun().end, RunEnd::ready);
  const std::string twin = w.lastrun().twin;
  writefile(src + "/f0/new.dat", "x");
  makedirs(src + "/f1/sub");
  std::filesystem::remove(src + "/f1/n0.dat");
  setmtime(src + "/f0/n2.dat", 1400000000, 0);

  w.activateWindow();
  ASSERT_TRUE(waitfor([&] { return QApplication::activeWindow() == &w; }));
  p.AddsourceE->setFocus();
  QTest::keyClick(p.AddsourceE, Qt::Key_W, Qt::AltModifier);  // the button's access key
  EXPECT_TRUE(waitfor([&] { return !w.running() && w.compareview().isVisible(); }, 30000));
  EXPECT_EQ(w.lastrun().changes, 4);
  const ComparePage c(w.compareview());
  EXPECT_EQ(bytes(c.d.windowTitle()), "Compare: " + twin + " - 4 differences");
  EXPECT_NE(bytes(c.comparedL->text()).find("4 differences."), std::string::npos);
  // Sorted by path at first.
  using M = DifferenceModel;
  EXPECT_EQ(c.rows({M::path, M::kind, M::what, M::sourcesize, M::twinsize}),
            (Strings{"f0/n2.dat|Changed|time|3|", "f0/new.dat|Only in source||1|",
                     "f1/n0.dat|Only in twin|||", "f1/sub|Only in source|||"}));
  EXPECT_NE(c.rows({M::sourcetime})[0].find("2014-05-1"), std::string::npos);  // local time
  EXPECT_EQ(c.rows({M::twintime})[1], "");
  EXPECT_EQ(bytes(c.missingCB->text()), "Only in &source (2)");
  EXPECT_EQ(bytes(c.extraCB->text()), "Only in &twin (1)");
  EXPECT_EQ(bytes(c.changedCB->text()), "&Changed (1)");
  EXPECT_EQ(c.d.count(DifferenceKind::missing), 2);

  struct Sort {
    int column;
    Qt::SortOrder order;
    int shown;     // the column read back
    Strings want;  // its first cells
  };
  const std::vector<Sort> sorts = {
      {M::path, Qt::DescendingOrder, M::path, {"f1/sub", "f1/n0.dat", "f0/new.dat", "f0/n2.dat"}},
      {M::kind,
       Qt::AscendingOrder,
       M::kind,
       {"Only in source", "Only in source", "Only in twin", "Changed"}},
      // Sizes as numbers; an unknown size (a folder, no source) sorts first.
      {M::sourcesize, Qt::DescendingOrder, M::path, {"f0/n2.dat", "f0/new.dat"}},
      // Times as times: the oldest first, after the unknown.
      {M::sourcetime, Qt::AscendingOrder, M::path, {"f1/n0.dat", "f0/n2.dat"}},
  };
  for (const Sort& s : sorts) {
    SCOPED_TRACE("column " + std::to_string(s.column));
    c.sortby(s.column, s.order);
    Strings got = c.rows({s.shown});
    got.resize(s.want.size());
    EXPECT_EQ(got, s.want);
  }

  c.sortby(M::path, Qt::AscendingOrder);
  c.missingCB->click();
  EXPECT_EQ(c.rows({M::path}), (Strings{"f0/n2.dat", "f1/n0.dat"}));
  c.changedCB->click();
  EXPECT_EQ(c.rows({M::path}), (Strings{"f1/n0.dat"}));
  c.extraCB->click();
  EXPECT_TRUE(c.rows().empty());
  c.missingCB->click();
  EXPECT_EQ(c.rows({M::path}), (Strings{"f0/new.dat", "f1/sub"}));
  EXPECT_EQ(bytes(c.missingCB->text()), "Only in &source (2)");  // counts stay whole

  // A compare that matches empties the view and shows every kind again.
  c.CloseB->click();
  EXPECT_FALSE(w.compareview().isVisible());
  p.UpdateoldMI->trigger();  // the twin there is brought up to date
  runtoend();
  p.CompareB->click();
  EXPECT_TRUE(waitfor([&] { return !w.running() && w.compareview().isVisible(); }, 30000));
  EXPECT_TRUE(c.rows().empty());
  EXPECT_TRUE(c.missingCB->isChecked() && c.changedCB->isChecked());
  EXPECT_NE(bytes(c.comparedL->text()).find("Twin and source match."), std::string::npos);
  EXPECT_EQ(bytes(c.d.windowTitle()), "Compare: " + twin + " - 0 differences");
}

// Update old twins acts on the twins of this source that are there, as
// Compare does: the newest by default (named on the status bar), the one
// chosen where there are several, a new twin where there is none.
TEST_F(RunTest, UpdateOldTwinsActsOnTheTwinsOfTheSourceThatAreThere) {
  maketree(1, 2);
  TmainF& w = startfilled();
  const WindowPage p(w);
  runtoend();
  const std::string first = w.lastrun().twin;
  runtoend();
  const std::string second = w.lastrun().twin;
  ASSERT_NE(first, second);
  p.UpdateoldMI->trigger();

  writefile(src + "/f0/new.dat", "x");
  host.choices = {-2};  // the one offered: the newest
  p.ClearB->click();
  p.RunB->click();
  EXPECT_EQ(status(), "Updating " + second + " with " + src);
  ASSERT_TRUE(waitfor([&] { return !w.running(); }, 30000));
  EXPECT_EQ(host.only("choose: "), Strings{"Update old twins|" + second + "|" + first});
  EXPECT_EQ(w.lastrun().end, RunEnd::ready);
  EXPECT_NE(memo().find("Added: " + second + "/f0/new.dat"), std::string::npos) << memo();
  EXPECT_TRUE(exists(second + "/f0/new.dat"));
  EXPECT_FALSE(exists(first + "/f0/new.dat"));

  host.choices = {1};
  runtoend();
  EXPECT_TRUE(exists(first + "/f0/new.dat"));
  host.choices = {-1};  // cancelled: nothing runs
  p.RunB->click();
  EXPECT_FALSE(w.running());

  // One twin: no question; none: one is made.
  std::filesystem::remove_all(first);
  const std::size_t asked = host.only("choose: ").size();
  writefile(src + "/f0/newer.dat", "x");
  runtoend();
  EXPECT_EQ(host.only("choose: ").size(), asked);
  EXPECT_TRUE(exists(second + "/f0/newer.dat"));
  std::filesystem::remove_all(second);
  runtoend();
  EXPECT_EQ(w.lastrun().end, RunEnd::ready);
  EXPECT_TRUE(exists(w.lastrun().twin + "/f0/newer.dat"));
}

// With the last twin's size the status bar tells how far a run is, as an
// estimate, and the bar shows it; without, the counts alone say it goes on.
TEST_F(RunTest, ProgressShowsAnEstimateOnlyWithTheLastTwinsSize) {
  TmainF& w = start();
  const WindowPage p(w);
  auto* line = w.findChild<StatusLine*>();
  ASSERT_TRUE(line);
  line->setrunning(true);
  EXPECT_TRUE(p.progressL->isVisible());
  line->showprogress({3, 40, 0, "/src/a", 0});
  EXPECT_EQ(bytes(p.progressL->text()), "3 folders, 40 files  /src/a");
  EXPECT_FALSE(p.progressPB->isVisible());
  QCoreApplication::processEvents();
  const int room = p.progressL->width();
  line->showprogress({5, 45, 0, "/src/b", 100});
  EXPECT_EQ(bytes(p.progressL->text()), "5 folders, 45 files, about 50%  /src/b");
  EXPECT_TRUE(p.progressPB->isVisible());
  EXPECT_EQ(p.progressPB->value(), 50);
  // More than the last twin had: never 100% before the end.
  line->showprogress({10, 190, 0, "/src/c", 100});
  EXPECT_EQ(p.progressPB->value(), 99);
  // A longer text takes no more room: the status bar keeps its layout.
  line->showprogress({10, 190, 0, "/src/" + std::string(300, 'c'), 0});
  QCoreApplication::processEvents();
  EXPECT_FALSE(p.progressPB->isVisible());
  EXPECT_EQ(p.progressL->width(), room);
  // A new text is drawn again and nothing is laid out: not the status bar,
  // not the window's bottom.
  struct Layouts : QObject {
    int asked = 0;
    bool eventFilter(QObject*, QEvent* e) override {
      asked += e->type() == QEvent::LayoutRequest;
      return false;
    }
  } layouts;
  line->installEventFilter(&layouts);
  w.installEventFilter(&layouts);
  line->showprogress({11, 200, 0, "/src/d", 0});
  line->showprogress({12, 210, 0, "/src/e", 0});
  QCoreApplication::processEvents();
  EXPECT_EQ(layouts.asked, 0);
  EXPECT_EQ(bytes(p.progressL->text()), "12 folders, 210 files  /src/e");
  // Screen readers read it as a label.
  QAccessibleInterface* read = QAccessible::queryAccessibleInterface(p.progressL);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->role(), QAccessible::StaticText);
  EXPECT_EQ(read->text(QAccessible::Name), p.progressL->text());
  line->removeEventFilter(&layouts);
  w.removeEventFilter(&layouts);
  line->setrunning(false);
  EXPECT_FALSE(p.progressL->isVisible() || p.progressPB->isVisible());
}

TEST_F(RunTest, FolderNamedWithBytesThatAreNoUtf8IsChosenAndTwinned) {
  const std::string odd = tmp / "odd";
  const std::string bad = odd + "/bad\xFF\xFEname";
  makedirs(bad + "/in");
  writefile(bad + "/in/f.txt", "12345");
  TmainF& w = start();
  const WindowPage p(w);
  p.ST1->setpath(bad);
  QTreeWidgetItem* item = p.ST1->currentItem();
  ASSERT_TRUE(item);
  p.ST1->scrollToItem(item);
  QTest::mouseClick(p.ST1->viewport(), Qt::LeftButton, {}, p.ST1->visualItemRect(item).center());
  QTest::mouseClick(p.AddsourceB, Qt::LeftButton);
  EXPECT_EQ(bytes(p.AddsourceE->text()), bad);
  p.adddestE->setText(qs(dst));
  runtoend();
  ASSERT_EQ(w.lastrun().end, RunEnd::ready);
  EXPECT_TRUE(exists(w.lastrun().twin + "/in/f.txt"));
  // Nothing was offered for creation, and nothing new lies beside the folder.
  EXPECT_TRUE(host.only("ask: ").empty());
  EXPECT_EQ(host.only("error: "), Strings{});
  Strings beside;
  for (const auto& e : std::filesystem::directory_iterator(odd)) {
    beside.push_back(e.path().filename().string());
  }
  EXPECT_EQ(beside, Strings{"bad\xFF\xFEname"});
  // The history keeps the bytes, and its menu entry gives them back.
  EXPECT_EQ(w.histories().SrcEnterH.Histlist(), Strings{bad});
  const QList<QAction*> entries = p.SrcEnterMI->actions();
  ASSERT_EQ(entries.size(), 4);
  entries[3]->trigger();
  EXPECT_EQ(bytes(p.AddsourceE->text()), bad);
  w.close();
  EXPECT_NE(readfile(prog + "/sourceenterdirs.his").find(bad + "\n"), std::string::npos);
}

TEST_F(RunTest, SourcePathLongerThanTheSystemTakesIsRefusedWithABox) {
  // An existing folder whose path is over 4,096 bytes, made level by level.
  std::string deep = src;
  makedirs(src);
  int fd = ::open(src.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  const std::string level(200, 'd');
  while (deep.size() <= 4200) {
    ASSERT_EQ(::mkdirat(fd, level.c_str(), 0755), 0);
    const int next = ::openat(fd, level.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(fd);
    ASSERT_GE(next, 0);
    fd = next;
    deep += "/" + level;
  }
  ::close(fd);
  TmainF& w = start();
  const WindowPage p(w);
  p.AddsourceE->setText(qs(deep));
  p.adddestE->setText(qs(dst));
  p.RunB->click();
  const Strings errors = host.only("error: ");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].rfind("Path too long (" + std::to_string(deep.size()) +
                                " bytes; the system takes at most 4095): ...",
                            0),
            0u);
  EXPECT_TRUE(host.only("ask: ").empty());  // nothing offered for creation
  EXPECT_FALSE(w.running());
  EXPECT_EQ(w.lastrun().end, RunResult{}.end);
  EXPECT_EQ(memo(), "");  // no run started
  std::filesystem::remove_all(src);
}

// The run asks to make the missing destination; the window's thread answers
// Yes while the run waits, and the report shows what led to the question.
TEST_F(RunTest, QuestionMidRunIsAnsweredOnTheWindowThread) {
  maketree(5, 4);
  const std::string made = tmp / "made";
  TmainF& w = startfilled(made);
  const WindowPage p(w);
  QTest::mouseClick(p.repextRB, Qt::LeftButton);
  bool onwindow = false;
  std::string before;
  host.whileasked = [&](const std::string&) {
    onwindow = QThread::currentThread() == qApp->thread();
    before = memo();
    expectruncontrols(p, true);
  };
  host.answers = {true};
  runtoend();
  EXPECT_TRUE(onwindow);
  EXPECT_NE(before.find("Overwrite old twins = NO"), std::string::npos) << before;
  EXPECT_EQ(host.only("ask: "),
            Strings{"Chosen destination folder is invalid or does not exist. I try to create " +
                    made + "??"});
  EXPECT_EQ(host.only("plain: "), Strings{"Creation succesfull"});
  ASSERT_EQ(w.lastrun().end, RunEnd::ready);
  EXPECT_TRUE(exists(w.lastrun().twin + "/f4/n3.dat"));
  EXPECT_EQ(status(), "Twin ready!");
  EXPECT_EQ(w.histories().DestEnterH.Histlist(), Strings{made});
  expectruncontrols(p, false);
  // The pane holds the log's lines, in the log's order.
  const Strings logged = lines(readfile(w.log().Logpath()), "\n");
  const Strings shown = lines(memo() + "\n", "\n");
  EXPECT_GT(shown.size(), 25u);
  EXPECT_EQ(shown, logged);
}

// Cancel clicked while the run waits for an answer; the log's check box,
// clicked then too, reaches the log on the run's own thread.
TEST_F(RunTest, CancelDuringTheRunEndsItCancelled) {
  maketree(40, 3);
  TmainF& w = startfilled(tmp / "made");
  const WindowPage p(w);
  host.whileasked = [&](const std::string&) {
    EXPECT_TRUE(w.running() && w.engine().running());
    expectruncontrols(p, true);
    EXPECT_TRUE(p.logPM->isEnabled() && p.LogCB->isEnabled() && p.repextRB->isEnabled());
    EXPECT_FALSE(p.StoresizesMI->isEnabled() || p.Croptolast1->isEnabled());
    QTest::mouseClick(p.LogCB, Qt::LeftButton);
    QTest::mouseClick(p.cancelB, Qt::LeftButton);
  };
  host.answers = {true};
  runtoend();
  EXPECT_EQ(w.lastrun().end, RunEnd::cancelled);
  EXPECT_EQ(w.engine().progress().folders, 0);
  const std::string report = memo();
  const std::size_t off = report.find("User checks off writing to log-file");
  EXPECT_NE(off, std::string::npos);
  EXPECT_GT(report.find("User cancelled during run!!"), off);
  const std::string log = readfile(w.log().Logpath());
  EXPECT_NE(log.find("User checks off writing to log-file\n"), std::string::npos);
  EXPECT_EQ(log.find("User cancelled during run!!"), std::string::npos);
  EXPECT_FALSE(w.log().Wr2log);
  expectruncontrols(p, false);
  EXPECT_FALSE(closed());
}

// The run control needs no window: a run says what happened through its
// signals, in order, and has ended when "finished" comes.
TEST_F(RunTest, RunControlAloneSignalsWhatHappened) {
  maketree(2, 2);
  TMYLOG lg;
  RunControl run(host, lg, prog);
  lg.Nm = "alone.log";
  lg.Loc = prog;
  lg.Stb = &run.bar();
  lg.Memo = &run.reportpane();
  lg.Dlg = &run.boxes();
  lg.Wr2rep = true;
  lg.Logvolume = 1;
  lg.Openlog(prog);
  Strings events;
  LineBatch lines;
  bool ended = false;
  QObject::connect(&run, &RunControl::runningchanged,
                   [&](bool on) { events.push_back(on ? "running" : "idle"); });
  QObject::connect(&run, &RunControl::reportline,
                   [&](const std::string& text) { lines.add(text); });
  QObject::connect(&run, &RunControl::reportlines, [&](const SharedLines& l) { lines.add(*l); });
  QObject::connect(&run, &RunControl::status,
                   [&](const std::string& text) { events.push_back("status " + text); });
  QObject::connect(&run, &RunControl::itemadded,
                   [&](History, const std::string& text) { events.push_back("history " + text); });
  QObject::connect(&run, &RunControl::finished, [&](const RunResult& r) {
    EXPECT_FALSE(run.running());
    EXPECT_EQ(r.end, RunEnd::ready);
    ended = true;
  });
  ASSERT_TRUE(run.start({src, dst, twinoptions{}}));
  EXPECT_FALSE(run.start({src, dst, twinoptions{}}));  // one at a time
  ASSERT_TRUE(waitfor([&] { return ended; }, 30000));
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front(), "running");
  EXPECT_EQ(events.back(), "idle");
  EXPECT_NE(std::find(events.begin(), events.end(), "history " + src), events.end());
  EXPECT_NE(std::find(events.begin(), events.end(), "status Twin ready!"), events.end());
  std::string report;
  for (std::size_t i = 0; i < lines.size(); ++i) report.append(lines.line(i)).append("\n");
  EXPECT_EQ(report.rfind("Start time: ", 0), 0u) << report;
  EXPECT_NE(report.find("\nEnd time: "), std::string::npos) << report;
  EXPECT_TRUE(exists(run.lastrun().twin + "/f1/n1.dat"));
}

// Closed while the run waits: the run is cancelled, what it asks after the
// close is answered without a box, and the window closes and saves once the
// run has ended.
TEST_F(RunTest, CloseDuringRunCancelsUnwindsThenSaves) {
  maketree(40, 3);
  TmainF& w = startfilled(tmp / "made");
  const WindowPage p(w);
  const std::string asked =
      "A run is in progress: closing the window cancels it. Close the window?";
  host.whileasked = [&](const std::string& t) {
    if (t == asked) return;
    // A stray Escape is asked about: No keeps the run going, Yes closes.
    QTest::keyClick(p.adddestE, Qt::Key_Escape);
    EXPECT_FALSE(closed());
    EXPECT_TRUE(w.running());
    QTest::keyClick(p.adddestE, Qt::Key_Escape);
    EXPECT_FALSE(closed());  // not before the walk has unwound
    EXPECT_FALSE(exists(ini()));
  };
  host.answers = {false, true, true};
  p.RunB->click();
  ASSERT_TRUE(waitfor([&] { return closed(); }, 30000));
  EXPECT_EQ(host.only("ask: ").size(), 3u);
  EXPECT_EQ(host.only("ask: ")[1], asked);
  EXPECT_FALSE(w.running());
  EXPECT_EQ(w.lastrun().end, RunEnd::cancelled);
  EXPECT_EQ(host.only("plain: "), Strings{});
  EXPECT_EQ(readfile(ini()), kFreshIni);
  const std::string log = readfile(w.log().Logpath());
  EXPECT_NE(log.find("User cancelled during run!!"), std::string::npos);
  EXPECT_NE(log.find("\nEnd time: "), std::string::npos);
  EXPECT_EQ(log.substr(log.size() - 2), "\n\n");
}

// The window goes while the run waits for an answer it has not yet had:
// the run gets No, ends, and is waited for.
TEST_F(RunTest, WindowDestroyedWhileTheRunWaitsForAnAnswer) {
  maketree(2, 2);
  TmainF& w = startfilled(tmp / "made");
  const WindowPage p(w);
  const std::string logpath = w.log().Logpath();
  p.RunB->click();
  // No event runs here: the question stays undelivered.
  QElapsedTimer t;
  t.start();
  while (!w.runcontrol().askwaiting() && t.elapsed() < 10000) std::this_thread::yield();
  ASSERT_TRUE(w.runcontrol().askwaiting());
  this->w.reset();
  EXPECT_EQ(host.only("ask: "), Strings{});
  EXPECT_FALSE(exists(tmp / "made"));
  const std::string log = readfile(logpath);
  EXPECT_NE(log.find("User will create destination folder manually... exit.\n"), std::string::npos);
  EXPECT_EQ(log.substr(log.size() - 2), "\n\n");
}

// "Wor&kers" sets the run's workers; the choice is saved and read back, and
// only a changed choice is written.
TEST_F(WindowTest, WorkersChoiceIsSavedAndReadBack) {
  TmainF& w = start();
  const WindowPage p(w);
  const QList<QAction*> items = p.WorkersMI->actions();
  Strings texts;
  for (QAction* a : items) texts.push_back(bytes(a->text()));
  // "Automatic" says what it takes on this machine.
  const std::string automatic =
      "&Automatic (" + std::to_string(coreworkers()) + " on local disks, " +
      std::to_string(std::max(coreworkers(), kSlowWorkers)) + " on network and FUSE)";
  EXPECT_EQ(texts, (Strings{automatic, "&1", "&2", "&4", "&8", "1&6"}));
  EXPECT_TRUE(items[0]->isChecked());
  // One access key, one item, in the Options menu.
  std::map<int, int> keys;
  for (QAction* a : p.OptionsMI->actions()) {
    const QKeySequence k = QKeySequence::mnemonic(a->text());
    if (!k.isEmpty()) {
      EXPECT_EQ(++keys[k[0].toCombined()], 1) << bytes(a->text());
    }
  }
  items[3]->trigger();
  EXPECT_EQ(w.settings().options.jobs, 4);
  EXPECT_EQ(status(), "Workers = 4");
  EXPECT_TRUE(items[3]->isChecked() && !items[0]->isChecked());
  w.close();
  EXPECT_NE(readfile(ini()).find("\nFill twins=0\nJobs=4\n"), std::string::npos);

  // Another program's change of another key stays; this one's choice is taken.
  TmainF& again = start();
  const WindowPage q(again);
  EXPECT_EQ(again.settings().options.jobs, 4);
  EXPECT_TRUE(q.WorkersMI->actions()[3]->isChecked());
  writefile(ini(), "[Several]\r\nStore sizes=1\r\nJobs=4\r\n");
  q.WorkersMI->actions()[0]->trigger();
  EXPECT_EQ(status(), "Workers = automatic");
  again.close();
  EXPECT_EQ(readfile(ini()),
            "[Several]\r\nStore sizes=1\r\nJobs=0\r\nOverwrite old twins=0\r\nFill twins=0\r\n"
            "[Source]\r\nDefault=\r\n[Destination]\r\nDefault=\r\n");
}

TEST_F(RunTest, ReportPaneTakesLinesInBatches) {
  TmainF& w = start();
  const WindowPage p(w);
  for (int i = 0; i < 1000; ++i) p.runM->appendline("line " + std::to_string(i));
  EXPECT_EQ(p.report(), "");  // nothing drawn line by line
  EXPECT_EQ(p.runM->waiting(), 1000);
  ASSERT_TRUE(waitfor([&] { return p.runM->waiting() == 0; }, 2000));
  EXPECT_EQ(p.runM->linecount(), 1000u);
  EXPECT_EQ(p.runM->line(999), "line 999");
}

}  // namespace
}  // namespace calvorin::test
