// The manifest runs' entry points, framed as the twin runs are: one at a
// time, a block in the log, the run buttons.
#include "twin/manifestrun.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "fsutil/items.h"
#include "fsutil/paths.h"
#include "twin/oldtwin.h"
#include "twin/twin.h"

namespace calvorin {

namespace {

// A request path equal to this is not turned into a path. The manifest goes to the process's
// standard output, with no temporary file and nothing to rename.
constexpr const char* kStandardOutput = "-";

// The manifest's file: written under a temporary name beside it and put in
// its place once whole, so a run that ends early leaves no part of one. Not
// synced first: a manifest is written as a twin is, at the pace of the
// disk's own cache.
class ManifestFile {
 public:
  // path_ is kept as given. The temporary name is made only when open is called.
  explicit ManifestFile(std::string path) : path_(std::move(path)) {}
  // Removes the temporary file when commit never renamed it, as when the run stopped early or
  // commit failed. After a successful commit temp_ is empty, so the finished manifest stays.
  ~ManifestFile() {
    if (!temp_.empty()) ::unlink(temp_.c_str());
  }
  ManifestFile(const ManifestFile&) = delete;
  ManifestFile& operator=(const ManifestFile&) = delete;

  // Must be called before fd. On failure temp_ stays empty, so the destructor removes nothing.
  std::error_code open() {
    if (path_ == kStandardOutput) return {};
    // The temporary sits in the manifest's own folder, so the rename in commit stays on one file
    // system. For example, /home/a/list.txt gives /home/a/.list.txt.XXXXXX, and mkostemp replaces
    // the six X characters.
    std::string t = joinpath(parentpart(path_), "." + lastpart(path_) + ".XXXXXX");
    fd_.reset(::mkostemp(t.data(), O_CLOEXEC));
    if (!fd_) return syserror();
    // A manifest is read by its owner's other programs as any file is.
    ::fchmod(fd_.get(), 0666 & ~currentumask());
    temp_ = std::move(t);
    return {};
  }
  // Gives standard output for "-" and the temporary file otherwise. The caller hands it to
  // writemanifest either way.
  int fd() const { return path_ == kStandardOutput ? STDOUT_FILENO : fd_.get(); }
  // Closing first brings out a write error that was held back until close, so a failed file is not
  // renamed into place. Clearing temp_ after the rename keeps the destructor from unlinking the
  // result.
  std::error_code commit() {
    if (path_ == kStandardOutput) return {};
    if (const std::error_code ec = fd_.close()) return ec;
    if (::rename(temp_.c_str(), path_.c_str()) != 0) return syserror();
    temp_.clear();
    return {};
  }

