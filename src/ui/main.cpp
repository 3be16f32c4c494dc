// calvorin: the window program.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fsutil/fd.h"
#include "fsutil/items.h"
#include "ui/aboutf.h"
#include "ui/locxxxf.h"
#include "ui/mainf.h"
#include "ui/qtdialogs.h"

#ifndef CALVORIN_WEBSITE
#error "CALVORIN_WEBSITE comes from the CMake cache"
#endif

namespace {

// Can a unix socket at this address be reached? abstract: Linux's abstract
// name space, where X servers listen too.
bool reachable(const std::string& path, bool abstract) {
  calvorin::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return false;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // An abstract name starts with a zero byte, which the zeroed address already holds; the length
  // counts only the bytes used, since for an abstract name they all belong to the name.
  const std::size_t off = abstract ? 1 : 0;
  // The check keeps at least one zero byte after a file-system name.
  if (path.size() + off >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path + off, path.data(), path.size());
  const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + off + path.size());
  return ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), len) == 0;
}

// Is there a display to open the window on? Qt would abort without one.
bool havedisplay() {
  if (const char* p = std::getenv("QT_QPA_PLATFORM"); p && *p) return true;
  if (const char* w = std::getenv("WAYLAND_DISPLAY"); w && *w) return true;
  const char* d = std::getenv("DISPLAY");
  if (!d || !*d) return false;
  const std::string display(d);
  // For ":1.0", find returns 2, so one character is taken and the socket is /tmp/.X11-unix/X1;
  // ":0" has no dot, so npos minus one takes the rest of the string.
  if (display[0] != ':') return true;  // a remote display: Qt will tell
  const std::string number = display.substr(1, display.find('.') - 1);
  const std::string path = "/tmp/.X11-unix/X" + number;
  return reachable(path, true) || reachable(path, false);
}

constexpr const char* kHelpText =
    "Usage: calvorin [QT-OPTION]...\n"
    "Opens the Calvorin window, which makes twins of folder trees: the same folders,\n"
    "file names and time stamps as the source, each file replaced by an empty file,\n"
    "a .txt file stating its size, a file of its size filled with blanks, or a sparse\n"
    "file; old twins are updated in place or compared with their source.\n"
    "\n"
    "  --help      show this help and exit\n"
    "  --version   show the version and exit\n"
    "\n"
    "The window also takes the options of every Qt program (such as -platform NAME\n"
    "and -style STYLE). To make twins from a terminal or a script, use calvorin-twin\n"
    "(calvorin-twin --help). The user's guide: F1 in the window, or calvorin(1).\n";

// --help and --version are answered without a window, as GNU programs do;
// anything after "--" is no option.
int answerwithoutwindow(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0) break;
    if (std::strcmp(argv[i], "--help") == 0) {
      std::fputs(kHelpText, stdout);
      // The exit status is 1 when standard output could not be written, for instance to a closed
      // pipe.
      return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("calvorin %s\n", calvorin::programversion());
      std::fputs(calvorin::licencetext(), stdout);
      return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
    }
  }
  // -1 tells main to go on to the window; 0 and 1 are final exit statuses.
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (const int status = answerwithoutwindow(argc, argv); status >= 0) return status;
  if (!havedisplay()) {
    std::fputs(
        "calvorin: no display to open the window on; to make twins from a terminal, use "
        "calvorin-twin (calvorin-twin --help).\n",
        stderr);
    return 1;
  }
  // QApplication comes only after the help, version and display checks, so those work where no
  // window can open; it also takes its own options out of argv.
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Calvorin"));
  QApplication::setApplicationVersion(QString::fromLatin1(calvorin::programversion()));
  QApplication::setDesktopFileName(QStringLiteral("calvorin"));
  calvorin::raisefdlimit();

  calvorin::QtDialogs dialogs;
  calvorin::MainConfig cfg;
  cfg.website = CALVORIN_WEBSITE;
  cfg.desktopopen = calvorin::desktopopen;
  // The one QtDialogs object serves the window as both its Dialogs and its Opener, and gets the
  // window as owner once it exists.
  calvorin::TmainF mainF(cfg, dialogs, dialogs);
  dialogs.setowner(&mainF);
  // Made after their parent window, the two dialogs are destroyed before it at the end of main and
  // leave its children first.
  calvorin::TLocxxxF LocxxxF(dialogs, cfg.names, &mainF);
  calvorin::TAboutF AboutF(mainF.log().Loc, &mainF);
  mainF.setdialogs(&LocxxxF, &AboutF);
  mainF.show();
  return QApplication::exec();
}
