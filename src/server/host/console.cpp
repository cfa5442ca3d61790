/*
 * Serves the web console: static page files and a JSON interface under /console, with
 * ConsoleGuard's checks done on the HTTP thread. API requests go to the main loop through Keep,
 * which stores each done callback under a number in waiting_. The loop answers through Answer, and
 * Shutdown answers whatever is still stored with 503. On the main loop version_ counts changes:
 * Bump raises it and answers the long polls in waiters_, and questions, notices and the close and
 * exit flow each change state and then call Bump.
 */
#include "server/host/console.h"

#include <algorithm>
#include <boost/json.hpp>
#include <charconv>

#include "rpc/json_parse.h"
#include "server/host/console_files.h"

namespace tillbase::host {
namespace json = boost::json;
namespace {

constexpr std::string_view kApiPrefix = "/api";

std::string ContentTypeOf(std::string_view name) {
  if (name.ends_with(".html")) return "text/html; charset=utf-8";
  if (name.ends_with(".css")) return "text/css; charset=utf-8";
  if (name.ends_with(".js")) return "text/javascript; charset=utf-8";
  if (name.ends_with(".svg")) return "image/svg+xml";
  return "application/octet-stream";
}

// The value of `key` in an undecoded query ("since=12&x=1"); digits only
// are asked for, so no decoding is needed.
std::string QueryValue(std::string_view query, std::string_view key) {
  while (!query.empty()) {
    auto end = query.find('&');
    std::string_view part = query.substr(0, end);
    if (part.starts_with(key) && part.size() > key.size() && part[key.size()] == '=') {
      return std::string(part.substr(key.size() + 1));
    }
    if (end == std::string_view::npos) break;
    query.remove_prefix(end + 1);
  }
  return "";
}

json::array ButtonsJson(const std::vector<std::string>& buttons) {
  json::array out;
  for (const auto& b : buttons) out.push_back(json::string(b));
  return out;
}

}  // namespace

// end_process_ stops the loop by default. version_ starts at the wall clock in milliseconds, so a
// client's since value from before the process started will not match.
Console::Console(MainLoop& loop, MainWindow& window, Options options, std::ostream& err)
    : loop_(loop),
      window_(window),
      options_(std::move(options)),
      err_(err),
      guard_(options_.admin_password),
      end_process_([&loop] { loop.Stop(); }),
      version_(static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::milliseconds>(
              std::chrono::system_clock::now().time_since_epoch())
              .count())) {}

Console::~Console() { Shutdown(); }

// no-store keeps browsers and proxies from caching state answers, which change between identical
// long-poll requests.
rpc::HttpResponse Console::Json(int status, const json::value& body) {
  rpc::HttpResponse response{status, json::serialize(body) + "\n", "application/json", {}};
  response.headers.emplace_back("Cache-Control", "no-store");
  return response;
}

// The returned function captures this, so it must not be called after the console is destroyed.
MainWindow::Ask Console::Asker() {
  return [this](const std::string& text, const std::string& caption, MainWindow::Reply reply) {
    Ask(text, caption, std::move(reply));
  };
}

void Console::AddRoute(const std::string& method, const std::string& path, ApiHandler handler) {
  routes_[method + " " + path] = std::move(handler);
}

// ---- HTTP threads ----------------------------------------------------------

void Console::Handle(rpc::HttpRequest request, std::function<void(rpc::HttpResponse)> done) {
  // Any exception from Serve becomes a 500 JSON error instead of escaping into the HTTP server's
  // thread.
  try {
    Serve(std::move(request), done);
  } catch (const std::exception& e) {
    done(ConsoleError(500, "internal", e.what()));
  }
}

