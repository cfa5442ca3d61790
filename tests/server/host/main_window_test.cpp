/*
 * Tests MainWindow's connection grid and its exit rules, with a fixed clock and a scripted asker.
 * On connect a row matches by name or by address, but a disconnect needs both. Each row keeps a
 * count, and a running total is kept beside the rows, in a grid of kGridRows rows that RowAt
 * numbers from 1. Exit, close and live-object questions go through the asker, and each question
 * sequence ends by calling a callback with whether to close.
 */
#include "server/host/main_window.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

namespace tillbase::host {
namespace {

class MainWindowTest : public ::testing::Test {
 protected:
  // The asker records each question as text|caption, then either answers with answer_ at once or
  // keeps the reply in later_, like a dialog left open.
  MainWindowTest()
      : clock_(EncodeDateTime({2012, 3, 5, 14, 7, 9, 0})),
        window_(clock_, [this](const std::string& text, const std::string& caption,
                               MainWindow::Reply reply) {
          asked_.push_back(text + "|" + caption);
          if (answer_now_) {
            reply(answer_);
          } else {
            later_ = std::move(reply);
          }
        }) {}

  // The outcome of a question sequence: nullopt while a question is open.
  template <typename Start>
  std::optional<bool> Decide(Start start) {
    // close is set only if the callback runs before start returns; a question left open gives
    // nullopt.
    std::optional<bool> close;
    start([&close](bool c) { close = c; });
    return close;
  }
  std::optional<bool> RequestExit() {
    return Decide([this](auto done) { window_.RequestExit(done); });
  }
  std::optional<bool> CloseQuery() {
    return Decide([this](auto done) { window_.CloseQuery(done); });
  }
  std::optional<bool> ConfirmExit() {
    return Decide([this](auto done) { window_.ConfirmExit(done); });
  }
  std::optional<bool> ConfirmLive(std::size_t n) {
    return Decide([this, n](auto done) { window_.ConfirmCloseWithLiveObjects(n, done); });
  }

  FixedClock clock_;
  Answer answer_ = Answer::kNo;
  bool answer_now_ = true;
  MainWindow::Reply later_;
  std::vector<std::string> asked_;
  MainWindow window_;
};

TEST_F(MainWindowTest, SameMachineCountsUpAndDown) {
  window_.AddConnection("POS1", "10.0.0.1");
  window_.AddConnection("POS1", "10.0.0.1");
  ASSERT_EQ(window_.Connections().size(), 1u);
  // The total counts both connects, while the single row shows 2 in its count column.
  EXPECT_EQ(window_.RowAt(1)[2], "2012-03-05 14:07:09");
  EXPECT_EQ(window_.RowAt(1)[3], "2");
  EXPECT_EQ(window_.ConnectionCount(), 2);

  window_.RemoveConnection("POS1", "10.0.0.1");
  ASSERT_EQ(window_.Connections().size(), 1u);
  EXPECT_EQ(window_.RowAt(1)[3], "1");
  window_.RemoveConnection("POS1", "10.0.0.1");
  EXPECT_TRUE(window_.Connections().empty());
  EXPECT_EQ(window_.ConnectionCount(), 0);
  // kGridRows is 100, so the grid drops from 100 rows to 99.
  EXPECT_EQ(window_.RowCount(), 99);  // a deleted row leaves the grid one row shorter
}

TEST_F(MainWindowTest, EitherNameOrAddressMatchesOnConnectButBothOnDisconnect) {
  window_.AddConnection("A", "10.0.0.1");
  clock_.AdvanceSeconds(60);
  window_.AddConnection("B", "10.0.0.1");  // A's address: A's row counts up
  ASSERT_EQ(window_.Connections().size(), 1u);
  EXPECT_EQ(window_.RowAt(1)[0], "A");
  // A match by address moves the row's time to the new connect, 60 seconds later, but keeps the
  // first name.
  EXPECT_EQ(window_.RowAt(1)[2], "2012-03-05 14:08:09");
  EXPECT_EQ(window_.RowAt(1)[3], "2");

  window_.RemoveConnection("B", "10.0.0.1");  // the name differs: no match
  EXPECT_EQ(window_.RowAt(1)[3], "2");
  // The total still drops by one although no row matched.
  EXPECT_EQ(window_.ConnectionCount(), 1);

  window_.AddConnection("A", "10.9.9.9");  // A's name matches too
  EXPECT_EQ(window_.RowAt(1)[3], "3");
  window_.AddConnection("a", "10.9.9.8");  // case counts
  EXPECT_EQ(window_.Connections().size(), 2u);
}

TEST_F(MainWindowTest, DeletionMovesLaterRowsUp) {
  window_.AddConnection("A", "1");
  window_.AddConnection("B", "2");
  window_.AddConnection("C", "3");
  window_.RemoveConnection("B", "2");
  auto rows = window_.Connections();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][0], "A");
  EXPECT_EQ(rows[1][0], "C");
  window_.AddConnection("D", "4");
  // C has moved up to row 2, so D takes row 3.
  EXPECT_EQ(window_.RowAt(3)[0], "D");
}

