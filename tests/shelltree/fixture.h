// A tree over a real temporary folder, with a mount table of the test's own.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <functional>
#include <memory>
#include <string>

#include "shelltree/shelltree.h"
#include "testsupport.h"
#include "waitfor.h"

namespace calvorin::shell::test {

using calvorin::test::makedirs;
using calvorin::test::TempDir;
using calvorin::test::writefile;

using calvorin::test::waitfor;

// Runs events for ms, whatever happens.
inline void settle(int ms) {
  waitfor([] { return false; }, ms);
}

inline const std::string kRootLine = "28 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n";

class TreeTest : public ::testing::Test {
 protected:
  TempDir tmp;
  std::string T = tmp.path();
  std::string mountinfo = tmp / "mountinfo";
  std::unique_ptr<TShellTree> tree;

  void SetUp() override {
    makedirs(T + "/home");
    writefile(mountinfo, kRootLine);
  }
  void TearDown() override { tree.reset(); }

  TShellTree& make() {
    NameSpaceConfig c;
    c.home = T + "/home";
    c.mountinfo = mountinfo;
    c.nodesktopdir = true;
    tree = std::make_unique<TShellTree>(nullptr, c);
    tree->handleneeded();
    return *tree;
  }
  // The node of a path that the tree shows, selecting it on the way.
  TShellNode* select(const std::string& path) {
    tree->setpath(path);
    return tree->selected();
  }
  static std::vector<std::string> captions(TShellNode* n) {
    std::vector<std::string> out;
    for (int i = 0; i < n->childCount(); ++i) out.push_back(n->child(i)->text(0).toStdString());
    return out;
  }
  static TShellNode* childnamed(TShellNode* n, const std::string& id) {
    for (int i = 0; i < n->childCount(); ++i) {
      if (n->child(i)->item() == id) return n->child(i);
    }
    return nullptr;
  }
};

}  // namespace calvorin::shell::test
