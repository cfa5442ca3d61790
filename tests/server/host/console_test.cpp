/*
 * Tests the web console that serves as the server's main window. ConsoleGuard decides who gets in:
 * loopback only when there is no password, a same-page check on requests that change something,
 * and cookie sessions after a login. The fixture runs MainWindow and Console on a MainLoop thread.
 * The test thread sends requests through Handle and waits on futures, while window changes,
 * notices and questions reach the console through the hooks set in the constructor. Long-polled
 * state, exit questions and notices are checked through the JSON the console returns.
 */
#include "server/host/console.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/json.hpp>
#include <future>
#include <sstream>
#include <thread>

#include "server/host/console_guard.h"

namespace tillbase::host {
namespace {
namespace json = boost::json;

rpc::HttpRequest Request(std::string method, std::string target, std::string body = "") {
  rpc::HttpRequest request;
  request.method = std::move(method);
  request.target = std::move(target);
  request.body = std::move(body);
  request.remote_address = "127.0.0.1";
  request.headers = {{"Host", "127.0.0.1:8211"}};
  // Only non-GET requests carry the console header, because the guard demands it only for changes.
  if (request.method != "GET") request.headers.emplace_back("X-Tillbase-Console", "1");
  return request;
}

// ---- who may use the console --------------------------------------------------------

TEST(ConsoleGuardTest, LoopbackOnlyWithoutPassword) {
  struct Case {
    const char* password;
    const char* remote;
    const char* host;
    bool admitted;
  };
  // Without a password both the remote address and the Host name must be loopback. The Host check
  // refuses a foreign name even from a local peer, and an empty Host is refused too. The
  // lower-case "host" below must still be found. With a password every request is admitted here,
  // and the login then decides.
  const Case cases[] = {
      {"", "127.0.0.1", "127.0.0.1:8211", true},
      {"", "::1", "[::1]:8211", true},
      {"", "127.0.0.1", "localhost:8211", true},
      {"", "10.0.0.5", "127.0.0.1:8211", false},      // another machine
      {"", "127.0.0.1", "evil.example:8211", false},  // a name rebound to loopback
      {"", "127.0.0.1", "", false},
      {"secret-pw", "10.0.0.5", "shop.example:8211", true},  // then the login guards
  };
  for (const Case& c : cases) {
    ConsoleGuard guard(c.password);
    rpc::HttpRequest request = Request("GET", "/console/");
    request.remote_address = c.remote;
    request.headers = {{"host", c.host}};
    auto refusal = guard.Admit(request);
    EXPECT_EQ(!refusal.has_value(), c.admitted) << c.remote << " " << c.host;
    if (refusal) {
      EXPECT_EQ(refusal->status, 403);
    }
  }
}

TEST(ConsoleGuardTest, ChangesComeOnlyFromTheConsolePage) {
  ConsoleGuard guard("");
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    bool accepted;
  };
  // A change is accepted only with the console header, whose name matches in any case. An Origin,
  // when present, must match the Host, and a cross-site Sec-Fetch-Site refuses the request even
  // with the header.
  const Case cases[] = {
      {{{"Host", "127.0.0.1:8211"}}, false},  // a plain form post of another site
      {{{"Host", "127.0.0.1:8211"}, {"X-Tillbase-Console", "1"}}, true},
      {{{"Host", "127.0.0.1:8211"},
        {"x-tillbase-console", "1"},
        {"Origin", "http://127.0.0.1:8211"}},
       true},
      {{{"Host", "127.0.0.1:8211"}, {"X-Tillbase-Console", "1"}, {"Origin", "http://evil.example"}},
       false},
      {{{"Host", "127.0.0.1:8211"}, {"X-Tillbase-Console", "1"}, {"Sec-Fetch-Site", "cross-site"}},
       false},
  };
  for (const Case& c : cases) {
    rpc::HttpRequest request = Request("POST", "/console/api/action");
    request.headers = c.headers;
    EXPECT_EQ(!guard.CheckSameOrigin(request).has_value(), c.accepted);
  }
}

TEST(ConsoleGuardTest, LoginGivesASessionThatLogoutEnds) {
  ConsoleGuard::Clock::time_point now{};
  // The injected clock moves only when the test adds to now, so the pause and the idle expiry are
  // hit exactly.
  ConsoleGuard guard("let-me-in", [&now] { return now; });
  rpc::HttpRequest request = Request("GET", "/console/api/state");
  EXPECT_FALSE(guard.Authorized(request));

  EXPECT_EQ(guard.Login("let-me-ix").status, 401);
  // After one wrong password even the right one gets 429 until kLoginPause has passed.
  EXPECT_EQ(guard.Login("let-me-in").status, 429);  // paused after a wrong password
  now += ConsoleGuard::kLoginPause;
  rpc::HttpResponse ok = guard.Login("let-me-in");
  ASSERT_EQ(ok.status, 200);
  std::string cookie;
  for (const auto& [name, value] : ok.headers) {
    // Only the name=value pair before the first ';' is kept, the form a browser sends back.
    if (name == "Set-Cookie") cookie = value.substr(0, value.find(';'));
  }
  ASSERT_TRUE(cookie.starts_with(std::string(kConsoleCookie) + "="));
  // The session cookie is expected as the response's first header.
  EXPECT_NE(ok.headers.front().second.find("HttpOnly; SameSite=Strict"), std::string::npos);

  // The session must be found behind another cookie in the same header.
  request.headers.emplace_back("Cookie", "other=1; " + cookie);
  EXPECT_TRUE(guard.Authorized(request));
  now += ConsoleGuard::kSessionIdle + std::chrono::seconds(1);
  EXPECT_FALSE(guard.Authorized(request));  // unused too long

  ok = guard.Login("let-me-in");
  // The Cookie header added above is replaced by the new session's pair alone.
  request.headers.back().second =
      ok.headers.front().second.substr(0, ok.headers.front().second.find(';'));
  EXPECT_TRUE(guard.Authorized(request));
  // Logout ends the session named in the request's cookie, so the same request is refused
  // afterwards.
  guard.Logout(request);
  EXPECT_FALSE(guard.Authorized(request));
}

// ---- the console on a running main loop ---------------------------------------------

class ConsoleConcurrency : public ::testing::Test {
 protected:
  // Members are built in declaration order. The window's asker reaches console_ only when a
  // question is asked, after console_ exists, and the loop thread starts last, once every hook is
  // set.
  ConsoleConcurrency()
      : clock_(EncodeDateTime({2012, 3, 5, 14, 7, 9, 0})),
        window_(
            clock_,
            [this](const std::string& text, const std::string& caption, MainWindow::Reply reply) {
              console_->Asker()(text, caption, std::move(reply));
            }),
        console_(std::make_unique<Console>(loop_, window_, Console::Options{}, err_)) {
    window_.SetOnChange([this] { console_->Changed(); });
    window_.SetOnNotice([this](const Notice& notice) { console_->ShowNotice(notice); });
    console_->SetLiveObjects([this] { return live_objects_.load(); });
    console_->SetEndProcess([this] { ended_ = true; });
    thread_ = std::thread([this] { loop_.Run(); });
  }
  // Shutdown comes first so that waiting requests get their answer; Stop then lets Run return, so
  // join can finish.
  ~ConsoleConcurrency() override {
    console_->Shutdown();
    loop_.Stop();
    thread_.join();
  }

