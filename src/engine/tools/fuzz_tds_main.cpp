// libFuzzer target for the TDS listener's input side. The first byte picks
// what the rest goes to: the request parsers one by one (even), or a whole
// session on a real engine, as the bytes a client sends (odd). Either must
// end with a clean refusal (ProtocolError, an answer, the connection's end);
// a crash, a hang or a sanitizer report is a fault. Seeds: a login followed
// by batches, RPC calls and transaction requests (scripts/tds-fuzz-seeds.py).
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "engine/engine.h"
#include "engine/tds/requests.h"
#include "engine/tds/session.h"

namespace {

using namespace tillbase::engine;

// The client's bytes in, the server's answers dropped.
class MemoryStream : public tds::Stream {
 public:
  explicit MemoryStream(std::string_view input) : input_(input) {}
  size_t ReadSome(char* data, size_t n) override {
    // Small reads, so packet boundaries fall anywhere.
    n = std::min({n, input_.size() - at_, size_t{7}});
    std::copy_n(input_.data() + at_, n, data);
    at_ += n;
    return n;
  }
  void WriteAll(std::string_view) override {}
  void Shutdown() override {}

 private:
  std::string_view input_;
  size_t at_ = 0;
};

std::string& DataDir() {
  static std::string dir;
  return dir;
}

std::shared_ptr<Engine> FuzzEngine() {
  static std::shared_ptr<Engine> engine = [] {
    std::string tmpl =
        (std::filesystem::temp_directory_path() / "tillbase-fuzz-tds-XXXXXX").string();
    DataDir() = mkdtemp(tmpl.data());
    EngineOptions options;
    options.data_dir = DataDir();
    // sa without a password, as the seeds log in.
    std::shared_ptr<Engine> opened = Engine::Open(options);
    // The directory goes with the process (open files are unlinked safely).
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(DataDir(), ec);
    });
    return opened;
  }();
  return engine;
}

void Parsers(std::string_view data) {
  const tds::Collation collation = tds::Collation::ForAnsiCodePage();
  auto attempt = [](auto&& parse) {
    try {
      parse();
    } catch (const tds::ProtocolError&) {
    }
  };
  attempt([&] { tds::ParsePrelogin(data); });
  attempt([&] { tds::ParseLogin7(data); });
  for (uint32_t version : {tds::kTds72, tds::kTds74}) {
    attempt([&] { tds::ParseSqlBatch(data, version); });
    attempt([&] { tds::ParseRpc(data, version, collation); });
    attempt([&] { tds::ParseTransactionRequest(data, version); });
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if ((data[0] & 1) == 0) {
    Parsers(rest);
    return 0;
  }
  MemoryStream stream(rest);
  tds::SessionOptions options;
  options.server_name = "fuzz";
  options.command_timeout = 1;        // a generated WHILE 1 = 1 must not look like a hang
  options.finish_after_close = true;  // the input ends right after its requests
  tds::Session session(FuzzEngine(), stream, options);
  session.Run();
  return 0;
}
