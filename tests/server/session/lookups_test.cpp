// The system and dictionary lookups, called as clients call them on a
// session bound to an account set of the embedded database. Where a case
// is about how the session reads a procedure's answer rather than about the
// database, the test puts a probe procedure in the real one's place.
#include <cmath>
#include <tuple>

#include "server/session/account_set_fixture.h"

namespace tillbase::session {
namespace {

using Table = std::vector<std::vector<std::string>>;

class LookupsTest : public fixture::AccountSetTest {};

TEST_F(LookupsTest, LoginIsTrueOnlyForTheReturnValueOne) {
  const std::tuple<const char*, const char*, bool> logins[] = {{"00000", "secret", true},
                                                               {"00000", "Secret", false},
                                                               {"admin", "", true},
                                                               {"admin", "secret", false},
                                                               {"nobody", "", false}};
  for (const auto& [op, password, expected] : logins) {
    EXPECT_EQ(Ok("Login", {Variant(op), Variant(password)}).retval, Variant(expected)) << op;
  }
  for (int rv : {1, 0, 2, -1}) {
    ReplaceProc("proc_CheckPassword",
                "CREATE PROCEDURE proc_CheckPassword @szOperatorID varchar(25), "
                "@szPassword varchar(50) AS RETURN " +
                    std::to_string(rv));
    EXPECT_EQ(Ok("Login", {Variant("x"), Variant("y")}).retval, Variant(rv == 1)) << rv;
  }
  // A procedure without the parameters the call sets.
  ReplaceProc("proc_CheckPassword",
              "CREATE PROCEDURE proc_CheckPassword @szPassword int AS RETURN 1");
  EXPECT_EQ(ErrorOf("Login", {Variant("x"), Variant("y")}), "Parameter '@szOperatorID' not found");
}

TEST_F(LookupsTest, SystemValuesAreReadAndWritten) {
  EXPECT_EQ(Ok("GetSysValue", {Variant("StoreName")}).retval, Variant("一号店"));
  Ok("SetSysValue", {Variant("StoreName"), Variant("二号店")});
  Ok("SetSysValue", {Variant("Vat"), Variant("0.13")});
  EXPECT_EQ(Ok("GetSysValue", {Variant("StoreName")}).retval, Variant("二号店"));
  EXPECT_EQ(Ok("GetSysValue", {Variant("Vat")}).retval, Variant("0.13"));
  EXPECT_EQ(Ok("GetSysValue", {Variant("Missing")}).retval, Variant(""));
  // The database's refusal is the call's message.
  EXPECT_EQ(ErrorOf("SetSysValue", {Variant(""), Variant("x")}), "A system value needs a name.");
  // A value the procedure leaves Null cannot be read as text.
  ReplaceProc("GetSysValue",
              "CREATE PROCEDURE GetSysValue @szName varchar(50), @szReturn varchar(255) OUTPUT "
              "AS SET @szReturn = NULL");
  EXPECT_EQ(ErrorOf("GetSysValue", {Variant("StoreName")}),
            "Could not convert variant of type (Null) into type (String)");
}

TEST_F(LookupsTest, CheckSysConIsTrueOnlyWhenTheStatusIsOne) {
  const std::pair<int32_t, bool> switches[] = {{1, true}, {4, true}, {5, false}, {99, false}};
  for (const auto& [con, expected] : switches) {
    EXPECT_EQ(Ok("CheckSysCon", {Variant(con)}).retval, Variant(expected)) << con;
  }
  ReplaceProc("p_gbl_CheckSysCon",
              "CREATE PROCEDURE p_gbl_CheckSysCon @nSysCon int, @bStat int OUTPUT "
              "AS SET @bStat = @nSysCon");
  for (int32_t stat : {1, 2, -1, 0}) {
    EXPECT_EQ(Ok("CheckSysCon", {Variant(stat)}).retval, Variant(stat == 1)) << stat;
  }
}

TEST_F(LookupsTest, PlaceholdersAcceptEveryCall) {
  EXPECT_EQ(Ok("CheckLimit", {Variant("anyone"), Variant(int32_t(-5))}).retval, Variant(true));
  EXPECT_EQ(Ok("CheckLimit", {Variant(""), Variant(int32_t(0))}).retval, Variant(true));
  // The result of these two is not written.
  EXPECT_TRUE(Ok("CreateAccount", {Variant("a"), Variant("b"), Variant("c")}).retval.IsEmpty());
  EXPECT_TRUE(Ok("DeleteAccount", {Variant("a"), Variant("b"), Variant("c")}).retval.IsEmpty());
  Ok("GetBaseTree",
     {Variant(int32_t(1)), Variant(int32_t(2)), Variant(int32_t(3)), Variant(int32_t(4))});
}

TEST_F(LookupsTest, ServerAndDatabaseClocks) {
  EXPECT_EQ(Ok("GetServerDate", {}).retval, Variant::FromDate(clock_.Now()));
  // The database's own clock, not the server machine's (standing still here).
  Variant db_now = Ok("GetDatabaseDate", {}).retval;
  ASSERT_EQ(db_now.type(), VT_DATE);
  EXPECT_LT(std::fabs(db_now.ToDate() - SystemClock().Now()), 1.0);
  EXPECT_FALSE(session().qry_Open.Active());
}

TEST_F(LookupsTest, DictionaryListsArePreparedOnSpOpen) {
  // Version 7 has one text of its own; the shared rows answer the rest.
  Sql("INSERT INTO t_Strings (Version, StringNo, Strings) VALUES (7, 2, N'撤销')");
  const std::pair<const char*, std::vector<std::string>> methods[] = {
      {"GetAllButtonType", {"1", "新增"}},
      {"GetAllDataType", {"1", "数量"}},
      {"GetAllStrings", {"1", "确定"}}};
  for (const auto& [method, first] : methods) {
    Ok(method, {Variant(int32_t(7))});
    EXPECT_FALSE(session().sp_Open.Active()) << method;
    EXPECT_EQ(session().sp_Open.ParamByName("@Version").value, Variant(int32_t(7))) << method;
    Table rows = Rows("pv_sp_Open");
    ASSERT_EQ(rows.size(), 5u) << method;
    EXPECT_EQ(std::vector<std::string>(rows[0].begin(), rows[0].begin() + 2), first) << method;
  }
  EXPECT_EQ(Rows("pv_sp_Open")[1][1], "撤销");

  // A lookup in between replaces what OpenProc prepared.
  Ok("OpenProc", {Variant("p_gbl_GetAllButtonType;1"),
                  VarArrayOf({VarArrayOf({Variant("@Version"), Variant(int32_t(3))})})});
  Ok("GetAllDataType", {Variant(int32_t(0))});
  EXPECT_EQ(Rows("pv_sp_Open")[0][1], "数量");
}

TEST_F(LookupsTest, TestParamsPreparesACurrencyAmountAsFloat) {
  Ok("TestParams", {});
  EXPECT_EQ(session().sp_Open.ProcedureName(), "p_Test;1");
  EXPECT_FALSE(session().sp_Open.Active());
  db::Parameter& total = session().sp_Open.ParamByName("@total");
  EXPECT_EQ(total.data_type, ftFloat);
  EXPECT_EQ(total.value, Variant(Currency::FromDouble(0.01)));
  EXPECT_EQ(Rows("pv_sp_Open"), (Table{{"0.01"}}));
}

TEST_F(LookupsTest, StringsAndMessagesByNumber) {
  EXPECT_EQ(Ok("GetStrings", {Variant(int32_t(2)), Variant(int32_t(3))}).retval, Variant("保存"));
  EXPECT_EQ(Ok("GetStrings", {Variant(int32_t(2)), Variant(int32_t(99))}).retval, Variant(""));
  EXPECT_EQ(Ok("GetMessages", {Variant(int32_t(1)), Variant(int32_t(4))}).retval,
            Variant("库存不足！"));
  ReplaceProc("p_gbl_GetMessageByID",
              "CREATE PROCEDURE p_gbl_GetMessageByID @Version int, @MessageNo int, "
              "@messages varchar(255) OUTPUT AS SET @messages = NULL");
  EXPECT_EQ(ErrorOf("GetMessages", {Variant(int32_t(2)), Variant(int32_t(1))}),
            "Could not convert variant of type (Null) into type (String)");
}

TEST_F(LookupsTest, FullNameByIdUsesTheNamedParameterBothWays) {
  // The name matches without regard to case; the other parameters are
  // blank.
  EXPECT_EQ(Ok("GetFullNameByID", {Variant("@SZPTYPEID"), Variant("0000100001")}).retval,
            Variant("绿茶"));
  EXPECT_EQ(session().sp_Execute.ParamByName("@szbtypeid").value, Variant(""));
  EXPECT_EQ(Ok("GetFullNameByID", {Variant("@szBtypeid"), Variant("B02")}).retval, Variant("客户"));
  EXPECT_EQ(Ok("GetFullNameByID", {Variant("@szktypeid"), Variant("nothing")}).retval, Variant(""));
  EXPECT_EQ(ErrorOf("GetFullNameByID", {Variant("@szXtypeid"), Variant("E1")}),
            "Parameter '@szXtypeid' not found");
}

TEST_F(LookupsTest, AccountTypeIdByNumber) {
  EXPECT_EQ(Ok("GetATypeID", {Variant(int32_t(3))}).retval, Variant("0000100003"));
  EXPECT_EQ(Ok("GetATypeID", {Variant(int32_t(99))}).retval, Variant(""));
}

TEST_F(LookupsTest, VoucherNumberComesBackWhateverTheResult) {
  auto number = [&](int32_t work, int32_t type, const char* in) {
    rpc::InvokeResult r =
        Ok("GetVchNumber", {Variant(work), Variant(type), Variant("2024-03-05"), Variant(in)});
    return std::make_pair(VarToStr(Out(r, "szNumber")), r.retval);
  };
  using Answer = std::pair<std::string, Variant>;
  EXPECT_EQ(number(0, 11, ""), Answer("XS-20240305-0001", Variant(true)));
  EXPECT_EQ(number(0, 11, ""), Answer("XS-20240305-0002", Variant(true)));
  // A number of the client's own that no voucher carries is taken.
  EXPECT_EQ(number(1, 11, "XS-OWN"), Answer("XS-OWN", Variant(true)));
  // One that a voucher carries already: the procedure answers 1, so the
  // result is false, and the next number still comes back.
  Sql("INSERT INTO dlyndx (Date, VchType, Number) VALUES ('2024-03-05', 11, 'XS-OWN')");
  EXPECT_EQ(number(1, 11, "XS-OWN"), Answer("XS-20240305-0003", Variant(false)));
  // An unknown voucher type: -1 and no number.
  EXPECT_EQ(number(0, 99, ""), Answer("", Variant(false)));
}

TEST_F(LookupsTest, VoucherPrefix) {
  const std::pair<int32_t, const char*> types[] = {{11, "XS"}, {305, "LS"}, {-1, ""}, {99, ""}};
  for (const auto& [type, prefix] : types) {
    EXPECT_EQ(Ok("GetVchPrefix", {Variant(type)}).retval, Variant(prefix)) << type;
  }
  EXPECT_FALSE(session().qry_Open.Active());
  // The lookup's text replaces what OpenSQL prepared on the same query.
  Ok("OpenSQL", {Variant("select FullName from vchtype where vchtype = 11")});
  Ok("GetVchPrefix", {Variant(int32_t(305))});
  EXPECT_EQ(Rows("pv_qry_Open"), (Table{{"LS"}}));
}

// The elements of a price record.
std::vector<Variant> Elements(const Variant& record) {
  std::vector<Variant> out;
  for (int32_t i = record.LowBound(); i <= record.HighBound(); ++i) out.push_back(record.Get(i));
  return out;
}

TEST_F(LookupsTest, PriceTrackCollectsTheThreeSources) {
  rpc::InvokeResult r = Ok("GetPriceTrack", {Variant("B01"), Variant("0000100001")});
  EXPECT_EQ(r.retval, Variant(true));
  Variant record = Out(r, "vPrice");
  EXPECT_EQ(record.LowBound(), 0);
  EXPECT_EQ(Elements(record),
            (std::vector<Variant>{
                Variant("0000100001"), Variant("T-01"), Variant("绿茶"), Variant(2.5), Variant(1.0),
                Variant(2.0), Variant(3.0), Variant(4.0), Variant(5.0), Variant(6.0), Variant(2.5),
                Variant(4.0), Variant(0.9), Variant(0.9), Variant(7.5), Variant(8.25)}));
  EXPECT_FALSE(session().qry_Open.Active());
}

TEST_F(LookupsTest, PriceTrackWithoutRowsGivesZerosAndEmptyTexts) {
  // Known goods without a price row for this partner.
  Variant known = Out(Ok("GetPriceTrack", {Variant("B02"), Variant("0000100001")}), "vPrice");
  ASSERT_EQ(known.Count(), 16);
  EXPECT_EQ(known.Get(0), Variant("0000100001"));
  EXPECT_EQ(known.Get(3), Variant(2.5));
  for (int i : {10, 11, 12, 13}) EXPECT_EQ(known.Get(i), Variant(0.0)) << i;

  // Goods without stock, and unknown goods: still true and 16 elements.
  Variant no_stock = Out(Ok("GetPriceTrack", {Variant("B01"), Variant("O'Neil")}), "vPrice");
  ASSERT_EQ(no_stock.Count(), 16);
  EXPECT_EQ(no_stock.Get(2), Variant("quoted"));
  EXPECT_EQ(no_stock.Get(3), Variant(0.0));

  rpc::InvokeResult r = Ok("GetPriceTrack", {Variant("B01"), Variant("nothing")});
  EXPECT_EQ(r.retval, Variant(true));
  std::vector<Variant> expected(16, Variant(0.0));
  expected[0] = expected[1] = expected[2] = Variant("");
  EXPECT_EQ(Elements(Out(r, "vPrice")), expected);
}

TEST_F(LookupsTest, PriceTrackTakesIdsWithApostrophesAsIds) {
  // An ID that tries to extend the statement is only an ID.
  rpc::InvokeResult r =
      Ok("GetPriceTrack", {Variant("x' or '1'='1"), Variant("0000100001'; DELETE FROM ptype; --")});
  EXPECT_EQ(r.retval, Variant(true));
  EXPECT_EQ(Out(r, "vPrice").Get(0), Variant(""));
  EXPECT_EQ(Out(r, "vPrice").Get(10), Variant(0.0));
  // The goods are all still there.
  EXPECT_EQ(Out(Ok("GetPriceTrack", {Variant("B01"), Variant("0000100001")}), "vPrice").Get(1),
            Variant("T-01"));
}

TEST_F(LookupsTest, ColumnNamesOfAForm) {
  EXPECT_EQ(Ok("GetColNames", {Variant("frmSelectBtype")}).retval,
            Variant("usercode=编号,80,1;fullname=全名,160,1;tel=电话,100,1;artotal=应收,80,0;"));
  EXPECT_EQ(Ok("GetColNames", {Variant("frmNone")}).retval, Variant(""));
  ReplaceProc("P_GBL_GetColName",
              "CREATE PROCEDURE P_GBL_GetColName @FormName varchar(50), @Value varchar(10) OUTPUT "
              "AS SET @Value = NULL");
  EXPECT_EQ(ErrorOf("GetColNames", {Variant("frmSelectBtype")}),
            "Could not convert variant of type (Null) into type (String)");
}

TEST_F(LookupsTest, UserPassGivesTheConnectionValues) {
  settings_.login_name = "pos";
  settings_.password = "pw'1";
  settings_.windows_security = "false";
  rpc::InvokeResult r = Ok("GetUserPass", {Variant("in1"), Variant("in2"), Variant("in3"),
                                           Variant("in4"), Variant("in5")});
  EXPECT_EQ(Out(r, "nRet1"), Variant("(local)"));
  EXPECT_EQ(Out(r, "nRet2"), Variant("pos"));
  EXPECT_EQ(Out(r, "nRet3"), Variant("pw'1"));
  EXPECT_EQ(Out(r, "nRet4"), Variant(fixture::kAccountSetDb));  // where the session is now
  EXPECT_EQ(Out(r, "nRet5"), Variant("false"));

  // A local alias is replaced by the name the database gives.
  for (const char* alias : {"localhost", "LocalHost", "127.0.0.1"}) {
    settings_.server_name = alias;
    Variant server =
        Out(Ok("GetUserPass", {Variant(), Variant(), Variant(), Variant(), Variant()}), "nRet1");
    EXPECT_NE(server, Variant(alias));
    EXPECT_FALSE(VarToStr(server).empty()) << alias;
  }
}

TEST_F(LookupsTest, BasicFullnameRunsOnSpOpenAndStaysPrepared) {
  rpc::InvokeResult r = Ok("GetBasicFullname", {Variant(""), Variant("0000100001"), Variant("B04"),
                                                Variant(""), Variant::Null()});
  EXPECT_EQ(Out(r, "Param6"), Variant(int32_t(0)));
  // The values stay: the record request runs the procedure again with them.
  EXPECT_EQ(Rows("pv_sp_Open"), (Table{{"", "绿茶", "门店", "", ""}}));
  r = Ok("GetBasicFullname", {Variant(), Variant("none"), Variant(), Variant(), Variant()});
  EXPECT_EQ(Out(r, "Param6"), Variant(int32_t(-1)));
}

// A session that has not connected answers the defaults of the lookups
// that look at the connection; the others fail on the closed connection.
TEST_F(LookupsTest, WithoutAConnection) {
  SessionObject fresh(server_);
  auto call = [&](const std::string& name, std::vector<Variant> args) {
    return InvokeByName(fresh, name, std::move(args));
  };
  const Variant v7(int32_t(7));
  struct Case {
    const char* method;
    std::vector<Variant> args;
    Variant retval;
  };
  const Case cases[] = {
      {"Login", {Variant("admin"), Variant("")}, Variant(false)},
      {"GetSysValue", {Variant("StoreName")}, Variant("")},
      {"SetSysValue", {Variant("StoreName"), Variant("x")}, Variant()},
      {"CheckSysCon", {v7}, Variant(false)},
      {"GetDatabaseDate", {}, Variant::FromDate(clock_.Now())},
      {"GetAllButtonType", {v7}, Variant()},
      {"GetAllDataType", {v7}, Variant()},
      {"GetAllStrings", {v7}, Variant()},
      {"GetStrings", {v7, v7}, Variant("")},
      {"GetMessages", {v7, v7}, Variant("")},
      {"GetFullNameByID", {Variant("@szPtypeid"), Variant("0000100001")}, Variant("")},
      {"GetATypeID", {v7}, Variant("")},
      {"GetVchPrefix", {Variant(int32_t(11))}, Variant("")},
      {"GetVchNumber",
       {v7, Variant(int32_t(11)), Variant("2024-03-05"), Variant("")},
       Variant(false)},
      {"GetPriceTrack", {Variant("B01"), Variant("0000100001")}, Variant(false)},
  };
  for (const Case& c : cases) {
    rpc::InvokeResult r = call(c.method, c.args);
    ASSERT_TRUE(r.Succeeded()) << c.method << ": " << r.error->description;
    EXPECT_EQ(r.retval, c.retval) << c.method;
    for (const auto& [name, value] : r.out_values) {
      // szNumber is the empty text; vPrice stays Empty.
      EXPECT_TRUE(VarToStr(value).empty()) << c.method << " " << name;
    }
  }
  EXPECT_TRUE(
      Out(call("GetPriceTrack", {Variant("B01"), Variant("0000100001")}), "vPrice").IsEmpty());
  EXPECT_TRUE(fresh.session().sp_Open.ProcedureName().empty());

  for (const char* method : {"TestParams", "GetColNames", "GetBasicFullname"}) {
    rpc::InvokeResult r = call(method, {});
    ASSERT_TRUE(r.error.has_value()) << method;
    EXPECT_EQ(r.error->description, "Operation is not allowed when the object is closed.")
        << method;
  }
}

}  // namespace
}  // namespace tillbase::session