void Console::Serve(rpc::HttpRequest request, std::function<void(rpc::HttpResponse)> done) {
  if (auto refusal = guard_.Admit(request)) return done(std::move(*refusal));
  const auto question_mark = request.target.find('?');
  std::string path = request.target.substr(0, question_mark);
  std::string query =
      question_mark == std::string::npos ? "" : request.target.substr(question_mark + 1);
  // The HTTP server passes only targets under /console here; e.g. "/console/api/state?since=5"
  // leaves path "/api/state" and query "since=5".
  path.erase(0, std::string_view(kConsolePrefix).size());  // "", "/", "/api/state", ...

  // Bare "/console" is redirected to "/console/" so the page's relative links resolve below the
  // prefix.
  if (path.empty()) {
    rpc::HttpResponse moved{301, "", "text/plain", {}};
    moved.headers.emplace_back("Location", std::string(kConsolePrefix) + "/");
    return done(std::move(moved));
  }
  if (!path.starts_with(std::string(kApiPrefix) + "/")) {
    if (request.method != "GET") {
      return done(ConsoleError(405, "method_not_allowed", "use GET"));
    }
    // "/" serves index.html; "/app.js" is looked up as "app.js".
    return ServeFile(path == "/" ? "index.html" : path.substr(1), std::move(done));
  }
  path.erase(0, kApiPrefix.size());

  // Every non-GET API request must pass the same-origin check, including login and logout.
  const bool changes = request.method != "GET";
  if (changes) {
    if (auto refusal = guard_.CheckSameOrigin(request)) return done(std::move(*refusal));
  }
  // The session query is answered before login, so the page can decide whether to show the login
  // form.
  if (path == "/session" && request.method == "GET") {
    return done(Json(200, json::object{{"passwordRequired", guard_.PasswordRequired()},
                                       {"loggedIn", guard_.Authorized(request)}}));
  }
  json::value body;
  // Only changing requests with a body are parsed; otherwise body stays null and handlers that
  // need an object reply 400.
  if (changes && !request.body.empty()) {
    try {
      body = rpc::ParseJson(request.body);
    } catch (const std::exception& e) {
      return done(ConsoleError(400, "malformed_json", e.what()));
    }
  }
  if (path == "/login" && request.method == "POST") {
    const json::value* password =
        body.is_object() ? body.get_object().if_contains("password") : nullptr;
    if (password == nullptr || !password->is_string()) {
      return done(ConsoleError(400, "bad_request", "the body must be {\"password\": \"...\"}"));
    }
    return done(guard_.Login(std::string(password->get_string())));
  }
  if (path == "/logout" && request.method == "POST") return done(guard_.Logout(request));
  // Login and logout are matched above, so they work without an authorized session; every route
  // below needs one.
  if (!guard_.Authorized(request)) {
    return done(ConsoleError(401, "login_required", "log in with the administrator password"));
  }

  ApiRequest api{request.method, path, query, std::move(body)};
  // From here the answer comes from the main loop, so done is stored where Shutdown can still
  // reach it.
  const std::uint64_t id = Keep(std::move(done));
  if (id == 0) return;  // refused: the server is ending
  loop_.Post([this, api = std::move(api), id] {
    // If Shutdown has already answered this id, Answer finds nothing and the loop's reply is
    // dropped.
    Reply reply = ReplyFor(id);
    try {
      RunApi(api, reply);
    } catch (const std::exception& e) {
      reply(ConsoleError(500, "internal", e.what()));
    }
  });
}

void Console::ServeFile(const std::string& name, std::function<void(rpc::HttpResponse)> done) {
  // Exact match on the name, so unknown or nested paths get 404.
  for (const ConsoleFile& file : ConsoleFiles()) {
    if (file.name != name) continue;
    rpc::HttpResponse response{200, std::string(file.body), ContentTypeOf(name), {}};
    response.headers.emplace_back("Cache-Control", "no-cache");
    response.headers.emplace_back("X-Content-Type-Options", "nosniff");
    // The page is never framed by another site (its buttons end the server).
    response.headers.emplace_back(
        "Content-Security-Policy",
        "default-src 'self'; frame-ancestors 'none'; base-uri 'none'; form-action 'none'");
    response.headers.emplace_back("X-Frame-Options", "DENY");
    return done(std::move(response));
  }
  done(ConsoleError(404, "not_found", "no such console file: " + name));
}

std::uint64_t Console::Keep(std::function<void(rpc::HttpResponse)> done) {
  std::lock_guard lock(mutex_);
  if (shut_) {
    done(ConsoleError(503, "ending", "the server is ending"));
    return 0;
  }
  // Numbering starts at 1, so 0 can signal refusal.
  const std::uint64_t id = next_request_++;
  waiting_.emplace(id, std::move(done));
  return id;
}

Console::Reply Console::ReplyFor(std::uint64_t request) {
  return [this, request](rpc::HttpResponse response) { Answer(request, std::move(response)); };
}

void Console::Answer(std::uint64_t request, rpc::HttpResponse response) {
  // done is taken out under the lock and called after it is released, so each request is answered
  // at most once, by the loop or by Shutdown.
  std::function<void(rpc::HttpResponse)> done;
  {
    std::lock_guard lock(mutex_);
    auto it = waiting_.find(request);
    if (it == waiting_.end()) return;  // answered by Shutdown already
    done = std::move(it->second);
    waiting_.erase(it);
  }
  done(std::move(response));
}

void Console::Shutdown() {
  std::map<std::uint64_t, std::function<void(rpc::HttpResponse)>> left;
  {
    std::lock_guard lock(mutex_);
    shut_ = true;
    // Swapping empties waiting_ under the lock, so a later Answer for these ids does nothing, and
    // shut_ makes Keep refuse new requests.
    left.swap(waiting_);
  }
  for (auto& [id, done] : left) done(ConsoleError(503, "ending", "the server is ending"));
}

