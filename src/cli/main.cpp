// calvorin-twin: the twin run on the command line, for scripts and servers.
#include <fcntl.h>
#include <getopt.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fsutil/fd.h"
#include "fsutil/items.h"
#include "fsutil/paths.h"
#include "fsutil/text.h"
#include "log/mylog.h"
#include "twin/difference.h"
#include "twin/exclude.h"
#include "twin/twin.h"

#ifndef CALVORIN_VERSION
// The version --version prints when the build defines none.
#define CALVORIN_VERSION "0"
#endif

namespace {

using calvorin::Progress;

// Set by the signal handler; showprogress polls it and cancels the engine on its next call, and it
// stays set once raised.
volatile sig_atomic_t g_interrupted = 0;

// Only raises the flag: the run is cancelled on the next progress call, and at a prompt the signal
// also breaks off the read.
void oninterrupt(int) {
  g_interrupted = 1;
}

// Printed by --help ahead of kHelpText and a blank line.
constexpr const char* kUsage =
    "Usage: calvorin-twin [--store-sizes | --fill | --sparse] [--overwrite]\n"
    "                     [--folder-times] [--links] [--exclude PATTERN]...\n"
    "                     [--volume basic|normal|extended]\n"
    "                     [--log FILE | --no-log] [--jobs N|auto] [--yes] [--quiet]\n"
    "                     SOURCE DEST_PARENT\n"
    "       calvorin-twin --update [--store-sizes | --fill | --sparse] [OPTION]...\n"
    "                     SOURCE TWIN_FOLDER\n"
    "       calvorin-twin --compare [--unmarked] [OPTION]... SOURCE|MANIFEST TWIN_FOLDER|MANIFEST\n"
    "       calvorin-twin --manifest FILE [--format mtree|ncdu] [OPTION]... SOURCE\n"
    "       calvorin-twin --from-manifest FILE [--store-sizes | --fill | --sparse]\n"
    "                     [OPTION]... DEST_PARENT\n";

// The exit statuses listed at the end are the ones main returns once the run is over.
constexpr const char* kHelpText =
    "Makes a twin of the folder tree SOURCE inside the folder DEST_PARENT: the same\n"
    "folders, file names and time stamps, each file replaced by an empty file.\n"
    "The twin folder is DEST_PARENT/calvorin_of_<SOURCE with / turned into ->, or\n"
    "calvorin<n>_of_... when old twins may not be overwritten.\n"
    "\n"
    "  --store-sizes   each twin is a .txt file stating the size of its source\n"
    "  --fill          each twin has the size of its source, filled with spaces\n"
    "  --sparse        each twin has the size of its source as a hole: it takes no\n"
    "                  space (refused on a file system without holes)\n"
    "  --overwrite     remove an old twin of the same name first\n"
    "  --folder-times  give every twin folder the last-write time of its source\n"
    "                  folder (by default a twin folder has the time it was made)\n"
    "  --links         make a symbolic link as a symbolic link with the same target\n"
    "                  text, never followed, and files that are hard links of each\n"
    "                  other as one twin file with the same links (by default each\n"
    "                  is a twin file of its own); other special files (FIFOs,\n"
    "                  sockets, devices) are plain files in every form\n"
    "  --update        bring the twin TWIN_FOLDER of SOURCE up to date in place: add\n"
    "                  what is new, remove what is gone, write anew what changed\n"
    "                  in size or time; everything else is not touched. Only a twin\n"
    "                  of SOURCE made in the form and with the --folder-times and\n"
    "                  --links asked for is updated\n"
    "  --compare       tell how the twin TWIN_FOLDER differs from SOURCE (entries\n"
    "                  only in the source, only in the twin, changed), writing\n"
    "                  nothing there; the twin's mark says its form and what it\n"
    "                  keeps. Each entry is named by its path below the compared\n"
    "                  folders (the log keeps full paths), e.g.\n"
    "                    Changed: notes.txt (size and time)\n"
    "                  A folder without a twin mark is refused, naming the\n"
    "                  twins of SOURCE inside it. A file in place of TWIN_FOLDER\n"
    "                  is read as a manifest: how SOURCE differs from when it was\n"
    "                  written; a file in place of SOURCE: how TWIN_FOLDER differs\n"
    "                  from the tree the manifest describes\n"
    "  --unmarked      with --compare: compare a folder without a twin mark too,\n"
    "                  in the form asked for\n"
    "  --manifest FILE write a manifest of SOURCE to FILE (- for standard output)\n"
    "                  instead of a twin: every entry's type, size, time and link\n"
    "                  target, to make the twin or compare elsewhere and later\n"
    "  --format F      the manifest's format: mtree (default; BSD mtree, checked\n"
    "                  with mtree -f FILE -p SOURCE) or ncdu (a disk-usage JSON\n"
    "                  export, opened with ncdu -f FILE)\n"
    "  --from-manifest FILE\n"
    "                  make the twin of the tree FILE describes inside DEST_PARENT,\n"
    "                  in any form; FILE is an mtree manifest, an ncdu export or a list\n"
    "                  from find SOURCE -printf '%y\\0%s\\0%T@\\0%P\\0%l\\0', told\n"
    "                  by its content. A malformed manifest, or one naming .., an\n"
    "                  absolute path or a path through a link, is refused before\n"
    "                  anything is written\n"
    "  --exclude PATTERN\n"
    "                  leave out what PATTERN matches (repeatable): a shell pattern\n"
    "                  matched against a name, or with a / against the path from\n"
    "                  SOURCE; a leading / anchors it at SOURCE, a trailing / takes\n"
    "                  folders only, ** matches any number of folders\n"
    "  --volume V      what the report shows: basic, normal (default) or extended\n"
    "  --log FILE      write the run log to FILE instead of calvorin.log\n"
    "  --no-log        write no run log\n"
    "  --jobs N        walk with N workers at once (1 to 64); auto (default): 16\n"
    "                  where the source or destination is a network or FUSE file\n"
    "                  system, the number of cores elsewhere\n"
    "  --yes           answer Yes to every question (create a missing DEST_PARENT,\n"
    "                  with the folders above it)\n"
    "  --quiet         print only the twin folder's path\n"
    "  --help          show this help and exit\n"
    "  --version       show the version and exit\n"
    "\n"
    "The report goes to standard output, messages to standard error; every entry\n"
    "passed over (it could not be read, or it vanished) is also told on standard\n"
    "error. Questions are answered on the terminal, and No when standard input is\n"
    "not one. Ctrl-C stops the run. When the twin is made, the last line of\n"
    "standard output is the twin folder.\n"
    "\n"
    "With --overwrite, an old twin is removed only when it carries the twin mark of\n"
    "the same source, set by the run that made it, and belongs to you; one run at\n"
    "a time works on a twin folder.\n"
    "\n"
    "Examples:\n"
    "  calvorin-twin --manifest photos.mtree /mnt/nas/photos\n"
    "  calvorin-twin --from-manifest photos.mtree --sparse ~/twins\n"
    "  calvorin-twin --compare /mnt/nas/photos photos.mtree\n"
    "\n"
    "Exit status: 0 twin ready, 1 the run ended otherwise, 2 usage error,\n"
    "3 twin made, but entries were passed over (the twin is incomplete).\n"
    "With --compare: 0 the twin matches its source, 1 they differ (or the compare\n"
    "could not be made), 2 usage error, 3 entries could not be read.\n";

// What --version prints after the name and version, in the layout of GNU
// programs.
constexpr const char* kLicenceText =
    "Copyright (C) 2026 The Calvorin developers.\n"
    "License GPLv3+: GNU GPL version 3 or later <https://gnu.org/licenses/gpl.html>.\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";

// Exit statuses besides 0 and 1.
constexpr int kUsageError = 2;
// Returned when entries were skipped, both for a twin that was made and for a compare without
// differences.
constexpr int kIncomplete = 3;

// Prints to standard error and returns 2, so main can return usageerror(...) directly.
int usageerror(const std::string& what) {
  std::fprintf(stderr, "calvorin-twin: %s\nTry 'calvorin-twin --help' for more information.\n",
               what.c_str());
  return kUsageError;
}

// A path the user typed, made full: relative to the current folder, "~" for
// home, without "." parts or doubled separators.
std::string fullpath(const std::string& arg) {
  // Home is expanded first, so "~/x" is already absolute before the test for a leading slash.
  std::string p = calvorin::expandhome(arg);
  if (p.empty()) return p;
  if (p[0] != '/') {
    std::vector<char> cwd(4096);
    // The buffer doubles while getcwd reports ERANGE; any other failure returns the path still
    // relative.
    while (!::getcwd(cwd.data(), cwd.size())) {
      if (errno != ERANGE) return p;
      cwd.resize(cwd.size() * 2);
    }
    p = std::string(cwd.data()) + "/" + p;
  }
  std::string out;
  std::size_t i = 0;
  // Empty parts and "." parts are dropped, while ".." is kept: "/a//./b/" splits into "", "a", "",
  // ".", "b", "" and becomes "/a/b".
  while (i < p.size()) {
    const std::size_t j = std::min(p.find('/', i), p.size());
    const std::string_view part(p.data() + i, j - i);
    if (!part.empty() && part != ".") {
      out.push_back('/');
      out.append(part);
    }
    i = j + 1;
  }
  // A path made only of slashes and dots, such as "/./", comes out as "/".
  return out.empty() ? "/" : out;
}

// An error of the program's as a command line says it: one line after the
// program's name, without the window's "Fatal error:" and "!", and with the
// system's reason after a colon. The report and the log keep the program's
// own text.
std::string errorline(std::string_view text, std::string_view reason) {
  // Only the first matching head is removed.
  for (const std::string_view head : {"FATAL ERROR: ", "Fatal error: ", "ERROR: ", "Error: "}) {
    if (text.starts_with(head)) {
      text.remove_prefix(head.size());
      break;
    }
  }
  // The first sentence says it; "Please check path." and the like are the
  // window's. A sentence that names a path is not cut: the name may hold "! ".
  if (const std::size_t end = text.find("! ");
      end != std::string_view::npos && text.substr(0, end).find('/') == std::string_view::npos) {
    // "Creation failed! Please check path." becomes "Creation failed"; when a slash comes before
    // the "! ", the whole text stays.
    text = text.substr(0, end);
  }
  while (text.ends_with('!')) text.remove_suffix(1);
  // "Copying..." becomes "Copying".
  if (text.ends_with("...")) text.remove_suffix(3);
  std::string said(text);
  // "Creation failed" reads as "creation failed" after the colon; a path,
  // a name or a word in capitals stays as it is.
  if (said.size() > 1 && said[0] >= 'A' && said[0] <= 'Z' && said[1] >= 'a' && said[1] <= 'z') {
    // Only a capital followed by a small letter is lowered, so "Creation" becomes "creation" but
    // "USB" and "/mnt" stay as they are.
    said[0] = static_cast<char>(said[0] - 'A' + 'a');
  }
  std::string line = "calvorin-twin: " + said;
  if (!reason.empty()) line.append(": ").append(reason);
  return line;
}

// The terminal side: the report on standard output, messages and one redrawn
// progress line on standard error. A compare's differences are written with
// their paths below the compared folders: shorter, and they line up with the
// tree; the log keeps the report's lines as they are.
class CliHost : public calvorin::RunHost,
                public calvorin::Dialogs,
                public calvorin::StatusBar,
                public calvorin::ReportPane,
                public calvorin::Differences {
 public:
  // Whether standard output and standard error are terminals is read once here; it decides
  // escaping and whether progress is drawn at all.
  explicit CliHost(bool yes)
      : yes_(yes),
        outterminal_(::isatty(STDOUT_FILENO) == 1),
        errterminal_(::isatty(STDERR_FILENO) == 1) {}

  // Set by main after the engine is built; it is nullptr until then, so each cancel checks it
  // first.
  calvorin::TwinEngine* engine = nullptr;
  const calvorin::TMYLOG* lg = nullptr;  // what the report takes

  // Clears the progress line.
  void resetrunbuttons() override { eraseprogress(); }

  calvorin::Dialogs& dialogs() override { return *this; }
  calvorin::Differences* differences() override { return this; }
  void differs(const calvorin::Difference& d, calvorin::Level level) override {
    // A difference is written only when report lines are wanted (main turns them off with --quiet)
    // and its level passes.
    if (lg && lg->Wr2rep && lg->passes(level)) appendline(calvorin::differenceline(d));
  }
  bool sayseach() const override { return true; }
  calvorin::StatusBar& statusbar() override { return *this; }

  // The interrupt flag is polled even when standard error is no terminal, so Ctrl-C also stops
  // scripted runs. Redraws come at most every 100 ms, but the first one is immediate because
  // shown_ starts false.
  void showprogress(const Progress& p) override {
    if (g_interrupted && engine) engine->cancel();
    if (!errterminal_) return;
    const auto now = std::chrono::steady_clock::now();
    if (shown_ && now - lastdraw_ < std::chrono::milliseconds(100)) return;
    lastdraw_ = now;
    drawprogress(p);
  }

  // Errors go through errorline; warnings and skipped entries get a "Warning: " prefix.
  void errormsg(const std::string& t) override { message("", errorline(t, {})); }
  void errorreason(const std::string& t, const std::string& reason) override {
    message("", errorline(t, reason));
  }
  void warnmsg(const std::string& t) override { message("Warning: ", t); }
  void plainmsg(const std::string& t) override { message("", t); }
  void passedover(const std::string& t) override { message("Warning: ", t); }
  // Order: erase progress, print the prompt, then --yes answers Yes, a stdin that is no terminal
  // answers No, and only otherwise is a line read.
  bool askyesno(const std::string& t) override {
    eraseprogress();
    std::fprintf(stderr, "Warning: %s [y/N] ", forerr(t).c_str());
    if (yes_) {
      std::fputs("yes\n", stderr);
      return true;
    }
    if (::isatty(STDIN_FILENO) != 1) {
      std::fputs("no (standard input is not a terminal)\n", stderr);
      return false;
    }
    std::fflush(stderr);
    // Ctrl-C at the prompt answers No at once instead of waiting for Enter.
    struct sigaction sa {
    }, old{};
    // Unlike main's handler this one lacks SA_RESTART, so Ctrl-C makes fgets fail and the answer
    // is No; the flag it raises also cancels the run at the next progress call.
    sa.sa_handler = oninterrupt;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, &old);
    char line[64];
    const bool got = std::fgets(line, sizeof line, stdin) != nullptr;
    // Restores the earlier handler, so Ctrl-C after the prompt acts as it did before.
    sigaction(SIGINT, &old, nullptr);
    if (!got) {
      // Clears the end-of-file or error state so a later question can read again.
      std::clearerr(stdin);
      std::fputc('\n', stderr);
      return false;
    }
    // Only a line starting with y or Y means Yes; an empty line (just Enter) means No.
    return line[0] == 'y' || line[0] == 'Y';
  }

