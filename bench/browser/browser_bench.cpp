// browser_bench FLATDIR TREE [ROUNDS]
//
// File list: FLATDIR holds 100,000 files (made here when missing, one in four
// a ".txt"). Each round shows it with the filter "*.*" and re-filters it to
// "*.txt", once in the window's file list (FileListModel in a QListView) and
// once in Qt's QFileSystemModel in a QListView with the same name filter; a
// list counts as shown when it holds every row and has painted.
//
// Folder size: each round times `du -s --apparent-size TREE`, the size walk on
// one and on two threads, and the real main window's item information for TREE
// (from ticking the box to the text on the status bar) while a 1 ms timer
// records the longest time the window's event loop did not run.
//
// Prints the medians as name=value lines.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileSystemModel>
#include <QLabel>
#include <QListView>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fsutil/filelist.h"
#include "fsutil/items.h"
#include "ui/filelist.h"
#include "ui/mainf.h"
#include "widgettext/qtext.h"
#include "windowpage.h"

namespace {

constexpr int kFiles = 100000;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void makeflat(const std::string& dir) {
  ::mkdir(dir.c_str(), 0755);
  std::vector<std::string> names;
  calvorin::folderfiles(dir, names);
  if (static_cast<int>(names.size()) == kFiles) return;
  std::fprintf(stderr, "browser_bench: making %d files in %s\n", kFiles, dir.c_str());
  for (int i = 0; i < kFiles; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "/file%06d.%s", i, i % 4 == 0 ? "txt" : "dat");
    const int fd = ::open((dir + name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) ::close(fd);
  }
}

// Runs events until cond holds; then paints the view at once.
void until(QListView& view, const std::function<bool()>& cond) {
  while (!cond()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  QCoreApplication::processEvents();
  view.viewport()->repaint();
}

struct ListTimes {
  double show = 0;
  double refilter = 0;
};

ListTimes ours(const std::string& dir) {
  QListView view;
  view.setUniformItemSizes(true);
  view.resize(276, 400);
  calvorin::FileListModel model;
  view.setModel(&model);
  view.show();
  QCoreApplication::processEvents();
  ListTimes t;
  QElapsedTimer clock;
  clock.start();
  model.setmasks(calvorin::filtermasks("*.*"));
  model.setfolder(dir);
  until(view, [&] { return model.rowCount() == kFiles; });
  t.show = clock.nsecsElapsed() / 1e6;
  clock.restart();
  model.setmasks(calvorin::filtermasks("*.txt"));
  until(view, [&] { return model.rowCount() == kFiles / 4; });
  t.refilter = clock.nsecsElapsed() / 1e6;
  return t;
}

ListTimes qts(const std::string& dir) {
  QListView view;
  view.setUniformItemSizes(true);
  view.resize(276, 400);
  view.show();
  QCoreApplication::processEvents();
  ListTimes t;
  QElapsedTimer clock;
  clock.start();
  QFileSystemModel model;
  model.setFilter(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  model.setNameFilterDisables(false);
  model.setNameFilters({QStringLiteral("*.*")});
  const QModelIndex root = model.setRootPath(calvorin::qs(dir));
  view.setModel(&model);
  view.setRootIndex(root);
  until(view, [&] { return model.rowCount(root) == kFiles; });
  t.show = clock.nsecsElapsed() / 1e6;
  clock.restart();
  model.setNameFilters({QStringLiteral("*.txt")});
  until(view, [&] { return model.rowCount(root) == kFiles / 4; });
  t.refilter = clock.nsecsElapsed() / 1e6;
  return t;
}

double timed(const std::function<void()>& fn) {
  QElapsedTimer clock;
  clock.start();
  fn();
  return clock.nsecsElapsed() / 1e6;
}

struct WindowSize {
  double ms = 0;
  double longestgap = 0;
};

WindowSize inwindow(calvorin::TmainF& w, const std::string& tree) {
  const calvorin::test::WindowPage page(w);
  if (page.infoCB->isChecked()) page.infoCB->click();
  page.ST1->setpath(tree);
  QCoreApplication::processEvents();
  WindowSize r;
  QElapsedTimer clock, gap;
  QEventLoop loop;
  QTimer tick;
  tick.setTimerType(Qt::PreciseTimer);
  tick.setInterval(1);
  QObject::connect(&tick, &QTimer::timeout, [&] {
    r.longestgap = std::max(r.longestgap, gap.nsecsElapsed() / 1e6);
    gap.restart();
  });
  tick.start();
  clock.start();
  gap.start();
  page.infoCB->click();
  // The text arrives through the event loop, which waits rather than spins.
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (w.statustext().find(" bytes; Created: ") != std::string::npos) loop.quit();
  });
  watch.start(1);
  loop.exec();
  r.ms = clock.nsecsElapsed() / 1e6;
  r.longestgap = std::max(r.longestgap, gap.nsecsElapsed() / 1e6);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || argc > 4) {
    std::fprintf(stderr, "usage: browser_bench FLATDIR TREE [ROUNDS]\n");
    return 2;
  }
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  const std::string flat = argv[1];
  const std::string tree = argv[2];
  const int rounds = argc == 4 ? std::max(1, std::atoi(argv[3])) : 5;
  makeflat(flat);

