// Throughput of the wire protocol against a minimal Beast HTTP echo server
// measured in the same run, object creation/release rate, and resident
// memory per idle session object.
//
//   bench_rpc [seconds per measurement, default 2]
//
// Targets: calls/s ratio against the echo server >= 0.5 (1 and 16 clients);
// resident memory per idle object <= 512 KiB.
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

#include "rpc/call_frame.h"
#include "rpc/client.h"
#include "rpc/http_server.h"
#include "rpc/object_table.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using namespace tillbase;
using namespace tillbase::rpc;

namespace {

// Serves one method: for "GetServerVersion" it writes a fixed string into args[0], so args must
// hold at least one element, and returns an empty Variant. Any other method name reaches
// ThrowNotImplemented inside RunInCallFrame.
class VersionObject : public ServedObject {
 public:
  InvokeResult Invoke(const MethodInfo& method, std::vector<Variant>& args) override {
    return RunInCallFrame(method, args, [&]() -> Variant {
      if (method.name != "GetServerVersion") ThrowNotImplemented();
      args[0] = Variant("KeppaPos1.1");
      return {};
    });
  }
};

class VersionFactory : public ObjectFactory {
 public:
  // The string argument is ignored; every Create gives a new, separate VersionObject.
  std::unique_ptr<ServedObject> Create(std::string_view) override {
    return std::make_unique<VersionObject>();
  }
};

// The baseline: the least an HTTP/1.1 keep-alive server with Beast does.
class EchoServer {
 public:
  // Binding to port 0 lets the OS choose a free port, which port() reads back. The first Accept is
  // queued before the threads call io_.run(), so run() has work waiting and does not return at
  // once.
  explicit EchoServer(int threads)
      : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    Accept();
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  // Accept always queues another accept, so run() never runs out of work; stop() is what makes the
  // threads return before they are joined.
  ~EchoServer() {
    io_.stop();
    for (auto& t : threads_) t.join();
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  // Nothing else holds a Session: each pending handler keeps it alive through `self`. After a
  // failed read or write no handler captures it, and it is freed.
  struct Session : std::enable_shared_from_this<Session> {
    explicit Session(tcp::socket s) : stream(std::move(s)) {}
    beast::tcp_stream stream;
    beast::flat_buffer buffer;
    http::request<http::string_body> request;
    http::response<http::string_body> response;
    void Read() {
      // Starts each read from an empty request, so nothing from the previous message on this
      // connection stays in it.
      request = {};
      http::async_read(stream, buffer, request,
                       [self = shared_from_this()](beast::error_code ec, std::size_t) {
                         if (ec) return;
                         // Version 11 is HTTP/1.1. The body is the request body unchanged, and
                         // prepare_payload sets Content-Length from it.
                         self->response = http::response<http::string_body>(http::status::ok, 11);
                         self->response.set(http::field::content_type, "application/json");
                         self->response.body() = self->request.body();
                         self->response.keep_alive(true);
                         self->response.prepare_payload();
                         http::async_write(self->stream, self->response,
                                           [self](beast::error_code ec, std::size_t) {
                                             // A successful write starts the next read on the same
                                             // socket, which is the keep-alive loop; an error ends
                                             // it.
                                             if (!ec) self->Read();
                                           });
                       });
    }
  };
  void Accept() {
    // Each accepted socket gets its own strand, so one session's handlers never run at the same
    // time on the io threads. A new accept is queued even after an error.
    acceptor_.async_accept(asio::make_strand(io_), [this](beast::error_code ec, tcp::socket s) {
      if (!ec) std::make_shared<Session>(std::move(s))->Read();
      Accept();
    });
  }
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::vector<std::thread> threads_;
};

// One connection with its own object, released at the end.
struct Session {
  // Members are initialised in declaration order: the client first, then the object that uses it,
  // then the target built from the object's id.
  explicit Session(std::uint16_t port)
      : client(ClientOptions{.port = port}), object(client), target("/v1/objects/" + object.id()) {}
  Client client;
  RemoteObject object;
  std::string target;
};

// Requests and seconds spent by `clients` threads, each on its own
// keep-alive connection, for `seconds`. The connections are set up before
// the clock starts.
// Besides the rate, the process's CPU time and voluntary context switches per
// request: figures that a busy shared machine disturbs far less than the
// rate, and that show what each wake-up of a thread costs.
struct Count {
  long requests = 0;
  double seconds = 0;
  double cpu_seconds = 0;
  long switches = 0;
  // Work out rates from the totals, e.g. 5000 requests in 0.6 s gives about 8333 per second.
  double PerSecond() const { return requests / seconds; }
  double CpuMicrosPerRequest() const { return cpu_seconds * 1e6 / requests; }
  double SwitchesPerRequest() const { return static_cast<double>(switches) / requests; }
  // Summing seconds as well as requests makes PerSecond the overall rate of all rounds: 3000
  // requests in 0.3 s plus 2000 in 0.3 s gives 5000 / 0.6.
  Count& operator+=(const Count& other) {
    requests += other.requests;
    seconds += other.seconds;
    cpu_seconds += other.cpu_seconds;
    switches += other.switches;
    return *this;
  }
};

struct Usage {
  double cpu_seconds;
  long switches;
  // Covers the whole process, user plus system CPU time, so the in-process servers' threads are
  // counted together with the clients. ru_nvcsw counts voluntary context switches.
  static Usage Now() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    auto seconds = [](timeval t) { return t.tv_sec + t.tv_usec / 1e6; };
    return Usage{seconds(u.ru_utime) + seconds(u.ru_stime), u.ru_nvcsw};
  }
};

// setup runs once per client on the calling thread before any worker starts, so connecting is not
// timed. Workers spin until `go`, count their calls locally, and add them to `total` once. The
// elapsed time is read after the join, so it includes the calls still running when `stop` was set.
template <typename Setup, typename Call>
Count Run(int clients, double seconds, Setup setup, Call call) {
  // The vector is filled before the threads start and never grows after that, so each thread's
  // states[c] stays valid.
  std::vector<decltype(setup())> states;
  for (int c = 0; c < clients; ++c) states.push_back(setup());
  std::atomic<bool> go{false}, stop{false};
  std::atomic<long> total{0};
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      while (!go.load()) std::this_thread::yield();
      long n = 0;
      while (!stop.load(std::memory_order_relaxed)) {
        call(states[c]);
        ++n;
      }
      total += n;
    });
  }
  auto start = std::chrono::steady_clock::now();
  Usage before = Usage::Now();
  go = true;
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  stop = true;
  for (auto& t : threads) t.join();
  Usage after = Usage::Now();
  double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return Count{total.load(), elapsed, after.cpu_seconds - before.cpu_seconds,
               after.switches - before.switches};
}