  // Output that cannot be written (a closed pipe, a full disk) stops the run
  // like Ctrl-C, so the log still gets its end lines, and says why.
  void appendline(const std::string& text) override {
    // Once output is lost, further lines are dropped; the failure was already told once.
    if (outputlost_) return;
    eraseprogress();
    const std::string line = outterminal_ ? calvorin::terminaltext(text) : text;
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    // stdio buffers, so a write failure may show only some lines later or at the final flush,
    // which is why main also calls outputfailed.
    if (std::ferror(stdout)) outputfailed(calvorin::syserror());
  }
  // Also for the last flush, when the run is over.
  void outputfailed(std::error_code ec) {
    // Runs at most once: one message and one cancel, whichever of the two callers gets there
    // first.
    if (outputlost_) return;
    outputlost_ = true;
    const std::string text = "Standard output could not be written (" + ec.message() + ")";
    message("", errorline("cannot write standard output", ec.message()));
    // The engine may still be unset if this happens before main wires it.
    if (engine) engine->cancel(text + ": run stopped");
  }
  bool outputlost() const { return outputlost_; }

  // Names may hold bytes a terminal acts on; files and pipes get them as they are.
  std::string forerr(const std::string& t) const {
    return errterminal_ ? calvorin::terminaltext(t) : t;
  }

