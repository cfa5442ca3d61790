/*
 * Maps each remote method name to a body that unpacks the argument vector, calls the matching
 * TCoTillbaseServer method and writes its [out] values back into the same vector slots, which
 * carry them back to the caller. Invoke finds the body by name and runs it inside
 * rpc::RunInCallFrame. SessionFactory makes one SessionObject per request for a session class, all
 * bound to the same server_, and reports through last_released_ when the last object is released.
 * Slot numbers in each body follow the method's declared parameter order, so a parameter added or
 * moved must be renumbered here.
 */
#include "server/session/session_object.h"

#include <string>
#include <unordered_map>

#include "rpc/call_frame.h"

namespace tillbase::session {
namespace {

using Body = Variant (*)(TCoTillbaseServer&, std::vector<Variant>&);

// The protocol has checked the argument count and coerced the [in] values
// to their declared types, so the bodies read them directly.
std::string Text(const std::vector<Variant>& args, size_t i) { return VarToStr(args.at(i)); }
// args.at throws std::out_of_range instead of reading past the end if a body asks for a slot the
// call did not send.
int32_t Long(const std::vector<Variant>& args, size_t i) { return args.at(i).ToInt32(); }

// Built once on first use; a function-local static is initialized under the language's own lock,
// so concurrent first calls share one table. Most bodies write their [out] slots only after the
// method returns, so a throwing method leaves those slots as they came.
const std::unordered_map<std::string, Body>& Bodies() {
  static const std::unordered_map<std::string, Body> bodies = {
      {"ConnectDB",
       [](TCoTillbaseServer& s, std::vector<Variant>& a) {
         return Variant(s.ConnectDB(Text(a, 0), Text(a, 1)));
       }},
      {"ChangeDB",
       [](TCoTillbaseServer& s, std::vector<Variant>& a) {
         bool result = false;
         // ChangeDB reports through a reference flag; the body turns that flag into the call's
         // result.
         s.ChangeDB(Text(a, 0), result);
         return Variant(result);
       }},
      {"NetConnect",
       [](TCoTillbaseServer& s, std::vector<Variant>& a) {
         int32_t ls_return = 0;
         s.NetConnect(Text(a, 0), ls_return);
         // Slot 1 is NetConnect's [out] value; the body's own result stays empty.
         a.at(1) = Variant(ls_return);
         return Variant();
       }},
      {"DisConnect",
       [](TCoTillbaseServer& s, std::vector<Variant>& a) {
         s.DisConnect(Text(a, 0), Text(a, 1), Text(a, 2));
         return Variant();
       }},
      {"Refresh",
       [](TCoTillbaseServer& s, std::vector<Variant>&) {
         s.Refresh();
         return Variant();
       }},
      {"GetServerVersion",
       [](TCoTillbaseServer& s, std::vector<Variant>& a) {
         s.GetServerVersion(a.at(0));
         return Variant();
       }},
      {"TransactionController",
       [](TCoTillbaseServer& s, std::vector<Variant>& a) {
         s.TransactionController(Long(a, 0));
         return Variant();
       }},
      {"GetIPAddress",
       [](TCoTillbaseServer& s, std::vector<Variant>&) { return Variant(s.GetIPAddress()); }},
      {"ExecuteProc",
       [](TCoTillbaseServer& s, std::vector<Variant>& a) {
         return Variant(s.ExecuteProc(Text(a, 0), a.at(1), a.at(2)));
       }},
      {"OpenProc",
       [](TCoTillbaseServer& s, std::vector<Variant>& a) {
         return Variant(s.OpenProc(Text(a, 0), a.at(1)));
       }},
      {"ExecuteSQL",
       [](TCoTillbaseServer& s, std::vector<Variant>& a) {
         return Variant(s.ExecuteSQL(Text(a, 0)));
       }},
      {"OpenSQL",
       [](TCoTillbaseServer& s, std::vector<Variant>& a) {
         return Variant(s.OpenSQL(Text(a, 0)));
       }},
      {"SetQuerySQL",
       [](TCoTillbaseServer& s, std::vector<Variant>& a) {
         return Variant(s.SetQuerySQL(Text(a, 0)));
       }},
      {"testbinary",
       [](TCoTillbaseServer& s, std::vector<Variant>& a) {
         s.testbinary(a.at(0));
         return Variant();
       }},
      {"AS_ApplyUpdates",
       [](TCoTillbaseServer& s, std::vector<Variant>& a) {
         int32_t error_count = 0;
         Variant result;
         try {
           // Slot 3 is the error count, so the call itself takes a local int instead of the slot.
           result = s.AS_ApplyUpdates(Text(a, 0), a.at(1), Long(a, 2), error_count, a.at(4));
         } catch (...) {
           // Written before the rethrow so the client still learns how many updates failed when
           // AS_ApplyUpdates throws partway through.
           a.at(3) = Variant(error_count);
           throw;
         }
         a.at(3) = Variant(error_count);
         return result;
       }},
      {"AS_GetRecords",
       [](TCoTillbaseServer& s, std::vector<Variant>& a) {
         int32_t recs_out = 0;
         Variant result =
             s.AS_GetRecords(Text(a, 0), Long(a, 1), recs_out, Long(a, 3), Text(a, 4), a.at(5), a.at(6));
         // Slot 2 receives the record count the call reports; slot 1 carries the count that was
         // asked for.
         a.at(2) = Variant(recs_out);
         return result;
       }},
      {"AS_DataRequest",
       [](TCoTillbaseServer& s, std::vector<Variant>& a) {
         return s.AS_DataRequest(Text(a, 0), a.at(1));
       }},
      {"AS_GetProviderNames",
       [](TCoTillbaseServer& s, std::vector<Variant>&) { return s.AS_GetProviderNames(); }},
      {"AS_GetParams",
       [](TCoTillbaseServer& s, std::vector<Variant>& a) {
         return s.AS_GetParams(Text(a, 0), a.at(1));
       }},
      {"AS_RowRequest",
       [](TCoTillbaseServer& s, std::vector<Variant>& a) {
         return s.AS_RowRequest(Text(a, 0), a.at(1), Long(a, 2), a.at(3));
       }},
      {"AS_Execute",
       [](TCoTillbaseServer& s, std::vector<Variant>& a) {
         s.AS_Execute(Text(a, 0), Text(a, 1), a.at(2), a.at(3));
         return Variant();
       }},
      {"CreateAccount",
       [](TCoTillbaseServer& s, std::vector<Variant>& a) {
         s.CreateAccount(Text(a, 0), Text(a, 1), Text(a, 2));
         return Variant();  // the result is not written
       }},
      {"DeleteAccount",
       [](TCoTillbaseServer& s, std::vector<Variant>& a) {
         s.DeleteAccount(Text(a, 0), Text(a, 1), Text(a, 2));
         return Variant();  // the result is not written
       }},
      {"Login",
       [](TCoTillbaseServer& s, std::vector<Variant>& a) {
         return Variant(s.Login(Text(a, 0), Text(a, 1)));
       }},
      {"TestParams",
       [](TCoTillbaseServer& s, std::vector<Variant>&) {
         s.TestParams();
         return Variant();
       }},
      {"GetSysValue",
       [](TCoTillbaseServer& s, std::vector<Variant>& a) {
         return Variant(s.GetSysValue(Text(a, 0)));
       }},
      {"SetSysValue",
       [](TCoTillbaseServer& s, std::vector<Variant>& a) {
         s.SetSysValue(Text(a, 0), Text(a, 1));
         return Variant();
       }},
      {"CheckSysCon",
       [](TCoTillbaseServer& s, std::vector<Variant>& a) {
         return Variant(s.CheckSysCon(Long(a, 0)));
       }},
      {"CheckLimit",
       [](TCoTillbaseServer& s, std::vector<Variant>& a) {
         return Variant(s.CheckLimit(Text(a, 0), Long(a, 1)));
       }},
      {"GetServerDate",
       [](TCoTillbaseServer& s, std::vector<Variant>&) {
         return Variant::FromDate(s.GetServerDate());
       }},
      {"GetDatabaseDate",
       [](TCoTillbaseServer& s, std::vector<Variant>&) {
         return Variant::FromDate(s.GetDatabaseDate());
       }},
      {"GetAllButtonType",
       [](TCoTillbaseServer& s, std::vector<Variant>& a) {
         s.GetAllButtonType(Long(a, 0));
         return Variant();
       }},
      {"GetAllDataType",
       [](TCoTillbaseServer& s, std::vector<Variant>& a) {
         s.GetAllDataType(Long(a, 0));
         return Variant();
       }},
      {"GetAllStrings",
       [](TCoTillbaseServer& s, std::vector<Variant>& a) {
         s.GetAllStrings(Long(a, 0));
         return Variant();
       }},
      {"GetStrings",
       [](TCoTillbaseServer& s, std::vector<Variant>& a) {
         return Variant(s.GetStrings(Long(a, 0), Long(a, 1)));
       }},
      {"GetMessages",
       [](TCoTillbaseServer& s, std::vector<Variant>& a) {
         return Variant(s.GetMessages(Long(a, 0), Long(a, 1)));
       }},
      {"GetFullNameByID",
       [](TCoTillbaseServer& s, std::vector<Variant>& a) {
         return Variant(s.GetFullNameByID(Text(a, 0), Text(a, 1)));
       }},
      {"GetATypeID",
       [](TCoTillbaseServer& s, std::vector<Variant>& a) {
         return Variant(s.GetATypeID(Long(a, 0)));
       }},
      {"GetVchNumber",
       [](TCoTillbaseServer& s, std::vector<Variant>& a) {
         std::string number;
         const bool result = s.GetVchNumber(Long(a, 0), Long(a, 1), Text(a, 2), Text(a, 3), number);
         // The voucher number goes to slot 4 and the success flag becomes the result.
         a.at(4) = Variant(number);
         return Variant(result);
       }},
      {"GetBaseTree",
       [](TCoTillbaseServer& s, std::vector<Variant>& a) {
         s.GetBaseTree(Long(a, 0), Long(a, 1), Long(a, 2), Long(a, 3));
         return Variant();
       }},
      {"GetVchPrefix",
       [](TCoTillbaseServer& s, std::vector<Variant>& a) {
         return Variant(s.GetVchPrefix(Long(a, 0)));
       }},
      {"GetPriceTrack",
       [](TCoTillbaseServer& s, std::vector<Variant>& a) {
         return Variant(s.GetPriceTrack(Text(a, 0), Text(a, 1), a.at(2)));
       }},
      {"GetColNames",
       [](TCoTillbaseServer& s, std::vector<Variant>& a) {
         return Variant(s.GetColNames(Text(a, 0)));
       }},
      {"GetUserPass",
       [](TCoTillbaseServer& s, std::vector<Variant>& a) {
         std::string values[5];
         s.GetUserPass(values[0], values[1], values[2], values[3], values[4]);
         // Each of the five [out] strings lands in its slot, 0 to 4, in the order GetUserPass
         // fills them.
         for (size_t i = 0; i < 5; ++i) a.at(i) = Variant(values[i]);
         return Variant();
       }},
      {"GetBasicFullname",
       [](TCoTillbaseServer& s, std::vector<Variant>& a) {
         // The full name is written to slot 5, not returned, matching the method's declared [out]
         // parameter.
         a.at(5) = Variant(s.GetBasicFullname(a.at(0), a.at(1), a.at(2), a.at(3), a.at(4)));
         return Variant();
       }},
      {"BaseSelect",
       [](TCoTillbaseServer& s, std::vector<Variant>& a) {
         return Variant(s.BaseSelect(Long(a, 0), Text(a, 1), Text(a, 2), Text(a, 3), Text(a, 4),
                                     Text(a, 5), Text(a, 6), Long(a, 7), a.at(8), a.at(9),
                                     a.at(10), Text(a, 11)));
       }},
      {"ProcessBillDetail",
       [](TCoTillbaseServer& s, std::vector<Variant>& a) {
         // Slot 3 is passed as ProcessBillDetail's vOutParams, so the list of written bill codes
         // lands in the reply directly; the returned repeat list becomes the result.
         return Variant(s.ProcessBillDetail(Long(a, 0), a.at(1).ToBool(), a.at(2), a.at(3)));
       }},
      {"ProcessBill",
       [](TCoTillbaseServer& s, std::vector<Variant>& a) {
         // ProcessBill resets its vOutParams, so slot 3 goes back empty.
         s.ProcessBill(Long(a, 0), a.at(1).ToBool(), a.at(2), a.at(3));
         return Variant();  // the result is not written
       }},
      {"ForceCloseExpireAr",
       [](TCoTillbaseServer& s, std::vector<Variant>& a) {
         return Variant(s.ForceCloseExpireAr(Long(a, 0)));
       }},
      {"SaveDlyChecked",
       [](TCoTillbaseServer& s, std::vector<Variant>& a) {
         return Variant(s.SaveDlyChecked(Long(a, 0), a.at(1)));
       }},
      {"ExecProcRet",
       [](TCoTillbaseServer& s, std::vector<Variant>& a) {
         return Variant(s.ExecProcRet(Long(a, 0), a.at(1)));
       }},
      {"DisposeListItem",
       [](TCoTillbaseServer& s, std::vector<Variant>& a) {
         s.DisposeListItem(Long(a, 0));
         return Variant();
       }},
      {"GetUpdateSystemGuage",
       [](TCoTillbaseServer& s, std::vector<Variant>& a) {
         int32_t gauge = 0, count = 0, state = 0;
         std::string message;
         // Slot 4 is the only input; slots 0 to 3 are outputs filled from locals after the call.
         s.GetUpdateSystemGuage(gauge, count, state, message, Long(a, 4));
         a.at(0) = Variant(gauge);
         a.at(1) = Variant(count);
         a.at(2) = Variant(state);
         a.at(3) = Variant(message);
         return Variant();
       }},
      // Database upgrade.
      {"UpdateData",
       [](TCoTillbaseServer& s, std::vector<Variant>& a) {
         int32_t code = 0;
         std::string message;
         // Slot 0 goes in as it is; the result code and message fill slots 1 and 2 afterwards.
         s.UpdateData(a.at(0), code, message);
         a.at(1) = Variant(code);
         a.at(2) = Variant(message);
         return Variant();
       }},
      {"KeepConnection",
       [](TCoTillbaseServer& s, std::vector<Variant>&) {
         s.KeepConnection();
         return Variant();
       }},

      // Maintenance: backups, restores and account sets. The result codes
      // go back only when the method returns; an error leaves them as they
      // came.
      {"BackUpDataBase",
       [](TCoTillbaseServer& s, std::vector<Variant>& a) {
         int32_t result = 0;  // every return writes it
         std::string message;
         s.BackUpDataBase(Text(a, 0), Text(a, 1), result, message);
         // Reached only when BackUpDataBase returns normally, so on an exception slots 2 and 3
         // keep the client's values.
         a.at(2) = Variant(result);
         a.at(3) = Variant(message);
         return Variant();
       }},
      {"DeleteBackup",
       [](TCoTillbaseServer& s, std::vector<Variant>& a) {
         s.DeleteBackup(a.at(0));
         return Variant();
       }},
      {"RestoreDataBase",
       [](TCoTillbaseServer& s, std::vector<Variant>& a) {
         int32_t result = 0;  // every return writes it
         std::string message;
         s.RestoreDataBase(a.at(0), result, message);
         a.at(1) = Variant(result);
         a.at(2) = Variant(message);
         return Variant();
       }},
      {"CheckBackUp",
       [](TCoTillbaseServer& s, std::vector<Variant>& a) {
         return Variant(s.CheckBackUp(Long(a, 0)));
       }},
      {"GetBackupInfo",
       [](TCoTillbaseServer& s, std::vector<Variant>& a) {
         return Variant(s.GetBackupInfo(a.at(0)));
       }},
      {"GetZT",
       [](TCoTillbaseServer& s, std::vector<Variant>&) {
         int32_t unused = 0;
         // GetZT's [out] value is thrown away; slot 0 goes back unchanged.
         s.GetZT(unused);  // Param1 is not written
         return Variant();
       }},
      {"CreateZT",
       [](TCoTillbaseServer& s, std::vector<Variant>& a) {
         int32_t result = 0;  // every return writes it
         std::string message;
         s.CreateZT(a.at(0), a.at(1), a.at(2), a.at(3), a.at(4), result, message);
         // Slots 0 to 4 go to CreateZT as they are; the result code and message fill slots 5 and
         // 6.
         a.at(5) = Variant(result);
         a.at(6) = Variant(message);
         return Variant();
       }},
      {"DeleteZT",
       [](TCoTillbaseServer& s, std::vector<Variant>& a) {
         int32_t result = 0;  // every return writes it
         s.DeleteZT(Text(a, 0), Text(a, 1), Long(a, 2), result);
         // Slot 3 receives the result code only when DeleteZT returns.
         a.at(3) = Variant(result);
         return Variant();
       }},
  };
  return bodies;
}

}  // namespace

// The lookup happens before the frame, but the not-implemented error is thrown inside it, so an
// unknown name goes through the same handling as an error thrown by a body.
rpc::InvokeResult SessionObject::Invoke(const rpc::MethodInfo& method, std::vector<Variant>& args) {
  auto it = Bodies().find(method.name);
  return rpc::RunInCallFrame(method, args, [&]() -> Variant {
    if (it == Bodies().end()) rpc::ThrowNotImplemented();
    return it->second(session_, args);
  });
}

std::unique_ptr<rpc::ServedObject> SessionFactory::Create(std::string_view class_name) {
  // Any class name IsSessionClass rejects fails with ClassNotRegistered and creates no object.
  if (!rpc::IsSessionClass(class_name)) throw rpc::ClassNotRegistered(class_name);
  return std::make_unique<SessionObject>(server_);
}

void SessionFactory::Released(std::size_t remaining) {
  // Fires only when the count reaches zero and a handler was given; an empty last_released_ is
  // skipped.
  if (remaining == 0 && last_released_) last_released_();
}

}  // namespace tillbase::session
