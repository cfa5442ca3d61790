// Lookups under load, on the demonstration account set restored from its
// template backup into a fresh embedded data directory:
//   - GetVchNumber from 1 and from 16 sessions at once, each session its own
//     SessionObject called through the call frame as the RPC server calls
//     it, every session on its own thread. Prints calls per second and the
//     ratio against the baseline: F_GetVchNumber called on one engine
//     connection directly, in the same run. Every number handed out is kept;
//     a duplicate makes the run fail (exit code 1).
//   - BaseSelect of the goods tree followed by its fetch (AS_GetRecords on
//     pv_sp_BaseSelect, all rows): the median latency, against the same
//     procedure called on the engine directly.
//
//   bench_lookups [calls per session] [sessions]    (defaults 200, 16)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "../demo_store.h"
#include "../session_bench_support.h"
#include "engine/engine.h"
#include "rpc/typelib.h"
#include "server/session/session_object.h"
#include "server/session/session_server.h"
#include "shared/data_packet.h"

namespace {

using namespace tillbase;
namespace fs = std::filesystem;
using bench::BenchClock;
using bench::Median;
using bench::Seconds;
constexpr const char* kDatabase = "KeppaDemo";
constexpr const char* kDate = "2026-12-13";

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "bench_lookups: %s\n", what.c_str());
  std::exit(1);
}

class Session {
 public:
  Session(session::SessionServer& server) : object_(server) {
    Call("ConnectDB", {Variant("BENCH"), Variant("127.0.0.1")});
    Call("ChangeDB", {Variant(kDatabase)});
  }

  rpc::InvokeResult Call(const std::string& name, std::vector<Variant> args) {
    const rpc::MethodInfo* method = rpc::TypeLibrary::Get().FindByName(name);
    if (method == nullptr) Fail("no method " + name);
    args.resize(method->params.size() - (method->Retval() != nullptr ? 1 : 0));
    rpc::InvokeResult r = object_.Invoke(*method, args);
    if (!r.Succeeded()) Fail(name + ": " + (r.error ? r.error->description : "failed"));
    return r;
  }

  std::string VoucherNumber() {
    rpc::InvokeResult r = Call(
        "GetVchNumber", {Variant(int32_t(0)), Variant(int32_t(11)), Variant(kDate), Variant("")});
    for (const auto& [name, value] : r.out_values) {
      if (name == "szNumber") return VarToStr(value);
    }
    Fail("GetVchNumber gave no number");
  }

  // The goods tree at the top, then all of its rows; the number of rows.
  size_t GoodsTree() {
    Variant options = VarArrayCreate(0, 13);
    for (int32_t i = 0; i <= 13; ++i) options.Set(i, Variant(false));  // every goods, stock or not
    Variant business = VarArrayCreate(0, 6);
    for (int32_t i = 0; i <= 6; ++i) business.Set(i, Variant(false));
    Variant stock = VarArrayCreate(0, 3);
    for (int32_t i = 0; i <= 3; ++i) stock.Set(i, Variant(false));
    Call("BaseSelect", {Variant(int32_t(1)), Variant(""), Variant(""), Variant("00000"),
                        Variant("K01"), Variant(""), Variant(""), Variant(int32_t(4)), options,
                        business, stock, Variant("00000")});
    rpc::InvokeResult r =
        Call("AS_GetRecords", {Variant("pv_sp_BaseSelect"), Variant(int32_t(-1)), Variant(),
                               Variant(int32_t(0)), Variant(""), Variant(), Variant()});
    return DataPacket::FromVariant(r.retval).rows.size();
  }

 private:
  session::SessionObject object_;
};

// GetVchNumber calls per second of `sessions` sessions at once; the numbers
// go into `numbers`.
double VoucherRate(session::SessionServer& server, int sessions, int calls,
                   std::vector<std::string>& numbers) {
  std::vector<std::unique_ptr<Session>> all;
  for (int i = 0; i < sessions; ++i) all.push_back(std::make_unique<Session>(server));
  std::vector<std::vector<std::string>> got(sessions);
  auto start = BenchClock::now();
  std::vector<std::thread> threads;
  for (int i = 0; i < sessions; ++i) {
    threads.emplace_back([&, i] {
      for (int c = 0; c < calls; ++c) got[i].push_back(all[i]->VoucherNumber());
    });
  }
  for (std::thread& t : threads) t.join();
  double seconds = Seconds(start);
  for (auto& g : got) numbers.insert(numbers.end(), g.begin(), g.end());
  return sessions * calls / seconds;
}

