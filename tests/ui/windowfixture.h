// The real main window and its two dialogs over temporary folders, offscreen,
// with every box answered by a FakeHost.
#pragma once

#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMenu>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>

#include "fakehost.h"
#include "testsupport.h"
#include "ui/aboutf.h"
#include "ui/locxxxf.h"
#include "ui/mainf.h"
#include "ui/reportmemo.h"
#include "waitfor.h"
#include "widgettext/qtext.h"
#include "windowpage.h"

namespace calvorin::test {

inline const std::string kRootLine = "28 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n";

// Runs fn as soon as the event loop runs again: inside a modal dialog's exec
// or a run's yield.
inline void soon(std::function<void()> fn) {
  QTimer::singleShot(0, qApp, std::move(fn));
}

class WindowTest : public ::testing::Test {
 protected:
  TempDir tmp;
  FakeHost host;
  std::string prog = tmp / "prog";  // settings, histories, log
  std::string progdir = prog;       // the program's own folder
  std::unique_ptr<TmainF> w;
  TLocxxxF* loc = nullptr;
  TAboutF* about = nullptr;

  void SetUp() override {
    makedirs(prog);
    makedirs(tmp / "home");
    writefile(tmp / "mountinfo", kRootLine);
  }
  void TearDown() override { w.reset(); }

  MainConfig config() {
    MainConfig c;
    c.folder = prog;
    c.progdir = progdir;
    c.website = "https://calvorin.example.org/";
    c.names.home = tmp / "home";
    c.names.mountinfo = tmp / "mountinfo";
    c.names.nodesktopdir = true;
    c.textquery = [this](const std::string& caption, const std::string& prompt, std::string& text) {
      return host.textquery(caption, prompt, text);
    };
    return c;
  }
  std::string ini() const { return prog + "/" + settingsfilename(programfilename()); }

  // Program start: the window, then the two dialogs, then the window shown.
  TmainF& start() {
    const MainConfig c = config();
    w = std::make_unique<TmainF>(c, host, host);
    loc = new TLocxxxF(host, c.names, w.get());
    about = new TAboutF(prog, w.get());
    w->setdialogs(loc, about);
    w->show();
    QCoreApplication::processEvents();
    return *w;
  }
  // The controls of the window and of its two dialogs.
  WindowPage page() const { return WindowPage(*w); }
  LocationPage locpage() const { return LocationPage(*loc); }
  AboutPage aboutpage() const { return AboutPage(*about); }
  std::string status() const { return w->statustext(); }
  // The report pane's text with every line told so far.
  std::string memo() const {
    const WindowPage p = page();
    p.runM->flush();
    return p.report();
  }
  bool closed() const { return !w->isVisible(); }
};

}  // namespace calvorin::test
