// Times the folder tree against QFileSystemModel in a QTreeView on the same
// folders: expanding a folder of 10,000 subfolders until all its rows are
// there and sorted, and selecting a path ten levels deep from a fresh view.
// Prints the median of several runs for each and the ratio tree / model.
// With --tree-only (behind a slow file system, where the model does not
// settle) the tree's expansion is set beside one thread that lists the
// folder and asks every entry's status, as ls -l does; each is timed after a
// pause longer than bench/slowfs keeps names and statuses, so every request
// goes to the file system.
//
//   shelltree_bench [--folders N] [--runs N] [--dir PARENT] [--tree-only]
#include <dirent.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFileSystemModel>
#include <QTreeView>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fsutil/fd.h"
#include "shelltree/monitor.h"
#include "shelltree/shelltree.h"

namespace {

using calvorin::shell::TShellTree;

bool waitfor(const std::function<bool()>& cond, int ms = 60000) {
  QElapsedTimer t;
  t.start();
  while (!cond()) {
    if (t.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

// Lets the view lay out and paint what it now shows.
void shown(QWidget* w) {
  QCoreApplication::processEvents();
  w->repaint();
}

// Heap bytes in use: freed blocks that a later run reuses do not count, as
// they would in the resident size.
long heapkib() {
  return static_cast<long>(mallinfo2().uordblks / 1024);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Fixture {
  std::string base, big, deep;
  int folders = 10000;
  void make(const std::string& parent) {
    char tmpl[4096];
    std::snprintf(tmpl, sizeof tmpl, "%s/shelltree-bench-XXXXXX", parent.c_str());
    if (!::mkdtemp(tmpl)) {
      std::perror("mkdtemp");
      std::exit(1);
    }
    base = tmpl;
    big = base + "/big";
    ::mkdir(big.c_str(), 0755);
    for (int i = 0; i < folders; ++i) {
      const std::string d = big + "/Folder " + std::to_string(i);
      ::mkdir(d.c_str(), 0755);
    }
    deep = base + "/deep";
    ::mkdir(deep.c_str(), 0755);
    for (int i = 1; i <= 10; ++i) {
      // A few siblings on every level, as real trees have.
      for (int s = 0; s < 20; ++s) ::mkdir((deep + "/s" + std::to_string(s)).c_str(), 0755);
      deep += "/level" + std::to_string(i);
      ::mkdir(deep.c_str(), 0755);
    }
  }
  ~Fixture() {
    std::error_code ec;
    if (!base.empty()) std::filesystem::remove_all(base, ec);
  }
};

// --- the tree

double treeexpand(const Fixture& fx, long* rssgrowth, int* watches) {
  TShellTree tree;
  tree.resize(400, 700);
  tree.show();
  tree.setpath(fx.base);
  shown(&tree);
  auto* node = tree.selected();
  calvorin::shell::TShellNode* bignode = nullptr;
  for (int i = 0; i < node->childCount(); ++i) {
    if (node->child(i)->item() == "big") bignode = node->child(i);
  }
  const long before = heapkib();
  QElapsedTimer t;
  t.start();
  bignode->setExpanded(true);
  shown(&tree);
  const double ms = t.nsecsElapsed() / 1e6;
  if (bignode->childCount() != fx.folders || bignode->child(1)->text(0) != "Folder 1" ||
      bignode->child(fx.folders - 1)->text(0) != QString("Folder %1").arg(fx.folders - 1)) {
    std::fprintf(stderr, "tree: rows missing or not sorted\n");
    std::exit(1);
  }
  if (rssgrowth) *rssgrowth = heapkib() - before;
  if (watches) *watches = static_cast<int>(tree.watcher().watchcount());
  return ms;
}

double treeselect(const Fixture& fx) {
  TShellTree tree;
  tree.resize(400, 700);
  tree.show();
  shown(&tree);
  QElapsedTimer t;
  t.start();
  tree.setpath(fx.deep);
  shown(&tree);
  const double ms = t.nsecsElapsed() / 1e6;
  if (tree.Path() != fx.deep) {
    std::fprintf(stderr, "tree: path not selected\n");
    std::exit(1);
  }
  return ms;
}

// One thread lists the folder of many subfolders and asks each status.
double seriallisting(const Fixture& fx) {
  QElapsedTimer t;
  t.start();
  calvorin::DirStream d(calvorin::UniqueFd(::open(fx.big.c_str(), O_RDONLY | O_DIRECTORY)));
  int n = 0;
  while (const dirent* e = d.next()) {
    struct stat st;
    if (::fstatat(d.fd(), e->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode)) ++n;
  }
  const double ms = t.nsecsElapsed() / 1e6;
  if (n != fx.folders + 2) {  // with . and ..
    std::fprintf(stderr, "listing: %d folders\n", n);
    std::exit(1);
  }
  return ms;
}

// --- QFileSystemModel in a QTreeView

struct ModelView {
  QFileSystemModel model;
  QTreeView view;
  std::vector<QString> loaded;
  ModelView() {
    model.setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Hidden);
    QObject::connect(&model, &QFileSystemModel::directoryLoaded,
                     [this](const QString& p) { loaded.push_back(p); });
    model.setRootPath("/");
    view.setModel(&model);
    view.setSortingEnabled(true);
    view.sortByColumn(0, Qt::AscendingOrder);
    for (int c = 1; c < model.columnCount(); ++c) view.hideColumn(c);
    view.setHeaderHidden(true);
    view.setUniformRowHeights(true);
    view.resize(400, 700);
    view.show();
  }
  bool isloaded(const QString& p) {
    return std::find(loaded.begin(), loaded.end(), p) != loaded.end();
  }
  // Expands index and waits until its folder is read and its rows sorted.
  void expandandwait(const QModelIndex& idx, int expect = -1) {
    const QString p = model.filePath(idx);
    view.expand(idx);
    // What the view does for a row the user opens, also while its layout is pending.
    if (model.canFetchMore(idx)) model.fetchMore(idx);
    if (!waitfor(
            [&] {
              return isloaded(p) && (expect < 0 || model.rowCount(idx) == expect) &&
                     !model.canFetchMore(idx);
            },
            5000)) {
      std::fprintf(stderr, "stuck on %s: loaded %d rows %d canfetch %d\n", qPrintable(p),
                   isloaded(p), model.rowCount(idx), model.canFetchMore(idx));
      for (auto& l : loaded) std::fprintf(stderr, "  %s\n", qPrintable(l));
      std::exit(1);
    }
    shown(&view);
  }
};

bool modelsorted(QFileSystemModel& m, const QModelIndex& parent) {
  const int n = m.rowCount(parent);
  return n > 1 && m.index(1, 0, parent).data().toString() == "Folder 1" &&
         m.index(n - 1, 0, parent).data().toString() == QString("Folder %1").arg(n - 1);
}

double modelexpand(const Fixture& fx) {
  ModelView mv;
  const QModelIndex base = mv.model.index(QString::fromStdString(fx.base));
  for (QModelIndex a = base; a.isValid(); a = a.parent()) mv.view.expand(a);
  mv.expandandwait(base);
  const QModelIndex big = mv.model.index(QString::fromStdString(fx.big));
  QElapsedTimer t;
  t.start();
  mv.expandandwait(big, fx.folders);
  waitfor([&] { return modelsorted(mv.model, big); });
  shown(&mv.view);
  return t.nsecsElapsed() / 1e6;
}

double modelselect(const Fixture& fx) {
  ModelView mv;
  shown(&mv.view);
  QElapsedTimer t;
  t.start();
  const QModelIndex target = mv.model.index(QString::fromStdString(fx.deep));
  std::vector<QModelIndex> chain;
  for (QModelIndex a = target.parent(); a.isValid(); a = a.parent()) chain.push_back(a);
  std::reverse(chain.begin(), chain.end());
  for (const auto& a : chain) mv.expandandwait(a);
  mv.view.setCurrentIndex(target);
  mv.view.scrollTo(target);
  shown(&mv.view);
  const double ms = t.nsecsElapsed() / 1e6;
  if (mv.model.filePath(mv.view.currentIndex()).toStdString() != fx.deep) {
    std::fprintf(stderr, "model: path not selected\n");
    std::exit(1);
  }
  return ms;
}

}  // namespace

// Static, so the folders go also when a failed check ends the program early.
Fixture fx;

int main(int argc, char** argv) {
  // Without a display (a server, CI) the views draw offscreen.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
      qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  QApplication app(argc, argv);
  int runs = 5;
  std::string parent = "/tmp";
  bool treeonly = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--tree-only") {
      treeonly = true;
      continue;
    }
    if (i + 1 == argc) break;
    if (a == "--folders") fx.folders = std::atoi(argv[++i]);
    if (a == "--runs") runs = std::atoi(argv[++i]);
    if (a == "--dir") parent = argv[++i];
  }
  fx.make(parent);
  std::printf("folders: %d, runs: %d, under %s\n", fx.folders, runs, fx.base.c_str());

  if (treeonly) {
    const auto cold = [] { std::this_thread::sleep_for(std::chrono::milliseconds(1100)); };
    std::vector<double> te, ls, ts;
    for (int r = 0; r < runs; ++r) {
      cold();
      te.push_back(treeexpand(fx, nullptr, nullptr));
      cold();
      ls.push_back(seriallisting(fx));
      cold();
      ts.push_back(treeselect(fx));
    }
    const double a = median(te), b = median(ls);
    std::printf(
        "expand %d subfolders:  tree %8.1f ms   one thread's listing with statuses %8.1f ms"
        "   ratio %.2f\n",
        fx.folders, a, b, a / b);
    std::printf("select 10 levels deep: tree %8.1f ms\n", median(ts));
    return 0;
  }

  // One warm-up each, so both read from a warm cache.
  treeexpand(fx, nullptr, nullptr);
  modelexpand(fx);
  std::vector<double> te, me, ts, ms;
  long growth = 0;
  int watches = 0;
  for (int r = 0; r < runs; ++r) {
    te.push_back(treeexpand(fx, &growth, &watches));
    me.push_back(modelexpand(fx));
    ts.push_back(treeselect(fx));
    ms.push_back(modelselect(fx));
  }
  const double a = median(te), b = median(me), c = median(ts), d = median(ms);
  std::printf("expand %d subfolders:  tree %8.1f ms   QFileSystemModel %8.1f ms   ratio %.2f\n",
              fx.folders, a, b, a / b);
  std::printf("select 10 levels deep: tree %8.1f ms   QFileSystemModel %8.1f ms   ratio %.2f\n", c,
              d, c / d);
  std::printf("tree heap for the expanded folder: %ld KiB (%.0f bytes a node), %d watches\n",
              growth, growth * 1024.0 / fx.folders, watches);
  return 0;
}