  // A carriage return and an erase-to-end-of-line clear the drawn line; nothing is written when no
  // line is shown.
  void eraseprogress() {
    if (!shown_) return;
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
    shown_ = false;
  }

 private:
  // Standard output is flushed first, so report lines and messages keep their order when both
  // reach the same screen or file.
  void message(const char* prefix, const std::string& t) {
    eraseprogress();
    std::fflush(stdout);
    std::fprintf(stderr, "%s%s\n", prefix, forerr(t).c_str());
  }

  // The terminal's width is taken for each draw, with 80 when it cannot be read or is zero.
  void drawprogress(const Progress& p) {
    winsize ws{};
    std::size_t width = 80;
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) width = ws.ws_col;
    char head[96];
    // With the last twin's size, an estimate of how far the run is.
    const int pc = p.percent();
    const int n =
        pc >= 0
            ? std::snprintf(head, sizeof head, "%lld folders, %lld files, about %d%%  ",
                            static_cast<long long>(p.folders), static_cast<long long>(p.files), pc)
            : std::snprintf(head, sizeof head, "%lld folders, %lld files  ",
                            static_cast<long long>(p.folders), static_cast<long long>(p.files));
    // A negative n from snprintf gives an empty head.
    std::string line(head, static_cast<std::size_t>(n > 0 ? n : 0));
    const std::string shown = calvorin::terminaltext(p.folder);
    std::string_view folder = shown;
    // Leave room for the "^C" the terminal echoes, so the line never wraps and
    // one erase clears it.
    const std::size_t room = width > line.size() + 3 ? width - line.size() - 3 : 0;
    if (folder.size() > room) {
      // Keep the end of the folder: it says more than its start.
      folder = room > 3 ? folder.substr(folder.size() - (room - 3)) : std::string_view();
      line += "...";
    }
    line.append(folder);
    // Pending report lines go out before the progress line is drawn over them.
    std::fflush(stdout);
    std::fprintf(stderr, "\r\033[K%s", line.c_str());
    std::fflush(stderr);
    shown_ = true;
  }

  // Answers every question with Yes, set by --yes.
  bool yes_;
  bool outputlost_ = false;
  const bool outterminal_;
  const bool errterminal_;
  // Whether a progress line is on screen now; every message and prompt erases it first.
  bool shown_ = false;
  // Time of the last draw, used for the 100 ms limit.
  std::chrono::steady_clock::time_point lastdraw_;
};

}  // namespace

