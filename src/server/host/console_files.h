// The web console's page, style sheet and script, built into the server
// from web/console so that it serves them wherever it is installed.
#pragma once

#include <span>
#include <string_view>

namespace tillbase::host {

struct ConsoleFile {
  std::string_view name;  // "index.html"
  std::string_view body;
};

std::span<const ConsoleFile> ConsoleFiles();

}  // namespace tillbase::host