void Console::Changed() {
  // Callable from any thread; the version is only changed on the main loop.
  loop_.Post([this] { Bump(); });
}

// ---- main loop ---------------------------------------------------------------

void Console::RunApi(const ApiRequest& request, Reply reply) {
  if (request.path == "/state" && request.method == "GET") {
    std::uint64_t since = 0;
    const std::string text = QueryValue(request.query, "since");
    // A missing or non-numeric since leaves 0, which differs from a clock-based version_ and is
    // answered at once; only since equal to version_ waits.
    std::from_chars(text.data(), text.data() + text.size(), since);
    if (since != version_) return reply(Json(200, State()));
    // The same state as the page has: answer at the next change.
    return WaitForChange(std::move(reply));
  }
  if (request.path == "/action" && request.method == "POST") {
    const json::value* action =
        request.body.is_object() ? request.body.get_object().if_contains("action") : nullptr;
    if (action == nullptr || !action->is_string()) {
      return reply(ConsoleError(400, "bad_request", "the body must be {\"action\": \"...\"}"));
    }
    return Action(std::string(action->get_string()), std::move(reply));
  }
  if (request.path == "/answer" && request.method == "POST") {
    return AnswerQuestion(request, std::move(reply));
  }
  if (request.path == "/notice" && request.method == "POST") {
    return ConfirmNotice(request, std::move(reply));
  }
  // Routes are keyed "METHOD path", e.g. "GET /db-connection"; the built-in paths above are
  // checked first, so a route under the same key is never reached.
  auto route = routes_.find(request.method + " " + request.path);
  if (route == routes_.end()) {
    return reply(ConsoleError(404, "not_found",
                              "no such console request: " + request.method + " " + request.path));
  }
  route->second(request, std::move(reply));
}

json::object Console::State() const {
  json::array rows;
  // Each connection row is sent as an array of its four columns.
  for (const MainWindow::Row& row : window_.Connections()) {
    rows.push_back(json::array{json::string(row[0]), json::string(row[1]), json::string(row[2]),
                               json::string(row[3])});
  }
  json::value question = nullptr;
  // Only the oldest open question is shown; later ones wait in questions_ until it is answered.
  if (!questions_.empty()) {
    const Question& q = questions_.front();
    question = json::object{{"id", q.id},
                            {"text", q.text},
                            {"caption", q.caption},
                            {"icon", q.icon},
                            {"buttons", ButtonsJson(q.buttons)},
                            {"defaultButton", q.default_button}};
  }
  json::array notices;
  for (const ShownNotice& n : notices_) {
    notices.push_back(json::object{{"id", n.id},
                                   {"text", n.notice.text},
                                   {"caption", n.notice.caption},
                                   {"icon", n.notice.icon}});
  }
  return json::object{
      {"version", version_},
      {"title", kApplicationTitle},
      {"versionInfo", window_.VersionInfo()},
      {"hint", window_.VersionInfo()},  // the tray's hint is lblVersionInfo's text
      {"visible", window_.Visible()},
      {"exitRequested", window_.ExitRequested()},
      {"connectionCount", window_.ConnectionCount()},
      {"userCount", window_.UserCount()},
      {"ownAddress", window_.OwnAddress()},
      {"remote", json::object{{"visible", window_.RemoteStateVisible()},
                              {"text", window_.RemoteStateText()}}},
      {"connections", std::move(rows)},
      {"question", std::move(question)},
      {"notices", std::move(notices)},
      {"ending", ending_},
  };
}

void Console::Bump() {
  ++version_;
  if (waiters_.empty()) return;
  // Every waiting poll gets the same new state, built once; waiters_ is cleared after the move so
  // it is empty for new waiters.
  auto waiters = std::move(waiters_);
  waiters_.clear();
  const json::object state = State();
  for (const Waiter& w : waiters) w.reply(Json(200, state));
}

void Console::WaitForChange(Reply reply) {
  // Tokens come from next_id_, the same counter as question and notice ids, so they never repeat
  // within the process.
  const std::uint64_t token = next_id_++;
  waiters_.push_back(Waiter{token, std::move(reply)});
  // After poll_wait the poll is answered with the unchanged state; if Bump already answered it,
  // the token is gone and this does nothing.
  loop_.PostAfter(options_.poll_wait, [this, token] {
    for (auto it = waiters_.begin(); it != waiters_.end(); ++it) {
      if (it->token != token) continue;
      Reply reply = std::move(it->reply);
      waiters_.erase(it);
      return reply(Json(200, State()));
    }
  });
}