  std::vector<double> oursshow, oursfilter, qtshow, qtfilter;
  for (int i = 0; i <= rounds; ++i) {
    const ListTimes a = ours(flat);
    const ListTimes b = qts(flat);
    if (i == 0) continue;  // warms the caches
    oursshow.push_back(a.show);
    oursfilter.push_back(a.refilter);
    qtshow.push_back(b.show);
    qtfilter.push_back(b.refilter);
  }
  std::printf("filelist_show_ms=%.1f\nqfilesystemmodel_show_ms=%.1f\n", median(oursshow),
              median(qtshow));
  std::printf("filelist_refilter_ms=%.1f\nqfilesystemmodel_refilter_ms=%.1f\n", median(oursfilter),
              median(qtfilter));
  std::fflush(stdout);

  char prog[] = "/tmp/browser_bench.XXXXXX";
  if (!::mkdtemp(prog)) return 1;
  calvorin::MainConfig cfg;
  cfg.folder = prog;
  cfg.progdir = prog;
  calvorin::Dialogs dialogs;
  struct : calvorin::Opener {
    void openitem(const std::string&) override {}
  } opener;
  calvorin::TmainF w(cfg, dialogs, opener);
  w.show();
  QCoreApplication::processEvents();

  const std::string du = "du -s --apparent-size '" + tree + "' >/dev/null";
  std::vector<double> dus, one, two, win, gaps;
  std::stop_source never;
  for (int i = 0; i <= rounds; ++i) {
    const double d = timed([&] {
      if (std::system(du.c_str()) != 0) std::fprintf(stderr, "browser_bench: du failed\n");
    });
    const double s1 = timed([&] { calvorin::foldersize(tree, never.get_token(), 1); });
    const double s2 = timed([&] { calvorin::foldersize(tree, never.get_token(), 2); });
    const WindowSize ws = inwindow(w, tree);
    if (i == 0) continue;
    dus.push_back(d);
    one.push_back(s1);
    two.push_back(s2);
    win.push_back(ws.ms);
    gaps.push_back(ws.longestgap);
  }
  std::printf("du_apparent_size_ms=%.1f\nfoldersize_1thread_ms=%.1f\nfoldersize_2threads_ms=%.1f\n",
              median(dus), median(one), median(two));
  std::printf("window_info_ms=%.1f\nwindow_longest_loop_gap_ms=%.1f (max of rounds %.1f)\n",
              median(win), median(gaps), *std::max_element(gaps.begin(), gaps.end()));
  w.close();
  std::system((std::string("rm -rf '") + prog + "'").c_str());
  return 0;
}
