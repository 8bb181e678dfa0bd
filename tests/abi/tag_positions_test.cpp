// Every tag name stands letter for letter at its position in its table.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kmxclient.h"
#include "xml/tag_index.h"

namespace {

struct Position {
  const char* table;
  int index;
  const char* name;
};

const Position kPositions[] = {
#include "tag_positions.inc"
};

TEST(TagTables, EveryNameAtItsPosition) {
  for (const auto& p : kPositions) {
    // Any table name other than "tags" or "zafTags" falls back to diagtags.
    const char* const* table = std::string(p.table) == "tags"      ? tags
                               : std::string(p.table) == "zafTags" ? zafTags
                                                                   : diagtags;
    // The assert stops at the first null entry, so STREQ is never handed a null.
    ASSERT_NE(table[p.index], nullptr) << p.table << "[" << p.index << "]";
    EXPECT_STREQ(table[p.index], p.name) << p.table << "[" << p.index << "]";
  }
  // The row count must equal the sum of the three table sizes: 366 + 30 + 7 = 403.
  EXPECT_EQ(sizeof kPositions / sizeof kPositions[0], 366u + 30u + 7u);
}

}  // namespace
