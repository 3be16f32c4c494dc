// The run and its three entry points: make a twin, update one, compare one.
#include "twin/twin.h"

#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "fsutil/items.h"
#include "fsutil/paths.h"
#include "twin/copywalk.h"
#include "twin/mark.h"
#include "twin/oldtwin.h"
#include "twin/refreshwalk.h"

namespace calvorin {

RunResult TwinEngine::maketwin(const RunRequest& request) {
  return framed([&] { return run(request); });
}

RunResult TwinEngine::framed(const std::function<RunResult()>& body) {
  if (running_) {
    ctx_.host.statusbar().setstatus(
        "A twin run is in progress: it must end before the next one starts");
    return {RunEnd::busy, {}};
  }
  running_ = true;
  ctx_.reset();
  ctx_.lg.Startrun();
  // Whatever happens in the run (an allocation that fails), the log's block
  // ends and the next run may start.
  struct Ending {
    TwinEngine& e;
    ~Ending() {
      e.ctx_.lg.Endrun();
      e.ctx_.host.resetrunbuttons();
      e.running_ = false;
    }
  } ending{*this};
  ctx_.host.setrunbuttons();
  RunResult result = body();
  if (result.end == RunEnd::cancelled) {
    const std::string why = ctx_.stopreason();
    ctx_.lg.Report(why.empty() ? "User cancelled during run!!" : why, Level::always);
    // Said in the report only: the status bar keeps why the run ended.
    if (result.partial) {
      ctx_.lg.Writeline("The twin " + result.twin +
                        " is incomplete: an update completes it (Update old twins, or "
                        "calvorin-twin --update)");
    }
  }
  return result;
}

// The request is a copy: whatever the host changes during the run's yields
// does not reach it.
RunResult TwinEngine::run(RunRequest request) {
  const twinoptions& options = request.options;
  const auto yesno = [](bool on) { return on ? std::string("YES") : std::string("NO"); };
  ctx_.lg.Report("Store sizes = " + yesno(options.storesizes), Level::normal);
  ctx_.lg.Report("Fill twins = " + yesno(options.filltwins), Level::normal);
  ctx_.lg.Report("Overwrite old twins = " + yesno(options.overwriteold), Level::normal);
  // Told only when on: the logs of runs in the first three forms stay as
  // they were.
  if (options.sparsetwins) ctx_.lg.Report("Sparse twins = YES", Level::normal);
  if (options.updateold) ctx_.lg.Report("Update old twins = YES", Level::normal);
  for (const std::string& p : options.exclude) ctx_.lg.Report("Excluding " + p, Level::normal);

  const std::string source = stripslashed(expandhome(request.source));
  ctx_.host.setpath(source);
  const std::string dest = stripslashed(expandhome(request.dest));

  // Only a full path names a folder: a relative one would depend on where the
  // program happened to start.
  const auto ensure = [&](const std::string& path, const std::string& which) {
    const bool full = !path.empty() && path[0] == '/';
    const Kind kind = full ? itemkind(path) : Kind::none;
    if (kind == Kind::folder) return true;
    // A file at the name is said to be one, never offered for creation.
    if (kind == Kind::other) {
      ctx_.refuse("Fatal error: chosen " + which + " folder " + path + " is not a folder!");
      return false;
    }
    if (!ctx_.host.dialogs().askyesno("Chosen " + which +
                                      " folder is invalid or does not exist. I try to create " +
                                      path + "??")) {
      ctx_.lg.Report("User will create " + which + " folder manually... exit.", Level::always);
      return false;
    }
    // With the folders above it that are missing too.
    std::string failed;
    const std::error_code ec = full ? forcedir(path, &failed) : std::error_code();
    if (full && !ec) {
      ctx_.host.dialogs().plainmsg("Creation succesfull");
      return true;
    }
    if (ec) {
      // Named, as it may be one above the folder asked for.
      ctx_.host.dialogs().errorreason("Creation failed! Please check path.",
                                      failed + ": " + ec.message());
    } else {
      ctx_.host.dialogs().errormsg("Creation failed! Please check path.");
    }
    ctx_.lg.Report(
        "Creation of " + which + " folder " + path + " failed. Please check path... exit.",
        Level::always);
    if (ec) ctx_.lg.Report("Reason: " + ec.message(), Level::always);
    return false;
  };
  if (!ensure(source, "source") || !ensure(dest, "destination")) return {};

  // Links, ".." and bind mounts can hide a destination inside the source:
  // the folders' identities decide, not only their paths.
  const Nesting destinsource = nesting(source, dest);
  if (issubpath(source, dest) || destinsource != Nesting::apart) {
    refusenesting(ctx_, source, dest, source == dest || destinsource == Nesting::same);
    return {};
  }

  ctx_.host.additem(History::SrcEnterH, source);
  ctx_.host.additem(History::SrcOpenH, source);
  ctx_.host.additem(History::DestEnterH, dest);
  ctx_.host.additem(History::DestOpenH, dest);

  UniqueFd sourcefd(::open(source.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // A source that cannot be read would leave an empty twin behind.
  if (!sourcefd) {
    ctx_.refuse("Fatal error: source folder " + source + " cannot be read (" +
                syserror().message() + ")!");
    return {};
  }
  {
    const UniqueFd destfd(::open(dest.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ctx_.setworkers(options.jobs, {sourcefd.get(), destfd.get()});
  }
  std::string twin;
  bool updating = false;
  UniqueFd twinfd =
      opentwin(ctx_, source, sourcefd.get(), dest, options, twin, &updating, request.updating);
  if (!twinfd) return {};
  // The lock on the twin folder lasts as long as this descriptor.
  const UniqueFd twinlock(::dup(twinfd.get()));
  ctx_.host.additem(History::DestOpenH, twin);
  if (updating) {
    ctx_.expected = markentries(twinlock.get());
    const RunResult result = refreshtwin(ctx_, source, std::move(sourcefd), twin, std::move(twinfd),
                                         options, twinform(options), false);
    if (result.end == RunEnd::ready) remarkentries(ctx_, twinlock.get(), ctx_.folders + ctx_.files);
    return result;
  }

  // How many entries the last twin of this source had: the run's progress
  // is told against it, as an estimate.
  ctx_.expected = lastentries(source, dest);
  const std::string writing = "writing from " + source + " to " + twin;
  ctx_.lg.Report(writing, Level::extended);
  ctx_.host.statusbar().setstatus(writing);

  CopyWalk walk(ctx_, options);
  walk.begin(source, std::move(sourcefd), twin, std::move(twinfd));
  if (walk.abnormal()) ctx_.lg.Report("Abnormal termination!", Level::always);
  if (ctx_.cancelled) return {RunEnd::cancelled, twin, ctx_.skipped, 0, true};

  // For the next run's estimate.
  marktwin(ctx_, twinlock.get(), source, twinform(options), twinkeeps(options),
           ctx_.folders + ctx_.files);
  ctx_.host.setpath(twin + "/");
  ctx_.sayready("Twin");
  return {RunEnd::ready, twin, ctx_.skipped};
}

bool TwinEngine::copyltor(const std::string& src, const std::string& dst,
                          const twinoptions& options) {
  if (running_) return false;
  running_ = true;
  ctx_.reset();
  CopyWalk walk(ctx_, options);
  walk.start(stripslashed(src), stripslashed(dst), options.jobs);
  if (walk.abnormal()) ctx_.lg.Report("Abnormal termination!", Level::always);
  running_ = false;
  return !ctx_.cancelled;
}

RunResult TwinEngine::refreshrun(const RunRequest& request, bool compare) {
  // A compare reads the twin in the form and with the keeps its mark says.
  twinoptions options = request.options;
  TwinForm form = twinform(options);
  for (const std::string& p : options.exclude) ctx_.lg.Report("Excluding " + p, Level::normal);
  const std::string source = stripslashed(expandhome(request.source));
  const std::string twin = stripslashed(expandhome(request.dest));
  ctx_.lg.Report("Source twin: " + source, Level::always);
  ctx_.lg.Report("Destination twin: " + twin, Level::always);
  UniqueFd sourcefd(::open(source.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!sourcefd) {
    ctx_.refuse("Fatal error: source folder " + source + " cannot be opened (" +
                syserror().message() + ")!");
    return {};
  }
  UniqueFd parentfd;
  UniqueFd twinfd = openoldtwin(twin, parentfd);
  if (!twinfd) {
    ctx_.refuse("Fatal error: twin folder " + twin + " cannot be opened (" + syserror().message() +
                ")!");
    return {};
  }
  if (compare) {
    // Read only: any folder may be compared; its mark, when it has one,
    // says its form.
    if (const ErrorOr<TwinMark> mark = readmark(twinfd.get())) {
      form = mark->form;
      options.foldertimes = mark->keeps.foldertimes;
      options.links = mark->keeps.links;
      if (mark->source != source) {
        ctx_.lg.Report("Note: " + twin + " is the twin of " + mark->source, Level::always);
      }
    } else if (request.unmarked) {
      ctx_.lg.Report(std::string("Note: ") + twin +
                         " carries no twin mark: compared as made with " + formoption(form),
                     Level::always);
    } else {
      // Any folder would compare, with a long list of bogus differences.
      std::string text =
          "Fatal error: folder " + twin + " carries no twin mark and is not compared!";
      const std::vector<std::string> inside = twinsof(source, twin);
      if (!inside.empty()) {
        text += " The twins of " + source + " in it:";
        for (const std::string& t : inside) text += " " + t;
      }
      ctx_.refuse(text);
      return {};
    }
  } else {
    ctx_.lg.Report(std::string("Updating a twin made with ") + formoption(form), Level::normal);
    warnifsharedparent(ctx_, parentfd.get(), parentpart(twin));
    if (!updatable(ctx_, twinfd.get(), source, sourcefd.get(), twin, parentfd.get(), form,
                   twinkeeps(options))) {
      return {};
    }
    // Probed in the twin, where the run writes; beside it the run may not.
    if (form == TwinForm::sparse &&
        !sparseallowed(ctx_, twinfd.get(), twin,
                       "The twin is not updated: overwrite it with Fill twins instead.")) {
      return {};
    }
  }
  ctx_.setworkers(options.jobs, {sourcefd.get(), twinfd.get()});
  // The twin's own count makes the progress an estimate, as a run's does.
  ctx_.expected = markentries(twinfd.get());
  const UniqueFd marked(compare ? -1 : ::dup(twinfd.get()));
  const RunResult result = refreshtwin(ctx_, source, std::move(sourcefd), twin, std::move(twinfd),
                                       options, form, compare);
  if (marked && result.end == RunEnd::ready) {
    remarkentries(ctx_, marked.get(), ctx_.folders + ctx_.files);
  }
  return result;
}

RunResult TwinEngine::updatetwin(const RunRequest& request) {
  return framed([&] { return refreshrun(request, false); });
}

RunResult TwinEngine::comparetwin(const RunRequest& request) {
  if (ismanifestfile(request.dest) || ismanifestfile(request.source)) {
    return comparewithmanifest(request);
  }
  return framed([&] { return refreshrun(request, true); });
}

}  // namespace calvorin
