/*
 * Provides the web console's routes for the settings pages and reads the options that tell the SQL
 * Server list where to ask. Each route handler reads the JSON body through the Field, Text,
 * TextOrUnchanged and Flag helpers, which throw std::invalid_argument on a missing or wrongly
 * typed field. Guarded turns that and other exceptions into JSON error answers. All handlers share
 * one ServerSettings through a shared_ptr, so the settings outlive AddSettingsRoutes for as long
 * as the routes exist. The server list and the registration start asynchronous work on the main
 * loop's io_context and reply from its completion callback, not from the handler itself.
 */
#include "server/host/console_settings.h"

#include <boost/asio/io_context.hpp>
#include <boost/json.hpp>
#include <charconv>
#include <memory>
#include <optional>

#include "server/config/home.h"
#include "server/config/ini_file.h"
#include "server/directory/directory_client.h"
#include "server/host/settings_forms.h"
#include "shared/codepage.h"

namespace tillbase::host {
namespace json = boost::json;
namespace {

// A field of the request body; throws std::invalid_argument naming it.
const json::value& Field(const Console::ApiRequest& request, const char* name) {
  // A body that is not a JSON object counts as lacking every field, so an array or a plain string
  // gives the same "lacks" message.
  const json::object* body = request.body.if_object();
  const json::value* value = body != nullptr ? body->if_contains(name) : nullptr;
  if (value == nullptr)
    throw std::invalid_argument(std::string("the request lacks \"") + name + "\"");
  return *value;
}

std::string Text(const Console::ApiRequest& request, const char* name) {
  const json::value& value = Field(request, name);
  if (!value.is_string()) throw std::invalid_argument(std::string("\"") + name + "\" must be text");
  return std::string(value.get_string());
}

// A password field: its text, or nullopt for null, which the page sends for
// a field that still shows the stored password's mask.
std::optional<std::string> TextOrUnchanged(const Console::ApiRequest& request, const char* name) {
  const json::value& value = Field(request, name);
  if (value.is_null()) return std::nullopt;
  if (!value.is_string()) {
    throw std::invalid_argument(std::string("\"") + name + "\" must be text or null (unchanged)");
  }
  return std::string(value.get_string());
}

bool Flag(const Console::ApiRequest& request, const char* name) {
  const json::value& value = Field(request, name);
  if (!value.is_bool())
    throw std::invalid_argument(std::string("\"") + name + "\" must be true or false");
  return value.get_bool();
}

json::object NoticeJson(const Notice& notice) {
  return json::object{{"text", notice.text}, {"caption", notice.caption}, {"icon", notice.icon}};
}

// Runs a page's step; bad input answers 400, a failure to store (the
// framework's error message on the original) 500, both with the message.
template <typename Step>
void Guarded(const Console::Reply& reply, Step step) {
  // The more specific exceptions are caught first: bad input or bad text gives 400, and any other
  // std::exception (such as a failed write) gives 500. Every reply carries the exception's
  // message.
  try {
    step();
  } catch (const std::invalid_argument& e) {
    reply(ConsoleError(400, "bad_request", e.what()));
  } catch (const CodePageError& e) {
    reply(ConsoleError(400, "bad_text", e.what()));
  } catch (const std::exception& e) {
    reply(ConsoleError(500, "not_stored", e.what()));
  }
}

}  // namespace

ConsoleSettingsOptions ReadConsoleSettingsOptions(const std::string& home) {
  config::IniFile ini(config::JoinPath(home, config::kConfigFileName));
  ConsoleSettingsOptions options;
  std::string targets = ini.ReadString("CONSOLE", "ServerListTargets", "");
  std::size_t start = 0;
  while (start <= targets.size()) {
    std::size_t end = targets.find(',', start);
    if (end == std::string::npos) end = targets.size();
    std::string one = TrimBlanks(targets.substr(start, end - start));
    if (!one.empty()) options.server_list_targets.push_back(one);
    start = end + 1;
  }
  const std::string port = ini.ReadString("CONSOLE", "ServerListPort", "");
  unsigned value = 0;
  auto [ptr, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  // The whole text must be digits within 1..65535, so "1434x", "0", "70000" and an empty value all
  // leave the default 1434 in place.
  if (ec == std::errc() && ptr == port.data() + port.size() && value >= 1 && value <= 65535) {
    options.server_list_port = static_cast<std::uint16_t>(value);
  }
  return options;
}

void AddSettingsRoutes(Console& console, MainLoop& loop, config::ServerSettings settings,
                       ConsoleSettingsOptions options) {
  // The settings are moved into one shared object that every route lambda captures, so all routes
  // read and write the same instance. The loop is captured by reference, so it must outlive the
  // console's routes.
  auto shared = std::make_shared<config::ServerSettings>(std::move(settings));

  console.AddRoute(
      "GET", "/db-connection", [shared](const Console::ApiRequest&, Console::Reply reply) {
        Guarded(reply, [&] {
          DbConnectionView view = ShowDbConnection(*shared);
          reply(Console::Json(200, json::object{{"server", view.server},
                                                {"windows", view.windows_login},
                                                {"login", view.login},
                                                {"password", PasswordMask(view.password)}}));
        });
      });
  console.AddRoute(
      "POST", "/db-connection", [shared](const Console::ApiRequest& request, Console::Reply reply) {
        Guarded(reply, [&] {
          DbConnectionView view;
          // Fields are read before anything is saved, so the first missing or wrongly typed field
          // throws and nothing is stored.
          view.server = Text(request, "server");
          view.windows_login = Flag(request, "windows");
          view.login = Text(request, "login");
          // Unchanged: the password stored now (the per-user
          // store's), whatever the page was shown.
          const auto password = TextOrUnchanged(request, "password");
          // A null password keeps the one stored at the moment of the POST, read back through
          // LoadConnectionSettings, so the mask the page showed is never written back as a
          // password.
          view.password = password ? *password : shared->LoadConnectionSettings().DBPassword;
          SaveDbConnection(*shared, view);
          reply(Console::Json(200, json::object{{"ok", true}}));
        });
      });

  console.AddRoute(
      "GET", "/servers", [&loop, options](const Console::ApiRequest&, Console::Reply reply) {
        directory::ServerListOptions list;
        list.targets = options.server_list_targets;
        list.port = options.server_list_port;
        // This is not wrapped in Guarded because the answer comes later, from the callback. Only
        // an exception thrown while starting the enumeration is caught here. The reply is copied
        // into the callback so that it is still usable when the list arrives.
        try {
          directory::EnumerateSqlServers(loop.io(), list, [reply](std::vector<std::string> names) {
            json::array out;
            for (auto& name : names) out.push_back(json::string(name));
            reply(Console::Json(200, json::object{{"names", std::move(out)}}));
          });
        } catch (const std::exception& e) {
          // "Cannot list the SQL Servers: ..."; the page keeps the server name.
          reply(ConsoleError(500, "server_list", e.what()));
        }
      });

  console.AddRoute("GET", "/timeout", [shared](const Console::ApiRequest&, Console::Reply reply) {
    Guarded(reply, [&] {
      reply(Console::Json(200, json::object{{"value", ReadQueryTimeOut(*shared)}}));
    });
  });
  console.AddRoute(
      "POST", "/timeout", [shared](const Console::ApiRequest& request, Console::Reply reply) {
        Guarded(reply, [&] {
          const json::value& value = Field(request, "value");
          // The value must be a JSON integer; a fraction or a string is rejected with 400.
          if (!value.is_int64() && !value.is_uint64()) {
            throw std::invalid_argument("\"value\" must be a whole number of seconds");
          }
          // A uint64 value is one too large for int64, so it becomes 2001, above the stored range;
          // ClampTimeOut then holds it to the limit. The answer reads the value back, so the page
          // shows what was actually stored.
          const long long seconds = value.is_int64() ? value.get_int64() : 2001;
          WriteQueryTimeOut(*shared, ClampTimeOut(seconds));
          reply(Console::Json(200, json::object{{"value", ReadQueryTimeOut(*shared)}}));
        });
      });

  console.AddRoute("GET", "/remote", [shared](const Console::ApiRequest&, Console::Reply reply) {
    Guarded(reply, [&] {
      RemoteConnectionView view = ShowRemoteConnection(*shared);
      reply(Console::Json(200, json::object{{"address", view.address},
                                            {"alias", view.alias},
                                            {"password", PasswordMask(view.password)},
                                            {"auto", view.auto_connect}}));
    });
  });
  console.AddRoute("POST", "/remote/auto",
                   [shared](const Console::ApiRequest& request, Console::Reply reply) {
                     Guarded(reply, [&] {
                       // AUTOCONNECT is written at once, apart from any registration.
                       SetAutoConnect(*shared, Flag(request, "auto"));
                       reply(Console::Json(200, json::object{{"ok", true}}));
                     });
                   });
  console.AddRoute("POST", "/remote/register",
                   [&loop, shared](const Console::ApiRequest& request, Console::Reply reply) {
                     Guarded(reply, [&] {
                       const auto typed = TextOrUnchanged(request, "password");
                       // A null password means the PASSWORD setting stored right now, mirroring
                       // /db-connection.
                       const std::string password =
                           typed ? *typed : shared->ReadServerSetting(config::kKeyPassword);
                       // The address and alias are read before registration starts, so a bad field
                       // answers 400 with nothing sent. The notices arrive later on the loop and
                       // are answered together in one 200 reply. Guarded covers only exceptions
                       // thrown before this call returns.
                       RegisterFromPage(
                           loop.io(), *shared, Text(request, "address"), Text(request, "alias"),
                           password, [reply](std::vector<Notice> notices) {
                             json::array out;
                             for (const Notice& n : notices) out.push_back(NoticeJson(n));
                             reply(Console::Json(200, json::object{{"notices", std::move(out)}}));
                           });
                     });
                   });
}

}  // namespace tillbase::host