void Console::Ask(const std::string& text, const std::string& caption, MainWindow::Reply reply) {
  Question q;
  q.id = next_id_++;
  q.text = text;
  q.caption = caption;
  // e.g. the live-objects caption gets yes and no with no as default; any other caption gets yes,
  // no and cancel with yes as default.
  if (caption == kLiveObjectsCaption) {
    // Yes and No, No the default, with a warning icon.
    q.icon = "warning";
    q.buttons = {"yes", "no"};
    q.default_button = "no";
  } else {
    q.icon = "question";
    q.buttons = {"yes", "no", "cancel"};
    q.default_button = "yes";
  }
  q.reply = std::move(reply);
  err_ << caption << ": " << text << std::endl;
  questions_.push_back(std::move(q));
  // Bump lets pages waiting on a long poll see the question at once; the main loop keeps running
  // until a page answers.
  Bump();
}

void Console::ShowNotice(const Notice& notice) {
  notices_.push_back(ShownNotice{next_id_++, notice});
  // A page nobody looks at must not collect messages without end.
  while (notices_.size() > 20) notices_.pop_front();
  Bump();
}

void Console::AnswerQuestion(const ApiRequest& request, Reply reply) {
  const json::object* body = request.body.if_object();
  const json::value* id = body != nullptr ? body->if_contains("id") : nullptr;
  const json::value* answer = body != nullptr ? body->if_contains("answer") : nullptr;
  if (id == nullptr || !id->is_number() || answer == nullptr || !answer->is_string()) {
    return reply(ConsoleError(400, "bad_request",
                              "the body must be {\"id\": question, \"answer\": \"yes\"|\"no\"|"
                              "\"cancel\"}"));
  }
  const std::string text(answer->get_string());
  // Only the front question can be answered; a stale id from another page gets 409, comparing the
  // numbers as JSON values.
  if (questions_.empty() || json::value(questions_.front().id) != *id) {
    return reply(ConsoleError(409, "no_such_question", "that question is no longer open"));
  }
  const auto& buttons = questions_.front().buttons;
  // The answer must be one of this question's buttons, so "cancel" is refused for the live-objects
  // question; after this check anything other than yes or no is cancel.
  if (std::find(buttons.begin(), buttons.end(), text) == buttons.end()) {
    return reply(ConsoleError(400, "bad_request", "not an answer to this question: " + text));
  }
  Question q = std::move(questions_.front());
  questions_.pop_front();
  err_ << q.caption << ": " << text << std::endl;
  q.reply(text == "yes"  ? host::Answer::kYes
          : text == "no" ? host::Answer::kNo
                         : host::Answer::kCancel);
  Bump();
  reply(Json(200, State()));
}

void Console::ConfirmNotice(const ApiRequest& request, Reply reply) {
  const json::object* body = request.body.if_object();
  const json::value* id = body != nullptr ? body->if_contains("id") : nullptr;
  if (id == nullptr || !id->is_number()) {
    return reply(ConsoleError(400, "bad_request", "the body must be {\"id\": notice}"));
  }
  // An unknown id still gets 200 with the state, so two pages confirming the same notice both
  // succeed; Bump only runs when one was removed.
  for (auto it = notices_.begin(); it != notices_.end(); ++it) {
    if (json::value(it->id) == *id) {
      notices_.erase(it);
      Bump();
      break;
    }
  }
  reply(Json(200, State()));
}

void Console::AskToClose(void (MainWindow::*ask)(MainWindow::Decided)) {
  // exit_running_ stays set until the window refuses, or until Exit's confirmation answers.
  if (exit_running_) return;  // one question at a time
  exit_running_ = true;
  (window_.*ask)([this](bool close) {
    if (close) return Exit();
    exit_running_ = false;
    Bump();
  });
}

void Console::Action(const std::string& action, Reply reply) {
  if (action == "acShinkToTrayIcon") {
    window_.Hide();
  } else if (action == "acRetoreDisplay") {
    window_.Show();
  } else if (action == "close") {
    // The window's close button: FormCloseQuery.
    AskToClose(&MainWindow::CloseQuery);
  } else if (action == "acExit") {
    AskToClose(&MainWindow::RequestExit);
  } else {
    return reply(ConsoleError(400, "bad_request", "unknown action: " + action));
  }
  // The reply goes out at once, even when a close question is now waiting for an answer on the
  // page.
  Bump();
  reply(Json(200, State()));
}

// The window agreed to close; with session objects alive the user is asked
// once more. No keeps the server running with its window.
void Console::Exit() {
  // Without a counter set by SetLiveObjects, 0 live objects is passed.
  const std::size_t live = live_objects_ ? live_objects_() : 0;
  window_.ConfirmCloseWithLiveObjects(live, [this](bool end) {
    exit_running_ = false;
    if (!end) return Bump();
    // ending_ is published by Bump before the process ends, and end_process_ is posted so those
    // replies are sent first.
    ending_ = true;
    Bump();
    err_ << kApplicationTitle << ": exit confirmed; the server ends" << std::endl;
    // After the answers above are out.
    loop_.Post([this] { end_process_(); });
  });
}

}  // namespace tillbase::host
