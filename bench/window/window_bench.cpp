// The window program measured: "start" starts it as calvorin does and reports
// the time to the first frame with the tree's first level and the four
// histories loaded; "run SRC DST VOLUME [FOLDER]" times one run from the
// window, with its settings, histories and key of twin marks in FOLDER (kept
// from run to run, as a user's are) or in a folder of its own.
#include <sys/resource.h>

#include <QCheckBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QWindow>
#include <cstring>
#include <ctime>
#include <fstream>
#include <string>

#include "probe.h"
#include "ui/aboutf.h"
#include "ui/locxxxf.h"
#include "ui/mainf.h"
#include "ui/qtdialogs.h"
#include "ui/reportmemo.h"
#include "widgettext/qtext.h"
#include "windowpage.h"

namespace {

// A memory figure of this process in kB, from /proc: "VmRSS" what it holds
// now, "VmHWM" the most it has held.
long memorykb(const std::string& field) {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

// The processor time of this process, all its threads, in milliseconds.
double cpums() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  const auto ms = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
  };
  return ms(u.ru_utime) + ms(u.ru_stime);
}

// The processor time of the calling thread in milliseconds: on the window's
// thread, what the window itself spends.
double threadcpums() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

int start(int argc, char** argv) {
  QApplication app(argc, argv);
  calvorin::QtDialogs dialogs;
  calvorin::MainConfig cfg;
  calvorin::TmainF mainF(cfg, dialogs, dialogs);
  calvorin::TLocxxxF loc(dialogs, cfg.names, &mainF);
  calvorin::TAboutF about(mainF.log().Loc, &mainF);
  mainF.setdialogs(&loc, &about);
  // One look-up, not the whole page: the start-up is what is measured.
  const auto* tree = calvorin::test::control<calvorin::shell::TShellTree>(mainF, "ST1");
  StartupProbe probe(&mainF, [&] {
    auto& h = mainF.histories();
    const auto* root = tree->RootNode();
    return root && root->childCount() > 0 && h.SrcEnterH.loaded() && h.SrcOpenH.loaded() &&
           h.DestEnterH.loaded() && h.DestOpenH.loaded();
  });
  mainF.show();
  return QApplication::exec();
}

int run(int argc, char** argv) {
  QApplication app(argc, argv);
  calvorin::QtDialogs dialogs;
  // Settings and histories of its own: the options are the defaults.
  QTemporaryDir folder;
  calvorin::MainConfig cfg;
  cfg.folder = argc > 5 ? std::string(argv[5]) : calvorin::bytes(folder.path());
  calvorin::TmainF mainF(cfg, dialogs, dialogs);
  const calvorin::test::WindowPage page(mainF);
  mainF.log().Wr2log = false;
  page.LogCB->setChecked(false);
  page.AddsourceE->setText(calvorin::qs(argv[2]));
  page.adddestE->setText(calvorin::qs(argv[3]));
  if (std::strcmp(argv[4], "extended") == 0) page.repextRB->click();
  if (std::strcmp(argv[4], "basic") == 0) page.repbasRB->click();
  mainF.show();
  // The window is measured as the user sees it: on the screen and drawn, the
  // memory of its frame taken.
  while (!mainF.windowHandle() || !mainF.windowHandle()->isExposed()) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  mainF.repaint();
  QCoreApplication::processEvents();
  const long before = memorykb("VmRSS");
  const double cpubefore = cpums();
  const double windowbefore = threadcpums();
  QElapsedTimer t;
  t.start();
  page.RunB->click();
  // The run walks on its own thread; it has ended once the window took its
  // end and drew what that changed, the report pane too.
  while (mainF.running()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  QCoreApplication::processEvents();
  const double ms = static_cast<double>(t.nsecsElapsed()) / 1e6;
  const double cpu = cpums() - cpubefore;
  const double windowcpu = threadcpums() - windowbefore;
  const long after = memorykb("VmRSS");
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < page.runM->linecount(); ++i) bytes += page.runM->line(i).size();
  std::printf(
      "run_ms=%.1f cpu_ms=%.1f window_cpu_ms=%.1f end=%d report_lines=%zu report_bytes=%zu "
      "rss_before_kb=%ld "
      "rss_after_kb=%ld peak_rss_kb=%ld\n",
      ms, cpu, windowcpu, static_cast<int>(mainF.lastrun().end), page.runM->linecount(), bytes,
      before, after, memorykb("VmHWM"));
  std::fflush(stdout);
  // _Exit runs no destructors: the folder goes here.
  folder.remove();
  std::_Exit(mainF.lastrun().end == calvorin::RunEnd::ready ? 0 : 1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "start") == 0) return start(argc, argv);
  if ((argc == 5 || argc == 6) && std::strcmp(argv[1], "run") == 0) return run(argc, argv);
  std::fprintf(stderr, "usage: window_bench start | run SRC DST basic|normal|extended [FOLDER]\n");
  return 2;
}