// Parses the options, checks which ones go together and how many operands there are, makes the
// paths full, checks the source, opens the log, installs the signal handlers, runs exactly one
// engine mode and maps its result to an exit status.
int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "");
  calvorin::RunRequest request;
  calvorin::twinoptions& options = request.options;
  // 0 basic, 1 normal, 2 extended; passed on as the log's Logvolume.
  int volume = 1;
  bool nolog = false, yes = false, quiet = false, compare = false;
  std::string logfile, manifest, frommanifest, format;

  // The values 1 to 21 stay clear of the ':' and '?' that getopt_long returns for a missing
  // argument and an unknown option.
  enum {
    kStore = 1,
    kFill,
    kSparse,
    kOverwrite,
    kFolderTimes,
    kLinks,
    kUpdate,
    kCompare,
    kUnmarked,
    kExclude,
    kVolume,
    kLog,
    kNoLog,
    kJobs,
    kYes,
    kQuiet,
    kHelp,
    kVersion,
    kManifest,
    kFormat,
    kFromManifest
  };
  static const option longopts[] = {{"store-sizes", no_argument, nullptr, kStore},
                                    {"fill", no_argument, nullptr, kFill},
                                    {"sparse", no_argument, nullptr, kSparse},
                                    {"overwrite", no_argument, nullptr, kOverwrite},
                                    {"folder-times", no_argument, nullptr, kFolderTimes},
                                    {"links", no_argument, nullptr, kLinks},
                                    {"update", no_argument, nullptr, kUpdate},
                                    {"compare", no_argument, nullptr, kCompare},
                                    {"unmarked", no_argument, nullptr, kUnmarked},
                                    {"exclude", required_argument, nullptr, kExclude},
                                    {"volume", required_argument, nullptr, kVolume},
                                    {"log", required_argument, nullptr, kLog},
                                    {"no-log", no_argument, nullptr, kNoLog},
                                    {"jobs", required_argument, nullptr, kJobs},
                                    {"yes", no_argument, nullptr, kYes},
                                    {"quiet", no_argument, nullptr, kQuiet},
                                    {"help", no_argument, nullptr, kHelp},
                                    {"version", no_argument, nullptr, kVersion},
                                    {"manifest", required_argument, nullptr, kManifest},
                                    {"format", required_argument, nullptr, kFormat},
                                    {"from-manifest", required_argument, nullptr, kFromManifest},
                                    {nullptr, 0, nullptr, 0}};
  // getopt prints nothing itself; every complaint goes through usageerror.
  opterr = 0;
  // Options may follow the operands, as in GNU tools; "--" ends them. ':'
  // tells an option without its argument from an unknown one.
  for (int c; (c = getopt_long(argc, argv, ":", longopts, nullptr)) != -1;) {
    switch (c) {
      case kStore:
        options.storesizes = true;
        break;
      case kFill:
        options.filltwins = true;
        break;
      case kSparse:
        options.sparsetwins = true;
        break;
      case kOverwrite:
        options.overwriteold = true;
        break;
      case kFolderTimes:
        options.foldertimes = true;
        break;
      case kLinks:
        options.links = true;
        break;
      case kUpdate:
        options.updateold = true;
        break;
      case kCompare:
        compare = true;
        break;
      case kUnmarked:
        request.unmarked = true;
        break;
      case kExclude:
        if (calvorin::emptypattern(optarg)) {
          return usageerror("--exclude takes a pattern, not an empty text or slashes alone");
        }
        options.exclude.emplace_back(optarg);
        break;
      case kVolume:
        if (std::strcmp(optarg, "basic") == 0) {
          volume = 0;
        } else if (std::strcmp(optarg, "normal") == 0) {
          volume = 1;
        } else if (std::strcmp(optarg, "extended") == 0) {
          volume = 2;
        } else {
          return usageerror(std::string("--volume takes basic, normal or extended, not '") +
                            optarg + "'");
        }
        break;
      case kLog:
        logfile = optarg;
        break;
      case kNoLog:
        nolog = true;
        break;
      case kJobs: {
        char* end = nullptr;
        // The text must be a whole number from 1 to kMaxJobs, so "8x" (end stops at 'x') and "0"
        // are refused; "auto" is stored as 0.
        const long n = std::strtol(optarg, &end, 10);
        if (std::strcmp(optarg, "auto") == 0) {
          options.jobs = 0;
        } else if (end != optarg && *end == 0 && n >= 1 && n <= calvorin::kMaxJobs) {
          options.jobs = static_cast<int>(n);
        } else {
          return usageerror(std::string("--jobs takes a number from 1 to 64 or auto, not '") +
                            optarg + "'");
        }
        break;
      }
      case kYes:
        yes = true;
        break;
      case kManifest:
        manifest = optarg;
        if (manifest.empty()) return usageerror("--manifest takes a file");
        break;
      case kFormat:
        format = optarg;
        break;
      case kFromManifest:
        frommanifest = optarg;
        if (frommanifest.empty()) return usageerror("--from-manifest takes a file");
        break;
      case kQuiet:
        quiet = true;
        break;
      case kHelp:
        std::fputs(kUsage, stdout);
        std::fputs("\n", stdout);
        std::fputs(kHelpText, stdout);
        return 0;
      case kVersion:
        std::printf("calvorin-twin %s\n", CALVORIN_VERSION);
        std::fputs(kLicenceText, stdout);
        return 0;
      case ':':
        // With only long options, the option just read is argv[optind - 1], as getopt_long has
        // already moved past it.
        return usageerror(std::string("option '") + argv[optind - 1] + "' needs an argument");
      default:
        return usageerror(std::string("unknown option '") + argv[optind - 1] + "'");
    }
  }
  {
    std::vector<std::string> forms;
    if (options.storesizes) forms.emplace_back("--store-sizes");
    if (options.filltwins) forms.emplace_back("--fill");
    if (options.sparsetwins) forms.emplace_back("--sparse");
    // The first two are named in a fixed order, not command-line order: --sparse --fill
    // --store-sizes reports "--store-sizes and --fill".
    if (forms.size() > 1) return usageerror(forms[0] + " and " + forms[1] + " exclude each other");
  }
  if (nolog && !logfile.empty()) return usageerror("--log and --no-log exclude each other");
  {
    std::vector<std::string> modes;
    // A twin from a manifest may overwrite an old one, as any twin may.
    if (options.overwriteold && frommanifest.empty()) modes.emplace_back("--overwrite");
    if (options.updateold) modes.emplace_back("--update");
    if (compare) modes.emplace_back("--compare");
    if (!manifest.empty()) modes.emplace_back("--manifest");
    if (!frommanifest.empty()) modes.emplace_back("--from-manifest");
    // --overwrite --update, for example, is refused as "--overwrite and --update exclude each
    // other".
    if (modes.size() > 1) return usageerror(modes[0] + " and " + modes[1] + " exclude each other");
  }
  if (request.unmarked && !compare) return usageerror("--unmarked goes with --compare only");
  calvorin::ManifestFormat manifestformat = calvorin::ManifestFormat::mtree;
  if (!format.empty()) {
    if (manifest.empty()) return usageerror("--format goes with --manifest");
    // find is a format the reader knows, but --manifest does not write it.
    if (!calvorin::formatofword(format, manifestformat) ||
        manifestformat == calvorin::ManifestFormat::find) {
      return usageerror("--format takes mtree or ncdu, not '" + format + "'");
    }
  }
  // The manifest modes take one operand: SOURCE for --manifest, DEST_PARENT for --from-manifest.
  const bool onemore = !manifest.empty() || !frommanifest.empty();
  if (onemore) {
    const char* one = manifest.empty() ? "DEST_PARENT" : "SOURCE";
    if (argc - optind != 1) {
      return usageerror(argc - optind < 1 ? std::string(one) + " is needed"
                                          : std::string("only ") + one + " is taken");
    }
  } else {
    // In messages, the modes that work on an existing twin call the second operand TWIN_FOLDER.
    const bool ontwin = options.updateold || compare;
    const std::string second = ontwin ? "TWIN_FOLDER" : "DEST_PARENT";
    if (argc - optind != 2) {
      return usageerror(argc - optind < 2 ? "SOURCE and " + second + " are needed"
                                          : "only SOURCE and " + second + " are taken");
    }
  }

  calvorin::raisefdlimit();
  if (!manifest.empty()) {
    request.source = fullpath(argv[optind]);
    // "-" is kept as it is and not made a path.
    request.dest = manifest == "-" ? manifest : fullpath(manifest);
    // The manifest itself takes standard output.
    if (manifest == "-") quiet = true;
  } else if (!frommanifest.empty()) {
    // The manifest file becomes the request's source.
    request.source = fullpath(frommanifest);
    request.dest = fullpath(argv[optind]);
  } else {
    request.source = fullpath(argv[optind]);
    request.dest = fullpath(argv[optind + 1]);
  }
  CliHost host(yes);
  // A script never wants the twin of a new empty folder: a source that is
  // missing, or no folder, is an error here, never offered for creation. (A
  // manifest stands in for a source as a file.)
  const bool manifestsource =
      !frommanifest.empty() || (compare && calvorin::ismanifestfile(request.source));
  // stat follows links; a missing source fails with the system's reason, and something other than
  // a folder fails unless it is a manifest.
  if (struct stat st; ::stat(request.source.c_str(), &st) != 0) {
    // errno is saved before forerr and fprintf can change it.
    const int err = errno;
    std::fprintf(stderr, "calvorin-twin: cannot read %s: %s\n", host.forerr(request.source).c_str(),
                 std::strerror(err));
    return 1;
  } else if (!manifestsource && !S_ISDIR(st.st_mode)) {
    std::fprintf(stderr, "calvorin-twin: %s is not a folder\n",
                 host.forerr(request.source).c_str());
    return 1;
  }

  calvorin::TMYLOG lg;
  lg.Stb = &host;
  lg.Memo = &host;
  lg.Dlg = &host;
  host.lg = &lg;
  // --quiet turns report lines off and --no-log turns the log off.
  lg.Wr2rep = !quiet;
  lg.Wr2log = !nolog;
  lg.Logvolume = volume;
  std::string folder;
  if (!logfile.empty()) {
    const std::string path = fullpath(logfile);
    // A log that was asked for and cannot be written fails the run before it
    // starts, with the system's reason.
    calvorin::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
    if (!fd) {
      std::fprintf(stderr, "calvorin-twin: cannot write the log file %s: %s\n",
                   host.forerr(path).c_str(), calvorin::syserror().message().c_str());
      return 1;
    }
    // The path is split into its folder and its name.
    lg.Loc = calvorin::parentpart(path);
    lg.Nm = calvorin::lastpart(path);
    folder = lg.Loc;
  } else {
    lg.Nm = "calvorin.log";
    // Without --log the log goes to the data folder unless --no-log is given; an empty folder
    // falls back to the program's folder.
    if (!nolog) folder = calvorin::datafolder();
  }
  lg.Openlog(folder.empty() ? calvorin::programfolder() : folder);

  calvorin::TwinEngine engine(host, lg);
  // Wired before the signal handlers are installed, so an interrupt can reach the engine.
  host.engine = &engine;

  struct sigaction sa {};
  sa.sa_handler = oninterrupt;
  // A second Ctrl-C ends the program at once; interrupted writes resume, so
  // the report stays whole.
  sa.sa_flags = SA_RESETHAND | SA_RESTART;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  // SIGTERM stops the run the same way as Ctrl-C.
  sigaction(SIGTERM, &sa, nullptr);
  // A closed output pipe shows as a failed write, which stops the run.
  std::signal(SIGPIPE, SIG_IGN);

  // The option checks above leave at most one of these modes asked for; making a twin is used when
  // none is.
  const calvorin::RunResult result = !manifest.empty()
                                         ? engine.savemanifest(request, manifestformat)
                                     : !frommanifest.empty() ? engine.twinfrommanifest(request)
                                     : compare               ? engine.comparetwin(request)
                                     : options.updateold     ? engine.updatetwin(request)
                                                             : engine.maketwin(request);
  // Clears the progress line so the final lines start at column zero.
  host.eraseprogress();

  // Any end other than ready, or lost output, gives 1.
  if (result.end != calvorin::RunEnd::ready || host.outputlost()) return 1;
  if (compare) {
    if (std::fflush(stdout) != 0) return 1;
    // Differences give 1 before skipped entries are looked at, so a compare with both gives 1, not
    // 3.
    if (result.changes > 0) return 1;
    return result.skipped > 0 ? kIncomplete : 0;
  }
  // A manifest on standard output is the output: nothing follows it.
  if (manifest != "-") std::printf("%s\n", result.twin.c_str());
  // A failure at this last flush is told once and gives 1.
  if (std::fflush(stdout) != 0) {
    host.outputfailed(calvorin::syserror());
    return 1;
  }
  // A twin missing skipped entries gives 3; a complete one gives 0.
  return result.skipped > 0 ? kIncomplete : 0;
}
