/*
 * Exercises the session client table, which keeps a fixed number of slots keyed by client
 * identifier, each with a last-seen time read from a clock. Every NetConnect and DisConnect pushes
 * the resulting live count to the window passed in, and a CountingWindow records it. A FixedClock
 * moves only when a test advances it, so expiry is deterministic.
 */
#include "server/session/client_table.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "server/session/counting_window.h"

namespace tillbase::session {
namespace {

using testing::CountingWindow;

class ClientTableTest : public ::testing::Test {
 protected:
  // Fixed start instant. Time moves only through AdvanceSeconds, so LastSeen comparisons and
  // expiry depend solely on each test's explicit steps.
  FixedClock clock_{EncodeDateTime({2024, 6, 1, 10, 0, 0, 0})};
  CountingWindow window_;
  // Declared after clock_ because members initialize in declaration order, and the table is built
  // with a reference to that clock.
  ClientTable table_{clock_};
};

TEST_F(ClientTableTest, SameIdentifierOccupiesOneSlotAndRefreshes) {
  EXPECT_EQ(table_.NetConnect("A", &window_), 1);
  double first = table_.Slot(0).LastSeen;
  clock_.AdvanceSeconds(30);
  // Reconnecting with the same identifier refreshes LastSeen in place: the occupied count stays 1
  // and RefCount does not grow.
  EXPECT_EQ(table_.NetConnect("A", &window_), 1);
  EXPECT_EQ(table_.OccupiedCount(), 1);
  EXPECT_GT(table_.Slot(0).LastSeen, first);
  EXPECT_EQ(table_.Slot(0).RefCount, 1);
  EXPECT_EQ(table_.NetConnect("a", &window_), 2);  // case counts
  EXPECT_EQ(window_.UserCount(), 2);
}

TEST_F(ClientTableTest, ExpiryAfterMoreThan604Point8Seconds) {
  struct Case {
    double silent_seconds;
    bool still_live;
  };
  // The cases bracket the limit: 604 silent seconds keep the old slot and 605 free it. Each case
  // builds its own table while clock_ keeps advancing across cases, which is harmless because
  // "old" connects at the current time.
  for (Case c : {Case{600, true}, Case{604, true}, Case{605, false}, Case{3600, false}}) {
    ClientTable table(clock_);
    table.NetConnect("old", &window_);
    clock_.AdvanceSeconds(c.silent_seconds);
    int live = table.NetConnect("new", &window_);
    EXPECT_EQ(live, c.still_live ? 2 : 1) << c.silent_seconds;
    // An expired slot is free again and the newcomer takes it.
    EXPECT_EQ(table.Slot(0).ClientGUID, c.still_live ? "old" : "new") << c.silent_seconds;
    // The window holds whatever the last NetConnect reported, so it must equal that call's return
    // value.
    EXPECT_EQ(window_.UserCount(), live);
  }
}

TEST_F(ClientTableTest, FreedSlotIsReusedFirst) {
  table_.NetConnect("A", &window_);
  table_.NetConnect("B", &window_);
  table_.DisConnect("A", &window_);
  // Freeing A empties slot 0, and the search takes the lowest free slot, so C lands at index 0
  // rather than after B.
  table_.NetConnect("C", &window_);
  EXPECT_EQ(table_.Slot(0).ClientGUID, "C");
  EXPECT_EQ(table_.Slot(1).ClientGUID, "B");
}

TEST_F(ClientTableTest, FullTableRegistersNoMoreButStillCounts) {
  for (int i = 0; i < ClientTable::kSlots; ++i)
    table_.NetConnect("id" + std::to_string(i), &window_);
  // With every slot taken the newcomer gets none: the live count stays 100, and it has no slot to
  // disconnect.
  EXPECT_EQ(table_.NetConnect("one-too-many", &window_), 100);
  EXPECT_EQ(window_.UserCount(), 100);
  EXPECT_FALSE(table_.DisConnect("one-too-many", &window_));
}

TEST_F(ClientTableTest, DisConnectFreesAndLowersTheUserCount) {
  table_.NetConnect("A", &window_);
  table_.NetConnect("B", &window_);
  ASSERT_EQ(window_.UserCount(), 2);
  // An unknown identifier returns false and leaves the count alone.
  EXPECT_FALSE(table_.DisConnect("unknown", &window_));
  EXPECT_EQ(window_.UserCount(), 2);
  EXPECT_TRUE(table_.DisConnect("A", &window_));
  EXPECT_EQ(window_.UserCount(), 1);
  EXPECT_EQ(table_.Slot(0).ClientGUID, "");
  EXPECT_FALSE(table_.DisConnect("A", &window_));
}

TEST_F(ClientTableTest, DisConnectDoesNotExpire) {
  table_.NetConnect("A", &window_);
  table_.NetConnect("B", &window_);
  // After an hour A would count as expired, yet disconnecting B does not sweep stale slots, so A
  // is still stored.
  clock_.AdvanceSeconds(3600);
  table_.DisConnect("B", &window_);
  EXPECT_EQ(table_.Slot(0).ClientGUID, "A");
  EXPECT_TRUE(table_.DisConnect("A", &window_));
}

TEST_F(ClientTableTest, EmptyIdentifierIsNeverStored) {
  // An empty identifier reports 0 live clients and takes no slot.
  EXPECT_EQ(table_.NetConnect("", &window_), 0);
  EXPECT_EQ(table_.OccupiedCount(), 0);
  EXPECT_FALSE(table_.DisConnect("", &window_));
}

TEST(ClientTableConcurrency, ManySessionsAtOnceKeepTheCountExact) {
  FixedClock clock(EncodeDateTime({2024, 6, 1, 10, 0, 0, 0}));
  CountingWindow window;
  ClientTable table(clock);
  std::vector<std::thread> sessions;
  // Eight threads each connect 10 distinct ids twice (the second call is a refresh) and disconnect
  // the even ones. That leaves 8 × 5 = 40 occupied, so any slot lost or doubled under concurrent
  // access changes the number.
  for (int t = 0; t < 8; ++t) {
    sessions.emplace_back([&, t] {
      for (int k = 0; k < 10; ++k) {
        std::string id = "s" + std::to_string(t) + "-" + std::to_string(k);
        table.NetConnect(id, &window);
        table.NetConnect(id, &window);
        if (k % 2 == 0) table.DisConnect(id, &window);
      }
    });
  }
  for (auto& s : sessions) s.join();
  EXPECT_EQ(table.OccupiedCount(), 40);
  // One more identifier makes 41, and that call's count is the last one written to the window.
  EXPECT_EQ(table.NetConnect("last", &window), 41);
  EXPECT_EQ(window.UserCount(), 41);
}

}  // namespace
}  // namespace tillbase::session
