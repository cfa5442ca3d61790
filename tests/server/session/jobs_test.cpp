// Background jobs: the year-end close handed to a worker by ExecuteProc,
// followed with ExecProcRet and released with DisposeListItem, and the
// progress list read by GetUpdateSystemGuage.
#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "server/session/account_set_fixture.h"
#include "shared/proc_params.h"

namespace tillbase::session {
namespace {

// One packed parameter: name, value, integer field type, input direction and three zero fields,
// the array shape ExecuteProc's parameter list takes in these tests.
Variant Entry(const std::string& name, Variant value) {
  return VarArrayOf({Variant(name), std::move(value), Variant(int32_t(ftInteger)),
                     Variant(int32_t(pdInput)), Variant(int32_t(0)), Variant(int32_t(0)),
                     Variant(int32_t(0))});
}

class JobsTest : public fixture::AccountSetTest {
 protected:
  void SetUp() override {
    fixture::AccountSetTest::SetUp();
    // The probe returns @n and sets @out to twice @n, so Start(5) ends with 5 and @out 10. A
    // negative @n raises the text the failure test expects as its message.
    ReplaceProc("F_Year_Close",
                "CREATE PROCEDURE F_Year_Close @n int, @out int OUTPUT AS BEGIN "
                "IF @n < 0 RAISERROR('year close refused', 16, 1) "
                "INSERT INTO year_close_log (n) VALUES (@n) SET @out = @n * 2 RETURN @n END");
    Sql("CREATE TABLE year_close_log (n int)");
  }