double DirectVoucherRate(engine::Engine& engine, int calls, std::vector<std::string>& numbers) {
  engine::ConnectOptions options;
  options.database = kDatabase;
  auto connection = engine.Connect(options);
  auto arg = [](const char* name, engine::Value value, bool output = false) {
    engine::ProcArgument a;
    a.name = name;
    a.value = std::move(value);
    a.output = output;
    return a;
  };
  const std::vector<engine::ProcArgument> args = {
      arg("@nWork", engine::Value(int64_t(0))), arg("@nVchType", engine::Value(int64_t(11))),
      arg("@szDate", engine::Value(std::string(kDate))),
      arg("@szNumberIn", engine::Value(std::string())),
      arg("@szNumber", engine::Value(std::string()), true)};
  engine::CollectingSink sink;
  auto start = BenchClock::now();
  for (int c = 0; c < calls; ++c) {
    engine::CallResult r = connection->CallProcedure("F_GetVchNumber", args, sink);
    if (!r.return_status || r.outputs.size() < 5) Fail("F_GetVchNumber failed on the engine");
    const auto* number = std::get_if<std::string>(&r.outputs[4]);
    if (number == nullptr) Fail("F_GetVchNumber gave no number on the engine");
    numbers.push_back(*number);
  }
  return calls / Seconds(start);
}

double DirectGoodsTreeSeconds(engine::Connection& connection, size_t& rows) {
  auto start = BenchClock::now();
  engine::BatchResult r = connection.ExecuteBatch(
      "EXEC p_hh_GetBSGoodsTree @szparid = '00000', @szKTypeID = 'K01', @OperatorID = '00000'");
  double seconds = Seconds(start);
  rows = r.result_sets.empty() ? 0 : r.result_sets.front().rows.size();
  return seconds;
}

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::atoi(argv[1]) : 200;
  const int sessions = argc > 2 ? std::atoi(argv[2]) : 16;
  if (calls <= 0 || sessions <= 0) Fail("usage: bench_lookups [calls per session] [sessions]");

  fs::path dir = fs::temp_directory_path() / ("bench_lookups_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  engine::EngineOptions engine_options;
  engine_options.data_dir = dir.string();
  auto engine = engine::Engine::Open(engine_options);
  {
    auto master = engine->Connect({});
    engine::BatchResult r =
        master->ExecuteBatch(bench::RestoreDemoStatement(kDatabase, dir.string()));
    if (r.HasError()) Fail("restore: " + r.FirstError()->text);
  }

  session::SessionServer server(bench::EmbeddedServerOptions(dir));

  std::vector<std::string> numbers;
  const double direct = DirectVoucherRate(*engine, calls, numbers);
  const double one = VoucherRate(server, 1, calls, numbers);
  const double many = VoucherRate(server, sessions, calls, numbers);
  const size_t distinct = std::set<std::string>(numbers.begin(), numbers.end()).size();
  std::printf(
      "GetVchNumber: direct on the engine %.0f calls/s; 1 session %.0f calls/s (%.2f of "
      "direct); %d sessions at once %.0f calls/s (%.2f of direct)\n",
      direct, one, one / direct, sessions, many, many / direct);
  std::printf("GetVchNumber: %zu numbers handed out, %zu duplicates\n", numbers.size(),
              numbers.size() - distinct);

  Session session(server);
  engine::ConnectOptions direct_options;
  direct_options.database = kDatabase;
  auto direct_connection = engine->Connect(direct_options);
  size_t rows = 0, direct_rows = 0;
  std::vector<double> session_times, direct_times;
  for (int pass = 0; pass < 15; ++pass) {
    auto start = BenchClock::now();
    rows = session.GoodsTree();
    session_times.push_back(Seconds(start));
    direct_times.push_back(DirectGoodsTreeSeconds(*direct_connection, direct_rows));
  }
  const double s = Median(session_times), d = Median(direct_times);
  std::printf(
      "BaseSelect goods tree + fetch: %zu rows, median %.2f ms; the procedure on the "
      "engine %.2f ms (%zu rows); ratio %.2f\n",
      rows, s * 1000, d * 1000, direct_rows, d / s);

  fs::remove_all(dir);
  return numbers.size() == distinct ? 0 : 1;
}
