/*
 * Tests GetRecords, GetParams, Execute and VipCardsFields against an embedded database. The
 * fixture builds table T with five rows and a query over it ordered by id, so each page's ids are
 * predictable. Paging keeps the dataset open between calls, which is why the steps of the first
 * test depend on running in order. Procedures get their parameters from RefreshParameters before
 * any packet call.
 */
#include "server/session/packet_builder.h"

#include <gtest/gtest.h>

#include <functional>

#include "db/db_fixture.h"
#include "db/query.h"
#include "db/stored_proc.h"
#include "shared/proc_params.h"

namespace tillbase::session {
namespace {

// Runs fn and returns the message of the std::exception it throws, or an empty string when it
// returns normally; an exception whose what() is empty looks the same as success.
std::string ErrorOf(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

class PacketBuilderTest : public db::testing::EmbeddedDbTest {
 protected:
  // IDENTITY numbers the rows 1 to 5. Row 1 fills every column, with an empty name and a decimal
  // of more than 15 digits. Row 2 has a Null name, and rows 3 to 5 are named r3 to r5.
  void SetUp() override {
    EmbeddedDbTest::SetUp();
    Exec(
        "CREATE TABLE T (id int IDENTITY(1,1) PRIMARY KEY, name nvarchar(20) NULL, "
        "amount decimal(24,10) NULL, photo varbinary(max) NULL, born datetime NULL)");
    Exec(
        "INSERT INTO T (name, amount, photo, born) VALUES "
        "(N'', CAST('123456.1234567891' AS decimal(24,10)), 0x00FF00, "
        "'2026-12-11 10:30:00')");
    Exec("INSERT INTO T (name) VALUES (NULL)");
    for (int i = 3; i <= 5; ++i)
      Exec("INSERT INTO T (name) VALUES (N'r" + std::to_string(i) + "')");
    query_.SetConnection(&connection());
    query_.SetSql("select * from T order by id");
  }

  // The ids a packet holds.
  static std::vector<int> Ids(const Variant& packet) {
    std::vector<int> ids;
    for (const PacketRow& row : DataPacket::FromVariant(packet).rows) {
      ids.push_back(row.values[0].ToInt32());
    }
    return ids;
  }

  // Initialised when the fixture is constructed, before SetUp runs; the reference is used by every
  // test as the plain query provider.
  const ProviderInfo& open_ = ProviderByName("pv_qry_Open");
  db::Query query_;
};

TEST_F(PacketBuilderTest, PagesContinueWhereTheLastStoppedUntilTheEnd) {
  // The dataset stays open while rows remain; a packet short of the count
  // ends the result and the next request starts afresh.
  struct Step {
    int32_t count;
    int32_t options;
    std::vector<int> ids;
    bool open_after;
  } steps[] = {
      {0, 0, {}, true},  // field definitions only; does not move
      {2, 0, {1, 2}, true},
      {2, 0, {3, 4}, true},
      {2, 0, {5}, false},
      {2, 0, {1, 2}, true},
      {3, 0, {3, 4, 5}, true},  // full, so the client asks again
      {3, 0, {}, false},
      {-1, kGetRecordsReset, {1, 2, 3, 4, 5}, false},
      {3, kGetRecordsReset, {1, 2, 3}, true},
      {-1, 0, {4, 5}, false},
  };
  // Traced: after pages {1,2} and {3,4}, a count of 2 yields only {5}. Being short, that page
  // closes the dataset, so the next request starts again at id 1. A page that is exactly full,
  // {3,4,5}, leaves it open until an empty page closes it. kGetRecordsReset restarts from id 1
  // wherever the position is, and -1 takes every remaining row.
  for (const Step& s : steps) {
    // Preset to a value no step expects, so the check proves GetRecords writes the count on every
    // call, including a count of 0.
    int32_t recs_out = -7;
    Variant packet = GetRecords(open_, &query_, s.count, s.options, "", Variant(), recs_out);
    EXPECT_EQ(Ids(packet), s.ids) << "count " << s.count;
    EXPECT_EQ(recs_out, static_cast<int32_t>(s.ids.size()));
    // Every packet carries all five field definitions, even one with no rows.
    EXPECT_EQ(DataPacket::FromVariant(packet).fields.size(), 5u);
    EXPECT_EQ(query_.Active(), s.open_after) << "count " << s.count;
  }
}

TEST_F(PacketBuilderTest, FieldsAndValuesKeepWhatTheDatabaseHolds) {
  int32_t recs_out = 0;
  // A count of 2 gives row 1, which has all values, and row 2, whose name is Null.
  DataPacket p = DataPacket::FromVariant(GetRecords(open_, &query_, 2, 0, "", Variant(), recs_out));
  const PacketField& id = p.fields[0];
  // The key, read-only and auto-increment flags follow from the id column being IDENTITY and
  // PRIMARY KEY.
  EXPECT_TRUE(id.key && id.read_only && id.auto_increment);
  EXPECT_FALSE(p.fields[1].key || p.fields[1].required);
  // The size comes from nvarchar(20); precision 24 and scale 10 come from decimal(24,10).
  EXPECT_EQ(p.fields[1].size, 20);
  EXPECT_EQ(p.fields[2].precision, 24);
  EXPECT_EQ(p.fields[2].scale, 10);
  const std::vector<Variant>& first = p.rows[0].values;
  EXPECT_EQ(first[1], Variant(""));  // the empty text is not Null
  EXPECT_TRUE(p.rows[1].values[1].IsNull());
  EXPECT_EQ(first[2].ToString(), "123456.1234567891");  // more than 15 digits, exact
  EXPECT_EQ(first[3], Variant(std::vector<uint8_t>{0, 0xFF, 0}));
  EXPECT_EQ(first[4].type(), VT_DATE);
}

TEST_F(PacketBuilderTest, CommandTextOnlyWhereTheProviderAllowsIt) {
  int32_t recs_out = 0;
  // pv_qry_Open accepts command text, and the rows come from that text rather than the query's own
  // SQL: ids 4 and 5.
  Variant packet = GetRecords(open_, &query_, -1, 0, "select id from T where id > 3 order by id",
                              Variant(), recs_out);
  EXPECT_EQ(Ids(packet), (std::vector<int>{4, 5}));
  const ProviderInfo& fixed = ProviderByName("pv_Test");
  EXPECT_EQ(ErrorOf([&] { GetRecords(fixed, &query_, -1, 0, "select 1", Variant(), recs_out); }),
            "Provider pv_Test does not accept command text");
  // With no dataset the call throws instead of returning an empty packet.
  EXPECT_EQ(ErrorOf([&] {
              GetRecords(ProviderByName("pv_dst_Custom"), nullptr, -1, 0, "", Variant(), recs_out);
            }),
            "Missing data provider or data packet");
}

TEST_F(PacketBuilderTest, ParamsGoByNameIntoTheProcedure) {
  Exec("CREATE PROCEDURE ListAfter @First int AS SELECT id FROM T WHERE id > @First ORDER BY id");
  db::StoredProc proc(&connection());
  proc.SetProcedureName("ListAfter");
  proc.RefreshParameters();
  const ProviderInfo& provider = ProviderByName("pv_sp_Open");
  ParamEntry first;
  // Matches @First because parameter names are compared without regard to case; ids above 3 with a
  // count of 1 give {4}.
  first.name = "@FIRST";  // names without regard to case
  first.value = Variant(3);
  int32_t recs_out = 0;
  Variant packet = GetRecords(provider, &proc, 1, 0, "", PackParams({first}), recs_out);
  EXPECT_EQ(Ids(packet), (std::vector<int>{4}));
  // The same values with the next page continue; other values start over.
  packet = GetRecords(provider, &proc, 1, 0, "", PackParams({first}), recs_out);
  EXPECT_EQ(Ids(packet), (std::vector<int>{5}));
  first.value = Variant(1);
  // The value changed from 3 to 1, so paging starts over: every id above 1.
  packet = GetRecords(provider, &proc, -1, 0, "", PackParams({first}), recs_out);
  EXPECT_EQ(Ids(packet), (std::vector<int>{2, 3, 4, 5}));
  first.name = "@Last";
  EXPECT_EQ(ErrorOf([&] { GetRecords(provider, &proc, -1, 0, "", PackParams({first}), recs_out); }),
            "Parameter '@Last' not found");
  // A query has no parameters: a value sent for one is refused, not dropped.
  EXPECT_EQ(ErrorOf([&] { GetRecords(open_, &query_, -1, 0, "", PackParams({first}), recs_out); }),
            "Parameter '@Last' not found");
}

TEST_F(PacketBuilderTest, ExecuteAndGetParamsOnAProcedure) {
  Exec(
      "CREATE PROCEDURE AddUp @a int, @total int OUTPUT AS BEGIN SET @total = @a + @total; "
      "RETURN 7 END");
  db::StoredProc proc(&connection());
  proc.SetProcedureName("AddUp");
  proc.RefreshParameters();
  // An array of name/value pairs with @RETURN_VALUE first. Execute writes the outputs back into
  // the same variant: the return value 7 and @total as 2 + 40 = 42.
  Variant params = GetParams(&proc);
  ASSERT_EQ(params.Count(), 3);  // the return value first
  EXPECT_EQ(params.At(0).At(0), Variant("@RETURN_VALUE"));
  params.At(1).At(1) = Variant(2);
  params.At(2).At(1) = Variant(40);
  Execute(ProviderByName("pv_sp_Execute"), &proc, "", params);
  EXPECT_EQ(params.At(0).At(1).ToInt32(), 7);
  EXPECT_EQ(params.At(2).At(1).ToInt32(), 42);
  // A query has no parameters to report.
  EXPECT_TRUE(GetParams(&query_).IsNull());
}

TEST_F(PacketBuilderTest, VipCardsDeliverTheirFixedFieldsByName) {
  // The table's own column order and an extra column do not show.
  std::string ddl = "CREATE TABLE VIPCards (Extra int NULL";
  // One column per fixed field, with a type chosen from its data type, after a leading Extra
  // column the packet must not show.
  for (const PacketField& f : VipCardsFields()) {
    std::string type = f.auto_increment        ? "int IDENTITY(1,1) PRIMARY KEY"
                       : f.data_type == ftBlob ? "image NULL"
                       : f.data_type == ftBCD  ? "numeric(24," + std::to_string(f.scale) + ") NULL"
                       : f.data_type == ftString ? "varchar(" + std::to_string(f.size) + ") NULL"
                                                 : "int NULL";
    ddl += ", [" + f.name + "] " + type;
  }
  Exec(ddl + ")");
  Exec("INSERT INTO VIPCards (Extra, CardNo, NowTotal) VALUES (9, 'V001', 12.5)");
  db::Query cards(&connection());
  cards.SetSql("select * from VIPCards");
  int32_t recs_out = 0;
  DataPacket p = DataPacket::FromVariant(
      GetRecords(ProviderByName("dpVipCards"), &cards, -1, 0, "", Variant(), recs_out));
  // The packet's fields are the fixed list in its own order, whatever the table's column order;
  // Extra does not appear.
  EXPECT_EQ(p.fields, VipCardsFields());
  ASSERT_EQ(p.rows.size(), 1u);
  // CardID is the IDENTITY column, so the single row has 1; index 19 is where NowTotal stands in
  // the fixed list.
  EXPECT_EQ(p.rows[0].values[0].ToInt32(), 1);
  EXPECT_EQ(p.rows[0].values[1], Variant("V001"));
  EXPECT_EQ(p.rows[0].values[19].ToString(), "12.5");
  // A result without one of the fields cannot fill the packet.
  EXPECT_EQ(ErrorOf([&] {
              // This text selects only CardID and Extra, so the fixed field CardNo has no source
              // and the call throws.
              GetRecords(ProviderByName("dpVipCards"), &cards, -1, 0,
                         "select CardID, Extra from VIPCards", Variant(), recs_out);
            }),
            "Field 'CardNo' not found");
}

}  // namespace
}  // namespace tillbase::session
