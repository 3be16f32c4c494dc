// The yardstick: a minimal Qt program, a QMainWindow with a QTreeView over a
// QFileSystemModel of "/", maximised; ready once the first level is listed.
#include <QFileSystemModel>
#include <QMainWindow>
#include <QTreeView>

#include "probe.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QMainWindow w;
  QFileSystemModel model;
  model.setFilter(QDir::AllDirs | QDir::NoDotAndDotDot);
  const QModelIndex root = model.setRootPath(QStringLiteral("/"));
  auto* view = new QTreeView(&w);
  view->setModel(&model);
  view->setRootIndex(root);
  w.setCentralWidget(view);
  StartupProbe probe(&w, [&] { return model.rowCount(root) > 0; });
  w.showMaximized();
  return QApplication::exec();
}