TEST_F(MainWindowTest, FullListOverwritesItsLastRow) {
  for (int i = 1; i < MainWindow::kGridRows; ++i) {
    window_.AddConnection("M" + std::to_string(i), "A" + std::to_string(i));
  }
  ASSERT_EQ(window_.Connections().size(), 99u);
  // The loop filled rows 1 to 99, so the new machine replaces row 99 with a count of 1, and the
  // total still rises to 100.
  window_.AddConnection("NEW", "A-NEW");
  EXPECT_EQ(window_.Connections().size(), 99u);
  EXPECT_EQ(window_.RowAt(99)[0], "NEW");
  EXPECT_EQ(window_.RowAt(99)[3], "1");
  EXPECT_EQ(window_.RowAt(98)[0], "M98");
  EXPECT_EQ(window_.ConnectionCount(), 100);
}

TEST_F(MainWindowTest, DisconnectOfUnlistedMachineOnlyCounts) {
  window_.AddConnection("A", "1");
  window_.RemoveConnection("Z", "9");
  EXPECT_EQ(window_.ConnectionCount(), 0);
  EXPECT_EQ(window_.RowAt(1)[3], "1");
  window_.RemoveConnection("Z", "9");
  // An unmatched disconnect still lowers the total, which can go below zero.
  EXPECT_EQ(window_.ConnectionCount(), -1);
}

TEST_F(MainWindowTest, ExitRulesWhileClientsAreConnected) {
  window_.Show();
  EXPECT_EQ(CloseQuery(), false);  // close button without exit: only hides
  EXPECT_FALSE(window_.Visible());
  EXPECT_TRUE(asked_.empty());

  window_.AddConnection("A", "1");
  answer_ = Answer::kCancel;
  window_.Show();
  // Cancel keeps the server running but hides the window and records the exit request.
  EXPECT_EQ(RequestExit(), false);
  EXPECT_FALSE(window_.Visible());
  ASSERT_EQ(asked_.size(), 1u);
  EXPECT_EQ(asked_[0], std::string(kConfirmExitText) + "|KeppaPOS服务器");
  EXPECT_TRUE(window_.ExitRequested());

  answer_ = Answer::kNo;
  EXPECT_EQ(CloseQuery(), false);  // the close button now asks again
  EXPECT_EQ(asked_.size(), 2u);
  answer_ = Answer::kYes;
  EXPECT_EQ(CloseQuery(), true);
}

TEST_F(MainWindowTest, OpenQuestionDecidesNothingUntilAnswered) {
  window_.AddConnection("A", "1");
  window_.Show();
  answer_now_ = false;
  std::optional<bool> close;
  window_.RequestExit([&close](bool c) { close = c; });
  EXPECT_FALSE(close.has_value());
  EXPECT_TRUE(window_.Visible());  // still shown while the question is open
  ASSERT_TRUE(later_);
  // The kept reply decides the sequence whenever it is finally called.
  later_(Answer::kYes);
  EXPECT_EQ(close, true);
}

TEST_F(MainWindowTest, ExitWithoutClientsDoesNotAsk) {
  EXPECT_EQ(ConfirmExit(), true);
  EXPECT_EQ(RequestExit(), true);
  EXPECT_TRUE(asked_.empty());
}

TEST_F(MainWindowTest, LiveObjectsAskOnceMoreAfterTheWindowClosed) {
  EXPECT_EQ(ConfirmLive(0), true);
  EXPECT_TRUE(asked_.empty());
  answer_ = Answer::kNo;
  EXPECT_EQ(ConfirmLive(2), false);
  ASSERT_EQ(asked_.size(), 1u);
  EXPECT_EQ(asked_[0].substr(asked_[0].find('|')), "|COM Server Warning");
  EXPECT_NE(asked_[0].find("so manually closing this application may"), std::string::npos);
  answer_ = Answer::kYes;
  EXPECT_EQ(ConfirmLive(2), true);
}

TEST_F(MainWindowTest, EveryVisibleChangeIsReported) {
  int changes = 0;
  window_.SetOnChange([&changes] { ++changes; });
  window_.AddConnection("A", "1");
  window_.AddConnection("A", "1");
  window_.RemoveConnection("A", "1");
  window_.Show();
  window_.Hide();
  // Two adds, one remove, a show and a hide make five reports; the second add to a known row
  // counts as well.
  EXPECT_EQ(changes, 5);
}

TEST_F(MainWindowTest, CreateMakesTheHomeDirectories) {
  auto home = std::filesystem::path(::testing::TempDir()) / "main_window_home";
  std::filesystem::remove_all(home);
  window_.Create(home);
  EXPECT_TRUE(std::filesystem::is_directory(home / "BackUp"));
  EXPECT_TRUE(std::filesystem::is_directory(home / "Data"));
  EXPECT_EQ(window_.VersionInfo(), "5.5");
  std::filesystem::remove_all(home);
}

}  // namespace
}  // namespace tillbase::host
