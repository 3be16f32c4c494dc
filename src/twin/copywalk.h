// The copy walk: the source tree's folders are made in the twin and its
// files written there as twins, by the run's workers, the report kept in the
// order one worker writes it.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "twin/linkgroups.h"
#include "twin/options.h"
#include "twin/twinwalk.h"

namespace calvorin {

class CopyWalk : public TwinWalk {
 public:
  CopyWalk(RunContext& ctx, const twinoptions& o);

  // Twins the source folder src into the existing folder dst, both reached
  // by path (through links): a copy on its own, with jobs workers (0: as the
  // file systems call for).
  void start(const std::string& src, const std::string& dst, int jobs);
  // Twins the open source folder srcfd into the open twin folder dstfd,
  // made by this run. Tells the progress first, as at every folder.
  void begin(const std::string& src, UniqueFd srcfd, const std::string& dst, UniqueFd dstfd);
  // The source of the run cannot be read (err): the twin stays empty.
  void sourceunreadable(const std::string& src, std::error_code err);
  // After a fatal error: the report's last line comes once every line
  // before it was written.
  bool abnormal() const { return abnormal_; }

  bool folder(WalkFolder& f, Subfolder& sub) override;
  bool namefile(WalkFolder& f, WalkFile& file) override;
  void workfile(WalkFolder& f, WalkFile& file) override;
  void left(WalkFolder& f) override;
  void unreadable(WalkFolder& f, std::error_code ec) override;
  void lost(WalkFolder& f, std::error_code ec) override;

 private:
  void run(const std::string& src, UniqueFd srcfd, const std::string& dst, UniqueFd dstfd,
           bool fresh);
  void progressed() override { readwants(); }
  // Which levels the log takes, read where the host may change them (while
  // it is told the progress), so the workers never read the log's settings
  // while they change.
  void readwants() {
    want0_ = ctx_.lg.wants(Level::extended);
    want1_ = ctx_.lg.wants(Level::normal);
  }
  bool wants(Level level) const override {
    return level >= Level::always || (level == Level::normal ? want1_ : want0_);
  }
  // The cleaned name of a source entry, its changes told at level 1.
  std::string cleanname(WalkFolder& f, const char* name, bool plain);
  // The first numbered twin name of clean that no name of the twin folder
  // has (nor, with ondisk, any entry of the folder itself).
  std::string freename(const WalkFolder& f, const std::string& clean, bool plain,
                       bool ondisk) const;
  void renamed(WalkFolder& f, const std::string& taken, const std::string& used);

  void fatal(WalkFolder& f, const std::string& text, int nbeeps);
  void missing(WalkFolder& f, const std::string& path);
  void creationfailed(WalkFolder& f, std::string_view name, std::error_code ec);

  LinkGroups groups_;
  std::atomic<bool> abnormal_{false};
  std::atomic<bool> want0_{false}, want1_{false};
};

}  // namespace calvorin