  std::future<rpc::HttpResponse> Send(rpc::HttpRequest request) {
    // The reply may come on the loop thread after Handle returns; the future lets the test thread
    // wait for it.
    auto promise = std::make_shared<std::promise<rpc::HttpResponse>>();
    auto future = promise->get_future();
    console_->Handle(std::move(request), [promise](rpc::HttpResponse response) {
      promise->set_value(std::move(response));
    });
    return future;
  }
  json::object Answer(rpc::HttpRequest request, int status = 200) {
    rpc::HttpResponse response = Send(std::move(request)).get();
    EXPECT_EQ(response.status, status) << response.body;
    return json::parse(response.body).as_object();
  }
  // With since=0 the current state comes back at once instead of waiting for a newer version.
  json::object State() { return Answer(Request("GET", "/console/api/state?since=0")); }
  json::object Post(const std::string& path, const json::object& body, int status = 200) {
    return Answer(Request("POST", "/console/api" + path, json::serialize(body)), status);
  }
  // Everything posted to the loop before this has run.
  void Settle() {
    loop_.Call([] {});
  }

  FixedClock clock_;
  MainLoop loop_;
  std::ostringstream err_;
  MainWindow window_;
  std::unique_ptr<Console> console_;
  std::atomic<std::size_t> live_objects_{0};
  std::atomic<bool> ended_{false};
  std::thread thread_;
};

TEST_F(ConsoleConcurrency, StateRequestWaitsForTheNextChange) {
  const std::int64_t version = State()["version"].as_int64();
  // Asking since the current version holds the reply until something changes; Settle makes sure
  // the request has reached the loop before the check.
  auto waiting = Send(Request("GET", "/console/api/state?since=" + std::to_string(version)));
  Settle();
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

  // The change runs on the loop thread, and the held request is answered from there.
  loop_.Call([this] { window_.AddConnection("POS-A", "10.0.0.1"); });
  rpc::HttpResponse response = waiting.get();
  json::object state = json::parse(response.body).as_object();
  EXPECT_GT(state["version"].as_int64(), version);
  EXPECT_EQ(json::serialize(state["connections"]),
            R"([["POS-A","10.0.0.1","2012-03-05 14:07:09","1"]])");
}

TEST_F(ConsoleConcurrency, ShutdownAnswersWaitingRequestsAndRefusesLaterOnes) {
  const std::int64_t version = State()["version"].as_int64();
  auto waiting = Send(Request("GET", "/console/api/state?since=" + std::to_string(version)));
  Settle();
  // Called from the test thread, Shutdown answers the held request with 503, and later requests
  // get 503 as well.
  console_->Shutdown();
  EXPECT_EQ(waiting.get().status, 503);
  EXPECT_EQ(Send(Request("GET", "/console/api/state")).get().status, 503);
}

TEST_F(ConsoleConcurrency, ExitAsksWhileClientsAreConnectedAndOnlyYesEnds) {
  loop_.Call([this] { window_.AddConnection("POS-A", "10.0.0.1"); });
  // The window is shown first, so that the hiding done by No can be seen.
  Post("/action", {{"action", "acRetoreDisplay"}});
  json::object state = Post("/action", {{"action", "acExit"}});
  ASSERT_TRUE(state["question"].is_object());
  json::object question = state["question"].as_object();
  EXPECT_EQ(question["text"].as_string(), kConfirmExitText);
  EXPECT_EQ(question["caption"].as_string(), kApplicationTitle);
  EXPECT_EQ(json::serialize(question["buttons"]), R"(["yes","no","cancel"])");
  // While the question is open the loop goes on serving.
  loop_.Call([this] { window_.AddConnection("POS-B", "10.0.0.2"); });
  EXPECT_EQ(State()["connections"].as_array().size(), 2u);

  state = Post("/answer", {{"id", question["id"]}, {"answer", "no"}});
  EXPECT_TRUE(state["question"].is_null());
  EXPECT_FALSE(state["visible"].as_bool());  // No hides the window
  // No hides the window but leaves the exit request standing, so from now on the close button asks
  // as well.
  EXPECT_TRUE(state["exitRequested"].as_bool());
  Post("/answer", {{"id", question["id"]}, {"answer", "yes"}}, 409);  // no longer open

  // The close button now asks too; Yes, then the live objects' warning.
  live_objects_ = 2;
  question = Post("/action", {{"action", "close"}})["question"].as_object();
  // With two live objects, Yes to the close question opens the warning question instead of ending.
  state = Post("/answer", {{"id", question["id"]}, {"answer", "yes"}});
  question = state["question"].as_object();
  EXPECT_EQ(question["caption"].as_string(), kLiveObjectsCaption);
  EXPECT_EQ(json::serialize(question["buttons"]), R"(["yes","no"])");
  EXPECT_EQ(question["defaultButton"], "no");
  // The question stays open after the refused answer, so Yes can still end the process below.
  Post("/answer", {{"id", question["id"]}, {"answer", "cancel"}}, 400);  // not a button here
  EXPECT_FALSE(ended_);
  state = Post("/answer", {{"id", question["id"]}, {"answer", "yes"}});
  EXPECT_TRUE(state["ending"].as_bool());
  // ended_ is read only after Settle, since the end-process hook may still be waiting on the loop.
  Settle();
  EXPECT_TRUE(ended_);
  EXPECT_NE(err_.str().find("COM Server Warning: There are still"), std::string::npos);
}

TEST_F(ConsoleConcurrency, NoticesStayUntilConfirmed) {
  // The notice text, non-ASCII included, must come back unchanged. It stays in every state until
  // its id is posted to /notice.
  loop_.Call([this] { window_.ShowNotice(Notice{"注册失败", "提示", kIconError}); });
  json::array notices = State()["notices"].as_array();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].at("text").as_string(), "注册失败");
  Post("/notice", {{"id", notices[0].at("id")}});
  EXPECT_TRUE(State()["notices"].as_array().empty());
}

}  // namespace
}  // namespace tillbase::host
