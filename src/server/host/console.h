// The web console: the main window, its tray menu, its message boxes and
// the settings dialogs as a page served under /console/ by the server's
// HTTP listener. The page reads the window's state as JSON and waits for
// the next change with a long poll (GET /console/api/state?since=VERSION
// answers as soon as the state differs from VERSION, or after a while with
// the same state), so clients connecting and disconnecting show without a
// reload. Questions (the exit confirmations) stay open on the page until a
// browser answers them; the main loop goes on serving meanwhile.
//
// Threads: Handle runs on the HTTP server's threads and checks access
// there; everything that reads or changes the window runs on the main
// loop. An answer waiting there is kept in a table of this object, so that
// Shutdown can still answer it when the loop has ended.
#pragma once

#include <boost/json/value.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "rpc/http_message.h"
#include "server/host/console_guard.h"
#include "server/host/main_loop.h"
#include "server/host/main_window.h"
#include "server/host/notice.h"

namespace tillbase::host {

inline constexpr const char* kConsolePrefix = "/console";

class Console {
 public:
  struct Options {
    // Empty: loopback only, no login (see ConsoleGuard).
    std::string admin_password;
    // How long a state request waits for a change before it answers with
    // the same state.
    std::chrono::milliseconds poll_wait{25000};
  };

  // A request to the console's JSON interface, handled on the main loop.
  struct ApiRequest {
    std::string method;
    std::string path;   // below /console/api, e.g. "/state"
    std::string query;  // after "?", undecoded
    boost::json::value body;
  };
  using Reply = std::function<void(rpc::HttpResponse)>;
  // Runs on the main loop; calls the reply once, at once or later (also
  // from another thread).
  using ApiHandler = std::function<void(const ApiRequest&, Reply)>;

  Console(MainLoop& loop, MainWindow& window, Options options, std::ostream& err);
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // The main window's way to ask the user (it asks through the page).
  MainWindow::Ask Asker();
  // The number of session objects alive, for the warning after the window
  // closed. Default: none.
  void SetLiveObjects(std::function<std::size_t()> count) { live_objects_ = std::move(count); }
  // What a confirmed exit does. Default: stops the main loop.
  void SetEndProcess(std::function<void()> end) { end_process_ = std::move(end); }
  // Adds a route of the JSON interface ("GET", "/db-connection"). Before
  // the console serves.
  void AddRoute(const std::string& method, const std::string& path, ApiHandler handler);

  // The HTTP server's handler for everything under /console. Any thread.
  void Handle(rpc::HttpRequest request, std::function<void(rpc::HttpResponse)> done);

  // A message box of the window: shown on every open page until one of
  // them confirms it. Main loop.
  void ShowNotice(const Notice& notice);
  // Something the page shows has changed. Any thread.
  void Changed();

  // Answers every request still waiting and refuses later ones: the
  // process is ending. Any thread; before the HTTP server stops.
  void Shutdown();

  // The JSON answers of the interface.
  static rpc::HttpResponse Json(int status, const boost::json::value& body);

 private:
  struct Question {
    std::uint64_t id;
    std::string text;
    std::string caption;
    std::string icon;
    std::vector<std::string> buttons;  // in the message box's order
    std::string default_button;        // the one that has the focus
    MainWindow::Reply reply;
  };
  struct ShownNotice {
    std::uint64_t id;
    Notice notice;
  };
  struct Waiter {
    std::uint64_t token;
    Reply reply;
  };

  void Serve(rpc::HttpRequest request, std::function<void(rpc::HttpResponse)> done);
  void ServeFile(const std::string& name, std::function<void(rpc::HttpResponse)> done);
  // Keeps `done` until the main loop answers; returns its number, or 0
  // when the console has shut down (`done` then has had its refusal).
  std::uint64_t Keep(std::function<void(rpc::HttpResponse)> done);
  Reply ReplyFor(std::uint64_t request);
  void Answer(std::uint64_t request, rpc::HttpResponse response);

  // Main loop.
  void RunApi(const ApiRequest& request, Reply reply);
  boost::json::object State() const;
  void Bump();
  void WaitForChange(Reply reply);
  void Ask(const std::string& text, const std::string& caption, MainWindow::Reply reply);
  // The close button or acExit (`ask`, once at a time): the program ends
  // when the window agrees to close.
  void AskToClose(void (MainWindow::*ask)(MainWindow::Decided));
  void Action(const std::string& action, Reply reply);
  void AnswerQuestion(const ApiRequest& request, Reply reply);
  void ConfirmNotice(const ApiRequest& request, Reply reply);
  void Exit();

  MainLoop& loop_;
  MainWindow& window_;
  Options options_;
  std::ostream& err_;
  ConsoleGuard guard_;
  std::function<std::size_t()> live_objects_;
  std::function<void()> end_process_;
  std::map<std::string, ApiHandler> routes_;  // "GET /state"

  // Any thread, under mutex_.
  std::mutex mutex_;
  bool shut_ = false;
  std::uint64_t next_request_ = 1;
  std::map<std::uint64_t, std::function<void(rpc::HttpResponse)>> waiting_;

  // Main loop only.
  // Starts from the clock, so that a page that outlived a restart of the
  // server never names a version of the new process by chance.
  std::uint64_t version_;
  std::uint64_t next_id_ = 1;
  std::vector<Waiter> waiters_;
  std::deque<Question> questions_;
  std::deque<ShownNotice> notices_;
  bool exit_running_ = false;
  bool ending_ = false;
};

}  // namespace tillbase::host
