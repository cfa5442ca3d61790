// Procedure and SQL execution and the provider requests, called as clients
// call them (through the type library and the call frame) on a session
// bound to an embedded database.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "rpc/typelib.h"
#include "server/session/session_calls.h"
#include "server/session/session_object.h"
#include "shared/data_packet.h"
#include "shared/proc_params.h"

namespace tillbase::session {
namespace {
namespace fs = std::filesystem;

// Builds one seven-slot parameter entry in the order the tests index it: name at 0, value at 1,
// type code at 2, kind at 3, then three zeros. Type defaults to ftUnknown and kind to ptInput.
Variant Entry(const std::string& name, Variant value, int type = ftUnknown, int kind = ptInput) {
  return VarArrayOf({Variant(name), std::move(value), Variant(int32_t(type)),
                     Variant(int32_t(kind)), Variant(int32_t(0)), Variant(int32_t(0)),
                     Variant(int32_t(0))});
}

// Owner data that marks a request as being for a procedure: the class name "TQueryDataSet"
// followed by the procedure name. Unmarked requests pass an empty Variant instead.
Variant Marked(const std::string& procedure) {
  return VarArrayOf({Variant("TQueryDataSet"), Variant(procedure)});
}

// Each test gets its own data directory, server and session object. Deriving from SessionCalls
// routes Call, Ok, ErrorOf and Sql to object_ through CalledObject.
class ProcSqlTest : public ::testing::Test, public SessionCalls {
 protected:
  // Options() runs while server_ is being built, which is after data_dir_ is constructed, because
  // data_dir_ is declared first. Its assignment to data_dir_ therefore depends on that field
  // order.
  ProcSqlTest() : server_(Options()), object_(server_) {}
  ~ProcSqlTest() override {
    std::error_code ec;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    fs::remove_all(data_dir_, ec);
  }

