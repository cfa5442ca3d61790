/*
 * Writes, refreshes and removes the three files that register the server: a class registration
 * file built from the rpc identifiers and the server path, and a systemd user socket unit and
 * service unit. DefaultRegistrationPaths picks their locations from the XDG variables, falling
 * back to paths below HOME. Every write goes through StagedFiles: Stage writes a temporary beside
 * the target and records the target's old content, Commit renames all temporaries into place and
 * puts back earlier ones if a rename fails, and the destructor deletes any temporaries left over.
 */
#include "server/host/class_registration.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

#include "rpc/identifiers.h"

namespace tillbase::host {
namespace fs = std::filesystem;
namespace {

// Uses the variable when it is set and non-empty; otherwise HOME joined with the fallback, e.g.
// XDG_DATA_HOME unset and HOME=/home/u gives /home/u/.local/share. Throws when both are unset or
// empty.
fs::path XdgDir(const char* variable, const char* fallback_below_home) {
  const char* value = std::getenv(variable);
  if (value != nullptr && *value != '\0') return value;
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') {
    throw std::runtime_error(std::string("neither ") + variable + " nor HOME is set");
  }
  return fs::path(home) / fallback_below_home;
}

// Gives nullopt for a missing path, a directory or a failed read; StagedFiles takes nullopt to
// mean there was no file, so Undo removes the target instead of restoring it.
std::optional<std::string> ReadIfFile(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  if (!in) return std::nullopt;
  return text.str();
}

// Files written side by side first and put in place together: a failure
// while putting them in place puts back those already replaced (their old
// content, or nothing where there was none), so the previous registration
// (or none) stays as it was.
class StagedFiles {
 public:
  // After a successful Commit staged_ is empty, so this only deletes temporaries left behind when
  // Stage or Commit threw; errors are ignored.
  ~StagedFiles() {
    std::error_code ec;
    for (const Staged& file : staged_) fs::remove(file.temp, ec);
  }

  void Stage(const fs::path& path, const std::string& text) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    if (ec) {
      throw std::runtime_error("cannot create directory " + path.parent_path().string() + ": " +
                               ec.message());
    }
    // The entry is pushed before the write, so the destructor deletes the temporary even when the
    // write fails.
    staged_.push_back({TempBeside(path), path, ReadIfFile(path)});
    if (!WriteFile(staged_.back().temp, text)) {
      throw std::runtime_error("cannot write " + path.string());
    }
  }

  void Commit() {
    for (size_t i = 0; i < staged_.size(); ++i) {
      std::error_code ec;
      // Temporary and target are in the same directory, so on POSIX the rename replaces the target
      // in one step.
      fs::rename(staged_[i].temp, staged_[i].target, ec);
      if (ec) {
        // Only entries 0 to i-1 are in place; entry i's temporary is still there, and the
        // destructor deletes it.
        Undo(i);
        throw std::runtime_error("cannot write " + staged_[i].target.string() + ": " +
                                 ec.message());
      }
    }
    staged_.clear();
  }

 private:
  struct Staged {
    fs::path temp;
    fs::path target;
    std::optional<std::string> previous;
  };

  static fs::path TempBeside(const fs::path& path) {
    fs::path temp = path;
    // e.g. x.class becomes x.class.tmp.4242 in process 4242, so two processes registering at once
    // do not write the same temporary.
    temp += ".tmp." + std::to_string(::getpid());
    return temp;
  }

  static bool WriteFile(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.flush();
    return static_cast<bool>(out);
  }

  // Puts back the first `count` files, which were already renamed in place.
  void Undo(size_t count) {
    for (size_t i = 0; i < count; ++i) {
      std::error_code ec;
      const Staged& file = staged_[i];
      if (!file.previous) {
        fs::remove(file.target, ec);
      } else if (WriteFile(file.temp, *file.previous)) {
        fs::rename(file.temp, file.target, ec);
      }
    }
  }

  std::vector<Staged> staged_;
};

// RegisterServer and RefreshClassRegistration both build the file with this, so the comparison in
// the refresh matches exactly what registration writes.
std::string ClassFileText(const RegistrationTarget& target) {
  std::ostringstream cls;
  cls << "[CLSID\\" << rpc::kClassClsid << "]\n"
      << "ProgID=" << rpc::kProgId << "\n"
      << "Description=" << rpc::kClassDescription << "\n"
      << "LocalServer=" << target.server_path.string() << "\n"
      << "Sockets=1\n"
      << "Web=1\n";
  return cls.str();
}

// systemd unit files take C-style escapes in quoted words.
std::string QuoteForUnit(const std::string& word) {
  // Doubles % for the unit-file specifier syntax and escapes quotes and backslashes, e.g. a"b%c
  // becomes "a\"b%%c" including the outer quotes.
  std::string out = "\"";
  for (char c : word) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '%') {
      out += "%%";
      continue;
    }
    out += c;
  }
  return out + "\"";
}

}  // namespace

RegistrationPaths DefaultRegistrationPaths() {
  fs::path data = XdgDir("XDG_DATA_HOME", ".local/share");
  fs::path config = XdgDir("XDG_CONFIG_HOME", ".config");
  RegistrationPaths paths;
  paths.class_file = data / "tillbase" / "classes" / (std::string(rpc::kClassClsid) + ".class");
  paths.socket_unit = config / "systemd" / "user" / "tillbase-server.socket";
  paths.service_unit = config / "systemd" / "user" / "tillbase-server.service";
  return paths;
}

// Nothing is renamed before Commit, so a throw from any Stage leaves all three targets as they
// were.
void RegisterServer(const RegistrationPaths& paths, const RegistrationTarget& target) {
  StagedFiles files;
  files.Stage(paths.class_file, ClassFileText(target));

  std::ostringstream socket;
  socket << "[Unit]\n"
         << "Description=" << rpc::kClassDescription << " (socket activation)\n\n"
         << "[Socket]\n"
         << "ListenStream=" << target.listen << "\n"
         << "Accept=no\n\n"
         << "[Install]\n"
         << "WantedBy=sockets.target\n";
  files.Stage(paths.socket_unit, socket.str());

  std::ostringstream service;
  service << "[Unit]\n"
          << "Description=" << rpc::kClassDescription << "\n"
          << "Requires=tillbase-server.socket\n\n"
          << "[Service]\n"
          << "Type=simple\n"
          << "ExecStart=" << QuoteForUnit(target.server_path.string()) << " -Embedding"
          << " --listen " << QuoteForUnit(target.listen);
  // --home is passed only when home is non-empty, so the server otherwise uses its own default.
  if (!target.home.empty()) service << " --home " << QuoteForUnit(target.home.string());
  service << "\n";
  files.Stage(paths.service_unit, service.str());
  files.Commit();
}

bool RefreshClassRegistration(const RegistrationPaths& paths, const RegistrationTarget& target) {
  std::string text = ClassFileText(target);
  // nullopt never equals text, so a missing or unreadable file is always written.
  if (ReadIfFile(paths.class_file) == text) return false;
  StagedFiles files;
  files.Stage(paths.class_file, text);
  files.Commit();
  return true;
}

void UnregisterServer(const RegistrationPaths& paths) {
  // fs::remove with an error_code reports a missing file as no error. The first real failure
  // throws, and any later files are left in place.
  for (const fs::path& path : {paths.class_file, paths.socket_unit, paths.service_unit}) {
    std::error_code ec;
    fs::remove(path, ec);
    if (ec) throw std::runtime_error("cannot remove " + path.string() + ": " + ec.message());
  }
}

}  // namespace tillbase::host
