/*
 * Keeps the run log: day-count date-times built from the local calendar and turned back into text,
 * the elapsed-time line, and lines written by level to the log file, report pane and status bar.
 * Outside a run each line opens, appends and closes the file. Between Startrun and Endrun lines go
 * to a locked descriptor, or, when another run holds the lock, to an unnamed spool file that
 * Endrun appends whole once it can take the lock. Openlog must run first, since every write goes
 * to the path it sets.
 */
#include "log/mylog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "fsutil/fd.h"
#include "fsutil/items.h"
#include "fsutil/paths.h"

namespace calvorin {

namespace {

constexpr double kMsPerDay = 86400000.0;
constexpr long long kUnixEpochDay = 25569;  // 1970-01-01 counted from 1899-12-30

// Days from 1970-01-01 to the civil date y-m-d (proleptic Gregorian).
long long daysfromcivil(long long y, unsigned m, unsigned d) {
  // Counts the year from March, so January and February belong to the year before and a leap day
  // falls at the year's end.
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // Day of the March-based year: 1 March gives 0, and 1 February (m=2, eleven months from March)
  // gives 337.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // The offset makes 1970-01-01 zero: y becomes 1969, era 4, yoe 369, doy 306, doe 135080, and
  // 4*146097+135080 is 719468.
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

// The inverse of daysfromcivil: a day count from 1970-01-01 back to year, month and day.
void civilfromdays(long long z, int& y, unsigned& m, unsigned& d) {
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const auto doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  // mp counts months from March, so 10 and 11 are January and February, which also move y one year
  // on.
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<int>(yoe + era * 400 + (m <= 2));
}

// value rounded first to 7 significant digits, then to the given decimals,
// halves away from zero: the way the elapsed seconds have always printed.
std::string fixed7(double value, int decimals, const char* sep) {
  std::string sign;
  if (value < 0) {
    sign = "-";
    value = -value;
  }
  char buf[64];
  // %.6e does the first rounding, to seven significant digits; its digits and exponent are then
  // read back as an integer mantissa.
  std::snprintf(buf, sizeof buf, "%.6e", value);
  // buf is "d.dddddde[+-]XX"
  long long mant = buf[0] - '0';
  for (int i = 2; i < 8; ++i) mant = mant * 10 + (buf[i] - '0');
  const int exp10 = std::atoi(buf + 9);
  // Example: 3.14159265 with one decimal gives buf "3.141593e+00", mant 3141593, shift -5, p
  // 100000 and scaled 31, since the remainder 41593 is under half; it prints "3.1".
  int shift = exp10 - 6 + decimals;
  long long scaled = mant;
  if (shift >= 0) {
    while (shift-- > 0) scaled *= 10;
  } else if (shift < -8) {
    scaled = 0;
  } else {
    long long p = 1;
    while (shift++ < 0) p *= 10;
    scaled = mant / p + ((mant % p) * 2 >= p ? 1 : 0);
  }
  long long p = 1;
  for (int i = 0; i < decimals; ++i) p *= 10;
  std::string out = sign + std::to_string(scaled / p);
  if (decimals > 0) {
    std::string frac = std::to_string(scaled % p);
    out += sep;
    // Pads the fraction with leading zeros: with two decimals, scaled 305 prints "3", then "05".
    out.append(static_cast<std::size_t>(decimals) - frac.size(), '0');
    out += frac;
  }
  return out;
}

// Opens the log for appending, creating it, and locks it, waiting only when wait is set. A lock
// held elsewhere, or a failed open, returns an empty descriptor with ec set; any other locking
// result counts as held.
UniqueFd openlockedlog(const std::string& path, bool wait, std::error_code& ec) {
  // A crop may replace the file between its opening and its lock: the lock
  // must be on the file that is at the path.
  for (int tries = 0;; ++tries) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
    if (!fd) {
      ec = syserror();
      return {};
    }
    ec = lockfile(fd.get(), wait);
    if (ec == std::errc::operation_would_block) return {};
    ec = {};  // a file system without locks: the lines still go in
    struct stat held, now;
    // Keeps the descriptor when it is the file now at the path, when either stat fails, or after
    // eight retries; otherwise it closes at the end of the loop body and the path is opened
    // afresh.
    if (tries >= 8 || ::fstat(fd.get(), &held) != 0 || ::stat(path.c_str(), &now) != 0 ||
        (held.st_dev == now.st_dev && held.st_ino == now.st_ino)) {
      return fd;
    }
  }
}

}  // namespace

// Built from local broken-down time, so the whole part is the local date, not the UTC one.
TDateTime nowdatetime() {
  timespec ts{};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  std::tm tm{};
  ::localtime_r(&ts.tv_sec, &tm);
  const long long day = daysfromcivil(tm.tm_year + 1900LL, static_cast<unsigned>(tm.tm_mon + 1),
                                      static_cast<unsigned>(tm.tm_mday)) +
                        kUnixEpochDay;
  const double ms = ((tm.tm_hour * 60.0 + tm.tm_min) * 60.0 + tm.tm_sec) * 1000.0 +
                    static_cast<double>(ts.tv_nsec / 1000000);
  // Example: 12:00 local time on 1970-01-01 gives 25569 plus 43200000/86400000, that is 25569.5.
  return static_cast<double>(day) + ms / kMsPerDay;
}

std::string datetimetext(TDateTime t) {
  const double whole = std::floor(t);
  long long ms = std::llround((t - whole) * kMsPerDay);
  long long day = static_cast<long long>(whole) - kUnixEpochDay;
  // A fraction within half a millisecond of 1 rounds to 86400000; it is carried into the next day
  // so the hour never reads 24.
  if (ms >= 86400000) {
    ms -= 86400000;
    ++day;
  }
  int y = 0;
  unsigned m = 0, d = 0;
  civilfromdays(day, y, m, d);
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = static_cast<int>(m) - 1;
  tm.tm_mday = static_cast<int>(d);
  tm.tm_hour = static_cast<int>(ms / 3600000);
  tm.tm_min = static_cast<int>(ms / 60000 % 60);
  tm.tm_sec = static_cast<int>(ms / 1000 % 60);
  tm.tm_isdst = -1;
  const std::time_t tt = std::mktime(&tm);
  // Hands on to the time_t overload, so the milliseconds are dropped.
  return datetimetext(tt, false);
}

// Each end is rounded to whole milliseconds before subtracting, so the float error of the day
// fractions leaves no stray fraction.
double msecsbetween(TDateTime from, TDateTime to) {
  return std::round(to * kMsPerDay) - std::round(from * kMsPerDay);
}

std::string elapsedline(double ms, const char* sep) {
  if (!sep) {
    const lconv* lc = std::localeconv();
    sep = lc && lc->decimal_point && *lc->decimal_point ? lc->decimal_point : ".";
  }
  // Example: 3725500 ms gives t of about 1.0349 hours, h 1, m 2 and s near 5.5; fixed7 rounds away
  // a residue such as 5.4999999, so it prints "1 hours, 2 minutes and 5.5 seconds".
  const double t = ms / 1000 / 3600;
  const double h = std::trunc(t);
  const double mt = (t - h) * 60;
  const double m = std::trunc(mt);
  const double s = (mt - m) * 60;
  // Ten seconds or more print no decimals, one to ten print one, and below one print two.
  const int decimals = s >= 10 ? 0 : (s >= 1 ? 1 : 2);
  char hm[64];
  std::snprintf(hm, sizeof hm, "%.0f hours, %.0f minutes and ", h, m);
  return "Elapsed time: " + std::string(hm) + fixed7(s, decimals, sep) + " seconds.";
}

void TMYLOG::Openlog(const std::string& progdir) {
  progdir_ = stripslashed(progdir);
  if (Loc.empty()) Loc = progdir_;
  stripslash(Loc);
  logpath_ = joinpath(Loc, Nm);
}

void TMYLOG::Writeline(const std::string& text) {
  writelog(text);
  if (Wr2rep && Memo) Memo->appendline(text);
}

void TMYLOG::writelog(const std::string& text) {
  if (Wr2log) {
    const std::string line = text + '\n';
    if (spool_ || runlog_) {
      // Inside a run the spool takes precedence over the locked log, and the descriptor stays open
      // for the next line.
      logged(writeall((spool_ ? spool_ : runlog_).get(), line));
    } else {
      UniqueFd fd(::open(logpath_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
      std::error_code ec = fd ? writeall(fd.get(), line) : syserror();
      if (!ec) ec = fd.close();
      logged(ec);
    }
  }
}

void TMYLOG::logged(std::error_code ec) {
  if (!ec) {
    failshown_ = false;
  } else if (!failshown_) {
    // One box per stretch of failures: a full disk must not bury the user
    // under a box for every line of a run.
    failshown_ = true;
    if (Dlg) Dlg->errormsg("Unable to write to log-file " + logpath_ + ": " + ec.message() + ".");
  }
}

// Logvolume 0 passes only always and above, 1 adds normal, 2 adds extended; never, and any
// Logvolume outside 0 to 2, pass only always.
bool TMYLOG::passes(Level level) const {
  if (level >= Level::always) return true;
  if (level == Level::normal) return Logvolume == 1 || Logvolume == 2;
  if (level == Level::extended) return Logvolume == 2;
  return false;
}

void TMYLOG::Report(const std::string& text, Level level) {
  if (passes(level)) Writeline(text);
  if (level >= Level::always && Stb) Stb->setstatus(text);
}

void TMYLOG::reportlog(const std::string& text, Level level) {
  if (passes(level)) writelog(text);
  if (level >= Level::always && Stb) Stb->setstatus(text);
}

void TMYLOG::Startrun() {
  Runstart = nowdatetime();
  runlog_.reset();
  spool_.reset();
  if (Wr2log) {
    std::error_code ec;
    // Probes without waiting; on an error other than would-block runlog_ stays empty and lines
    // fall back to opening the file per line.
    runlog_ = openlockedlog(logpath_, false, ec);
    if (ec == std::errc::operation_would_block) {
      // Another run is writing its block: this run's lines wait in a file of
      // their own, without a name, beside the log (or in the temporary
      // folder); where neither can be made they go in at once.
      spool_.reset(::open(parentpart(logpath_).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
      if (!spool_) spool_.reset(::open("/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    }
  }
  // Written after the descriptors are set, so it is the first line of the block; Croptolast looks
  // for this "Start time" text.
  Writeline("Start time: " + datetimetext(Runstart));
}

void TMYLOG::Endrun() {
  Runend = nowdatetime();
  Writeline("End time: " + datetimetext(Runend));
  Writeline(elapsedline(msecsbetween(Runstart, Runend)));
  // The end lines and the blank go into the spool or the locked log before appendspool, so they
  // stay part of the block.
  Writeblank();
  if (spool_) appendspool();
  spool_.reset();
  if (runlog_) logged(runlog_.close());
}

// Waits for the run that holds the log, then appends this run's block whole.
void TMYLOG::appendspool() {
  std::error_code ec;
  UniqueFd log = openlockedlog(logpath_, true, ec);
  if (!log) return logged(ec);
  // Rewinds the spool, whose offset stands at its end after the run's writes.
  if (::lseek(spool_.get(), 0, SEEK_SET) != 0) return logged(syserror());
  std::string buf(1 << 16, '\0');
  for (;;) {
    const ssize_t n = ::read(spool_.get(), buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return logged(syserror());
    if (n == 0) break;
    if (const std::error_code wec =
            writeall(log.get(), {buf.data(), static_cast<std::size_t>(n)})) {
      return logged(wec);
    }
  }
  logged(log.close());
}

void TMYLOG::Viewlog() {
  if (itemkind(logpath_) == Kind::other) {
    if (Open) Open->openitem(logpath_);
  } else if (Dlg) {
    Dlg->errormsg("log-file does not exist (yet)");
  }
}

void TMYLOG::Emptylog() {
  if (itemkind(logpath_) != Kind::other) {
    if (Dlg) Dlg->errormsg("log-file does not exist (yet)");
    if (Stb) Stb->setstatus("log-file does not exist (yet)");
    return;
  }
  // Not while a run writes its block: the block would lose its start.
  UniqueFd fd(::open(logpath_.c_str(), O_WRONLY | O_CLOEXEC));
  if (fd && lockfile(fd.get(), false) == std::errc::operation_would_block) {
    if (Dlg) Dlg->errormsg("Unable to empty log-file " + logpath_ + ": a twin run is writing it.");
    if (Stb) Stb->setstatus("Unable to empty log-file " + logpath_);
    return;
  }
  // Truncates in place, so the file keeps its inode, owner and mode; a close error also counts as
  // failure.
  if (!fd || ::ftruncate(fd.get(), 0) != 0 || fd.close()) {
    if (Dlg) Dlg->errormsg("Unable to empty log-file " + logpath_ + ".");
    if (Stb) Stb->setstatus("Unable to empty log-file " + logpath_);
    return;
  }
  if (Stb) Stb->setstatus("Log-file emptied");
}

}  // namespace calvorin
