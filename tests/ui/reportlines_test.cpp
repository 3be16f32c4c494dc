// The report's line store: batches of byte lines kept as they came.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/reportlines.h"

namespace calvorin {
namespace {

using Strings = std::vector<std::string>;

// Builds the batch by handing each string to LineBatch::add in order. An empty list gives an empty
// batch, which the first test feeds in to check that such a batch adds no lines.
LineBatch batchof(const Strings& lines) {
  LineBatch b;
  for (const std::string& line : lines) b.add(line);
  return b;
}

// Wraps the batch in a shared pointer to a const LineBatch, the form ReportLines::append takes, so
// the store holds batches it cannot change.
SharedLines shared(const Strings& lines) {
  return std::make_shared<const LineBatch>(batchof(lines));
}

TEST(ReportLines, KeepsEveryLineOfEveryBatchInOrder) {
  // Empty lines, empty batches, any byte in a line, one long line to find.
  const std::vector<Strings> batches = {
      {"Start time: now", "", "two\nlines in one", std::string("nul\0byte", 8)},
      {},
      {"bad\xFF\xFEutf8", "the longest line of them all, by its bytes"},
      {""},
      {"x", "End time: later"},
  };
  ReportLines store;
  Strings want;
  for (const Strings& lines : batches) {
    store.append(shared(lines));
    want.insert(want.end(), lines.begin(), lines.end());
  }
  // A null batch comes after the real ones; the size check below expects it to add no lines.
  store.append(nullptr);
  ASSERT_EQ(store.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(store.line(i), want[i]);
  }
  // longest() gives an index into the store, not a length, so it is read back through line().
  EXPECT_EQ(store.line(store.longest()), "the longest line of them all, by its bytes");
  store.clear();
  EXPECT_TRUE(store.empty());
  store.append(shared({"again"}));
  EXPECT_EQ(store.size(), 1u);
  EXPECT_EQ(store.line(0), "again");
  // After clear the longest-line index starts over: the only line there is has index 0.
  EXPECT_EQ(store.longest(), 0u);
}

TEST(ReportLines, BatchesJoinAfterOneAnother) {
  LineBatch joined = batchof({"a", ""});
  // The empty batch adds nothing, so "bc" lands at index 2; "ef" at index 4 also has two bytes,
  // but the earlier one is kept.
  joined.add(batchof({}));
  joined.add(batchof({"bc", "d"}));
  joined.add("ef");
  const Strings want = {"a", "", "bc", "d", "ef"};
  ASSERT_EQ(joined.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(joined.line(i), want[i]) << i;
  EXPECT_EQ(joined.longest(), 2u);  // the first of the longest
}

}  // namespace
}  // namespace calvorin