  // Starts the procedure as a job and returns the index of the list entry it took. The third
  // argument must come back unchanged in vOutParams.
  int32_t Start(int32_t n, Variant given = Variant("given")) {
    rpc::InvokeResult r = Ok(
        "ExecuteProc", {Variant("F_Year_Close;1"), VarArrayOf({Entry("@n", Variant(n))}), given});
    EXPECT_EQ(Out(r, "vOutParams"), given);  // goes back as it came
    return r.retval.ToInt32();
  }
  // Gives the job's return value, or a status such as ExecProcRunning, together with its
  // vOutParams.
  std::pair<int32_t, Variant> Ret(int32_t index) {
    rpc::InvokeResult r = Ok("ExecProcRet", {Variant(index)});
    return {r.retval.ToInt32(), Out(r, "vOutParams")};
  }
  // The value of output @out in a packed list.
  static Variant OutValue(const Variant& list) {
    for (const ParamEntry& e : UnpackParams(list)) {
      if (e.name == "@out") return e.value;
    }
    // Null when the list carries no @out.
    return Variant::Null();
  }
  // Blocks until all workers finish, so results read afterwards are final.
  void Wait() { server_.jobs().WaitForWorkers(); }
};

TEST_F(JobsTest, AJobEndsWithItsOutputsAndReturnValueAndItsIndexIsReused) {
  EXPECT_EQ(Start(5), 0);
  // Entry 0 is still held, so the second job gets 1.
  EXPECT_EQ(Start(6), 1);  // no DisposeListItem in between
  Wait();
  auto [ret, out] = Ret(0);
  EXPECT_EQ(ret, 5);
  EXPECT_EQ(OutValue(out), Variant(int32_t(10)));
  EXPECT_EQ(Ret(1).first, 6);
  Ok("DisposeListItem", {Variant(int32_t(0))});
  // A released entry answers with its last values until it is reused.
  EXPECT_EQ(Ret(0).first, 5);
  // The released entry 0 is handed out again rather than a new entry being added.
  EXPECT_EQ(Start(7), 0);
  Wait();
  EXPECT_EQ(Ret(0).first, 7);
  // Only indexes 0 and 1 exist, so both sides answer ExecProcNoEntry with an Empty list.
  for (int32_t outside : {-1, 2}) {
    auto [r, o] = Ret(outside);
    EXPECT_EQ(r, ExecProcNoEntry) << outside;
    EXPECT_TRUE(o.IsEmpty()) << outside;
  }
  Ok("DisposeListItem", {Variant(int32_t(99))});  // outside: nothing happens
  // Reusing entry 0 and ignoring index 99 kept the list at two entries.
  EXPECT_EQ(server_.jobs().JobCount(), 2);
}

TEST_F(JobsTest, ARunningJobAnswersRunningAndTheClientsValue) {
  // The job waits for this session's write transaction.
  Ok("TransactionController", {Variant(int32_t(0))});
  // The uncommitted row keeps year_close_log locked, so the job's own INSERT stays blocked until
  // the transaction ends.
  Sql("INSERT INTO year_close_log (n) VALUES (0)");
  const int32_t index = Start(3, Variant("mine"));
  auto [ret, out] = Ret(index);
  EXPECT_EQ(ret, ExecProcRunning);
  // While the job runs, vOutParams is the value the client passed in, not an output list.
  EXPECT_EQ(out, Variant("mine"));
  Ok("TransactionController", {Variant(int32_t(1))});
  Wait();
  EXPECT_EQ(Ret(index).first, 3);
}

TEST_F(JobsTest, AJobReleasedWhileItRunsCannotOverwriteTheJobThatTookItsEntry) {
  Ok("TransactionController", {Variant(int32_t(0))});
  Sql("INSERT INTO year_close_log (n) VALUES (0)");
  const int32_t first = Start(3);
  Ok("DisposeListItem", {Variant(first)});
  // The released job still runs and ends on this same entry, so its results (3 and 6) must not
  // land there; only the new job's 4 and 8 may.
  EXPECT_EQ(Start(4), first);  // the entry is taken again at once
  Ok("TransactionController", {Variant(int32_t(1))});
  Wait();
  auto [ret, out] = Ret(first);
  EXPECT_EQ(ret, 4);
  EXPECT_EQ(OutValue(out), Variant(int32_t(8)));
}

TEST_F(JobsTest, AFailedJobEndsWithTheFailureValueAndItsMessage) {
  const int32_t index = Start(-1);
  Wait();
  auto [ret, out] = Ret(index);
  EXPECT_EQ(ret, ExecProcFailed);
  EXPECT_EQ(out, Variant("year close refused"));
  // A job whose database is gone fails the same way.
  Ok("ChangeDB", {Variant("master")});
  Sql("CREATE DATABASE yc_gone");
  Ok("ChangeDB", {Variant("yc_gone")});
  Ok("ChangeDB", {Variant("master")});
  Sql("DROP DATABASE yc_gone");
  // After the drop, the connection's catalog names a database that no longer exists, so the job
  // fails there.
  session().cnnAdo.SetProperty("Initial Catalog", "yc_gone");
  const int32_t gone = Start(1);
  Wait();
  EXPECT_EQ(Ret(gone).first, ExecProcFailed);
  EXPECT_NE(VarToStr(Ret(gone).second), "");
}

TEST_F(JobsTest, ProgressEntriesAreReadByIndex) {
  // No progress entry exists yet, so index 0 is outside the list.
  EXPECT_EQ(ErrorOf("GetUpdateSystemGuage",
                    {Variant(), Variant(), Variant(), Variant(), Variant(int32_t(0))}),
            "List index out of bounds (0)");
  const int32_t index = server_.jobs().AddProgress();
  rpc::InvokeResult r =
      Ok("GetUpdateSystemGuage", {Variant(), Variant(), Variant(), Variant(), Variant(index)});
  EXPECT_EQ(Out(r, "iGuage"), Variant(int32_t(0)));
  EXPECT_EQ(Out(r, "iCount"), Variant(int32_t(81)));
  EXPECT_EQ(Out(r, "Param2"), Variant(int32_t(-100)));
  EXPECT_EQ(Out(r, "ErrorMsg"), Variant(""));
  // UpdateProgress edits the entry in place through the callback; the reads before and after show
  // Gauge, State and ErrorMsg reaching the outputs.
  server_.jobs().UpdateProgress(index, [](AList& e) {
    e.Gauge = 81;
    e.State = kProgressFailed;
    e.ErrorMsg = "line 81";
  });
  r = Ok("GetUpdateSystemGuage", {Variant(), Variant(), Variant(), Variant(), Variant(index)});
  EXPECT_EQ(Out(r, "iGuage"), Variant(int32_t(81)));
  EXPECT_EQ(Out(r, "Param2"), Variant(int32_t(-104)));
  EXPECT_EQ(Out(r, "ErrorMsg"), Variant("line 81"));
}

class JobsConcurrency : public JobsTest {};

TEST_F(JobsConcurrency, YearClosesStartedAtOnceGetTheirOwnEntryAndDatabase) {
  constexpr int kJobs = 16;
  std::vector<std::unique_ptr<SessionObject>> sessions;
  // Each database holds its own marker i and a procedure that returns 100 + i with @out = i, so a
  // job that ran in the wrong database shows another number.
  for (int i = 0; i < kJobs; ++i) {
    const std::string db = "yc_" + std::to_string(i);
    Ok("ChangeDB", {Variant("master")});
    Sql("CREATE DATABASE " + db);
    Ok("ChangeDB", {Variant(db)});
    Sql("CREATE TABLE marker (n int)");
    Sql("INSERT INTO marker (n) VALUES (" + std::to_string(i) + ")");
    Sql("CREATE PROCEDURE F_Year_Close @out int OUTPUT AS BEGIN SELECT @out = n FROM marker "
        "RETURN 100 + @out END");
    sessions.push_back(SessionIn(db));
  }
  std::vector<int32_t> indexes;
  for (const rpc::InvokeResult& r : CallAtOnce(sessions, "ExecuteProc", [](size_t) {
         return std::vector<Variant>{Variant("F_Year_Close;1"), Variant(), Variant()};
       })) {
    // A failed call is kept as -1 so the index list stays aligned with the sessions.
    indexes.push_back(r.Succeeded() ? r.retval.ToInt32() : -1);
  }
  Wait();
  EXPECT_EQ(std::set<int32_t>(indexes.begin(), indexes.end()).size(), size_t(kJobs));
  EXPECT_EQ(server_.jobs().JobCount(), kJobs);
  for (int i = 0; i < kJobs; ++i) {
    auto [ret, out] = Ret(indexes[static_cast<size_t>(i)]);
    EXPECT_EQ(ret, 100 + i) << i;
    EXPECT_EQ(OutValue(out), Variant(int32_t(i))) << i;
  }
}

}  // namespace
}  // namespace tillbase::session