  SessionServer::Options Options() {
    // The process id plus a per-process counter gives every fixture instance a distinct directory,
    // e.g. proc_sql_1234_0 and then proc_sql_1234_1.
    static int counter = 0;
    data_dir_ = fs::path(::testing::TempDir()) /
                ("proc_sql_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    // Clears whatever an earlier run with the same process id and counter left behind before the
    // directory is recreated.
    fs::remove_all(data_dir_);
    fs::create_directories(data_dir_);
    ConnectSettings settings;
    settings.server_name = "(local)";
    settings.login_name = "sa";
    settings.windows_security = "False";
    settings.driver.data_dir = data_dir_.string();
    SessionServer::Options o;
    o.home = data_dir_;
    o.companion.program = "no-companion-in-this-test";
    // The lambda captures settings by value, so every load returns the same copy.
    o.load_settings = [settings] { return settings; };
    return o;
  }

  void SetUp() override {
    // Every later Sql call in SetUp goes through the session that ConnectDB opens. ASSERT stops
    // the test if the connect fails.
    ASSERT_TRUE(Call("ConnectDB", {Variant("POS1"), Variant("10.0.0.1")}).Succeeded());
    Sql("CREATE TABLE goods (id int PRIMARY KEY, name nvarchar(20) NULL, price decimal(18,4) "
        "NULL)");
    // The tests rely on these prices: 2.5, 10 and 1.25. For example, price >= 2.5 keeps ids 1 and
    // 2.
    Sql("INSERT INTO goods VALUES (1, N'tea', 2.5), (2, N'rice', 10), (3, N'salt', 1.25)");
    // With @a = 4, p_calc returns 8, sets @label to "n=4" and sets @total to 4 * 6.25 = 25.
    Sql("CREATE PROCEDURE p_calc @a int, @label nvarchar(10) OUTPUT, @total decimal(18,4) OUTPUT "
        "AS BEGIN SET @label = N'n=' + CAST(@a AS nvarchar(5)); SET @total = @a * 6.25; "
        "RETURN @a * 2 END");
    // p_plain returns its argument; with no input it returns the default of 5.
    Sql("CREATE PROCEDURE p_plain @a int = 5 AS RETURN @a");
    // p_goods filters by a LIKE pattern and a minimum price, ordered by id.
    Sql("CREATE PROCEDURE p_goods @name nvarchar(20), @min decimal(18,4) AS "
        "SELECT id, name FROM goods WHERE name LIKE @name AND price >= @min ORDER BY id");
    // p_echo yields one row with @text in brackets and returns @n.
    Sql("CREATE PROCEDURE p_echo @text nvarchar(20), @n int AS "
        "BEGIN SELECT '[' + @text + ']' AS text; RETURN @n END");
    // ExecSQL runs any text dynamically; per the tests below, marked requests that carry a command
    // text are run through it.
    Sql("CREATE PROCEDURE ExecSQL @sql nvarchar(4000) AS EXEC (@sql)");
  }

  // Directs the SessionCalls helpers at this fixture's session.
  SessionObject& CalledObject() override { return object_; }

  // AS_GetRecords on a provider; the packet's first column of every row.
  std::vector<std::string> Records(const std::string& provider, int32_t count,
                                   Variant owner_data = Variant(), Variant params = Variant(),
                                   std::string command_text = "",
                                   rpc::InvokeResult* result = nullptr) {
    // The arguments in order are: the provider, the record count, an empty slot, an int 0, the
    // command text, the params and the owner data.
    rpc::InvokeResult r =
        Ok("AS_GetRecords", {Variant(provider), Variant(count), Variant(), Variant(int32_t(0)),
                             Variant(command_text), params, owner_data});
    std::vector<std::string> first;
    // On failure this returns an empty list and leaves *result untouched, so callers see a default
    // InvokeResult.
    if (!r.Succeeded()) return first;
    for (const PacketRow& row : DataPacket::FromVariant(r.retval).rows) {
      // at(0) throws if a row carries no values.
      first.push_back(VarToStr(row.values.at(0)));
    }
    if (result != nullptr) *result = r;
    return first;
  }

  fs::path data_dir_;
  SessionServer server_;
  SessionObject object_;
};

TEST_F(ProcSqlTest, ExecuteProcMatchesInputsByNameAndReturnsOutputs) {
  // Names differ in case; an entry without "@" and an unknown one supply
  // nothing; the entry's type and kind are ignored.
  Variant inputs =
      VarArrayOf({Entry("a", Variant(int32_t(99))), Entry("@A", Variant(int32_t(4)), ftString),
                  Entry("@nobody", Variant(int32_t(1)))});
  // The third argument is stale and is not read; the outputs come back in vOutParams.
  rpc::InvokeResult r =
      Ok("ExecuteProc", {Variant("p_calc;1"), inputs, Variant("stale out value")});
  // 8 = 4 * 2, so "@A" matched "@a" regardless of case, while "a" (no @) with 99 was not used.
  EXPECT_EQ(r.retval, Variant(int32_t(8)));
  // Only the procedure's OUTPUT parameters come back: @label and @total.
  std::vector<ParamEntry> outs = UnpackParams(Out(r, "vOutParams"));
  ASSERT_EQ(outs.size(), 2u);
  EXPECT_EQ(outs[0].name, "@label");
  EXPECT_EQ(VarToStr(outs[0].value), "n=4");
  EXPECT_EQ(outs[0].kind, pdInputOutput);
  EXPECT_EQ(outs[1].name, "@total");
  EXPECT_EQ(outs[1].data_type, ftFloat);  // BCD crosses as a double
  // 4 * 6.25 = 25.
  EXPECT_EQ(outs[1].value, Variant(25.0));
  // Size, precision and scale are all zero.
  EXPECT_EQ(outs[1].size + outs[1].precision + outs[1].numeric_scale, 0);
}

TEST_F(ProcSqlTest, ExecuteProcWithoutInputsOrOutputs) {
  // Null, Empty and a zero-length array (bounds 0 to -1) all mean no inputs.
  for (Variant inputs : {Variant::Null(), Variant(), VarArrayCreate(0, -1)}) {
    rpc::InvokeResult r = Ok("ExecuteProc", {Variant("p_plain"), inputs, Variant(int32_t(1))});
    EXPECT_EQ(r.retval, Variant(int32_t(5)));  // the declared default
    // With no output parameters, vOutParams is Null rather than an empty array.
    EXPECT_TRUE(Out(r, "vOutParams").IsNull());
  }
  // The database's own message is passed through unchanged.
  EXPECT_EQ(ErrorOf("ExecuteProc", {Variant("p_missing"), Variant(), Variant()}),
            "Could not find stored procedure 'p_missing'.");
}

TEST_F(ProcSqlTest, OnlyTheExactYearCloseNameIsLeftToTheBackgroundJob) {
  Sql("CREATE PROCEDURE F_Year_Close AS RETURN 7");
  // The exact name starts a job and answers its index at once.
  rpc::InvokeResult job = Ok("ExecuteProc", {Variant("F_Year_Close;1"), Variant(), Variant()});
  // The answer 0 is the job's index, not the procedure's return value.
  EXPECT_EQ(job.retval, Variant(int32_t(0)));
  // Waits for the background run to finish before the same procedure is called directly.
  server_.jobs().WaitForWorkers();
  // The lower-case name runs in place and returns 7, so only the exact spelling is handed to the
  // job.
  EXPECT_EQ(Ok("ExecuteProc", {Variant("f_year_close;1"), Variant(), Variant()}).retval,
            Variant(int32_t(7)));
}

TEST_F(ProcSqlTest, OpenSpExecuteTakesOnlyTheSameProcedure) {
  // The rows that ExecuteProc opens are delivered later through pv_sp_Execute.
  Ok("ExecuteProc",
     {Variant("p_goods;1"), VarArrayOf({Entry("@name", Variant("%")), Entry("@min", Variant(0.0))}),
      Variant()});
  // One record of three: the provider leaves sp_Execute open.
  EXPECT_EQ(Records("pv_sp_Execute", 1), (std::vector<std::string>{"1"}));
  // While sp_Execute is open, a different procedure is refused.
  EXPECT_EQ(ErrorOf("ExecuteProc", {Variant("p_plain"), Variant(), Variant()}),
            "Cannot perform this operation on an open dataset");
  // The same procedure is accepted while sp_Execute is open.
  EXPECT_EQ(ErrorOf("ExecuteProc", {Variant("p_goods;1"), Variant(), Variant()}), "(succeeded)");
}

TEST_F(ProcSqlTest, OpenProcPreparesTheRowsOfPvSpOpen) {
  // "@NAME" matches @name despite the case, but the missing @min fails the whole call.
  EXPECT_EQ(ErrorOf("OpenProc", {Variant("p_goods"), VarArrayOf({Entry("@NAME", Variant("%"))})}),
            "Parameter '@min' not found");
  // A Null BCD input is 0; the rows come with the provider's request.
  rpc::InvokeResult r = Ok(
      "OpenProc", {Variant("p_goods"),
                   VarArrayOf({Entry("@NAME", Variant("%a%")), Entry("@min", Variant::Null())})});
  EXPECT_EQ(r.retval, Variant(int32_t(0)));
  // '%a%' matches tea and salt (ids 1 and 3); the Null minimum counts as 0, so both pass.
  EXPECT_EQ(Records("pv_sp_Open", -1), (std::vector<std::string>{"1", "3"}));
  Ok("OpenProc", {Variant("p_goods"),
                  VarArrayOf({Entry("@name", Variant("%")), Entry("@min", Variant("2.5"))})});
  // The string "2.5" becomes the minimum: tea at 2.5 and rice at 10 qualify, while salt at 1.25
  // does not.
  EXPECT_EQ(Records("pv_sp_Open", -1), (std::vector<std::string>{"1", "2"}));
}

TEST_F(ProcSqlTest, SqlTextRunsOrWaitsForItsProvider) {
  // The answer is the affected row count, one for each of the three goods.
  EXPECT_EQ(Ok("ExecuteSQL", {Variant("UPDATE goods SET price = price + 1")}).retval,
            Variant(int32_t(3)));
  EXPECT_EQ(ErrorOf("ExecuteSQL", {Variant("UPDATE nowhere SET x = 1")}),
            "Invalid object name 'nowhere'.");

  EXPECT_EQ(Ok("OpenSQL", {Variant("select name from goods order by id")}).retval,
            Variant(int32_t(0)));
  EXPECT_EQ(Records("pv_qry_Open", 2), (std::vector<std::string>{"tea", "rice"}));
  // Provider names ignore case, and the second request continues after "rice" instead of
  // restarting.
  EXPECT_EQ(Records("PV_QRY_OPEN", 2), (std::vector<std::string>{"salt"}));  // continues

  // dtpLocalView reads PosBarCodeView until SetQuerySQL replaces the text,
  // which may span lines and replaces an open query.
  Ok("SetQuerySQL", {Variant("select name\r\nfrom goods\r\nwhere id > 1 order by id")});
  // The CRLF text filters to id > 1, giving rice and salt; a page of one yields rice.
  EXPECT_EQ(Records("dtpLocalView", 1), (std::vector<std::string>{"rice"}));
  Ok("SetQuerySQL", {Variant("select id from goods where id = 3")});
  // The new text replaced the open query, so only id 3 comes back.
  EXPECT_EQ(Records("dtpLocalView", -1), (std::vector<std::string>{"3"}));
}

TEST_F(ProcSqlTest, UnmarkedRequestsGoToTheNamedProvider) {
  rpc::InvokeResult names = Ok("AS_GetProviderNames", {});
  // The provider list has 21 entries.
  EXPECT_EQ(names.retval.Count(), 21);
  // All three owners count as unmarked, including a class name written in lower case, so each
  // request goes to the named provider and fails there.
  for (Variant owner : {Variant(), Variant("TQueryDataSet"),
                        VarArrayOf({Variant("tquerydataset"), Variant("p_plain")})}) {
    EXPECT_EQ(ErrorOf("AS_GetParams", {Variant("pv_nowhere"), owner}),
              "Provider not exported: pv_nowhere");
  }
  // testbinary accepts a mixed array of a double and a Null.
  EXPECT_EQ(Ok("testbinary", {VarArrayOf({Variant(1.5), Variant::Null()})}).hresult, rpc::kSOk);
}

TEST_F(ProcSqlTest, MarkedGetParamsAndExecuteUseAdoStoredProc) {
  rpc::InvokeResult params = Ok("AS_GetParams", {Variant("whatever"), Marked("p_calc")});
  // Four entries: @RETURN_VALUE first, then the procedure's three parameters.
  ASSERT_EQ(params.retval.Count(), 4);
  EXPECT_EQ(VarToStr(params.retval.At(0).At(0)), "@RETURN_VALUE");
  EXPECT_EQ(params.retval.At(0).At(3), Variant(int32_t(pdReturnValue)));

  // Params match by position: the names in the array are not read.
  Variant array = params.retval;
  // Sets @a to 3 and gives it a junk name, to show that matching is by position.
  array.At(1).At(1) = Variant(int32_t(3));
  array.At(1).At(0) = Variant("@not_a_name");
  rpc::InvokeResult run = Ok("AS_Execute", {Variant(""), Variant(""), array, Marked("p_calc")});
  Variant after = Out(run, "Params");
  // The return value is 6 = 3 * 2.
  EXPECT_EQ(after.At(0).At(1), Variant(int32_t(6)));
  EXPECT_EQ(VarToStr(after.At(2).At(1)), "n=3");
  // 3 * 6.25 = 18.75, returned as a VT_R8 whose type slot holds ftFloat.
  EXPECT_EQ(after.At(3).At(1), Variant(18.75));  // a double, as its code 6 says
  EXPECT_EQ(after.At(3).At(1).type(), VT_R8);
  EXPECT_EQ(after.At(3).At(2), Variant(int32_t(ftFloat)));

  // A value that does not fit the parameter names it.
  array.At(1).At(1) = Variant("not a number");
  // A string that cannot fill the int parameter fails with this fixed message naming '@a'.
  EXPECT_EQ(ErrorOf("AS_Execute", {Variant(""), Variant(""), array, Marked("p_calc")}),
            "执行存储过程失败。\r\r过程参数 '@a' 的数据类型与传入值的数据类型不一致。");

  // With a command text ExecSQL runs it and Params are not read.
  Ok("AS_Execute", {Variant(""), Variant("UPDATE goods SET name = N'x' WHERE id = 2"),
                    Variant("ignored"), Marked("p_calc")});
  // Reads the row back through pv_qry_Open with its own command text, confirming that id 2 was
  // renamed.
  EXPECT_EQ(Records("pv_qry_Open", -1, Variant(), Variant(), "select name from goods where id = 2"),
            (std::vector<std::string>{"x"}));
}

TEST_F(ProcSqlTest, MarkedGetRecordsSendsBlankStringsAsOneSpace) {
  struct Case {
    Variant text;
    std::string shown;
  } cases[] = {
      {Variant(""), "[ ]"},
      {Variant("  \t"), "[ ]"},
      {Variant(), "[ ]"},
      {Variant(" a "), "[ a ]"},
  };
  for (const Case& c : cases) {
    // This @text entry has only four elements, which the call accepts alongside seven-element
    // entries.
    Variant params = VarArrayOf({VarArrayOf({Variant("@text"), c.text, Variant(int32_t(ftString)),
                                             Variant(int32_t(pdInput))}),
                                 Entry("@n", Variant(int32_t(42)), ftInteger)});
    rpc::InvokeResult r;
    EXPECT_EQ(Records("DataSetProvider", -1, Marked("p_echo"), params, "", &r),
              (std::vector<std::string>{c.shown}));
    // Afterwards Params are the procedure's, the return value first.
    Variant after = Out(r, "Params");
    ASSERT_TRUE(after.IsArray());
    // 3 = the return value plus @text and @n.
    EXPECT_EQ(after.Count(), 3);
    // Describing another procedure between cases keeps each loop from continuing the previous
    // p_echo dataset.
    Ok("AS_GetParams", {Variant(""), Marked("p_plain")});  // next case starts afresh
  }
  // Null is not treated as blank: it fails conversion instead of becoming one space.
  Variant null_text = VarArrayOf({Entry("@text", Variant::Null(), ftString)});
  EXPECT_EQ(
      ErrorOf("AS_GetRecords", {Variant("DataSetProvider"), Variant(int32_t(-1)), Variant(),
                                Variant(int32_t(0)), Variant(""), null_text, Marked("p_echo")}),
      "Could not convert variant of type (Null) into type (String)");

  // A command text is run by ExecSQL, whose records the named provider
  // delivers; an unknown provider fails after the preparation.
  EXPECT_EQ(Records("DataSetProvider", -1, Marked("p_echo"), Variant(),
                    "select name from goods where id < 3 order by id"),
            (std::vector<std::string>{"tea", "rice"}));
  // The unknown provider fails even though the marked preparation ran first.
  EXPECT_EQ(
      ErrorOf("AS_GetRecords", {Variant("nope"), Variant(int32_t(-1)), Variant(),
                                Variant(int32_t(0)), Variant(""), Variant(), Marked("p_echo")}),
      "Provider not exported: nope");
}

TEST_F(ProcSqlTest, MarkedGetRecordsPagesContinueAndReturnTheOutputs) {
  Sql("CREATE PROCEDURE p_page @from int, @count int OUTPUT AS "
      "BEGIN SELECT id FROM goods WHERE id >= @from ORDER BY id; SET @count = @@ROWCOUNT; "
      "RETURN 11 END");
  Variant params = VarArrayOf({Entry("@from", Variant(int32_t(1)), ftInteger),
                               Entry("@count", Variant(), ftInteger, pdInputOutput)});
  // A count of 2 yields the first two of the three ids.
  EXPECT_EQ(Records("DataSetProvider", 2, Marked("p_page"), params),
            (std::vector<std::string>{"1", "2"}));
  rpc::InvokeResult last;
  // Repeating the same Params continues to the last row, and this final page carries the outputs.
  EXPECT_EQ(Records("DataSetProvider", 2, Marked("p_page"), params, "", &last),
            (std::vector<std::string>{"3"}));
  Variant after = Out(last, "Params");
  ASSERT_TRUE(after.IsArray());
  // At index 0 is the return value, 11.
  EXPECT_EQ(after.At(0).At(1), Variant(int32_t(11)));
  // @count = @@ROWCOUNT = 3, the number of rows with id >= 1.
  EXPECT_EQ(after.At(2).At(1), Variant(int32_t(3)));
}

TEST_F(ProcSqlTest, ErrorsKeepTheirOwnCode) {
  // The database's errors carry DB_E_ERRORSINCOMMAND; the layer's own
  // texts and whatever ConnectDB or ChangeDB raise are E_UNEXPECTED.
  constexpr rpc::HResult kErrorsInCommand = static_cast<rpc::HResult>(0x80040E14u);
  struct Case {
    std::string method;
    std::vector<Variant> args;
    rpc::HResult code;
  } cases[] = {
      {"ExecuteSQL", {Variant("UPDATE nowhere SET x = 1")}, kErrorsInCommand},
      {"ExecuteSQL", {Variant("SELEC 1")}, kErrorsInCommand},
      {"ExecuteProc", {Variant("p_missing"), Variant(), Variant()}, kErrorsInCommand},
      {"AS_GetRecords",
       {Variant("pv_qry_Open"), Variant(int32_t(-1)), Variant(), Variant(int32_t(0)),
        Variant("select * from nowhere"), Variant(), Variant()},
       kErrorsInCommand},
      {"AS_Execute",
       {Variant(""), Variant("RAISERROR('no', 16, 1)"), Variant(), Marked("p_plain")},
       kErrorsInCommand},
      {"OpenProc", {Variant("p_goods"), Variant()}, rpc::kEUnexpected},
      {"ChangeDB", {Variant("no_such_database")}, rpc::kEUnexpected},
  };
  // Each case checks both the HRESULT and that an error record is present; the description is
  // printed only on mismatch.
  for (const Case& c : cases) {
    rpc::InvokeResult r = Call(c.method, c.args);
    EXPECT_EQ(r.hresult, c.code) << c.method << ": " << (r.error ? r.error->description : "");
    EXPECT_TRUE(r.error.has_value()) << c.method;
  }
  // Connects again after the failed ChangeDB case, before sp_Execute is reopened.
  Ok("ConnectDB", {Variant("POS1"), Variant("10.0.0.1")});
  Ok("ExecuteProc",
     {Variant("p_goods;1"), VarArrayOf({Entry("@name", Variant("%")), Entry("@min", Variant(0.0))}),
      Variant()});
  Records("pv_sp_Execute", 1);  // leaves sp_Execute open
  // The refusal on an open dataset is the layer's own text, so it carries E_UNEXPECTED.
  EXPECT_EQ(Call("ExecuteProc", {Variant("p_plain"), Variant(), Variant()}).hresult,
            rpc::kEUnexpected);
}

TEST_F(ProcSqlTest, FinishedDatasetsStartAfresh) {
  Sql("CREATE TABLE btype (id int PRIMARY KEY, name nvarchar(20))");
  Sql("INSERT INTO btype VALUES (1, N'a'), (2, N'b')");
  const std::vector<std::string> two = {"1", "2"}, three = {"1", "2", "3"}, none = {};
  // A fixed query delivered whole answers whole again.
  EXPECT_EQ(Records("dpBtype", -1), two);
  // A fixed query delivered whole starts again on the next request instead of returning nothing.
  EXPECT_EQ(Records("dpBtype", -1), two);

  // A marked procedure sent again with the same Params runs again once its
  // rows are all out.
  Variant params =
      VarArrayOf({Entry("@name", Variant("%"), ftString), Entry("@min", Variant(0.0))});
  EXPECT_EQ(Records("DataSetProvider", -1, Marked("p_goods"), params), three);
  // Once every row is out, the same Params run the procedure again.
  EXPECT_EQ(Records("DataSetProvider", -1, Marked("p_goods"), params), three);
  // While rows remain, the same Params continue; a full packet that took
  // the last row is followed by the empty one that ends it.
  EXPECT_EQ(Records("DataSetProvider", 2, Marked("p_goods"), params), two);
  EXPECT_EQ(Records("DataSetProvider", 1, Marked("p_goods"), params),
            (std::vector<std::string>{"3"}));
  // The previous page took the last row, so this request gets the empty packet that ends the
  // dataset.
  EXPECT_EQ(Records("DataSetProvider", 1, Marked("p_goods"), params), none);
  // After the end, the same Params start afresh and yield all three rows.
  EXPECT_EQ(Records("DataSetProvider", 3, Marked("p_goods"), params), three);

  // ExecuteProc then pv_sp_Execute, twice: the rows come each time, and a
  // finished sp_Execute lets another procedure run.
  for (int round = 0; round < 2; ++round) {
    Ok("ExecuteProc",
       {Variant("p_goods;1"),
        VarArrayOf({Entry("@name", Variant("%")), Entry("@min", Variant(0.0))}), Variant()});
    EXPECT_EQ(Records("pv_sp_Execute", -1), three) << round;
  }
  // A finished sp_Execute no longer blocks another procedure.
  EXPECT_EQ(Ok("ExecuteProc", {Variant("p_plain"), Variant(), Variant()}).retval,
            Variant(int32_t(5)));
}

TEST_F(ProcSqlTest, MarkedRequestsFollowTheirCommandTextAndProcedure) {
  // A new command text starts the new query; the same text continues.
  const Variant owner = Marked("p_echo");
  EXPECT_EQ(Records("DataSetProvider", 1, owner, Variant(), "select id from goods order by id"),
            (std::vector<std::string>{"1"}));
  // The same command text continues from id 2.
  EXPECT_EQ(Records("DataSetProvider", 1, owner, Variant(), "select id from goods order by id"),
            (std::vector<std::string>{"2"}));
  // A different text restarts and delivers all three names.
  EXPECT_EQ(Records("DataSetProvider", -1, owner, Variant(), "select name from goods order by id"),
            (std::vector<std::string>{"tea", "rice", "salt"}));

  // GetParams answers the procedure's parameters, values empty, while a
  // record request keeps ADOStoredProc open on it; the next page goes on.
  Variant params =
      VarArrayOf({Entry("@name", Variant("%"), ftString), Entry("@min", Variant(0.0))});
  EXPECT_EQ(Records("DataSetProvider", 1, Marked("p_goods"), params),
            (std::vector<std::string>{"1"}));
  rpc::InvokeResult described = Ok("AS_GetParams", {Variant(""), Marked("p_goods")});
  // Three entries: the return value, @name and @min, each with an empty value slot.
  ASSERT_EQ(described.retval.Count(), 3);
  for (int32_t i = 0; i < 3; ++i) EXPECT_TRUE(described.retval.At(i).At(1).IsEmpty()) << i;
  EXPECT_EQ(VarToStr(described.retval.At(1).At(0)), "@name");
  // The GetParams call did not disturb the open dataset; the next page is id 2.
  EXPECT_EQ(Records("DataSetProvider", 1, Marked("p_goods"), params),
            (std::vector<std::string>{"2"}));
}

TEST_F(ProcSqlTest, FixedTestProcedureAndInMemoryDataset) {
  // pv_Test describes "p_test;1" from its own settings.
  rpc::InvokeResult test = Ok("AS_GetParams", {Variant("pv_Test"), Variant()});
  // Only @RETURN_VALUE and @total are described, and neither comes from the database.
  ASSERT_EQ(test.retval.Count(), 2);
  EXPECT_EQ(VarToStr(test.retval.At(0).At(0)), "@RETURN_VALUE");
  EXPECT_EQ(test.retval.At(0).At(2), Variant(int32_t(ftInteger)));
  EXPECT_EQ(test.retval.At(0).At(3), Variant(int32_t(pdReturnValue)));
  EXPECT_EQ(VarToStr(test.retval.At(1).At(0)), "@total");
  EXPECT_EQ(test.retval.At(1).At(2), Variant(int32_t(ftBCD)));
  EXPECT_EQ(test.retval.At(1).At(3), Variant(int32_t(pdInputOutput)));
  // Run through the provider it takes @total by position.
  Sql("CREATE PROCEDURE p_test @total decimal(18,4) OUTPUT AS "
      "BEGIN SET @total = @total * 2; RETURN 1 END");
  Variant array = test.retval;
  // @total = 1.25 is doubled by p_test to 2.5.
  array.At(1).At(1) = Variant(1.25);
  rpc::InvokeResult run = Ok("AS_Execute", {Variant("pv_Test"), Variant(""), array, Variant()});
  EXPECT_EQ(Out(run, "Params").At(1).At(1), Variant(2.5));

  // pv_dst_Custom wraps an in-memory dataset that holds nothing yet.
  rpc::InvokeResult custom =
      Ok("AS_GetRecords", {Variant("pv_dst_Custom"), Variant(int32_t(-1)), Variant(),
                           Variant(int32_t(0)), Variant(""), Variant(), Variant()});
  // An empty in-memory dataset yields a packet with no fields and no rows.
  DataPacket packet = DataPacket::FromVariant(custom.retval);
  EXPECT_TRUE(packet.fields.empty());
  EXPECT_TRUE(packet.rows.empty());
  EXPECT_TRUE(Ok("AS_GetParams", {Variant("pv_dst_Custom"), Variant()}).retval.IsNull());
}

}  // namespace
}  // namespace tillbase::session
