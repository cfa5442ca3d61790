// A parsed HTTP request and the answer to it, as the HTTP server hands them
// to the protocol's dispatcher and to handlers mounted beside it.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tillbase::rpc {

struct HttpRequest {
  std::string method;  // "GET", "POST", "DELETE", ...
  std::string target;  // "/v1/objects/abc"
  std::string body;
  std::string authorization;  // the Authorization header, if any
  // The peer's address ("127.0.0.1", "::1"); an IPv4 peer on an IPv6
  // socket is given as its IPv4 address.
  std::string remote_address{};
  // Every header field, for requests to a mounted handler only (the
  // protocol's own requests need none of them and do without the copies).
  std::vector<std::pair<std::string, std::string>> headers{};

  // The first field of that name, compared without regard to letter case;
  // empty when absent.
  std::string_view Header(std::string_view name) const {
    for (const auto& [field, value] : headers) {
      if (field.size() != name.size()) continue;
      bool same = true;
      for (std::size_t i = 0; i < name.size() && same; ++i) {
        char a = field[i], b = name[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
        same = a == b;
      }
      if (same) return value;
    }
    return {};
  }
};

struct HttpResponse {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  // Further header fields (Set-Cookie, Cache-Control, ...).
  std::vector<std::pair<std::string, std::string>> headers{};
};

// Answers a request; `done` runs exactly once, on any thread.
using HttpHandler =
    std::function<void(HttpRequest request, std::function<void(HttpResponse)> done)>;

}  // namespace tillbase::rpc