template <typename Setup, typename Call>
double Rate(int clients, double seconds, Setup setup, Call call) {
  return Run(clients, seconds, setup, call).PerSecond();
}

// The second field of /proc/self/statm is the resident size in pages; e.g. 2000 pages × 4096 bytes
// = 8 192 000 bytes.
long ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

}  // namespace

int main(int argc, char** argv) {
  // The time is split across kRounds rounds, e.g. 2 s gives six runs of about 0.33 s for each
  // server and client count.
  double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
  VersionFactory factory;
  ServerOptions options;
  // The echo server gets the same number of io threads, so both servers have equal threads.
  options.io_threads = 2;
  HttpServer server(options, factory);
  server.Start();
  EchoServer echo(options.io_threads);
  const std::string call_body = R"({"method":"GetServerVersion","params":[]})";
  bool ok = true;

  // The machine is shared: the server and the baseline take turns in short
  // rounds, so that a change of load meanwhile hits both alike.
  constexpr int kRounds = 6;
  // Each client count is measured on its own, with its own totals.
  for (int clients : {1, 16}) {
    Count rpc, baseline;
    for (int round = 0; round < kRounds; ++round) {
      // The setup opens a connection and creates a remote object for each client before the clock
      // starts.
      rpc += Run(
          clients, seconds / kRounds, [&] { return std::make_shared<Session>(server.port()); },
          [&](auto& session) {
            std::string body;
            session->client.Request("POST", session->target, call_body, body);
          });
      // The echo server ignores the target and sends the body back, so any path will do.
      baseline += Run(
          clients, seconds / kRounds,
          [&] { return std::make_shared<Client>(ClientOptions{.port = echo.port()}); },
          [&](auto& client) {
            std::string body;
            client->Request("POST", "/v1/objects/x", call_body, body);
          });
    }
    // E.g. 20 000 calls/s against 40 000 echoes/s gives 0.5, which just meets the target.
    double ratio = rpc.PerSecond() / baseline.PerSecond();
    ok = ok && ratio >= 0.5;
    std::printf(
        "GetServerVersion, %2d client(s): %9.0f calls/s; echo server %9.0f/s; ratio %.2f (target "
        ">= 0.5)\n",
        clients, rpc.PerSecond(), baseline.PerSecond(), ratio);
    // The last figure is echo CPU per call divided by ours; a value above 1 means a call costs
    // less CPU than an echo.
    std::printf(
        "  per call: %.1f us CPU, %.2f times a thread slept; echo server %.1f us, %.2f; CPU ratio "
        "%.2f\n",
        rpc.CpuMicrosPerRequest(), rpc.SwitchesPerRequest(), baseline.CpuMicrosPerRequest(),
        baseline.SwitchesPerRequest(), baseline.CpuMicrosPerRequest() / rpc.CpuMicrosPerRequest());
  }

  // A single client, timing one create and one release per iteration.
  double lifecycle = Rate(
      1, seconds, [&] { return std::make_shared<Client>(ClientOptions{.port = server.port()}); },
      [&](auto& client) { client->Release(client->Create()); });
  std::printf("create + release: %.0f objects/s\n", lifecycle);

  // Each object is invoked once before the second reading, so it holds what a used but idle object
  // holds.
  constexpr int kObjects = 1000;
  Client client(ClientOptions{.port = server.port()});
  std::vector<std::string> ids;
  long before = ResidentBytes();
  for (int i = 0; i < kObjects; ++i) {
    ids.push_back(client.Create());
    client.Invoke(ids.back(), "GetServerVersion");
  }
  long after = ResidentBytes();
  // E.g. a growth of 51 200 000 bytes over 1000 objects gives 50 KiB per object.
  double per_object_kib = (after - before) / 1024.0 / kObjects;
  ok = ok && per_object_kib <= 512;
  std::printf("%d idle objects: %.1f KiB resident per object (target <= 512)\n", kObjects,
              per_object_kib);
  // Objects are released before the server stops; the exit code is 1 if any target was missed.
  for (const std::string& id : ids) client.Release(id);
  server.Stop();
  return ok ? 0 : 1;
}