 private:
  // The umask can only be read by setting it, so it is set to 0 and put straight back. A file
  // created by another thread between the two calls gets a umask of 0.
  static mode_t currentumask() {
    const mode_t m = ::umask(0);
    ::umask(m);
    return m;
  }
  std::string path_, temp_;
  UniqueFd fd_;
};

// Logs the options that shape a made twin: sizes, fill and overwrite always, sparse only when it
// is on, then each excluded path.
void reportoptions(RunContext& ctx, const twinoptions& options) {
  const auto yesno = [](bool on) { return on ? std::string("YES") : std::string("NO"); };
  ctx.lg.Report("Store sizes = " + yesno(options.storesizes), Level::normal);
  ctx.lg.Report("Fill twins = " + yesno(options.filltwins), Level::normal);
  ctx.lg.Report("Overwrite old twins = " + yesno(options.overwriteold), Level::normal);
  if (options.sparsetwins) ctx.lg.Report("Sparse twins = YES", Level::normal);
  for (const std::string& p : options.exclude) ctx.lg.Report("Excluding " + p, Level::normal);
}

}  // namespace

// The body runs inside framed, as a twin run does. Each early return of an empty RunResult ends
// the run after the reason has been told.
RunResult TwinEngine::savemanifest(const RunRequest& request, ManifestFormat format) {
  return framed([&] {
    const twinoptions& options = request.options;
    for (const std::string& p : options.exclude) ctx_.lg.Report("Excluding " + p, Level::normal);
    // Paths get the home folder expanded and trailing slashes removed. A dest of "-" is left as it
    // is, so it still means standard output.
    const std::string source = stripslashed(expandhome(request.source));
    const std::string out =
        request.dest == kStandardOutput ? request.dest : stripslashed(expandhome(request.dest));
    ctx_.lg.Report("Source: " + source, Level::always);
    ctx_.lg.Report("Manifest: " + out + " (" + std::string(formatword(format)) + ")",
                   Level::always);
    // O_DIRECTORY makes a source that is a file fail here, with the reason taken from errno.
    UniqueFd sourcefd(::open(source.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!sourcefd) {
      ctx_.refuse("Fatal error: source folder " + source + " cannot be opened (" +
                  syserror().message() + ")!");
      return RunResult{};
    }
    ctx_.host.additem(History::SrcEnterH, source);
    ctx_.host.additem(History::SrcOpenH, source);
    // The manifest file is made only after the source has opened, so a bad source leaves no
    // temporary behind.
    ManifestFile file(out);
    if (const std::error_code ec = file.open()) {
      ctx_.refuse("Fatal error: manifest " + out + " cannot be written (" + ec.message() + ")!");
      return RunResult{};
    }
    ctx_.setworkers(options.jobs, {sourcefd.get()});
    RunResult result = writemanifest(ctx_, source, std::move(sourcefd), file.fd(), format, options);
    // A walk that did not end ready returns without commit. The destructor then removes the partly
    // written temporary, and any earlier manifest at out stays as it was.
    if (result.end != RunEnd::ready) return result;
    if (const std::error_code ec = file.commit()) {
      ctx_.refuse("Fatal error: manifest " + out + " cannot be written (" + ec.message() + ")!");
      return RunResult{};
    }
    // result.twin names the written manifest, or "-" for standard output.
    result.twin = out;
    return result;
  });
}

RunResult TwinEngine::twinfrommanifest(const RunRequest& request) {
  return framed([&] {
    // A copy, because updateold is forced off: the twin is not made as an update of an old twin.
    twinoptions options = request.options;
    options.updateold = false;
    reportoptions(ctx_, options);
    const std::string manifest = stripslashed(expandhome(request.source));
    const std::string dest = stripslashed(expandhome(request.dest));
    ctx_.lg.Report("Manifest: " + manifest, Level::always);
    // A relative, missing or non-folder destination leads to the question. Answering no ends the
    // run without a refusal.
    if (dest.empty() || dest[0] != '/' || itemkind(dest) != Kind::folder) {
      if (!ctx_.host.dialogs().askyesno(
              "Chosen destination folder is invalid or does not exist. I try to create " + dest +
              "??")) {
        ctx_.lg.Report("User will create destination folder manually... exit.", Level::always);
        return RunResult{};
      }
      // With the folders above it that are missing too, as a run makes them.
      std::string failed = dest;
      // forcedir also makes the missing folders above dest and sets failed to the one it could not
      // make. A relative dest gets invalid_argument here, reported with dest itself.
      const std::error_code ec = !dest.empty() && dest[0] == '/'
                                     ? forcedir(dest, &failed)
                                     : std::make_error_code(std::errc::invalid_argument);
      if (ec) {
        ctx_.host.dialogs().errorreason("Creation failed! Please check path.",
                                        failed + ": " + ec.message());
        ctx_.lg.Report(
            "Creation of destination folder " + dest + " failed. Please check path... exit.",
            Level::always);
        ctx_.lg.Report("Reason: " + ec.message(), Level::always);
        return RunResult{};
      }
      ctx_.host.dialogs().plainmsg("Creation succesfull");
    }
    ManifestCheck check;
    // The whole manifest is read before anything is made, so a malformed one leaves the
    // destination untouched. check gets the top name and the fill bytes.
    if (!checkmanifest(ctx_, manifest, options, check)) return RunResult{};
    // Fill twins take the sizes the manifest states: more than the
    // destination holds is refused before anything is written.
    if (twinform(options) == TwinForm::fill) {
      struct statvfs vfs;
      if (::statvfs(dest.c_str(), &vfs) == 0) {
        // Free space here is the available blocks times the fragment size; for example, 1000
        // blocks of 4096 bytes gives 4096000. When statvfs fails the check is skipped and the run
        // goes on.
        const std::uint64_t free = static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
        if (check.fill > free) {
          ctx_.refuse("Fatal error: the fill twins of " + manifest + " take " +
                      std::to_string(check.fill) + " bytes, but " + dest + " has only " +
                      std::to_string(free) + " bytes free!");
          return RunResult{};
        }
      }
    }
    ctx_.host.additem(History::DestEnterH, dest);
    ctx_.host.additem(History::DestOpenH, dest);
    std::string twin;
    bool updating = false;
    // opentwin makes the twin folder for check.top inside dest and sets twin to its path. A null
    // result has already been reported there.
    UniqueFd twinfd = opentwin(ctx_, check.top, -1, dest, options, twin, &updating);
    if (!twinfd) return RunResult{};
    // The lock on the twin folder lasts as long as this descriptor.
    const UniqueFd twinlock(::dup(twinfd.get()));
    ctx_.host.additem(History::DestOpenH, twin);
    ctx_.setworkers(options.jobs, {twinfd.get()});
    // twinmanifest reads the manifest a second time, which is why openmanifestfile refuses
    // anything but a regular file.
    return twinmanifest(ctx_, manifest, twin, std::move(twinfd), options);
  });
}

RunResult TwinEngine::comparewithmanifest(const RunRequest& request) {
  // The direction follows the source. When it is a regular file, it is the manifest and dest is
  // the twin to compare with it. Otherwise source is a tree and dest is its manifest.
  if (ismanifestfile(request.source)) {
    return framed([&] {
      const twinoptions& options = request.options;
      for (const std::string& p : options.exclude) ctx_.lg.Report("Excluding " + p, Level::normal);
      const std::string manifest = stripslashed(expandhome(request.source));
      const std::string twin = stripslashed(expandhome(request.dest));
      ctx_.lg.Report("Manifest: " + manifest, Level::always);
      ctx_.lg.Report("Destination twin: " + twin, Level::always);
      UniqueFd parentfd;
      // openoldtwin also fills parentfd, which stays open for the rest of the lambda.
      UniqueFd twinfd = openoldtwin(twin, parentfd);
      if (!twinfd) {
        ctx_.refuse("Fatal error: twin folder " + twin + " cannot be opened (" +
                    syserror().message() + ")!");
        return RunResult{};
      }
      ctx_.setworkers(options.jobs, {twinfd.get()});
      return comparetwinmanifest(ctx_, manifest, twin, std::move(twinfd), options);
    });
  }
  return framed([&] {
    const twinoptions& options = request.options;
    for (const std::string& p : options.exclude) ctx_.lg.Report("Excluding " + p, Level::normal);
    const std::string source = stripslashed(expandhome(request.source));
    const std::string manifest = stripslashed(expandhome(request.dest));
    ctx_.lg.Report("Source twin: " + source, Level::always);
    ctx_.lg.Report("Manifest: " + manifest, Level::always);
    // Any source that ismanifestfile did not accept ends up here, such as a missing path. It is
    // refused with errno's reason.
    UniqueFd sourcefd(::open(source.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!sourcefd) {
      ctx_.refuse("Fatal error: source folder " + source + " cannot be opened (" +
                  syserror().message() + ")!");
      return RunResult{};
    }
    ctx_.setworkers(options.jobs, {sourcefd.get()});
    return comparemanifest(ctx_, source, std::move(sourcefd), manifest, options);
  });
}

// An empty UniqueFd means refused, with the reason already reported through ctx.
UniqueFd openmanifestfile(RunContext& ctx, const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st;
  // One message covers both failures, since syserror reads errno from whichever of open or fstat
  // failed.
  if (!fd || ::fstat(fd.get(), &st) != 0) {
    ctx.refuse("Fatal error: manifest " + path + " cannot be opened (" + syserror().message() +
               ")!");
    return {};
  }
  // Folders, pipes and devices are refused here.
  if (!S_ISREG(st.st_mode)) {
    ctx.refuse("Fatal error: manifest " + path + " is not a file!");
    return {};
  }
  return fd;
}

// Expands and strips the path as the runs do. stat follows symbolic links, so a link to a regular
// file counts. A missing path gives false.
bool ismanifestfile(const std::string& path) {
  struct stat st;
  return ::stat(stripslashed(expandhome(path)).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace calvorin
