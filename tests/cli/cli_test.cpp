#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fsutil/textfile.h"
#include "testsupport.h"

namespace {

using calvorin::test::exists;
using calvorin::test::makedirs;
using calvorin::test::readfile;
using calvorin::test::TempDir;
using calvorin::test::writefile;

struct Result {
  int status = -1;
  std::string out, err;
};

// Runs calvorin-twin with standard input from /dev/null. onout sees the
// standard output as it arrives and may signal the child. With closeafter,
// the reader goes away once that much output has come, as `| head` does.
Result twin(const std::vector<std::string>& args,
            const std::function<void(pid_t, const std::string&)>& onout = {},
            std::size_t closeafter = 0, const char* outfile = nullptr) {
  int o[2], e[2];
  if (::pipe(o) != 0 || ::pipe(e) != 0) return {};
  // The key of the twin marks stays with the tests, out of the user's own
  // configuration.
  const std::string config = calvorin::test::keyfolder();
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    const int in = ::open("/dev/null", O_RDONLY);
    ::dup2(in, 0);
    ::dup2(outfile ? ::open(outfile, O_WRONLY) : o[1], 1);
    ::dup2(e[1], 2);
    ::close(o[0]);
    ::close(e[0]);
    std::vector<char*> argv{const_cast<char*>(CALVORIN_TWIN)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(CALVORIN_TWIN, argv.data());
    ::_exit(127);
  }
  ::close(o[1]);
  ::close(e[1]);
  Result r;
  pollfd fds[2] = {{o[0], POLLIN, 0}, {e[0], POLLIN, 0}};
  int open = 2;
  char buf[65536];
  while (open > 0 && ::poll(fds, 2, 10000) > 0) {
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
        continue;
      }
      (i == 0 ? r.out : r.err).append(buf, static_cast<std::size_t>(n));
      if (i == 0 && onout) onout(pid, r.out);
      if (i == 0 && closeafter > 0 && r.out.size() >= closeafter) {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

std::string lastline(const std::string& s) {
  const std::size_t end = s.size() && s.back() == '\n' ? s.size() - 1 : s.size();
  const std::size_t start = s.rfind('\n', end - 1);
  return s.substr(start == std::string::npos ? 0 : start + 1,
                  end - (start == std::string::npos ? 0 : start + 1));
}

#ifdef CALVORIN_SLOWFS
// Runs a program found on the PATH with its output (both streams) going to
// outfile. Its exit status; -1 when it could not be started or did not exit.
int runprogram(const std::vector<std::string>& args, const std::string& outfile) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, outfile.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  const int err = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  if (err != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// The folder backing served at the folder at by slowfs, with no delay and
// keeping no holes, as FAT or some network shares keep files. Unmounted at
// the end whatever the test did, lazily, so that nothing still open there
// keeps it.
class SlowfsMount {
 public:
  SlowfsMount(const std::string& backing, const std::string& at, bool holes) : at_(at) {
    const std::string out = at + ".out";
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
      why_ = "no FUSE here: /dev/fuse cannot be opened";
      return;
    }
    // Without it the mount could not be undone.
    if (runprogram({"fusermount3", "-V"}, out) != 0) {
      why_ = "fusermount3 cannot be run (Debian package fuse3)";
      return;
    }
    // slowfs goes to the background once the folder is mounted.
    std::vector<std::string> args{CALVORIN_SLOWFS, backing, at, "0"};
    if (!holes) args.push_back("--no-holes");
    const int status = runprogram(args, out);
    struct statfs sf;
    constexpr long kFuseMagic = 0x65735546;
    if (status != 0 || ::statfs(at.c_str(), &sf) != 0 || sf.f_type != kFuseMagic) {
      why_ = "FUSE mounts are not possible here: slowfs gave " + std::to_string(status) + ": " +
             readfile(out);
      return;
    }
    mounted_ = true;
  }
  ~SlowfsMount() {
    if (mounted_) runprogram({"fusermount3", "-u", "-z", at_}, at_ + ".out");
  }
  SlowfsMount(const SlowfsMount&) = delete;
  SlowfsMount& operator=(const SlowfsMount&) = delete;
  bool mounted() const { return mounted_; }
  const std::string& why() const { return why_; }

 private:
  std::string at_, why_;
  bool mounted_ = false;
};
#endif

struct CliTest : ::testing::Test {
  TempDir t;
  std::string src = t / "src", dst = t / "dst";
  std::string twinpath = dst + "/calvorin_of_" + std::string(src).replace(0, 0, "");
  CliTest() {
    makedirs(src + "/sub");
    writefile(src + "/sub/f", "12345");
    makedirs(dst);
    twinpath = dst + "/calvorin_of_";
    for (char c : src) twinpath += c == '/' ? '-' : c;
  }
};

TEST_F(CliTest, QuietRunPrintsOnlyTheTwin) {
  const Result r = twin({"--quiet", "--no-log", "--store-sizes", "--overwrite", src, dst + "/"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, twinpath + "\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(readfile(twinpath + "/sub/f.txt"), "5");
  // Options may come after the operands, as GNU tools take them.
  const Result after = twin({src, dst, "--quiet", "--no-log", "--overwrite"});
  EXPECT_EQ(after.status, 0) << after.err;
  EXPECT_EQ(after.out, twinpath + "\n");
}

TEST_F(CliTest, SparseAndRepeatedExcludesAreTaken) {
  const Result r = twin({"--quiet", "--no-log", "--sparse", "--exclude", "*.tmp",
                         "--exclude=cache/", "--overwrite", src, dst});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, twinpath + "\n");
}

// The keep options reach the run and its mark: a link stays a link, the
// folder its time, and an update without them is refused.
TEST_F(CliTest, FolderTimesAndLinksAreKeptWhenAsked) {
  ASSERT_EQ(::symlink("sub/f", (src + "/link").c_str()), 0);
  calvorin::test::setmtime(src + "/sub", 1300000000, 5);
  Result r = twin({"--quiet", "--no-log", "--folder-times", "--links", src, dst});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string made = lastline(r.out);
  EXPECT_EQ(std::filesystem::read_symlink(made + "/link"), "sub/f");
  EXPECT_EQ(calvorin::test::getmtime(made + "/sub").sec, 1300000000);
  r = twin({"--no-log", "--update", "--links", src, made});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("is a twin made with Keep folder times and Keep links as links, not with "
                       "Keep links as links as asked"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(twin({"--no-log", "--compare", src, made}).status, 0);
  // Without them a link is a file of its own size.
  r = twin({"--quiet", "--no-log", src, dst});
  ASSERT_EQ(r.status, 0) << r.err;
  struct stat st;
  ASSERT_EQ(::lstat((lastline(r.out) + "/link").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST_F(CliTest, ReportGoesToOutputAndLogFile) {
  const std::string log = t / "run.log";
  const Result r = twin({"--volume", "extended", "--log", log, "--fill", src, dst});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string twin1 = dst + "/calvorin1_of_" + twinpath.substr(dst.size() + 13);
  EXPECT_EQ(lastline(r.out), twin1);
  EXPECT_NE(r.out.find("Twin ready!\n"), std::string::npos);
  EXPECT_NE(r.out.find("getting into dir sub from " + twin1 + "\n"), std::string::npos);
  EXPECT_EQ(readfile(twin1 + "/sub/f"), "     ");
  const std::string logtext = readfile(log);
  EXPECT_NE(logtext.find("\nTwin ready!\n"), std::string::npos);
  EXPECT_EQ(logtext.find('\r'), std::string::npos);
  EXPECT_EQ(logtext.rfind("Start time: ", 0), 0u);
}

TEST_F(CliTest, QuestionsAndEndings) {
  const std::string missing = t / "new";
  // Standard input is no terminal: the question is answered No.
  Result r = twin({"--no-log", src, missing});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("Warning: Chosen destination folder is invalid or does not exist. I try to "
                       "create " +
                       missing + "??"),
            std::string::npos);
  EXPECT_NE(r.out.find("User will create destination folder manually... exit.\n"),
            std::string::npos);
  EXPECT_FALSE(exists(missing));

  r = twin({"--no-log", "--yes", "--quiet", src, missing});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("Creation succesfull"), std::string::npos);
  EXPECT_TRUE(exists(missing));

  r = twin({"--no-log", src, src + "/sub"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("calvorin-twin: " + src + "/sub is a sub-path of " + src + "."),
            std::string::npos);
}

TEST_F(CliTest, UsageErrors) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {src},
      {src, dst, dst},
      {"--store-sizes", "--fill", src, dst},
      {"--sparse", "--fill", src, dst},
      {"--store-sizes", "--sparse", src, dst},
      {"--exclude", "", src, dst},
      {"--exclude", "/", src, dst},
      {"--exclude", "//////", src, dst},
      {src, dst, "--exclude"},
      {"--volume", "loud", src, dst},
      {"--log", "x", "--no-log", src, dst},
      {"--bogus", src, dst},
      {src, dst, "--volume"},
      {"--update", "--overwrite", src, dst},
      {"--update", "--compare", src, dst},
      {"--compare", src},
  };
  for (const auto& c : cases) {
    const Result r = twin(c);
    EXPECT_EQ(r.status, 2) << ::testing::PrintToString(c);
    EXPECT_NE(r.err.find("Try 'calvorin-twin --help'"), std::string::npos);
    EXPECT_EQ(r.out, "");
  }
  EXPECT_FALSE(exists(twinpath));
  // An option without its argument, and one that is none, say which.
  EXPECT_EQ(twin({src, dst, "--exclude"})
                .err.rfind("calvorin-twin: option '--exclude' needs an "
                           "argument\n",
                           0),
            0u);
  EXPECT_EQ(twin({"--bogus", src, dst}).err.rfind("calvorin-twin: unknown option '--bogus'\n", 0),
            0u);
  EXPECT_EQ(twin({"--fill", "--sparse", src, dst})
                .err.rfind("calvorin-twin: --fill and --sparse exclude each other\n", 0),
            0u);
  // A pattern of slashes alone names nothing, as an empty one does.
  for (const char* pattern : {"", "/", "//////"}) {
    EXPECT_EQ(twin({std::string("--exclude=") + pattern, src, dst})
                  .err.rfind("calvorin-twin: --exclude takes a pattern, not an empty text or "
                             "slashes alone\n",
                             0),
              0u)
        << pattern;
  }
  const Result help = twin({"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* option :
       {"--store-sizes", "--sparse", "--exclude PATTERN", "--update", "--compare"}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  }
  // Name and version, then the copyright, the licence, that it is free
  // software and the warranty, one line each, as GNU programs print them.
  const Result version = twin({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out,
            "calvorin-twin " CALVORIN_VERSION
            "\n"
            "Copyright (C) 2026 The Calvorin developers.\n"
            "License GPLv3+: GNU GPL version 3 or later <https://gnu.org/licenses/gpl.html>.\n"
            "This is free software: you are free to change and redistribute it.\n"
            "There is NO WARRANTY, to the extent permitted by law.\n");
  EXPECT_EQ(version.err, "");
}

// Bad input gets one line on standard error and status 1, and nothing is
// made: a missing source is never offered for creation, a file is said to
// be no folder; a missing destination taken with --yes is made with the
// folders above it.
TEST_F(CliTest, BadSourcesAreSaidOnceAndMakeNothing) {
  writefile(t / "afile", "");
  const struct {
    std::vector<std::string> args;
    std::string err;
  } rows[] = {
      {{"--yes", t / "Photso", dst},
       "calvorin-twin: cannot read " + t / "Photso" + ": No such file or directory\n"},
      {{"--yes", t / "afile", dst}, "calvorin-twin: " + t / "afile" + " is not a folder\n"},
      {{"--update", t / "Photso", dst},
       "calvorin-twin: cannot read " + t / "Photso" + ": No such file or directory\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.err);
    const Result r = twin(row.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, row.err);
    EXPECT_EQ(r.out, "");
  }
  EXPECT_FALSE(exists(t / "Photso"));
  EXPECT_TRUE(std::filesystem::is_empty(dst));

  // What cannot be made is said once, on one line, with the system's reason
  // and the folder it concerns; the report keeps the program's texts.
  makedirs(t / "blocked");
  const std::string twinname = twinpath.substr(dst.size() + 1);
  writefile(t / "blocked/" + twinname, "");
  const struct {
    std::vector<std::string> args;
    std::string err, report;
  } unmade[] = {
      {{"--yes", src, t / "afile/deeper"},
       "calvorin-twin: creation failed: " + t / "afile" + ": Not a directory\n",
       "Creation of destination folder " + t / "afile/deeper" +
           " failed. Please check path... exit."},
      {{"--overwrite", src, t / "blocked"},
       "calvorin-twin: could not create " + t / "blocked/" + twinname + ": Not a directory\n",
       "FATAL ERROR: could not create " + t / "blocked/" + twinname + "!"},
  };
  for (const auto& row : unmade) {
    SCOPED_TRACE(row.err);
    const Result r = twin(row.args);
    EXPECT_EQ(r.status, 1);
    // The creation question comes first where the folder is missing.
    EXPECT_EQ(lastline(r.err) + "\n", row.err);
    EXPECT_EQ(r.err.find("Error"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find(row.report + "\n"), std::string::npos) << r.out;
  }
  const Result made = twin({"--yes", "--quiet", "--no-log", src, t / "new/parent"});
  EXPECT_EQ(made.status, 0) << made.err;
  EXPECT_TRUE(exists(t / "new/parent/calvorin1_of_" + twinpath.substr(dst.size() + 13)));
}

TEST_F(CliTest, UpdateAndCompareExitStatuses) {
  ASSERT_EQ(twin({"--quiet", "--no-log", "--overwrite", src, dst}).status, 0);
  Result r = twin({"--no-log", "--compare", src, twinpath});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("Twin and source match\n"), std::string::npos);

  writefile(src + "/new", "");
  r = twin({"--no-log", "--compare", src, twinpath});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("Only in source: new\n"), std::string::npos);
  EXPECT_FALSE(exists(twinpath + "/new"));
  // Left out, the new file makes no difference.
  EXPECT_EQ(twin({"--no-log", "--compare", "--exclude", "new", src, twinpath}).status, 0);

  // Another form than the twin's is refused; its own is updated.
  r = twin({"--no-log", "--update", "--fill", src, twinpath});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("is a twin made with empty twins, not with Fill twins as asked"),
            std::string::npos);
  r = twin({"--no-log", "--update", src, twinpath});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Added: " + twinpath + "/new\n"), std::string::npos);
  EXPECT_NE(r.out.find("Twin updated: 1 added, 0 removed, 0 changed\n"), std::string::npos);
  EXPECT_EQ(lastline(r.out), twinpath);
  EXPECT_EQ(twin({"--no-log", "--compare", src, twinpath}).status, 0);

  // The folder the twin is in is no twin: refused, naming the twin.
  r = twin({"--no-log", "--compare", src, dst});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("carries no twin mark and is not compared! The twins of " + src +
                       " in it: " + twinpath),
            std::string::npos)
      << r.err;
  EXPECT_EQ(twin({"--no-log", "--compare", "--unmarked", src, dst}).status, 1);  // it differs
  EXPECT_EQ(twin({"--no-log", "--unmarked", src, dst}).status, 2);
  r = twin({"--no-log", "--compare", src, t / "none"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cannot be opened"), std::string::npos);
}

// A compare's differences on standard output name their paths below the
// compared folders; the log keeps the report's lines with the full paths.
TEST_F(CliTest, CompareOutputNamesPathsBelowTheComparedFolders) {
  ASSERT_EQ(twin({"--quiet", "--no-log", "--fill", "--overwrite", src, dst}).status, 0);
  writefile(src + "/new", "n");
  makedirs(src + "/sub/deeper");
  writefile(src + "/sub/f", "123456");
  writefile(twinpath + "/gone", "");
  const std::string log = t / "compare.log";
  const Result r = twin({"--log", log, "--jobs", "4", "--compare", src, twinpath});
  EXPECT_EQ(r.status, 1) << r.err;
  struct Row {
    std::string out, log;  // the line on standard output, the log's line
  };
  const std::vector<Row> rows = {
      {"Only in source: new", "Only in source: " + src + "/new"},
      {"Only in twin: gone", "Only in twin: " + twinpath + "/gone"},
      {"Only in source: sub/deeper", "Only in source: " + src + "/sub/deeper"},
      {"Changed: sub/f (size and time)", "Changed: " + src + "/sub/f (size and time)"},
  };
  const std::string logged = readfile(log);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.out);
    EXPECT_NE(("\n" + r.out).find("\n" + row.out + "\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find(row.log), std::string::npos);
    EXPECT_NE(logged.find("\n" + row.log + "\n"), std::string::npos) << logged;
    EXPECT_EQ(logged.find("\n" + row.out + "\n"), std::string::npos);
  }
  // The program's own lines stay as they are.
  EXPECT_NE(r.out.find("Twin and source differ: 2 only in the source, 1 only in the twin, "
                       "1 changed\n"),
            std::string::npos);
  EXPECT_NE(r.out.find("Source twin: " + src + "\n"), std::string::npos);
  // What the report does not take is not written: basic volume and quiet.
  for (const char* quiet : {"--volume=basic", "--quiet"}) {
    const Result q = twin({"--no-log", quiet, "--compare", src, twinpath});
    EXPECT_EQ(q.status, 1);
    EXPECT_EQ(q.out.find("Only in"), std::string::npos) << q.out;
  }
}

TEST_F(CliTest, InterruptCancelsTheRun) {
  for (int i = 0; i < 1500; ++i) makedirs(src + "/many/d" + std::to_string(i));
  const std::string log = t / "cancel.log";
  bool sent = false;
  // The report blocks on the pipe while it is not read, so the run is still
  // walking when the signal arrives.
  const Result r = twin({"--volume", "extended", "--log", log, src, dst},
                        [&](pid_t pid, const std::string& out) {
                          if (!sent && out.find("getting into dir") != std::string::npos) {
                            ::kill(pid, SIGINT);
                            sent = true;
                          }
                        });
  ASSERT_TRUE(sent);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("User cancelled during run!!\n"), std::string::npos);
  EXPECT_EQ(r.out.find("Twin ready!"), std::string::npos);
  const std::string logtext = readfile(log);
  EXPECT_NE(logtext.find("User cancelled during run!!\nThe twin "), std::string::npos);
  EXPECT_NE(logtext.find(" is incomplete: an update completes it (Update old twins, or "
                         "calvorin-twin --update)\nEnd time: "),
            std::string::npos);

  // An update is stopped as a run is, while it goes.
  ASSERT_EQ(twin({"--quiet", "--no-log", "--overwrite", src, dst}).status, 0);
  for (int i = 0; i < 1500; ++i) writefile(src + "/many/d" + std::to_string(i) + "/new", "");
  sent = false;
  const Result u =
      twin({"--update", "--no-log", src, twinpath}, [&](pid_t pid, const std::string& out) {
        if (!sent && out.find("Added: ") != std::string::npos) {
          ::kill(pid, SIGINT);
          sent = true;
        }
      });
  ASSERT_TRUE(sent);
  EXPECT_EQ(u.status, 1);
  EXPECT_NE(u.out.find("User cancelled during run!!\n"), std::string::npos) << lastline(u.out);
  EXPECT_EQ(u.out.find("Twin updated:"), std::string::npos);
}

// Output that cannot be written (a reader gone, a full disk) stops the run
// like Ctrl-C, and standard error and the log say why.
TEST_F(CliTest, OutputThatCannotBeWrittenStopsTheRunAndSaysWhy) {
  for (int i = 0; i < 3000; ++i) writefile(src + "/f" + std::to_string(i), "");
  for (const bool full : {false, true}) {
    SCOPED_TRACE(full);
    const std::string log = t / "out.log";
    ::unlink(log.c_str());
    const Result r = twin({"--volume", "extended", "--log", log, src, dst}, {}, full ? 0 : 1,
                          full ? "/dev/full" : nullptr);
    EXPECT_EQ(r.status, 1);
    const std::string why = std::string("Standard output could not be written (") +
                            (full ? "No space left on device" : "Broken pipe") + ")";
    EXPECT_NE(r.err.find(std::string("calvorin-twin: cannot write standard output: ") +
                         (full ? "No space left on device" : "Broken pipe") + "\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(readfile(log).find(why + ": run stopped\nThe twin "), std::string::npos);
  }
}

// Entries that cannot be read: the twin is made, each one is told on standard
// error whatever the volume, and the exit status says the twin is incomplete.
TEST_F(CliTest, AnIncompleteTwinExitsWithThree) {
  makedirs(src + "/closed");
  writefile(src + "/closed/a", "");
  ::chmod((src + "/closed").c_str(), 0644);
  ::chmod(dst.c_str(), 0777);
  std::string out;
  const int rc = calvorin::test::rununprivileged(
      [&](std::string& o) {
        const Result r = twin({"--quiet", "--no-log", src, dst});
        o = std::to_string(r.status) + "\n" + r.out + r.err;
        return 0;
      },
      &out);
  ::chmod((src + "/closed").c_str(), 0755);
  ASSERT_EQ(rc, 0);
  const std::string twin1 = dst + "/calvorin1_of_" + twinpath.substr(dst.size() + 13);
  EXPECT_EQ(out,
            "3\n" + twin1 + "\nWarning: Passing over " + src + "/closed/a: Permission denied\n");
}

TEST_F(CliTest, ALogThatCannotBeWrittenFailsBeforeTheRun) {
  const Result r = twin({"--log", t / "gone/x.log", src, dst});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "calvorin-twin: cannot write the log file " + t / "gone/x.log" +
                       ": No such file or directory\n");
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(exists(dst + "/calvorin1_of_" + twinpath.substr(dst.size() + 13)));
}

// A sparse twin on a file system that keeps no holes would take the whole size
// of its source: a new one is refused there, and so is an update that would
// write one, with nothing written; a compare, which writes nothing, goes on.
TEST_F(CliTest, SparseTwinsAreRefusedWhereTheFileSystemKeepsNoHoles) {
#ifndef CALVORIN_SLOWFS
  GTEST_SKIP() << "slowfs was not built (libfuse3-dev was missing when the build was configured)";
#else
  // The twin is made through a mount of the same folder that keeps holes,
  // so that an update through the mount that keeps none has a file to add
  // (and the twin's mark is sealed for the folder as the mount shows it).
  const std::string backing = t / "backing", at = t / "noholes";
  makedirs(backing);
  makedirs(at);
  {
    const SlowfsMount holes(backing, at, true);
    if (!holes.mounted()) GTEST_SKIP() << holes.why();
    ASSERT_EQ(twin({"--quiet", "--no-log", "--sparse", "--overwrite", src, at}).status, 0);
  }
  const std::string twinthere = at + twinpath.substr(dst.size());
  const SlowfsMount noholes(backing, at, false);
  if (!noholes.mounted()) GTEST_SKIP() << noholes.why();
  // A file grown there takes blocks for all of its size.
  struct stat st;
  writefile(at + "/grown", "");
  std::filesystem::resize_file(at + "/grown", 1 << 20);
  ASSERT_EQ(::stat((at + "/grown").c_str(), &st), 0);
  ASSERT_GE(st.st_blocks * 512, 1 << 20) << "the mount keeps holes";
  ASSERT_EQ(::unlink((at + "/grown").c_str()), 0);
  ASSERT_TRUE(exists(twinthere + "/sub/f"));

  constexpr std::uintmax_t kBig = 50 << 20;
  writefile(src + "/big", "");
  std::filesystem::resize_file(src + "/big", kBig);
  Result r = twin({"--no-log", "--update", "--sparse", src, twinthere});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("calvorin-twin: the file system of " + twinthere + " keeps no holes"),
            std::string::npos)
      << r.err;
  if (::stat((twinthere + "/big").c_str(), &st) == 0) {
    ADD_FAILURE() << "the update wrote big, taking " << st.st_blocks * 512 << " bytes";
  }

  r = twin({"--no-log", "--compare", "--sparse", src, twinthere});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.out.find("Only in source: big\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.err.find("keeps no holes"), std::string::npos) << r.err;

  r = twin({"--no-log", "--sparse", src, at});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_NE(r.err.find("calvorin-twin: the file system of " + at + " keeps no holes"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(exists(at + "/calvorin1_of_" + twinpath.substr(dst.size() + 13)));
#endif
}

// On a local disk a manifest records a folder's files as they are named, and
// hands batches of them to workers that are free; behind a user-space file
// system the workers ask for the files' statuses at once. All give the same
// manifest of the same tree.
TEST_F(CliTest, AManifestReadsTheSameOnALocalDiskAndBehindAUserSpaceFileSystem) {
#ifndef CALVORIN_SLOWFS
  GTEST_SKIP() << "slowfs was not built (libfuse3-dev was missing when the build was configured)";
#else
  const std::string backing = t / "backing", at = t / "served";
  makedirs(backing + "/crowded");
  makedirs(backing + "/sub/deeper");
  makedirs(at);
  for (int i = 0; i < 700; ++i) writefile(backing + "/crowded/f" + std::to_string(i), "x");
  writefile(backing + "/sub/a b\\c", "12345");
  writefile(backing + "/sub/deeper/one", "1");
  ASSERT_EQ(::link((backing + "/sub/deeper/one").c_str(), (backing + "/crowded/two").c_str()), 0);
  ASSERT_EQ(::symlink("../sub", (backing + "/crowded/link").c_str()), 0);
  const SlowfsMount served(backing, at, true);
  if (!served.mounted()) GTEST_SKIP() << served.why();
  // The records, without the comments that name the tree and the time.
  const auto records = [](const std::string& text) {
    std::string out;
    for (const std::string& l : calvorin::splitlines(text)) {
      if (!l.starts_with("#")) out += l + "\n";
    }
    return out;
  };
  const Result local =
      twin({"--no-log", "--quiet", "--jobs", "1", "--manifest", t / "local.mtree", backing});
  const Result shared =
      twin({"--no-log", "--quiet", "--jobs", "8", "--manifest", t / "shared.mtree", backing});
  const Result slow =
      twin({"--no-log", "--quiet", "--jobs", "8", "--manifest", t / "slow.mtree", at});
  ASSERT_EQ(local.status, 0) << local.err;
  ASSERT_EQ(shared.status, 0) << shared.err;
  ASSERT_EQ(slow.status, 0) << slow.err;
  const std::string want = records(readfile(t / "local.mtree"));
  EXPECT_NE(want.find("crowded/f699 "), std::string::npos) << want.substr(0, 400);
  EXPECT_NE(want.find(" nlink=2"), std::string::npos);
  EXPECT_EQ(records(readfile(t / "shared.mtree")), want);
  EXPECT_EQ(records(readfile(t / "slow.mtree")), want);
#endif
}

// A name may hold bytes that a terminal acts on (here: clear the screen). On a
// terminal they show as escapes; a pipe gets the name's bytes.
TEST_F(CliTest, ControlCharactersShowAsEscapesOnATerminal) {
  makedirs(src + "/evil\x1b[2J");
  int master = -1;
  const std::string config = calvorin::test::keyfolder();
  const pid_t pid = ::forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    ::execl(CALVORIN_TWIN, CALVORIN_TWIN, "--no-log", src.c_str(), dst.c_str(), nullptr);
    ::_exit(127);
  }
  std::string seen;
  char buf[4096];
  for (ssize_t n; (n = ::read(master, buf, sizeof buf)) > 0;) seen.append(buf, n);
  ::close(master);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0) << seen;
  EXPECT_NE(seen.find("dir evil\\x1b[2J created in "), std::string::npos) << seen;
  EXPECT_EQ(seen.find("\x1b[2J"), std::string::npos);

  const Result piped = twin({"--no-log", src, dst});
  EXPECT_NE(piped.out.find("dir evil\x1b[2J created in "), std::string::npos);
}

}  // namespace

// --- manifests ---------------------------------------------------------------

namespace {

namespace fs = std::filesystem;

bool have(const char* tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs a shell command line; its exit status, its output (both streams) in out.
int shell(const std::string& line, std::string* out = nullptr) {
  TempDir t;
  const std::string file = t / "out";
  const int status = std::system(("{ " + line + "; } > '" + file + "' 2>&1").c_str());
  if (out) *out = readfile(file);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Every entry below and at root, "path: type size mtime link nlink", so two
// twins compare whole.
std::map<std::string, std::string> snapshot(const std::string& root) {
  std::map<std::string, std::string> out;
  const auto one = [&](const std::string& path, const std::string& rel) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return;
    std::string s = S_ISDIR(st.st_mode) ? "d" : S_ISLNK(st.st_mode) ? "l" : "f";
    if (!S_ISDIR(st.st_mode)) s += " " + std::to_string(st.st_size);
    s += " " + std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
    if (S_ISLNK(st.st_mode)) s += " ->" + fs::read_symlink(path).string();
    if (!S_ISDIR(st.st_mode)) s += " n" + std::to_string(st.st_nlink);
    out[rel] = s;
  };
  one(root, ".");
  std::vector<std::string> folders{""};
  while (!folders.empty()) {
    const std::string rel = folders.back();
    folders.pop_back();
    DIR* d = ::opendir((rel.empty() ? root : root + "/" + rel).c_str());
    if (!d) continue;
    while (const dirent* e = ::readdir(d)) {
      const std::string n = e->d_name;
      if (n == "." || n == "..") continue;
      const std::string r = rel.empty() ? n : rel + "/" + n;
      one(root + "/" + r, r);
      if (out[r][0] == 'd') folders.push_back(r);
    }
    ::closedir(d);
  }
  return out;
}

void touch(const std::string& path, long long sec, long nsec) {
  calvorin::test::setmtime(path, sec, nsec, true);
}

// A tree of the names, links and times a manifest must carry: with cleaned
// names (a backslash, a leading blank) only when asked, since mtree cannot
// find those in a twin; links only when asked, since a disk-usage export
// keeps no targets.
void awkwardtree(const std::string& src, bool cleaned, bool links, bool wholeseconds) {
  const long ns = wholeseconds ? 0 : 123456789;
  // Cut to 127 characters in a twin.
  const std::string longname(cleaned ? 200 : 120, 'n');
  makedirs(src + "/d ir/deep\tfolder");
  makedirs(src + "/empty");
  writefile(src + "/a b", "12345");
  writefile(src + "/tab\there", "1");
  writefile(src + "/line\nfeed", "22");
  writefile(src + "/bad\xff\xfe", "333");
  writefile(src + "/d ir/" + longname, "4444");
  writefile(src + "/d ir/deep\tfolder/h1", "hard");
  ASSERT_EQ(::link((src + "/d ir/deep\tfolder/h1").c_str(), (src + "/h2").c_str()), 0);
  if (cleaned) {
    writefile(src + "/back\\slash", "x");
    writefile(src + "/ lead", "y");
    writefile(src + "/c:x", "z");
    writefile(src + "/c|x", "zz");
  }
  if (links) {
    ASSERT_EQ(::symlink("tab\there", (src + "/ln").c_str()), 0);
    ASSERT_EQ(::symlink("/nowhere/at all", (src + "/d ir/dangling").c_str()), 0);
    touch(src + "/ln", 1500000000, ns);
    touch(src + "/d ir/dangling", 1500000001, ns);
  }
  touch(src + "/a b", -150000000, ns);  // 1965
  touch(src + "/tab\there", 300000000, ns);
  touch(src + "/line\nfeed", 1000000000, ns);
  touch(src + "/bad\xff\xfe", 1234567890, ns);
  touch(src + "/d ir/" + longname, 1, ns);
  touch(src + "/h2", 1600000000, ns);
  touch(src + "/d ir/deep\tfolder", 1100000000, ns);
  touch(src + "/d ir", 1200000000, ns);
  touch(src + "/empty", 1300000000, ns);
  touch(src, 1400000000, ns);
}

struct ManifestTest : CliTest {
  std::string tree = t / "tree";
  ManifestTest() { makedirs(dst + "/1"), makedirs(dst + "/2"); }
  // A twin made from the manifest at path into dst/NAME, with args; its folder.
  std::string frommanifest(const std::string& path, const std::string& name,
                           std::vector<std::string> args) {
    makedirs(dst + "/" + name);
    args.insert(args.begin(), {"--quiet", "--no-log", "--from-manifest", path});
    args.push_back(dst + "/" + name);
    const Result r = twin(args);
    EXPECT_EQ(r.status, 0) << r.err;
    return lastline(r.out);
  }
};

// A tree's manifest makes the twin the tree itself makes, in every form and
// with what the twin keeps; mtree accepts the manifest of the tree.
TEST_F(ManifestTest, RoundTripGivesTheTwinOfTheTree) {
  awkwardtree(tree, true, true, false);
  const std::string manifest = t / "tree.mtree";
  Result r = twin({"--no-log", "--jobs", "4", "--manifest", manifest, tree});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(lastline(r.out), manifest);
  if (have("mtree")) {
    std::string out;
    EXPECT_EQ(shell("mtree -f '" + manifest + "' -p '" + tree + "'", &out), 0) << out;
    EXPECT_EQ(out, "");
  }
  // The same manifest whatever the workers.
  const std::string one = t / "one.mtree";
  ASSERT_EQ(twin({"--quiet", "--no-log", "--jobs", "1", "--manifest", one, tree}).status, 0);
  EXPECT_EQ(readfile(one), readfile(manifest));
  const std::vector<std::vector<std::string>> runs = {
      {"--fill", "--links", "--folder-times"}, {}, {"--store-sizes", "--links"}, {"--sparse"}};
  int n = 0;
  std::string firsttwin;
  for (const auto& args : runs) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const std::string name = std::to_string(++n);
    std::vector<std::string> direct = {"--quiet", "--no-log"};
    direct.insert(direct.end(), args.begin(), args.end());
    direct.push_back(tree);
    direct.push_back(dst + "/direct" + name);
    makedirs(dst + "/direct" + name);
    r = twin(direct);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string fromtree = lastline(r.out);
    if (firsttwin.empty()) firsttwin = fromtree;
    const std::string frommanifest = this->frommanifest(manifest, "manifest" + name, args);
    // Named after the tree's path, which the manifest gives.
    EXPECT_EQ(fs::path(frommanifest).filename(), fs::path(fromtree).filename());
    auto a = snapshot(fromtree), b = snapshot(frommanifest);
    if (args.empty() || args[0] != "--fill") {
      // Without folder times a folder has the time of its making.
      for (auto* s : {&a, &b}) {
        for (auto& [path, line] : *s) {
          if (line[0] == 'd') line = "d";
        }
      }
    }
    EXPECT_EQ(a, b);
  }
  // An old twin of the same tree is overwritten as a run overwrites it.
  r = twin({"--quiet", "--no-log", "--overwrite", "--from-manifest", manifest, dst + "/1"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = twin({"--quiet", "--no-log", "--overwrite", "--from-manifest", manifest, dst + "/1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(fs::path(lastline(r.out)).filename().string().rfind("calvorin_of_", 0), 0u);
  // The disk-usage export too, to the second.
  const std::string json = t / "tree.json";
  r = twin({"--quiet", "--no-log", "--format", "ncdu", "--manifest", json, tree});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(readfile(json).rfind("[1,2,{\"progname\":\"calvorin-twin\"", 0), 0u);
  const std::string fromjson = frommanifest(json, "json", {"--fill"});
  const auto names = [](const std::map<std::string, std::string>& m) {
    std::vector<std::string> out;
    for (const auto& [path, line] : m) out.push_back(path);
    return out;
  };
  EXPECT_EQ(names(snapshot(fromjson)), names(snapshot(firsttwin)));
  if (have("ncdu")) {
    std::string out;
    EXPECT_EQ(shell("ncdu -f '" + json + "' -o -", &out), 0) << out;
  }
}

// Manifests written by other tools make twins that mtree finds true to
// their trees (mtree's own manifest and a find list name no hard-link groups, a
// disk-usage export no link targets and whole seconds only).
TEST_F(ManifestTest, TwinsFromOtherToolsPassMtree) {
  if (!have("mtree")) GTEST_SKIP() << "mtree is not installed (Debian package mtree-netbsd)";
  struct Case {
    const char* tool;
    bool links, wholeseconds;
    std::string make;  // writes the manifest of SRC to OUT
    const char* keys;  // what mtree checks
  };
  const Case cases[] = {
      {"mtree", true, false, "mtree -c -k type,size,time,link,nlink -p SRC > OUT",
       "type,size,time,link"},
      {"find", true, false, "find SRC -printf '%y\\0%s\\0%T@\\0%P\\0%l\\0' > OUT",
       "type,size,time,link"},
      {"ncdu", false, true, "ncdu -e -o OUT SRC", "type,size,time,nlink"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool);
    if (!have(c.tool)) {
      std::printf("skipped: %s is not installed\n", c.tool);
      continue;
    }
    const std::string src = t / (std::string("src-") + c.tool);
    awkwardtree(src, false, c.links, c.wholeseconds);
    const std::string manifest = t / (std::string("manifest-") + c.tool);
    std::string make = c.make;
    make.replace(make.find("SRC"), 3, "'" + src + "'");
    make.replace(make.find("OUT"), 3, "'" + manifest + "'");
    std::string out;
    ASSERT_EQ(shell(make, &out), 0) << out;
    const std::string made =
        frommanifest(manifest, c.tool, {"--fill", "--links", "--folder-times"});
    // Named after the tree where the manifest says which, else after the file.
    std::string named = "calvorin1_of_manifest-find";
    if (std::string(c.tool) != "find") {
      named = "calvorin1_of_";
      for (const char ch : src) named += ch == '/' ? '-' : ch;
    }
    EXPECT_EQ(fs::path(made).filename(), named);
    const std::string listing = t / "tree.mtree";
    ASSERT_EQ(shell("mtree -c -k " + std::string(c.keys) + " -p '" + src + "' > '" + listing + "'"),
              0);
    EXPECT_EQ(shell("mtree -f '" + listing + "' -p '" + made + "'", &out), 0) << out;
    EXPECT_EQ(out, "");
  }
}

// A malformed manifest, or one that would write outside its twin or more
// than the disk holds, is refused with where and what, and nothing is written.
TEST_F(ManifestTest, BrokenManifestsAreRefusedBeforeAnythingIsWritten) {
  std::string deep = "[1,2,{},[{\"name\":\"/r\"}";
  for (int i = 0; i < 100000; ++i) deep += ",[{\"name\":\"a\"}";
  struct Case {
    const char* what;
    std::string bytes;
    std::string error;
  };
  const Case cases[] = {
      {"cut in an entry", ". type=dir\n./a type=file\n./b ti", "line 3: the keyword \"ti\""},
      {"cut in a JSON entry", "[1,2,{},[{\"name\":\"/r\"},{\"name\":\"a\",\"as",
       "byte 38: the export ends too early"},
      {"bad escape", ". type=dir\n./a\\z type=file\n", "line 2: a bad escape"},
      {"size no number", ". type=dir\n./a type=file size=1e3\n",
       "line 2: a size that is no number"},
      {"ten digits", ". type=dir\n./a type=file time=1.0000000000\n",
       "line 2: a time with more than nine digits after the dot"},
      {"..", ". type=dir\n./a type=dir\n./a/../../outside type=file\n",
       "line 3: a path with \"..\""},
      {"absolute", ". type=dir\n/tmp/outside type=file\n", "line 2: an absolute path"},
      {"absolute in a find list", std::string("d\0000\0001.0\0\0\0f\0001\0001.0\0/tmp/x\0\0", 26),
       "byte 10: an absolute path"},
      {"through a link", ". type=dir\n./l type=link link=/tmp\n./l/x type=file\n",
       "line 3: \"l/x\" lies in \"l\""},
      {"100,000 levels", deep, "byte 28695: folders nested deeper than 2048 levels"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = t / "bad";
    writefile(path, c.bytes);
    const Result r = twin({"--no-log", "--fill", "--links", "--from-manifest", path, dst + "/1"});
    EXPECT_TRUE(r.status == 1 || r.status == 2) << r.status;
    EXPECT_NE(r.err.find("calvorin-twin: manifest " + path + " is refused: " + c.error),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(fs::is_empty(dst + "/1"));
  }
  EXPECT_FALSE(exists(t / "outside"));
  EXPECT_EQ(twin({"--no-log", "--from-manifest", t / "none", dst + "/1"}).status, 1);
  EXPECT_EQ(twin({"--no-log", "--from-manifest", t.path(), dst + "/1"}).status, 1);
  EXPECT_TRUE(fs::is_empty(dst + "/1"));
}

// Fill twins of 10 GB where the disk holds less are refused before any is
// written; sparse ones take no space and are made.
TEST_F(ManifestTest, FillTwinsThatDoNotFitAreRefused) {
  const std::string path = t / "big.mtree";
  writefile(path, ". type=dir\n./small type=file size=5\n./big type=file size=10000000000\n");
  const std::string small = t / "small";
  makedirs(small);
  std::string out;
  const int status = calvorin::test::runinmountnamespace(
      [&](std::string& said) {
        if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=64m") != 0) {
          said = "tmpfs cannot be mounted";
          return calvorin::test::kNoMountNamespace;
        }
        const Result fill = twin({"--no-log", "--fill", "--from-manifest", path, small});
        said = fill.err;
        if (fill.status != 1 || !fs::is_empty(small)) return 1;
        const Result sparse = twin({"--no-log", "--sparse", "--from-manifest", path, small});
        said += sparse.err;
        return sparse.status == 0 ? 0 : 2;
      },
      &out);
  if (status == calvorin::test::kNoMountNamespace) GTEST_SKIP() << "no mount namespace: " << out;
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(
      out.find("the fill twins of " + path + " take 10000000005 bytes, but " + small + " has only"),
      std::string::npos)
      << out;
}

// A manifest in place of the twin says how the tree changed since.
TEST_F(ManifestTest, CompareTellsHowTheTreeChanged) {
  awkwardtree(tree, true, true, false);
  const std::string manifest = t / "m";
  for (const char* format : {"mtree", "ncdu"}) {
    SCOPED_TRACE(format);
    ASSERT_EQ(
        twin({"--quiet", "--no-log", "--format", format, "--manifest", manifest, tree}).status, 0);
    Result r = twin({"--no-log", "--compare", tree, manifest});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Twin and source match"), std::string::npos) << r.out;
  }
  ASSERT_EQ(twin({"--quiet", "--no-log", "--manifest", manifest, tree}).status, 0);
  writefile(tree + "/new", "n");
  fs::remove(tree + "/tab\there");
  writefile(tree + "/a b", "123456");
  touch(tree + "/line\nfeed", 5, 0);
  fs::remove(tree + "/ln");
  ASSERT_EQ(::symlink("elsewhere", (tree + "/ln").c_str()), 0);
  Result r = twin({"--no-log", "--compare", tree, manifest});
  EXPECT_EQ(r.status, 1);
  for (const std::string& line :
       {std::string("Only in source: new"), std::string("Only in twin: tab\there"),
        std::string("Changed: a b (size and time)"), std::string("Changed: line\nfeed (time)"),
        std::string("Changed: ln (link and time)"),
        std::string(
            "Twin and source differ: 1 only in the source, 1 only in the twin, 3 changed")}) {
    EXPECT_NE(r.out.find(line + "\n"), std::string::npos) << line << "\n" << r.out;
  }
  // What is excluded is compared with nothing.
  r = twin({"--no-log", "--exclude", "new", "--exclude", "tab*", "--exclude", "a b", "--exclude",
            "line*", "--exclude", "ln", "--compare", tree, manifest});
  EXPECT_EQ(r.status, 0) << r.out;
}

// A manifest in place of the source says how a twin differs from the tree
// it describes, its cleaned and numbered names matched back.
TEST_F(ManifestTest, CompareATwinWithTheTreeOfAManifest) {
  awkwardtree(tree, true, true, false);
  const std::string manifest = t / "m";
  ASSERT_EQ(twin({"--quiet", "--no-log", "--manifest", manifest, tree}).status, 0);
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--store-sizes", "--links", "--folder-times"}, {"--fill"}, {}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const std::string made = frommanifest(manifest, "m" + std::to_string(args.size()), args);
    const Result r = twin({"--no-log", "--compare", manifest, made});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Twin and source match"), std::string::npos) << r.out;
    // A twin of the tree itself compares the same.
    makedirs(dst + "/t" + std::to_string(args.size()));
    std::vector<std::string> direct = {"--quiet", "--no-log"};
    direct.insert(direct.end(), args.begin(), args.end());
    direct.push_back(tree);
    direct.push_back(dst + "/t" + std::to_string(args.size()));
    const Result d = twin(direct);
    ASSERT_EQ(d.status, 0) << d.err;
    EXPECT_EQ(twin({"--no-log", "--compare", manifest, lastline(d.out)}).status, 0);
  }
  const std::string made = frommanifest(manifest, "changed", {"--fill"});
  fs::remove(made + "/cx (2)");
  writefile(made + "/extra", "");
  writefile(made + "/a b", "1");
  const Result r = twin({"--no-log", "--compare", manifest, made});
  EXPECT_EQ(r.status, 1);
  for (const std::string& line :
       {std::string("Only in source: c:x"), std::string("Only in twin: extra"),
        std::string("Changed: a b (size and time)"),
        std::string(
            "Twin and source differ: 1 only in the source, 1 only in the twin, 1 changed")}) {
    EXPECT_NE(("\n" + r.out).find("\n" + line + "\n"), std::string::npos) << line << "\n" << r.out;
  }
}

// Full paths may come back to a folder left before: its names, cleaned and
// numbered, go on from what is there.
TEST_F(ManifestTest, FullPathsMayComeBackToAFolder) {
  const std::string path = t / "back.mtree";
  writefile(path,
            "#mtree v2.0\n. type=dir\n./a:b type=dir\n./a:b/x type=file size=1\n./c type=dir\n"
            "./c/y type=file\n./a:b/x? type=file size=2\n./ab type=file size=3\n"
            "./a:b/z type=file time=1.000000002\n");
  const std::string made = frommanifest(path, "back", {"--fill"});
  const auto got = snapshot(made);
  std::vector<std::string> names;
  for (const auto& [name, line] : got) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{".", "ab", "ab (2)", "ab/x", "ab/x (2)", "ab/z", "c",
                                             "c/y"}));
  EXPECT_EQ(got.at("ab/x (2)").substr(0, 4), "f 2 ");
  EXPECT_EQ(got.at("ab (2)").substr(0, 4), "f 3 ");
  EXPECT_EQ(got.at("ab/z").substr(0, 16), "f 0 1.2 n1");
}

TEST_F(ManifestTest, UsageErrors) {
  writefile(t / "m", ". type=dir\n");
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--format", "ncdu", src, dst},
           {"--manifest", t / "x", "--format", "find", src},
           {"--manifest", t / "x", src, dst},
           {"--manifest", t / "x"},
           {"--from-manifest", t / "m", src, dst},
           {"--from-manifest", t / "m", "--update", dst},
           {"--manifest", t / "x", "--from-manifest", t / "m", dst},
           {"--compare", t / "m"}}) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const Result r = twin(args);
    EXPECT_EQ(r.status, 2) << r.err;
  }
}

// Two workers in two crowded folders: the one left alone first goes on to
// record the other's files in batches, after the records that folder's own
// worker made as it named them. The manifest is the one a single worker
// writes.
TEST_F(ManifestTest, CrowdedFoldersSharedBetweenWorkersKeepTheirOrder) {
  makedirs(tree + "/a");
  makedirs(tree + "/b");
  for (int i = 0; i < 2000; ++i) writefile(tree + "/a/" + std::to_string(i), "");
  for (int i = 0; i < 6000; ++i) writefile(tree + "/b/" + std::to_string(i), "x");
  ASSERT_EQ(
      twin({"--quiet", "--no-log", "--jobs", "1", "--manifest", t / "one.mtree", tree}).status, 0);
  const std::string want = readfile(t / "one.mtree");
  for (int round = 0; round < 3; ++round) {
    ASSERT_EQ(
        twin({"--quiet", "--no-log", "--jobs", "2", "--manifest", t / "two.mtree", tree}).status,
        0);
    ASSERT_EQ(readfile(t / "two.mtree"), want) << "round " << round;
  }
}

// The manifest on standard output is all of it; the report stays off it.
TEST_F(ManifestTest, StandardOutputHoldsTheManifestAlone) {
  const Result r = twin({"--no-log", "--manifest", "-", src});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("#mtree v2.0\n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("\n./sub/f type=file size=5 time="), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("Start time"), std::string::npos);
}

}  // namespace
