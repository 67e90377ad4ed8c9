/*
 * Checks the table BuildCommandTable fills: which of rows 1 to 50 stay empty, the rules every used
 * row keeps, exact values for a few rows, and that building again undoes later edits.
 */
#include "link/command_table.h"

#include <gtest/gtest.h>

#include <set>

#include "link/frame_layout.h"

namespace scalelink::link {
namespace {

// 26 rows stay default-constructed, leaving the 24 used rows the count at the end expects.
const std::set<int> kUnusedRows = {1,  2,  3,  4,  5,  6,  9,  12, 16, 20, 23, 25, 29,
                                   30, 34, 36, 38, 40, 43, 44, 45, 46, 47, 48, 49, 50};

TEST(CommandTable, RowsFollowTheProtocolRules) {
  LinkState state;
  BuildCommandTable(state);
  int used = 0;
  for (int row = 1; row <= 50; ++row) {
    SCOPED_TRACE(row);
    const CommandDescriptor& d = state.CommandTable(row);
    if (kUnusedRows.count(row) != 0) {
      EXPECT_EQ(d, CommandDescriptor{});
      continue;
    }
    ++used;
    EXPECT_EQ(d.Code, row);
    // SentBytes is the frame length without its five-byte header, so 96 payload bytes give 24
    // groups and 120, and 2 give 5.
    EXPECT_EQ(d.SentBytes, FrameLength(d.PayloadLength) - 5);
    if (d.AnswerCode == kAcknowledgeCode) {
      EXPECT_EQ(d.AnswerLength, 5);
    } else {
      // A row not answered by the acknowledgement is answered by the next code, except row 39,
      // which answers with its own.
      EXPECT_EQ(d.AnswerCode, row == 39 ? 39 : row + 1);
    }
  }
  EXPECT_EQ(used, 24);
}

TEST(CommandTable, SpotRowsCarryTheirValues) {
  LinkState state;
  BuildCommandTable(state);
  EXPECT_EQ(state.CommandTable(WriteDescription),
            (CommandDescriptor{7, 96, 120, kAcknowledgeCode, 5, 3000}));
  EXPECT_EQ(state.CommandTable(ReadDescription), (CommandDescriptor{8, 0, 0, 9, 125, 500}));
  EXPECT_EQ(state.CommandTable(WriteScaleInfo),
            (CommandDescriptor{17, 11, 15, kAcknowledgeCode, 5, 200}));
  EXPECT_EQ(state.CommandTable(ReadDirectMemory), (CommandDescriptor{22, 2, 5, 23, 40, 70}));
  EXPECT_EQ(state.CommandTable(EraseE2prom),
            (CommandDescriptor{31, 0, 0, kAcknowledgeCode, 5, 41000}));
  EXPECT_EQ(state.CommandTable(Reserved39), (CommandDescriptor{39, 0, 0, 39, 130, 0}));
}

TEST(CommandTable, RebuildRestoresTheMemoryWriteRowAndClearsStrayRows) {
  LinkState state;
  BuildCommandTable(state);
  const auto built = state.CommandTable;
  // Leaves the row as a 29-byte memory write would, and puts a stray code into unused row 50.
  state.CommandTable(WriteDirectMemory).PayloadLength = 29;
  state.CommandTable(WriteDirectMemory).SentBytes = 40;
  state.CommandTable(50).Code = 50;
  BuildCommandTable(state);
  EXPECT_EQ(state.CommandTable, built);
}

}  // namespace
}  // namespace scalelink::link
