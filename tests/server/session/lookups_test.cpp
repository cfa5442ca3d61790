// The system and dictionary lookups, called as clients call them on a
// session bound to an account set of the embedded database.
#include <cmath>

#include "server/session/account_set_fixture.h"

namespace tillbase::session {
namespace {

class LookupsTest : public fixture::AccountSetTest {};

TEST_F(LookupsTest, LoginIsTrueOnlyForTheReturnValueOne) {
  EXPECT_EQ(Ok("Login", {Variant("00000"), Variant("secret")}).retval, Variant(true));
  EXPECT_EQ(Ok("Login", {Variant("00000"), Variant("wrong")}).retval, Variant(false));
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
  // No row leaves the empty text the call passed in; a Null value cannot be
  // read as text.
  EXPECT_EQ(Ok("GetSysValue", {Variant("Missing")}).retval, Variant(""));
  EXPECT_EQ(ErrorOf("GetSysValue", {Variant("NullValue")}),
            "Could not convert variant of type (Null) into type (String)");
}

TEST_F(LookupsTest, CheckSysConIsTrueOnlyWhenTheStatusIsOne) {
  const std::pair<int32_t, bool> cases[] = {{1, true}, {3, true}, {0, false}, {4, false}};
  for (const auto& [con, expected] : cases) {
    EXPECT_EQ(Ok("CheckSysCon", {Variant(con)}).retval, Variant(expected)) << con;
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
  const std::pair<const char*, const char*> methods[] = {
      {"GetAllButtonType", "button"}, {"GetAllDataType", "datatype"}, {"GetAllStrings", "string"}};
  for (const auto& [method, kind] : methods) {
    Ok(method, {Variant(int32_t(7))});
    EXPECT_FALSE(session().sp_Open.Active()) << method;
    EXPECT_EQ(Rows("pv_sp_Open"), (std::vector<std::vector<std::string>>{{"7", kind}})) << method;
  }
  // A lookup in between replaces what OpenProc prepared.
  Ok("OpenProc", {Variant("p_gbl_GetAllButtonType;1"),
                  VarArrayOf({VarArrayOf({Variant("@Version"), Variant(int32_t(3))})})});
  Ok("GetAllStrings", {Variant(int32_t(2))});
  EXPECT_EQ(Rows("pv_sp_Open"), (std::vector<std::vector<std::string>>{{"2", "string"}}));
}

TEST_F(LookupsTest, TestParamsPreparesACurrencyAmountAsFloat) {
  Ok("TestParams", {});
  db::Parameter& total = session().sp_Open.ParamByName("@total");
  EXPECT_EQ(total.data_type, ftFloat);
  EXPECT_EQ(total.value, Variant(Currency::FromDouble(0.01)));
  EXPECT_EQ(session().sp_Open.ProcedureName(), "p_Test;1");
  EXPECT_EQ(Rows("pv_sp_Open"), (std::vector<std::vector<std::string>>{{"0.01"}}));
}

TEST_F(LookupsTest, StringsAndMessagesByNumber) {
  EXPECT_EQ(Ok("GetStrings", {Variant(int32_t(2)), Variant(int32_t(15))}).retval, Variant("S2-15"));
  EXPECT_EQ(Ok("GetMessages", {Variant(int32_t(1)), Variant(int32_t(42))}).retval,
            Variant("消息42"));
  EXPECT_EQ(ErrorOf("GetStrings", {Variant(int32_t(2)), Variant(int32_t(0))}),
            "Could not convert variant of type (Null) into type (String)");
}

TEST_F(LookupsTest, FullNameByIdUsesTheNamedParameterBothWays) {
  // The name matches without regard to case; the other parameter is blank,
  // so the procedure leaves it alone.
  EXPECT_EQ(Ok("GetFullNameByID", {Variant("@SZPTYPEID"), Variant("00001")}).retval,
            Variant("绿茶"));
  EXPECT_EQ(session().sp_Execute.ParamByName("@szBtypeid").value, Variant(""));
  EXPECT_EQ(Ok("GetFullNameByID", {Variant("@szBtypeid"), Variant("B01")}).retval,
            Variant("partner B01"));
  EXPECT_EQ(ErrorOf("GetFullNameByID", {Variant("@szEtypeid"), Variant("E1")}),
            "Parameter '@szEtypeid' not found");
}

TEST_F(LookupsTest, AccountTypeIdByNumber) {
  EXPECT_EQ(Ok("GetATypeID", {Variant(int32_t(3))}).retval, Variant("00003"));
}

TEST_F(LookupsTest, VoucherNumberComesBackWhateverTheResult) {
  rpc::InvokeResult ok = Ok("GetVchNumber", {Variant(int32_t(5)), Variant(int32_t(11)),
                                             Variant("2024-03-05"), Variant("")});
  EXPECT_EQ(ok.retval, Variant(true));
  EXPECT_EQ(Out(ok, "szNumber"), Variant("XS-2024-03-05-5"));
  // A return value other than 0 is false, and the number still comes back.
  rpc::InvokeResult refused = Ok("GetVchNumber", {Variant(int32_t(5)), Variant(int32_t(11)),
                                                  Variant("2024-03-05"), Variant("XS-1")});
  EXPECT_EQ(refused.retval, Variant(false));
  EXPECT_EQ(Out(refused, "szNumber"), Variant("XS-2024-03-05-5"));
  // A voucher type without a row leaves the empty text.
  rpc::InvokeResult none = Ok("GetVchNumber", {Variant(int32_t(1)), Variant(int32_t(99)),
                                               Variant("2024-03-05"), Variant("")});
  EXPECT_EQ(Out(none, "szNumber"), Variant(""));
}

TEST_F(LookupsTest, VoucherPrefix) {
  const std::pair<int32_t, const char*> cases[] = {{11, "XS"}, {12, ""}, {99, ""}};
  for (const auto& [type, prefix] : cases) {
    EXPECT_EQ(Ok("GetVchPrefix", {Variant(type)}).retval, Variant(prefix)) << type;
  }
  EXPECT_FALSE(session().qry_Open.Active());
}

// The price record as numbers and texts, for comparison.
std::vector<Variant> Elements(const Variant& record) {
  std::vector<Variant> out;
  for (int32_t i = record.LowBound(); i <= record.HighBound(); ++i) out.push_back(record.Get(i));
  return out;
}

TEST_F(LookupsTest, PriceTrackCollectsTheThreeSources) {
  rpc::InvokeResult r = Ok("GetPriceTrack", {Variant("B01"), Variant("00001")});
  EXPECT_EQ(r.retval, Variant(true));
  EXPECT_EQ(Elements(Out(r, "vPrice")),
            (std::vector<Variant>{Variant("00001"), Variant("T-01"), Variant("绿茶"), Variant(2.5),
                                  Variant(1.0), Variant(2.0), Variant(3.0), Variant(4.0),
                                  Variant(5.0), Variant(6.0), Variant(2.5), Variant(4.0),
                                  Variant(0.9), Variant(0.9), Variant(7.5), Variant(8.25)}));
  EXPECT_FALSE(session().qry_Open.Active());
}

TEST_F(LookupsTest, PriceTrackWithoutRowsGivesZerosAndEmptyTexts) {
  // Known goods without price or stock rows, for another partner.
  Variant known = Out(Ok("GetPriceTrack", {Variant("B02"), Variant("00001")}), "vPrice");
  ASSERT_EQ(known.Count(), 16);
  EXPECT_EQ(known.Get(0), Variant("00001"));
  EXPECT_EQ(known.Get(3), Variant(2.5));
  for (int i : {10, 11, 12, 13}) EXPECT_EQ(known.Get(i), Variant(0.0)) << i;

  // Unknown goods: still true, 16 elements.
  rpc::InvokeResult r = Ok("GetPriceTrack", {Variant("B01"), Variant("nothing")});
  EXPECT_EQ(r.retval, Variant(true));
  std::vector<Variant> expected(16, Variant(0.0));
  expected[0] = expected[1] = expected[2] = Variant("");
  EXPECT_EQ(Elements(Out(r, "vPrice")), expected);
}

TEST_F(LookupsTest, PriceTrackTakesIdsWithApostrophesAsIds) {
  rpc::InvokeResult r = Ok("GetPriceTrack", {Variant("B01"), Variant("O'Neil")});
  EXPECT_EQ(Out(r, "vPrice").Get(2), Variant("quoted"));
  // An ID that tries to extend the statement is only an ID.
  r = Ok("GetPriceTrack", {Variant("x' or '1'='1"), Variant("00001'; DELETE FROM ptype; --")});
  EXPECT_EQ(r.retval, Variant(true));
  EXPECT_EQ(Out(r, "vPrice").Get(0), Variant(""));
  EXPECT_EQ(Out(r, "vPrice").Get(10), Variant(0.0));
  // The goods are all still there.
  EXPECT_EQ(Out(Ok("GetPriceTrack", {Variant("B01"), Variant("00001")}), "vPrice").Get(1),
            Variant("T-01"));
}

TEST_F(LookupsTest, ColumnNamesOfAForm) {
  EXPECT_EQ(Ok("GetColNames", {Variant("frmSale")}).retval, Variant("frmSale:code,name"));
  ReplaceProc("P_GBL_GetColName",
              "CREATE PROCEDURE P_GBL_GetColName @FormName varchar(50), @Value varchar(10) OUTPUT "
              "AS SET @Value = NULL");
  EXPECT_EQ(ErrorOf("GetColNames", {Variant("frmSale")}),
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
  for (const char* alias : {"localhost", "127.0.0.1"}) {
    settings_.server_name = alias;
    Variant server =
        Out(Ok("GetUserPass", {Variant(), Variant(), Variant(), Variant(), Variant()}), "nRet1");
    EXPECT_NE(server, Variant(alias));
    EXPECT_FALSE(VarToStr(server).empty()) << alias;
  }
}

TEST_F(LookupsTest, BasicFullnameRunsOnSpOpenAndStaysPrepared) {
  rpc::InvokeResult r = Ok("GetBasicFullname", {Variant(""), Variant("00001"), Variant(""),
                                                Variant(""), Variant::Null()});
  EXPECT_EQ(Out(r, "Param6"), Variant(int32_t(1)));
  EXPECT_EQ(Rows("pv_sp_Open"), (std::vector<std::vector<std::string>>{{"绿茶"}}));
  EXPECT_EQ(
      Out(Ok("GetBasicFullname", {Variant(), Variant("none"), Variant(), Variant(), Variant()}),
          "Param6"),
      Variant(int32_t(0)));
}

// A session that has not connected answers the defaults of the lookups
// that look at the connection; the others fail on the closed connection.
TEST_F(LookupsTest, WithoutAConnection) {
  SessionObject fresh(server_);
  auto call = [&](const std::string& name, std::vector<Variant> args) {
    const rpc::MethodInfo* method = rpc::TypeLibrary::Get().FindByName(name);
    args.resize(method->params.size() - (method->Retval() != nullptr ? 1 : 0));
    return fresh.Invoke(*method, args);
  };
  const Variant v7(int32_t(7));
  struct Case {
    const char* method;
    std::vector<Variant> args;
    Variant retval;
  };
  const Case cases[] = {
      {"Login", {Variant("00000"), Variant("secret")}, Variant(false)},
      {"GetSysValue", {Variant("StoreName")}, Variant("")},
      {"SetSysValue", {Variant("StoreName"), Variant("x")}, Variant()},
      {"CheckSysCon", {v7}, Variant(false)},
      {"GetDatabaseDate", {}, Variant::FromDate(clock_.Now())},
      {"GetAllButtonType", {v7}, Variant()},
      {"GetAllDataType", {v7}, Variant()},
      {"GetAllStrings", {v7}, Variant()},
      {"GetStrings", {v7, v7}, Variant("")},
      {"GetMessages", {v7, v7}, Variant("")},
      {"GetFullNameByID", {Variant("@szPtypeid"), Variant("00001")}, Variant("")},
      {"GetATypeID", {v7}, Variant("")},
      {"GetVchPrefix", {Variant(int32_t(11))}, Variant("")},
      {"GetVchNumber",
       {v7, Variant(int32_t(11)), Variant("2024-03-05"), Variant("")},
       Variant(false)},
      {"GetPriceTrack", {Variant("B01"), Variant("00001")}, Variant(false)},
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
  EXPECT_TRUE(Out(call("GetPriceTrack", {Variant("B01"), Variant("00001")}), "vPrice").IsEmpty());
  EXPECT_TRUE(fresh.session().sp_Open.ProcedureName().empty());

  for (const char* method : {"TestParams", "GetColNames", "GetBasicFullname"}) {
    EXPECT_FALSE(call(method, {}).Succeeded()) << method;
  }
}

}  // namespace
}  // namespace tillbase::session
